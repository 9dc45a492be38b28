// The window renderer: frame updates and painting of the sectors.
#include "UI/Windows/CWindowRenderer.h"

#include <algorithm>
#include <cmath>

#include "Core/Application.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CTimer.h"
#include "UI/Windows/CDragInfo.h"
#include "UI/Views/CSectorMap.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowClass.h"
#include "UI/Windows/CWindowPlacement.h"
#include "UI/Views/UIClock.h"
#include "UI/Windows/CWindowRendererDetail.h"

namespace mqd {

using namespace renderer_detail;

// --- Frames ------------------------------------------------------------------------------------------

CError* CWindowRenderer::frameUpdate() {
    // A window the host destroyed under us shows nothing until its owner closes it.
    if (windowHandle != 0 && platform::isWindowLost(windowHandle)) return nullptr;
    // The new count is the stamp that prepareContentOnce gets below, so it must change before any
    // view is prepared. A frame skipped for a lost window uses up no number.
    frameCount++;
    CAttrMap none;
    if (CError* e = fireEvent(kRender, none, false)) return MQD_ANNOTATE(e, fullName());
    updateUIClock();
    CWindowSharedData* shared = windowSharedData.get();
    if (shared != nullptr) {
        shared->inputState.eventX = shared->inputState.x;
        shared->inputState.eventY = shared->inputState.y;
    }
    // Leaves before either sector list is cleared, so sectors already marked dirty are not
    // forgotten by this frame.
    if (sectorMap == nullptr || sectorMap->isResizing()) return nullptr;
    CArray<int32_t, 16>& drawn = sectorMap->updatedSectors();
    // Entries are still here when an earlier frame failed after redrawSector had appended some.
    // Such a frame skips the layout and goes on with the sectors still listed as dirty.
    if (drawn.count() == 0) {
        if (rootView->area != nullptr)
            if (CError* e = rootView->area->layout()) return MQD_ANNOTATE(e, fullName());
        CView::invalidateRedrawList(rootView->area, sectorMap);
    }
    CArray<int32_t, 16>& dirty = sectorMap->dirtyList();
    const int32_t count = sectorMap->sectorCount();
    // Each view is prepared once per frame, whatever the number of sectors it covers.
    for (int32_t index : dirty) {
        if (index < 0 || index >= count) continue;
        CSector* s = sectorMap->sector(index);
        // Emptied first, as a failed frame can leave views in the list and they would then be
        // drawn twice.
        s->drawList.clear();
        for (auto layer = s->layers.first(); layer; ++layer)
            for (CSectorView* sv : layer.value()) {
                auto* v = static_cast<CView*>(sv);
                // The visibility test comes first, so a view with no visible area is not prepared
                // at all.
                if (v->sectorAreaVisible() && v->prepareContentOnce(frameCount)) s->drawList.append(sv);
            }
    }
    for (int32_t index : dirty) {
        // An index listed twice is drawn once: redrawSector empties the draw list, so the second
        // call finds nothing to do.
        if (index < 0 || index >= count) continue;
        if (CError* e = redrawSector(index)) return MQD_ANNOTATE(e, fullName());
    }
    if (!isChildWindow && isPlacementPending && windowHandle != 0) {
        // Cleared before the window is moved, so code run by that call finds no placement pending.
        isPlacementPending = false;
        double w = 0, h = 0;
        getWindowSize(w, h);
        platform::setWindowRect(windowHandle, {roundInt(x), roundInt(y), roundInt(w), roundInt(h)});
    }
    // Only the part of a sector its redraw changed is shown again: the rest of the window's copy
    // of the sector already holds the same pixels.
    const int32_t columns = sectorMap->columns();
    if (windowHandle != 0)
        for (int32_t index : drawn) {
            const CPixelRect& part = sectorMap->sector(index)->redrawn;
            if (part.isEmpty()) continue;
            // Sectors are numbered row by row. With 4 columns, index 6 is column 2, row 1, so a
            // part at 10, 20 in the sector lies at 266, 148 in the window.
            platform::WindowRect r{128 * (index % columns) + part.x, 128 * (index / columns) + part.y,
                                   part.width, part.height};
            platform::invalidateWindow(windowHandle, &r);
        }
    // Both lists are cleared only when the whole frame succeeded. An error return above leaves
    // them for the next frame, and an empty drawn list is what lets that frame do its layout.
    drawn.clear();
    dirty.clear();
    return nullptr;
}

CError* CWindowRenderer::redrawSector(int32_t index) {
    CSector* s = sectorMap->sector(index);
    // A sector with nothing to draw keeps its dirty rectangle and is not reported.
    if (s->drawList.count() == 0) return nullptr;
    const int32_t c = index % sectorMap->columns(), r = index / sectorMap->columns();
    CPixelRect clip{0, 0, 128, 128};
    bool skipping = false;
    // Without a valid background the clip stays the whole sector and every listed view is painted.
    // With one, only the dirty part is restored and painted again.
    if (s->backgroundValid) {
        auto clamp = [](int32_t v) { return std::max(0, std::min(128, v)); };
        int32_t left = int32_t(std::floor(s->dirty.x)) - 128 * c;
        int32_t top = int32_t(std::floor(s->dirty.y)) - 128 * r;
        int32_t right = left + int32_t(std::floor(s->dirty.width)) + 1;
        int32_t bottom = top + int32_t(std::floor(s->dirty.height)) + 1;
        // Clamping must wait until right and bottom are known. A dirty rectangle starting 20
        // pixels left of the sector and 30 wide gives left -20 and right 11, so columns 0 to 10
        // are redrawn; clamping left first would make right 31.
        left = clamp(left);
        top = clamp(top);
        right = clamp(right);
        bottom = clamp(bottom);
        clip = {left, top, right - left, bottom - top};
        s->tile.copyRect(s->background, clip);
        skipping = true;
    }
    // The background already holds the static views below the first dynamic one, so these are
    // skipped when it is valid. From the first dynamic view on, each view is drawn, static ones
    // too, because they lie above pixels that may have changed.
    for (CSectorView* sv : s->drawList) {
        auto* v = static_cast<CView*>(sv);
        if (v->isDynamic) {
            if (!s->backgroundValid) {
                // Taken just before the first dynamic view paints, so the background holds only
                // the static views beneath it.
                s->background.copyFrom(s->tile);
                s->backgroundValid = true;
            }
            skipping = false;
            v->drawToSector(s->tile, index, clip);
        } else if (!skipping) {
            v->drawToSector(s->tile, index, clip);
        }
    }
    // Still invalid here means that no dynamic view was met, so the finished tile is itself the
    // background.
    if (!s->backgroundValid) {
        s->background.copyFrom(s->tile);
        s->backgroundValid = true;
    }
    s->dirty = CAreaRect();
    // frameUpdate invalidates just this rectangle in the window, and skips the sector if it is
    // empty.
    s->redrawn = clip;
    s->drawList.clear();
    sectorsDrawn++;
    sectorMap->updatedSectors().append(index);
    return nullptr;
}

CError* CWindowRenderer::onRenderTimer() {
    // This test and the one in onHostIdle are opposites: the main plug-in window with
    // builtinRefresh set gets its frames from the host's idle calls, other windows from the timer.
    // Change both together, or a window is updated twice or not at all.
    if (isMainWindow && isPluginVst) {
        CGlobalSettings* settings = globalSettings.get();
        if (settings != nullptr && settings->builtinRefresh) return nullptr;
    }
    return frameUpdate();
}

void CWindowRenderer::onHostIdle() {
    if (!isMainWindow || !isPluginVst) return;
    CGlobalSettings* settings = globalSettings.get();
    if (settings == nullptr || !settings->builtinRefresh) return;
    // There is no caller to hand the error to, so it is logged and deleted here.
    if (CError* e = frameUpdate()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

CError* CWindowRenderer::onPaint(CAttrMap& attributes) {
    if (sectorMap == nullptr || sectorMap->isResizing() || windowHandle == 0) return nullptr;
    CAreaRect rect{attrDouble(attributes, "x"), attrDouble(attributes, "y"), attrDouble(attributes, "width"),
                   attrDouble(attributes, "height")};
    CSectorRange range = sectorMap->getSectorRange(rect);
    // All tiles of the part in one go: the window system is waited for once per paint. Each tile
    // is cut to the part, as the screen takes nothing beyond it.
    auto pixel = [](double v) { return int32_t(std::clamp(v, -1073741824.0, 1073741824.0)); };
    // Near edges round down and far edges up, so partly covered pixels are included: x 10.5 with
    // width 20 gives 10 to 31.
    const int32_t px0 = pixel(std::floor(rect.x)), py0 = pixel(std::floor(rect.y));
    const int32_t px1 = pixel(std::ceil(rect.x + rect.width)), py1 = pixel(std::ceil(rect.y + rect.height));
    CArray<platform::BlitTile, 16> tiles;
    for (int32_t c = range.firstColumn; c <= range.lastColumn; c++)
        for (int32_t r = range.firstRow; r <= range.lastRow; r++) {
            if (c < 0 || r < 0 || c >= sectorMap->columns() || r >= sectorMap->rows()) continue;
            CSector* s = sectorMap->sectorAt(c, r);
            if (s == nullptr || s->tile.pixels() == nullptr) continue;
            const int32_t x0 = std::max(128 * c, px0), y0 = std::max(128 * r, py0);
            const int32_t x1 = std::min(128 * c + s->tile.width(), px1);
            const int32_t y1 = std::min(128 * r + s->tile.height(), py1);
            if (x1 <= x0 || y1 <= y0) continue;
            // A pixel takes 4 bytes. For x0 140 in column 1 the copy starts 12 pixels, or 48
            // bytes, into the tile's row.
            const uint8_t* first = s->tile.row(y0 - 128 * r) + 4 * (x0 - 128 * c);
            // The entry points into the sector's own pixels, so the tiles must stay in place until
            // the blit returns. Its stride is counted in pixels, hence the division by 4.
            tiles.append(platform::BlitTile{x0, y0, x1 - x0, y1 - y0,
                                            reinterpret_cast<const std::uint32_t*>(first),
                                            s->tile.stride() / 4});
        }
    if (tiles.count() == 0) return nullptr;
    if (int rc = platform::blitTilesToWindow(windowHandle, tiles.data(), std::size_t(tiles.count())))
        return MQD_ERROR(
            fullName(), "@mqdstr_CWindowRenderer_onPaint_Blit Unable to show the window's pixels (error %1).",
            CString::fromInt(rc));
    return nullptr;
}

} // namespace mqd
