#include "UI/Controls/CGlobalTexture.h"

#include <cstdint>

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"

namespace mqd {

namespace {

// To the nearest whole pixel, halves away from zero; kept within the int32 range.
int32_t nearest(double v) {
    const double r = roundNearest(v);
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return int32_t(r);
}

} // namespace

CObject* CGlobalTexture::create(CObjectClassRecord* record) {
    auto* v = new CGlobalTexture();
    v->setClassRecord(record);
    return v;
}

CError* CGlobalTexture::init() {
    if (CError* e = CPicture::init()) return MQD_ANNOTATE(e, fullName());
    lightX = getAttributeDouble(CString("pos-x"));
    lightY = getAttributeDouble(CString("pos-y"));
    return nullptr;
}

CError* CGlobalTexture::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CPicture::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    // From the aligned place in the view to the place relative to the window: the spot's centre
    // at the light's point, plus a quarter of the overlay's own offset.
    double rootWidth = 0.0, rootHeight = 0.0;
    if (rootView != nullptr && rootView->area != nullptr) {
        rootWidth = rootView->area->totalRect.width;
        rootHeight = rootView->area->totalRect.height;
    }
    double iw = 0.0, ih = 0.0;
    getImageSize(0, true, iw, ih);
    imageX = nearest(imageX - roundNearest(total.x) +
                     roundNearest(rootWidth * lightX - iw * 0.5 + total.x * 0.25));
    imageY = nearest(imageY - roundNearest(total.y) +
                     roundNearest(rootHeight * lightY - ih * 0.5 + total.y * 0.25));
    return nullptr;
}

} // namespace mqd
