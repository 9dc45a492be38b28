// CGlobalTexture ("ui:overlay-global-light"): a picture laid over a panel that shows its share of
// one light spot anchored to the window. The spot's centre stands at ("pos-x" x the window's
// width, "pos-y" x its height), shifted by a quarter of the overlay's own position so that panels
// further right or down see it a little further on; each overlay draws the part of the spot that
// falls inside its area. "pos-x" and "pos-y" are read once by init (0 when absent).
//
// Editor thread only.
#pragma once

#include "UI/Controls/CPicture.h"

namespace mqd {

class CGlobalTexture : public CPicture {
public:
    static constexpr const char* kTag = "ui:overlay-global-light";

    static CObject* create(CObjectClassRecord* record);

    CError* init() override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;

    double lightX = 0.0;
    double lightY = 0.0;
};

} // namespace mqd
