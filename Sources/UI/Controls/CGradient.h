// CGradient ("ui:overlay-gradient"): a picture laid over a panel that draws a light of its own
// making: a strip 32 pixels wide whose opacity rises linearly from 0 at the top to full in the
// middle row and falls again below it, white in the view's colour, tiled over the view by the
// picture's tiling. The strip has one row per pixel of the view's height, at most 512 (a taller
// view repeats it); it is made again only when the height moves by two pixels or more, so a morph
// that changes the height by one pixel does not rebuild it.
//
// The gradient owns the image set that holds the strip and always draws it, whatever its
// "image-set" names. Editor thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "UI/Controls/CPicture.h"

namespace mqd {

class CImageLayer;
class CImageSet;

class CGradient : public CPicture {
public:
    static constexpr const char* kTag = "ui:overlay-gradient";
    static constexpr int32_t kStripWidth = 32;
    static constexpr int32_t kMaxRows = 512;

    static CObject* create(CObjectClassRecord* record);
    ~CGradient() override;

    CError* init() override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    // The strip stays the view's image set.
    CError* attrImageSet(CAttrValue& value) override;

    // The alpha of every row of a strip of `rows` rows: from 0 in row 0 up to 255 in row
    // ceil(rows / 2), falling again below it.
    static std::vector<uint8_t> rowAlphas(int32_t rows);

    CImageSet* ownImageSet = nullptr;
    CImageLayer* rampLayer = nullptr;
    int32_t builtHeight = 0;

private:
    void buildRamp(int32_t rows);
};

} // namespace mqd
