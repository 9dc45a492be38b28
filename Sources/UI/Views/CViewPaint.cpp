// The view's paint pass into one sector, its draw slots and the drawing primitives.
#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Gfx/CBrush.h"
#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CImageSet.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewColors.h"
#include "Gfx/CLinearBitmap.h"
#include "Gfx/CStrokeBuffer.h"

namespace mqd {

namespace {

double roundAway(double v) {
    // Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
    return v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
}

int32_t toPixel(double v) {
    // NaN is the one value unequal to itself. It has to be caught here, as the clamp would let it
    // through to an undefined integer cast.
    if (!(v == v)) return 0;
    return int32_t(std::clamp(roundAway(v), -1073741824.0, 1073741824.0));
}

} // namespace

// --- paint pass ---------------------------------------------------------------------------------

bool CView::prepareContentOnce(int32_t frame) {
    // A frame number at or below the stamp gets the stored answer, so prepareContent runs once per
    // frame however often this is asked.
    if (frame <= preparedStamp) return preparedContent;
    // Stamped before the call, so a nested request for the same frame returns the earlier answer
    // and does not recurse.
    preparedStamp = frame;
    preparedContent = prepareContent(frame);
    return preparedContent;
}

void CView::paintLook(const CStateLook& look) {
    paintImageSetRange = look.imageSetRange;
    // When the table is shared, its colour state is left as it stands; only the image range
    // follows the look.
    if (!sharesColors && colors != nullptr) colors->selectState(look.colorState);
    paint();
}

void CView::drawToSector(CLinearBitmap& sector, int32_t sectorIndex, const CPixelRect& clip) {
    if (area == nullptr) return;
    // The comparisons are written negated so that NaN sizes or opacity also end the paint here.
    if (!(area->clipRect.width > 0.1) || !(area->clipRect.height > 0.1) || !(opacityInTree >= 0.001)) return;
    CSectorMap* map = windowSectorMap();
    if (map == nullptr || map->columns() <= 0 || sectorIndex < 0) return;
    const int32_t columns = map->columns();
    paintTarget = &sector;
    // Sectors are numbered row by row: with 8 columns, sector 19 is column 3, row 2.
    sectorColumn = sectorIndex % columns;
    sectorRow = sectorIndex / columns;
    // The sector's origin in window pixels; the primitives subtract it to get coordinates inside
    // the target bitmap.
    paintSectorRect.x = sectorColumn * kSectorSide;
    paintSectorRect.y = sectorRow * kSectorSide;
    paintClip = clip;

    // Without the shared scratch surfaces a view is painted straight into the sector.
    const bool layered = scratchSurfaces[0] != nullptr;
    const bool translucent = layered && opacityInTree < 0.999;
    // A translucent view is painted at full strength on a copy of the sector and blended back once
    // at the end. Overlapping parts of the view therefore do not show through each other because
    // of opacityInTree.
    if (translucent) {
        scratchSurfaces[0]->copyRect(sector, clip);
        paintTarget = scratchSurfaces[0];
    }
    paintedDisabled = isDisabledInTree();
    if (!lookMorphActive) {
        paintLook(currentLook);
    } else if (!layered) {
        // With no surfaces to blend on, the look switches in one step at the middle: 0.49 still
        // shows the old one, 0.5 the new one.
        paintLook(lookMorphFraction < 0.5 ? currentLook : targetLook);
    } else {
        CLinearBitmap* b = paintTarget;
        const double t = lookMorphFraction;
        // The old look is painted over a copy of the destination, so its transparent parts keep
        // the real background, and is then blended back with weight 1 - t, which is 0.75 at t =
        // 0.25.
        scratchSurfaces[1]->copyRect(*b, clip);
        paintTarget = scratchSurfaces[1];
        paintImageSetRange = currentLook.imageSetRange;
        if (1.0 - t > 0.01) {
            paintLook(currentLook);
            b->blendRect(*scratchSurfaces[1], 1.0 - t, clip);
        }
        // This copy must come after the first blend: the new look is painted over a background
        // that already holds the faded old look, then blended with weight t.
        scratchSurfaces[2]->copyRect(*b, clip);
        paintTarget = scratchSurfaces[2];
        paintImageSetRange = targetLook.imageSetRange;
        // A look whose weight is 0.01 or less is not painted, which saves a whole paint() near
        // either end of the morph.
        if (t > 0.01) {
            paintLook(targetLook);
            b->blendRect(*scratchSurfaces[2], t, clip);
        }
        // Back to the composed surface, so the debug overlay below lands on it and not on a
        // scratch copy.
        paintTarget = b;
    }
    if (isDebugArea && contentSlot < drawSlots.count()) {
        const CPixelRect* piece = drawSlots[contentSlot]->pieceAt(sectorColumn, sectorRow);
        if (piece != nullptr && !clip.isEmpty() && !piece->isEmpty()) {
            // Clamping both edges to the clip keeps the size from going negative: a piece from 40
            // to 60 against a clip from 0 to 32 gives x0 = x1 = 32, width 0.
            const int32_t x0 = std::clamp(piece->x, clip.x, clip.x + clip.width);
            const int32_t x1 = std::clamp(piece->x + piece->width, clip.x, clip.x + clip.width);
            const int32_t y0 = std::clamp(piece->y, clip.y, clip.y + clip.height);
            const int32_t y1 = std::clamp(piece->y + piece->height, clip.y, clip.y + clip.height);
            paintTarget->xorRect(CPixelRect{x0, y0, x1 - x0, y1 - y0}, 255, 255, 255, 64);
        }
    }
    if (translucent) sector.blendRect(*scratchSurfaces[0], opacityInTree, clip);
}

void CView::tileAxis(int32_t p, int32_t origin, int32_t size, bool tiled, int32_t& start, int32_t& count) {
    if (!tiled || size <= 0) {
        start = p;
        count = 1;
        return;
    }
    // An anchor before the sector is moved forward by whole tiles to the last start at or before
    // the origin: p = -70, origin 0, size 32 gives -70 + 2 * 32 = -6.
    int64_t a = p >= origin ? p : p + int64_t(size) * ((int64_t(origin) - p) / size);
    // Tiles after the anchor that still start inside the sector, then the moves back to the
    // first tile that starts at or before the sector's edge.
    int64_t beyond = 0;
    if (a + size < origin + kSectorSide) beyond = (int64_t(origin) + kSectorSide - a - 1) / size;
    int64_t moves = 0;
    // An anchor after the origin is moved back: p = 70, size 32 takes 3 moves to -26. If the
    // sector side were 256, beyond would be 5, so count is 1 + 3 + 5 = 9 and the last tile starts
    // at 230. With an anchor past the far edge, the count still reaches back up to it, which is
    // why drawImage filters the tiles.
    if (a > origin) {
        moves = (a - origin + size - 1) / size;
        a -= moves * size;
    }
    start = int32_t(a);
    count = int32_t(std::min<int64_t>(1 + moves + beyond, INT32_MAX));
}

// --- draw slots ---------------------------------------------------------------------------------

CDrawSlot* CView::appendDrawSlot() {
    CDrawSlot* slot = drawSlots.appendNew();
    // Later slots are clipped by slot 0. The count test keeps slot 0 from becoming its own clip.
    if (drawSlots.count() > 1) slot->clipSlot = drawSlots[0];
    return slot;
}

int32_t CView::addDrawSlot() {
    appendDrawSlot();
    return drawSlots.count() - 1;
}

CDrawSlot* CView::slotAt(int32_t index, const char* operation) {
    CDrawSlot* slot = drawSlots.valueAt(index, nullptr);
    if (slot == nullptr) writeTraceLineFor(fullName(), "%s: no draw slot %i", operation, int(index));
    return slot;
}

void CView::setDrawSlotRect(int32_t index, double x, double y, double width, double height) {
    // Slots up to contentSlot cannot be moved through this call; such a request is ignored without
    // a trace.
    if (index <= contentSlot) return;
    CDrawSlot* slot = slotAt(index, "setDrawSlotRect");
    if (slot == nullptr) return;
    const CAreaRect origin = area != nullptr ? area->totalRect : CAreaRect();
    // The position is relative to the view's area: with the area at x = 100, an x of 10 is stored
    // as 110.
    slot->setRect(origin.x + x, origin.y + y, width, height);
    slot->updateClip();
}

void CView::clearDrawSlotRect(int32_t index) {
    if (index <= contentSlot) return;
    CDrawSlot* slot = slotAt(index, "clearDrawSlotRect");
    if (slot == nullptr) return;
    // The slot stays in the list with an empty rectangle, so the indices of later slots remain
    // valid.
    slot->setRect(0, 0, 0, 0);
    slot->updateClip();
}

// Intersects the slot's piece in the current sector with paintClip, so it depends on the sector
// fields drawToSector has set. True means that a piece exists, not that v has an area: a piece
// from 80 to 100 against a clip from 0 to 64 gives x = 64, width 0. The clip's sides must not be
// negative, since std::clamp needs ordered bounds.
bool CView::visiblePiece(int32_t index, CPixelRect& v) {
    const CPixelRect& p = paintClip;
    if (p.width == 0 || p.height == 0) return false;
    CDrawSlot* slot = slotAt(index, "draw");
    if (slot == nullptr) return false;
    const CPixelRect* e = slot->pieceAt(sectorColumn, sectorRow);
    if (e == nullptr || e->width == 0 || e->height == 0) return false;
    v.x = std::clamp(e->x, p.x, p.x + p.width);
    v.y = std::clamp(e->y, p.y, p.y + p.height);
    v.width = std::clamp(e->x + e->width, p.x, p.x + p.width) - v.x;
    v.height = std::clamp(e->y + e->height, p.y, p.y + p.height) - v.y;
    return true;
}

// --- primitives ---------------------------------------------------------------------------------

int32_t CView::fillDrawSlot(int32_t index, const CColor& color, int32_t shade) {
    CPixelRect v;
    if (paintTarget == nullptr || !visiblePiece(index, v)) return 0;
    const CColor* c = &color;
    // A disabled view replaces the caller's colour but keeps its shade.
    if (paintedDisabled && colors != nullptr) c = colors->disabled();
    return paintTarget->fillRect(v, *c, shade, drawOpacityInTree);
}

const CImage* CView::findImage(int32_t n, bool useRange) {
    if (imageSet == nullptr) return nullptr;
    if (useRange) {
        // The range of the look being painted goes before the view's own. During a morph this lets
        // the same image number give different images for the old and the new look.
        const CString& name = !paintImageSetRange.isEmpty() ? paintImageSetRange : imageSetRange;
        if (auto* range = imageSet->ranges.find(name)) {
            // With a range starting at 12, image 2 becomes 14. An unknown range leaves n
            // unshifted, and the bounds test below is against the whole set.
            n += range->value.first;
        } else if (!name.isEmpty()) {
            CString shown(name);
            shown.toNarrow();
            writeTraceLineFor(fullName(), "Range not found <%s>", shown.narrowText());
        }
    }
    if (n < 0 || n >= imageSet->images.count()) return nullptr;
    const CImage* image = imageSet->imageAt(n);
    // Images without layers count as missing, so callers may index layers[0], though that entry
    // can itself be null and needs its own test.
    if (image == nullptr || image->layers.isEmpty()) return nullptr;
    return image;
}

void CView::drawImage(int32_t n, bool useRange, int32_t px, int32_t py, int32_t index, double opacity,
                      bool tileX, bool tileY, bool forceOpaque) {
    const CImage* image = findImage(n, useRange);
    if (image == nullptr || paintTarget == nullptr) return;
    CPixelRect v;
    if (!visiblePiece(index, v)) return;
    // The two opacities multiply: 0.5 in a tree at 0.8 draws at 0.4.
    const double effective = opacity * drawOpacityInTree;
    const int32_t x0 = paintSectorRect.x, y0 = paintSectorRect.y;
    // The disabled colour takes precedence over the layer's slot colour, and a view without a
    // table draws in the fixed grey.
    auto colorOf = [&](const CImageLayer& layer) -> const CColor* {
        if (colors == nullptr) return CViewColors::fixedFallback();
        if (paintedDisabled) return colors->disabled();
        return colors->slotColorAt(layer.colorSlot);
    };
    if (!tileX && !tileY) {
        for (const CImageLayer* layer : image->layers)
            if (layer != nullptr)
                paintTarget->drawImageLayer(*layer, px - x0, py - y0, v, *colorOf(*layer), effective,
                                            forceOpaque);
        return;
    }
    // The first layer's size sets the tile step for the other layers too, which keeps them in
    // register. Without a first layer of positive size nothing is tiled.
    const CImageLayer* first = image->layers[0];
    if (first == nullptr) return;
    const int32_t tw = first->box.imageWidth, th = first->box.imageHeight;
    if (tw <= 0 || th <= 0) return;
    int32_t sx = 0, cols = 0, sy = 0, rows = 0;
    tileAxis(px, x0, tw, tileX, sx, cols);
    tileAxis(py, y0, th, tileY, sy, rows);
    // Tiles that end before the sector or start after it cannot draw anything and are skipped.
    auto reaches = [](int64_t start, int32_t size, int32_t origin) {
        return start < origin + kSectorSide && start + size > origin;
    };
    // One layer is laid over the whole grid before the next begins, so a layer larger than the
    // step is not cut by the lower layers of a neighbouring tile.
    for (const CImageLayer* layer : image->layers) {
        if (layer == nullptr) continue;
        const CColor* c = colorOf(*layer);
        for (int32_t j = 0; j < rows; j++) {
            // Computed in 64 bits because row times height can pass the 32-bit range; tiles that
            // pass the test are near enough to the sector to be narrowed.
            const int64_t ty = int64_t(sy) + int64_t(j) * th;
            if (!reaches(ty, th, y0)) continue;
            for (int32_t m = 0; m < cols; m++) {
                const int64_t tx = int64_t(sx) + int64_t(m) * tw;
                if (!reaches(tx, tw, x0)) continue;
                paintTarget->drawImageLayer(*layer, int32_t(tx - x0), int32_t(ty - y0), v, *c, effective,
                                            forceOpaque);
            }
        }
    }
}

int32_t CView::drawImageLayer(const CImageLayer& layer, int32_t px, int32_t py, int32_t index,
                              const CColor& color, double opacity, bool textColor, bool forceOpaque) {
    CPixelRect v;
    if (paintTarget == nullptr || !visiblePiece(index, v)) return 0;
    const CColor* c = &color;
    // textColor matters only while the view is disabled, where it selects the text variant of the
    // disabled colour.
    if (paintedDisabled && colors != nullptr) c = textColor ? colors->disabledText() : colors->disabled();
    paintTarget->drawImageLayer(layer, px - paintSectorRect.x, py - paintSectorRect.y, v, *c,
                                opacity * drawOpacityInTree, forceOpaque);
    return 0;
}

void CView::invertDrawSlot(int32_t index) {
    CPixelRect v;
    if (paintTarget != nullptr && visiblePiece(index, v)) paintTarget->xorRect(v, 255, 255, 255, 64);
}

void CView::strokePolyline(const CStrokePoint* points, int32_t count, double opacity, const CColor& color,
                           int32_t shade) {
    // Passing false for sortedByX hands over the full list, so the points may run in any x order.
    fillPolygon(points, count, opacity, color, shade, false);
}

void CView::fillPolygon(const CStrokePoint* points, int32_t count, double opacity, const CColor& color,
                        int32_t alpha, bool sortedByX) {
    if (brush == nullptr || points == nullptr || count <= 0 || paintTarget == nullptr) return;
    CPixelRect v;
    // Polygons have no slot argument; they are clipped to the content slot.
    if (!visiblePiece(contentSlot, v)) return;
    // Leading points that cannot reach the visible piece are skipped, which requires points in
    // ascending x. If 40 of 100 are skipped, the pointer advances by 40 and the count drops to 60.
    const int32_t first =
        sortedByX ? CStrokeBuffer::firstReachingPoint(points, count, -paintSectorRect.x, *brush, v) : 0;
    paintTarget->strokePolyline(points + first, count - first, -paintSectorRect.x, -paintSectorRect.y, *brush,
                                v, color, alpha, opacity * drawOpacityInTree);
}

// --- image queries ------------------------------------------------------------------------------

void CView::getAlignedImageCoords(int32_t n, bool useRange, int32_t alignH, int32_t alignV, int32_t index,
                                  int32_t& outX, int32_t& outY) {
    if (index == 0) writeTraceLineFor(fullName(), "getAlignedImageCoords CLIP 0");
    const CImage* image = findImage(n, useRange);
    // On failure outX and outY keep their old values, so the caller has to initialise them.
    if (image == nullptr || image->layers[0] == nullptr) return;
    CDrawSlot* slot = slotAt(index, "getAlignedImageCoords");
    if (slot == nullptr) return;
    const CImageLayer& l = *image->layers[0];
    // Alignment 0 centres, 1 goes to the far edge and other values stay at the near edge. For a
    // slot at x = 10, width 100, and an image 40 wide, these give 40, 70 and 10. Rounding waits
    // until the end, so half pixels from centring are rounded once.
    double x = slot->slotX, y = slot->slotY;
    if (alignH == 0) x += (slot->slotWidth - l.box.imageWidth) * 0.5;
    if (alignH == 1) x += slot->slotWidth - l.box.imageWidth;
    if (alignV == 0) y += (slot->slotHeight - l.box.imageHeight) * 0.5;
    if (alignV == 1) y += slot->slotHeight - l.box.imageHeight;
    outX = toPixel(x);
    outY = toPixel(y);
}

void CView::getImageSize(int32_t n, bool useRange, double& width, double& height) {
    // Zeroed first, so a missing image reads as 0 by 0.
    width = height = 0.0;
    const CImage* image = findImage(n, useRange);
    if (image == nullptr || image->layers[0] == nullptr) return;
    width = image->layers[0]->box.imageWidth;
    height = image->layers[0]->box.imageHeight;
}

CError* CView::setCompactSizeFromImage(int32_t image) {
    double w = 0.0, h = 0.0;
    getImageSize(image, true, w, h);
    // Image pixels are divided by the UI scale to give layout units: 48 pixels at scale 1.5 become
    // 32. If setting the height fails, the width has already been changed.
    const double scale = layoutUIScale();
    if (CError* e = setAttributeDouble(CString("compact-width"), w / scale, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeDouble(CString("compact-height"), h / scale, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CView::getImageColor(int32_t n, bool useRange, const CColor*& color, int32_t& shade) {
    // A null colour tells the caller that there is no image; when a first layer exists, both
    // branches below give a colour.
    color = nullptr;
    shade = 0;
    const CImage* image = findImage(n, useRange);
    if (image == nullptr || image->layers[0] == nullptr) return;
    const CImageLayer& l = *image->layers[0];
    color = colors != nullptr ? colors->colorAt(l.colorSlot) : CViewColors::fixedFallback();
    shade = l.fillShade;
}

} // namespace mqd
