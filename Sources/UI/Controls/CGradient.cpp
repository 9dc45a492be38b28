/*
 * Wraps a single layer in an image set of its own during init, then encodes new pixels into that
 * layer when an area update brings a clearly different height. The picture base draws whatever
 * imageSet points to, so the code here only keeps that pointer on its own set and the pixels
 * current. An area update before init builds nothing, because the layer does not exist yet.
 */
#include "UI/Controls/CGradient.h"

#include <cmath>
#include <cstdlib>

#include "Core/CError.h"
#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CImageSet.h"

namespace mqd {

CObject* CGradient::create(CObjectClassRecord* record) {
    auto* v = new CGradient();
    v->setClassRecord(record);
    return v;
}

CGradient::~CGradient() {
    // The view base must not draw from the set once it is gone.
    if (imageSet == ownImageSet) imageSet = nullptr;
    delete ownImageSet;
}

CError* CGradient::init() {
    if (CError* e = CPicture::init()) return MQD_ANNOTATE(e, fullName());
    builtHeight = 0;
    // When init runs again, the base may still point at the set about to be deleted.
    if (imageSet == ownImageSet) imageSet = nullptr;
    delete ownImageSet;
    // An empty layer in the first colour slot (the view's "color") at the middle shade.
    rampLayer = new CImageLayer();
    rampLayer->colorSlot = 0;
    rampLayer->fillShade = 128;
    auto* image = new CImage();
    image->layers.append(rampLayer);
    ownImageSet = new CImageSet();
    ownImageSet->images.append(image);
    imageSet = ownImageSet;
    invalidate();
    return nullptr;
}

CError* CGradient::attrImageSet(CAttrValue&) {
    if (ownImageSet != nullptr) imageSet = ownImageSet;
    invalidate();
    return nullptr;
}

std::vector<uint8_t> CGradient::rowAlphas(int32_t rows) {
    std::vector<uint8_t> alphas(size_t(rows > 0 ? rows : 0));
    const uint32_t half = uint32_t((rows + 1) / 2);
    // Rounding down keeps the sum of all rising steps within 32 bits. Four rows give half = 2 and
    // a step of 0x7FFFFFFF, so the top bytes read 0, 127, 255, 127.
    const uint32_t step = half == 0 ? 0u : uint32_t(0xFFFFFFFFu / half);
    uint32_t accumulator = 0;
    for (int32_t k = 0; k < rows; k++) {
        alphas[size_t(k)] = uint8_t(accumulator >> 24);
        if (uint32_t(k) + 1 <= half)
            accumulator += step;
        else
            accumulator -= step;
    }
    return alphas;
}

void CGradient::buildRamp(int32_t rows) {
    const std::vector<uint8_t> alphas = rowAlphas(rows);
    std::vector<uint8_t> pixels(size_t(kStripWidth) * size_t(rows) * 4, 255);
    for (int32_t k = 0; k < rows; k++)
        for (int32_t x = 0; x < kStripWidth; x++)
            pixels[(size_t(k) * kStripWidth + size_t(x)) * 4 + 3] = alphas[size_t(k)];
    // An empty strip (no rows) is encoded too: the layer then draws nothing.
    rampLayer->encode(1.0, 0, pixels.data(), kStripWidth, rows, 32, 0, 0, 0, 0, 0.0, 2, false);
    builtHeight = rows;
}

CError* CGradient::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CPicture::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    if (rampLayer == nullptr) return nullptr;
    const double n = roundNearest(total.height);
    const int32_t rows = !(n > 0.0) ? 0 : (n >= kMaxRows ? kMaxRows : int32_t(n));
    // Compared with the height last built, so slow changes add up: after 100 rows, 101 is skipped
    // and 102 rebuilds.
    if (std::abs(rows - builtHeight) <= 1) return nullptr;
    buildRamp(rows);
    return nullptr;
}

} // namespace mqd
