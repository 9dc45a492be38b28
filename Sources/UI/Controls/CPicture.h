// CPicture ("ui:picture"): shows image 0 of its image set (counted from the start of its current
// range) inside its area, placed by a horizontal and a vertical alignment, optionally inside an
// inset rectangle ("crop") and optionally repeated across it. It publishes the image's size as the
// view's compact size, so a picture placed "compact" takes the size of its image.
//
// Attributes, read once by init: "pic-alignment-h" ("center", "right", else left),
// "pic-alignment-v" ("center", "bottom", else top), "crop" ("0": no inset slot; otherwise the
// border syntax, L/T/R/B and a number, in pixels at UI scale 1; absent: an inset slot of 0),
// "is-tiling-x", "is-tiling-y".
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "UI/Views/CView.h"

namespace mqd {

class CPicture : public CView {
public:
    static constexpr const char* kTag = "ui:picture";

    static CObject* create(CObjectClassRecord* record);

    CError* init() override;
    void paint() override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    CError* updateCompactSize() override;

    int32_t imageX = 0;
    int32_t imageY = 0;
    int32_t alignH = -1;
    int32_t alignV = -1;
    double cropLeft = 0.0, cropTop = 0.0, cropRight = 0.0, cropBottom = 0.0;
    bool isCropped = true;
    bool tileX = false;
    bool tileY = false;
    int32_t pictureSlot = 0;
};

} // namespace mqd
