/*
 * Implements the base view: it sets up a colour table and draw slots, follows layout changes, and
 * asks for a repaint when palette, brush, image or animation change. Attributes and events arrive
 * by name through the forwarders registered in initClass, which call the virtual handlers. Queued
 * redraw requests are turned into dirty sectors by invalidateRedrawList. Views under one root use
 * that root's sector map, and the colour tables they own point to the root's table, where the
 * palette is set. init() has to run before colours and draw slots are usable, and
 * detachFromParent() undoes the table and map links.
 */
#include "UI/Views/CView.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"
#include "Gfx/CBrushSet.h"
#include "UI/Layout/CExprSlots.h"
#include "UI/Views/CDynamicPalette.h"
#include "UI/Views/CViewColors.h"
#include "UI/Views/CViewWindow.h"
#include "UI/Views/CViewWindowSharedData.h"
#include "Gfx/CBrushSetObject.h"
#include "Gfx/CImageSetObject.h"
#include "Gfx/CPaletteObject.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

// Used as an absolute tolerance, so for coordinates of 2 and above, where neighbouring doubles lie
// at least 2^-51 apart, the comparison amounts to exact inequality. It only absorbs rounding noise
// on small values such as the animation phase.
constexpr double kSame = 2.220446049250313e-16; // 2^-52
constexpr double kPi = 3.14159265358979323846;

// Turns a member function into the plain function pointer that the handler table stores. The
// static_cast is unchecked, so these forwarders may only be registered on records whose objects
// really are CViews. A failing handler's error gains the object's full name on the way out.
template <CError* (CView::*Method)(CAttrValue&)> CError* attrThunkV(CObject* o, CAttrValue& v) {
    if (CError* e = (static_cast<CView*>(o)->*Method)(v)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}
template <CError* (CView::*Method)()> CError* plainThunkV(CObject* o) {
    if (CError* e = (static_cast<CView*>(o)->*Method)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}
template <CError* (CView::*Method)(CAttrMap&)> CError* listThunkV(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CView*>(o)->*Method)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

bool differs(const CAreaRect& a, const CAreaRect& b) {
    return std::fabs(a.x - b.x) > kSame || std::fabs(a.y - b.y) > kSame ||
           std::fabs(a.width - b.width) > kSame || std::fabs(a.height - b.height) > kSame;
}

} // namespace

CView::CView() = default;

// Once detachFromParent() has run, colors is null and the delete does nothing. A borrowed table
// (sharesColors) belongs to another view and must not be freed here.
CView::~CView() {
    // An owned colour table normally goes in detachFromParent; a view torn down without it
    // (a failed set-up) frees it here.
    if (!sharesColors) delete colors;
    colors = nullptr;
}

// The view returned has its class record but no colour table or draw slots yet; those come with
// init().
CObject* CView::create(CObjectClassRecord* record) {
    auto* v = new CView();
    v->setClassRecord(record);
    return v;
}

void CView::invalidateRedrawList(CViewArea* rootArea, CSectorMap* map) {
    CExprSlots* record = rootArea != nullptr ? rootArea->record() : nullptr;
    CAreaList* list = record != nullptr ? record->redrawList : nullptr;
    if (list == nullptr) return;
    // The list is taken off the record before the walk, so the record no longer refers to it when
    // it is deleted at the end.
    record->redrawList = nullptr;
    for (int32_t i = 0; i < list->count(); i++) {
        CViewArea* a = list->at(i);
        if (a == nullptr) continue;
        // The handler is taken to be a placement part without a check; the dynamic_cast then skips
        // null handlers and placements that are not CViews.
        auto* v = dynamic_cast<CView*>(static_cast<CViewBasePlacement*>(a->handler));
        if (v == nullptr) continue;
        // A view that is dirty as a whole, or was queued without naming rectangles, is repainted
        // over its full clip rectangle. Otherwise only the listed rectangles are marked, so a
        // small change inside a large view does not repaint all of it.
        if (v->isDirty || v->dirtyRects.isEmpty())
            map->invalidateView(a->clipRect, v);
        else
            for (CAreaRect* r : v->dirtyRects)
                map->invalidateView(*r, v);
        // The requests are cleared only after their rectangles have been passed to the map, since
        // clearing first would lose them.
        v->clearRedrawState();
    }
    delete list;
}

// The forwarder has to match the handler's signature: attrThunkV for attributes, plainThunkV for
// events without data, listThunkV for events that carry an attribute map.
void CView::initClass(CObjectClassRecord* r) {
    CViewBaseCtlEvents::initClass(r);
    r->addAttributeHandler(CString("brush-set"), &attrThunkV<&CView::attrBrushSet>);
    r->addAttributeHandler(CString("color"), &attrThunkV<&CView::attrColor>);
    r->addAttributeHandler(CString("image-set"), &attrThunkV<&CView::attrImageSet>);
    r->addAttributeHandler(CString("image-set-range"), &attrThunkV<&CView::attrImageSetRange>);
    r->addAttributeHandler(CString("is-gradient-animated"), &attrThunkV<&CView::attrIsGradientAnimated>);
    r->addAttributeHandler(CString("palette"), &attrThunkV<&CView::attrPalette>);
    r->addEventHandler(CString("close-window"), &plainThunkV<&CView::onCloseWindow>);
    r->addEventHandler(CString("dynamic-palette-updated"), &plainThunkV<&CView::onDynamicPaletteUpdated>);
    r->addEventHandler(CString("gradient-timer"), &plainThunkV<&CView::onGradientTimer>);
    r->addEventHandler(CString("pre-close-window"), &listThunkV<&CView::onPreCloseWindow>);
    r->addEventHandler(CString("popup-closed"), &plainThunkV<&CView::onPopupClosed>);
    r->addEventHandler(CString("popup-created"), &listThunkV<&CView::onPopupCreated>);
    r->addEventHandler(CString("popup-result"), &listThunkV<&CView::onPopupResult>);
    r->addEventHandler(CString("popup-toggle"), &listThunkV<&CView::onPopupToggle>);
    r->addEventHandler(CString("request-view-area-updates"), &plainThunkV<&CView::onRequestViewAreaUpdates>);
}

// --- set-up -------------------------------------------------------------------------------------

CError* CView::init() {
    if (CError* e = CViewBaseCtlEvents::init()) return MQD_ANNOTATE(e, fullName());
    redirectTarget.bind(this, CString("redirect-get-view-at"), true);
    sharedDataTarget.bind(this, CString(CViewWindowSharedData::kPath), false);
    sharedDataTarget.setRequired(true);
    isAutoRatio = getAttributeBool(CString("is-auto-ratio"));
    isDebugArea = getAttributeBool(CString("debug-area"));
    // Without the editor's shared data the view keeps no scratch surfaces: it paints straight into
    // the sector (no opacity layer, no cross-fade).
    if (auto* shared = dynamic_cast<CViewWindowSharedData*>(sharedDataTarget.resolve()))
        for (int i = 0; i < 3; i++)
            scratchSurfaces[i] = shared->scratchSurface(i);
    paintSectorRect.width = paintSectorRect.height = kSectorSide;
    paintImageSetRange = baseImageSetRange;

    const CString sharedColor(getAttributeString(CString("shared-color")));
    // A root view ignores "shared-color", because only a view with a placement parent may borrow.
    // The named view must already have its table when this runs, since the pointer is copied here
    // and not looked up again later.
    if (placementParent != nullptr && !sharedColor.isEmpty()) {
        auto* other = dynamic_cast<CView*>(findObject(sharedColor));
        if (other == nullptr || other->colors == nullptr)
            return MQD_ERROR(fullName(), "@mqdstr_CView_init_NoSharedColor Unable to find shared color.");
        colors = other->colors;
        sharesColors = true;
    } else {
        colors = new CViewColors();
        sharesColors = false;
    }
    rootCView = dynamic_cast<CView*>(rootView);
    if (rootCView == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CView_init_NoRootView Unable to find root view.");
    // The parent is kept as a CView because sectorParent() hands it to the sector map, so a view
    // that is not a root has to sit directly under another CView.
    if (placementParent != nullptr) {
        parentCView = dynamic_cast<CView*>(parent());
        if (parentCView == nullptr)
            return MQD_ERROR(fullName(), "@mqdstr_CView_init_NoSectorMap Unable to find sector map.");
    } else {
        // A root view takes the palette its "palette" names, else the editor's dynamic palette.
        if (!sharesColors) colors->rootColors = colors;
        // Runs after the table has been created, as updatePalette() stores the palette in it. The
        // table of a root is its own rootColors.
        if (CError* e = updatePalette()) return MQD_ANNOTATE(e, fullName());
        isWindowDraggable = getAttributeBool(CString("is-window-draggable"));
        parentCView = nullptr;
    }
    // Two slots are added and contentSlot is set to the last one. Starting from an empty list that
    // gives slot 0 for the clip rectangle and slot 1 for the total rectangle, which
    // handleViewAreaUpdate() fills in. This comes before the early return below because a view
    // with borrowed colours needs its slots too.
    appendDrawSlot();
    appendDrawSlot();
    contentSlot = drawSlots.count() - 1;
    // Everything below writes into the colour table; done on a borrowed one, it would change the
    // colours of the view that owns it.
    if (sharesColors) return nullptr;

    colors->rootColors = rootCView->colors;
    if (!(colors->groupName == "Panel")) {
        colors->groupName = "Panel";
        colors->isDirty = true;
    }
    colors->selectState(baseColorState);
    const CString slots(getAttributeString(CString("color-slots")));
    // The position of a piece is its slot index, and a lone dot gives that slot an empty name. For
    // example "A|.|B" names slot 0 "A", slot 1 with an empty string and slot 2 "B".
    if (!slots.isEmpty()) {
        CStringArray pieces;
        slots.split(pieces, '|', true);
        for (int32_t k = 0; k < pieces.count(); k++)
            colors->setSlotName(k, *pieces[k] == "." ? CString() : *pieces[k]);
    }
    return nullptr;
}

CError* CView::runPendingAttributes() {
    if (CError* e = CObject::runPendingAttributes()) return MQD_ANNOTATE(e, fullName());
    // The compact size is worked out after the pending attributes have been applied, so it
    // reflects their final values and not the order in which they were set.
    if (CError* e = updateCompactSize()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CView::initChilds() {
    if (CError* e = CViewBaseState::initChilds()) return MQD_ANNOTATE(e, fullName());
    // The flag keeps a second pass from binding the bars again, and tells forwardMouseWheel() that
    // scrollerV has been bound.
    if (isScrollable && !scrollersBound) {
        scrollerH.bind(this, CString(".scroller-h.bar"), false);
        scrollerV.bind(this, CString(".scroller-v.bar"), false);
        scrollersBound = true;
    }
    // Only a root view lays out the tree and reports to its window. The layout comes first so that
    // the window has placed content when it handles "content-ready"; a missing window is not an
    // error.
    if (placementParent == nullptr) {
        if (area != nullptr)
            if (CError* e = area->layout()) return MQD_ANNOTATE(e, fullName());
        if (CObject* window = findWindow())
            if (CError* e = window->runEvent(CString("content-ready"))) return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = fireEvent(CString("view-ready"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Clearing both colour fields turns the destructor's delete into a no-op and makes getColor()
// answer with its fallback from here on. The sector map is reached through the root view, so its
// entries are removed before the base class detaches the object.
void CView::detachFromParent() {
    if (!sharesColors) delete colors;
    colors = nullptr;
    sharesColors = false;
    // Views sharing this view's table keep a pointer to it: they are its descendants or were
    // named by path; the tree tears them down first (children go before their parent).
    if (CSectorMap* map = windowSectorMap()) {
        // lastClipRect is the rectangle last given to the map by handleViewAreaUpdate(), so the
        // removal covers the area under which the view was entered.
        map->removeView(this, lastClipRect);
        map->forgetView(this);
    }
    CObject::detachFromParent();
}

// --- placement and area updates ----------------------------------------------------------------

CPlacementSectorMap* CView::createSectorMap() {
    // windowSectorMap() casts the root's map back to this type; an override that returned another
    // kind of map would make that function answer null.
    return new CSectorMap();
}

CSectorMap* CView::windowSectorMap() const {
    if (rootView == nullptr) return nullptr;
    return dynamic_cast<CSectorMap*>(rootView->sectorMap);
}

// A change of visibility can put this view under a pointer that has not moved. After the new
// layout the last known pointer position is therefore tested again, and the view becomes the
// mouse-over view if it is the one found there.
CError* CView::updateVisibility() {
    if (area != nullptr)
        if (CError* e = area->layout()) return MQD_ANNOTATE(e, fullName());
    CViewWindowSharedData* shared = sharedData();
    if (shared == nullptr) return nullptr;
    const CHIDInfo* input = shared->inputSnapshot();
    if (shared->findWindowAt(input->x, input->y, false) == this)
        if (CError* e = shared->setMouseOverView(this)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The slots, the sector map and the stored rectangles are brought up to date before any event is
// sent, so handlers see the new geometry. Scroll ratios come last, as they depend on the new clip
// size.
CError* CView::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip))
        return MQD_ANNOTATE(e, fullName());
    // Before init() contentSlot is still 0 and there may be no slots, so an early area update
    // leaves them alone.
    if (drawSlots.count() > contentSlot && contentSlot > 0) {
        drawSlots[0]->setRect(clip.x, clip.y, clip.width, clip.height);
        drawSlots[0]->updateClip();
        // The content slot gets the total rectangle even where part of it is clipped away. The
        // loop then refreshes the clip of the remaining slots, including those added after
        // contentSlot.
        drawSlots[contentSlot]->setRect(total.x, total.y, total.width, total.height);
        for (int32_t i = 1; i < drawSlots.count(); i++)
            drawSlots[i]->updateClip();
    }
    // The map needs both the old and the new clip rectangle to move the view between sectors, and
    // the comparison below needs the old ones as well. Both steps must stay ahead of the
    // assignments to lastClipRect and lastTotalRect.
    if (CSectorMap* map = windowSectorMap()) map->updateView(this, lastClipRect, clip);
    const bool changed = differs(clip, lastClipRect) || differs(total, lastTotalRect);
    lastClipRect = clip;
    lastTotalRect = total;
    // The root sends this on each area update, changed or not, and only to an object that really
    // is a CViewWindow.
    if (placementParent == nullptr)
        if (CObject* window = findWindow(); dynamic_cast<CViewWindow*>(window) != nullptr)
            if (CError* e = window->runEvent(CString("update-window-bounds")))
                return MQD_ANNOTATE(e, fullName());
    if (changed && viewAreaUpdatesRequested)
        if (CError* e = fireEvent(CString("view-area-update"), false)) return MQD_ANNOTATE(e, fullName());
    if (!isScrollable) return nullptr;
    if (isAutoRatio && area != nullptr && area->isScrollable) {
        // The content's size is what the children ask for: the area's compact size.
        const double contentW = area->value(kSlotCompactWidth), contentH = area->value(kSlotCompactHeight);
        // A ratio is the visible share of the content: a clip width of 300 over a content width of
        // 1200 gives 0.25. Content smaller than 1 counts as fully visible, which also avoids
        // dividing by zero.
        double rx = contentW < 1.0 ? 1.0 : clip.width / contentW;
        double ry = contentH < 1.0 ? 1.0 : clip.height / contentH;
        const double ox = getAttributeDouble(CString("offset-x"));
        const double oy = getAttributeDouble(CString("offset-y"));
        // Clamps to 0..1 and snaps anything above 0.99 to 1, so a sliver of overflow does not
        // count as scrollable: 398 / 400 = 0.995 becomes 1.
        auto unit = [](double v) {
            v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            return v > 0.99 ? 1.0 : v;
        };
        rx = unit(rx);
        ry = unit(ry);
        if (CError* e = setAttributeDouble(CString("ratio-x"), rx, true)) return MQD_ANNOTATE(e, fullName());
        if (CError* e = setAttributeDouble(CString("ratio-y"), ry, true)) return MQD_ANNOTATE(e, fullName());
        // Offset and ratio together may not exceed 1, or the view would show space past the end of
        // the content. With a ratio of 0.25 the largest offset is 0.75, so an offset of 0.9 is
        // pulled back to 0.75.
        if (ox > 1.0 - rx)
            if (CError* e = setAttributeDouble(CString("offset-x"), 1.0 - rx, true))
                return MQD_ANNOTATE(e, fullName());
        if (oy > 1.0 - ry)
            if (CError* e = setAttributeDouble(CString("offset-y"), 1.0 - ry, true))
                return MQD_ANNOTATE(e, fullName());
    }
    // Runs once ratios and offsets have settled, and also for scrollable views that do not use the
    // automatic ratio.
    if (CError* e = updateScroller()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CView::onRequestViewAreaUpdates() {
    // "view-area-update" is sent only after someone has asked for it, which spares the other views
    // an event on each layout change.
    viewAreaUpdatesRequested = true;
    return nullptr;
}

// Only the vertical bar receives the wheel. A view without bound bars, or whose bar cannot be
// resolved, ignores the event and reports success.
CError* CView::forwardMouseWheel(CAttrMap& attributes) {
    if (!scrollersBound) return nullptr;
    CView* bar = scrollerV.resolve();
    if (bar == nullptr) return nullptr;
    if (CError* e = bar->runEvent(CString("mouse-wheel"), attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- colours -----------------------------------------------------------------------------------

const CColor* CView::getColor(int32_t index) {
    // There is no table before init() or after detachFromParent(), and callers still get a usable
    // colour then.
    if (colors == nullptr) return CViewColors::fixedFallback();
    return colors->colorAt(index);
}

// With a borrowed table the new name goes into the owner's table, so it shows in the owner and in
// the other views sharing it.
void CView::setColorName(int32_t index, const CString& name) {
    if (colors != nullptr) colors->setColorName(index, name);
}

CError* CView::updatePalette() {
    // Only the root's table holds a palette; init() links the other tables to it through
    // rootColors.
    if (placementParent != nullptr) return nullptr;
    const CString name(getAttributeString(CString("palette")));
    if (name.isEmpty()) return followDynamicPalette();
    CString path("pal.");
    path.append(name);
    CObject* shared = CObject::sharedRoot();
    auto* object = shared != nullptr ? dynamic_cast<CPaletteObject*>(shared->findObject(path)) : nullptr;
    if (object == nullptr)
        return MQD_ERROR(
            fullName(), "@mqdstr_CView_updatePalette_NoPaletteObj Unable to find palette object '%1'.", name);
    // Both lookups are checked before the table is touched, so after a failure the palette used so
    // far stays in place.
    if (object->dataSet() == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CView_updatePalette_NoPalette Unable to find palette in palette object '%1'.", name);
    if (colors != nullptr) {
        colors->setPalette(object->dataSet());
        // A palette of its own ends following the dynamic one.
        if (colors->paletteObject != nullptr) {
            // The listener is removed by the dynamic palette's full name, which is read from
            // paletteObject, so this has to happen before that pointer is cleared.
            unlistenObject(colors->paletteObject->fullName(), CString(CDynamicPalette::kUpdated));
            colors->setPaletteObject(nullptr);
        }
    }
    invalidate();
    return nullptr;
}

CError* CView::followDynamicPalette() {
    CDynamicPalette* dynamic = nullptr;
    if (CError* e = findObjectChecked(dynamic, CString(CDynamicPalette::kPath)))
        return MQD_ANNOTATE(e, fullName());
    if (colors != nullptr) {
        // The table uses either a fixed palette or the dynamic palette object, so setting one
        // clears the other; updatePalette() does the reverse.
        colors->setPalette(nullptr);
        colors->setPaletteObject(dynamic);
    }
    listenObject(dynamic->fullName(), CString(CDynamicPalette::kUpdated), CString(CDynamicPalette::kUpdated));
    invalidate();
    return nullptr;
}

CError* CView::attrPalette(CAttrValue&) {
    // Below state 1 nothing is done, as init() calls updatePalette() itself. The value passed in
    // is not used because updatePalette() reads the attribute again.
    if (placementParent != nullptr || state() < 1) return nullptr;
    if (CError* e = updatePalette()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CView::onDynamicPaletteUpdated() {
    if (colors != nullptr) colors->isDirty = true;
    invalidate();
    return nullptr;
}

// --- appearance --------------------------------------------------------------------------------

CError* CView::findResource(const char* attribute, bool brushes) {
    // The flag selects which of the two resources is looked up. If the lookup yields no object
    // without reporting an error, the set becomes null. Errors go back unannotated because the
    // attribute handlers add the view's name.
    if (brushes) {
        CBrushSetObject* object = nullptr;
        if (CError* e = findObjectByAttr(object, CString(attribute), false)) return e;
        brushSet = object != nullptr ? object->dataSet() : nullptr;
        // The current brush came from the previous set, so it has to be picked again whenever the
        // set changes.
        pickBrush();
    } else {
        CImageSetObject* object = nullptr;
        if (CError* e = findObjectByAttr(object, CString(attribute), false)) return e;
        imageSet = object != nullptr ? object->dataSet() : nullptr;
    }
    return nullptr;
}

// Call this after changing brushSet or brushWidth, since brush is not updated by itself. A set
// without a matching brush leaves it null and writes a trace line; having no set at all is normal
// and stays silent.
void CView::pickBrush() {
    brush = brushSet != nullptr ? brushSet->findBrush(brushWidth) : nullptr;
    if (brushSet != nullptr && brush == nullptr)
        writeTraceLineFor(fullName(), "Brush not found <%g>", brushWidth);
}

CError* CView::attrBrushSet(CAttrValue&) {
    if (CError* e = findResource("brush-set", true)) return MQD_ANNOTATE(e, fullName());
    invalidate();
    return nullptr;
}

CError* CView::attrImageSet(CAttrValue&) {
    if (CError* e = findResource("image-set", false)) return MQD_ANNOTATE(e, fullName());
    invalidate();
    return nullptr;
}

CError* CView::attrColor(CAttrValue& value) {
    // A borrowed table belongs to another view, so this view's "color" must not change its group.
    // Without a table there is nothing to set.
    if (sharesColors || colors == nullptr) return nullptr;
    const CString& text = value.asString();
    if (!(text == colors->groupName)) {
        colors->groupName = text;
        colors->isDirty = true;
    }
    invalidate();
    return nullptr;
}

CError* CView::attrImageSetRange(CAttrValue& value) {
    imageSetRange = value.asString();
    // The range can select images of another size, so the compact size is worked out again before
    // the repaint.
    if (CError* e = updateCompactSize()) return MQD_ANNOTATE(e, fullName());
    invalidate();
    return nullptr;
}

CError* CView::attrIsGradientAnimated(CAttrValue& value) {
    const bool on = value.asBool();
    // Setting the same value again neither restarts the animation nor walks the children.
    if (on == isGradientAnimated) return nullptr;
    isGradientAnimated = on;
    if (on) {
        gradientStartTime = uiClock();
        // Only switching on is handled here. After switching off, the render need stays set for
        // one more tick, in which onGradientTimer() returns the phase to 0 and then drops it.
        needRender(kRenderGradient, true);
    }
    // Passes the setting on to the direct children, leaving out those that are read-only or not
    // views. The first error ends the loop, so later children then keep their old value.
    for (int32_t i = 0; i < childCount(); i++) {
        auto* v = dynamic_cast<CView*>(child(i));
        if (v == nullptr || v->readOnly()) continue;
        if (CError* e = v->setAttributeBool(CString("is-gradient-animated"), on, true))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CView::onGradientTimer() {
    if (colors != nullptr) {
        if (isGradientAnimated) {
            // The phase starts at sin(-pi/2), which gives 0, so the animation leaves the resting
            // colours without a jump. It reaches 1 after about 0.49 clock units and is back at 0
            // after pi^2 / 10, about 0.99.
            const double phase =
                0.5 + 0.5 * std::sin((uiClock() - gradientStartTime) * 20.0 / kPi - kPi / 2.0);
            if (std::fabs(phase - colors->animationPhase) > kSame) {
                colors->animationPhase = phase;
                colors->isDirty = true;
            }
        } else if (std::fabs(colors->animationPhase) > kSame) {
            // Reached on the tick after the animation was switched off: the resting phase is
            // restored and the table marked for one last update.
            colors->animationPhase = 0.0;
            colors->isDirty = true;
        }
    }
    // The need is dropped only after the phase has been reset; dropping it earlier would leave the
    // gradient frozen partway.
    if (!isGradientAnimated) needRender(kRenderGradient, false);
    invalidate();
    return nullptr;
}

CError* CView::onTimer() {
    if ((renderNeeds & kRenderGradient) != 0)
        if (CError* e = onGradientTimer()) return MQD_ANNOTATE(e, fullName());
    // The state part's timer runs only while a morph is requested, active or pending, so a view
    // that merely animates its gradient skips that work.
    if ((renderNeeds & kRenderMorph) != 0 || lookMorphActive || valueMorphPending)
        if (CError* e = CViewBaseState::onTimer()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- window link ---------------------------------------------------------------------------------

CObject* CView::findWindow() {
    // The window is looked up by path on each call and no pointer is kept, so a window that has
    // gone away is not reached through a stale one.
    const CString path(windowPath());
    if (path.isEmpty()) return nullptr;
    return findObject(path);
}

CViewWindowSharedData* CView::sharedData() {
    return dynamic_cast<CViewWindowSharedData*>(sharedDataTarget.get());
}

platform::TargetHandle CView::getWindowHandle() {
    auto* window = dynamic_cast<CViewWindow*>(findWindow());
    return window != nullptr ? window->viewWindowHandle() : 0;
}

CHIDInfo* CView::getWindowSharedData() {
    CViewWindowSharedData* shared = sharedData();
    return shared != nullptr ? shared->inputSnapshot() : nullptr;
}

CError* CView::onCloseWindow() {
    CObject* window = findWindow();
    if (window == nullptr) return nullptr;
    if (CError* e = window->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CView::onPreCloseWindow(CAttrMap& attributes) {
    // The base agrees to closing at once. A derived view that wants to keep its window open can
    // override this and answer with confirm set to false.
    if (CError* e = answerCloseRequest(attributes, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The queue id is sent back unchanged so the closer can match the answer to its request. The
// request must name a closer that can be found, otherwise no answer is sent and the error is
// returned.
CError* CView::answerCloseRequest(CAttrMap& attributes, bool confirm) {
    const int32_t queueId = attributes.getInt("queue-id");
    const CString closerPath(attributes.getString("window-closer"));
    CObject* closer = nullptr;
    if (CError* e = findObjectChecked(closer, closerPath)) return MQD_ANNOTATE(e, fullName());
    CAttrMap answer;
    answer.setInt("queue-id", queueId);
    answer.setText("window", fullName());
    if (CError* e = closer->runEvent(CString(confirm ? "confirm-close-window" : "deny-close-window"), answer))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CView::onPopupClosed() {
    // Nothing to do in the base; the event is registered so that derived views can override it.
    return nullptr;
}

CError* CView::onPopupCreated(CAttrMap& attributes) {
    // The path is stored for any window created this way, while isPopupOpen becomes true only when
    // the window says it is a popup.
    popupWindowPath = attributes.getString("window");
    isPopupOpen = attributes.getBool("is-popup");
    return nullptr;
}

void CView::paint() {}

bool CView::prepareContent(int32_t) {
    return true;
}

// --- CSectorView --------------------------------------------------------------------------------

bool CView::sectorAreaVisible() const {
    // A view without a layout area counts as invisible.
    return area != nullptr && area->isVisibleInTree;
}

CSectorView* CView::sectorRedirect() {
    // The attribute is tested first, so views without a redirect never try to resolve the target;
    // null means the view stands for itself.
    if (getAttributeString(CString("redirect-get-view-at")).isEmpty()) return nullptr;
    return redirectTarget.resolve();
}

CSectorView* CView::sectorChild(int32_t index) const {
    // Indices run over all child objects, as sectorChildCount() counts them, so a child that is
    // not a view gives null and callers must skip it.
    return dynamic_cast<CView*>(child(index));
}

} // namespace mqd
