/*
 * Turns the alignment and crop texts into numbers in init, then keeps a drawing position in step
 * with the area. handleViewAreaUpdate sizes the draw slot and works out imageX and imageY within
 * it; paint just draws with these stored values, so it relies on an area update having run before
 * it.
 */
#include "UI/Controls/CPicture.h"

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"

namespace mqd {

namespace {

int32_t alignmentOf(const CString& text, const char* middle, const char* end) {
    if (text == middle) return 0;
    if (text == end) return 1;
    return -1;
}

} // namespace

CObject* CPicture::create(CObjectClassRecord* record) {
    auto* v = new CPicture();
    v->setClassRecord(record);
    return v;
}

CError* CPicture::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    alignH = alignmentOf(getAttributeString(CString("pic-alignment-h")), "center", "right");
    alignV = alignmentOf(getAttributeString(CString("pic-alignment-v")), "center", "bottom");
    const CString& crop = getAttributeString(CString("crop"));
    // An empty text is not "0", so without a crop text the picture still gets a slot of its own,
    // with four zero insets.
    isCropped = !(crop == "0");
    cropLeft = cropTop = cropRight = cropBottom = 0.0;
    // A text the border syntax refuses is logged by the parser; the insets keep what it read.
    if (isCropped && !crop.isEmpty())
        parseBorder(crop, cropLeft, cropTop, cropRight, cropBottom, false, true);
    tileX = getAttributeBool(CString("is-tiling-x"));
    tileY = getAttributeBool(CString("is-tiling-y"));
    pictureSlot = isCropped ? addDrawSlot() : contentSlot;
    return nullptr;
}

CError* CPicture::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    // The slot must be sized before the image is aligned in it. With a width of 100, a left crop
    // of 10 and a right crop of 20, it starts at 10 and is 70 wide.
    if (isCropped)
        setDrawSlotRect(pictureSlot, cropLeft, cropTop, total.width - cropLeft - cropRight,
                        total.height - cropTop - cropBottom);
    // A missing image leaves the position where it was.
    getAlignedImageCoords(0, true, alignH, alignV, pictureSlot, imageX, imageY);
    return nullptr;
}

void CPicture::paint() {
    drawImage(0, true, imageX, imageY, pictureSlot, 1.0, tileX, tileY, false);
}

CError* CPicture::updateCompactSize() {
    return setCompactSizeFromImage(0);
}

} // namespace mqd
