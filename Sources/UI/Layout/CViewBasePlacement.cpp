/*
 * Connects a view's attributes to its layout area and keeps the view's own place in the tree:
 * parent, root, z-index, opacities, disabled state and pending redraws. Set-up runs from the root
 * down, because a child takes its root pointer, parent area and inherited flags from a parent that
 * is already set up. After that, attribute changes arrive through the handlers registered in
 * initClass, which parse the text and pass the result to the area's setters. Most handlers do
 * nothing while there is no area. Errors travel up as CError pointers, with null meaning success.
 */
#include "UI/Layout/CViewBasePlacement.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"

namespace mqd {

namespace {

// Two opacities or border widths that differ by no more than this count as equal, so rounding
// noise from multiplying factors does not trigger updates.
constexpr double kSame = 2.220446049250313e-16; // 2^-52

// The length test comes first because charAt would otherwise be asked for index -1 on an empty
// text.
bool isPercent(const CString& text) {
    return text.length() > 0 && text.charAt(text.length() - 1) == '%';
}

// The part before '%' as a fraction; an invalid number counts as 0.
double percentValue(const CString& text) {
    // The caller must have checked isPercent, since the last character is cut off unseen. "50%"
    // gives 0.5 and "abc%" gives 0.
    double v = 0.0;
    if (!parseDecimalText(text.substring(0, text.length() - 1), v)) v = 0.0;
    return v / 100.0;
}

// A decimal number, or the fallback when the text is not one.
double decimalOr(const CString& text, double fallback) {
    double v = 0.0;
    return parseDecimalText(text, v) ? v : fallback;
}

// The number form of a value (integers and decimal texts alike), or the fallback.
double numberOr(CAttrValue& value, double fallback) {
    // The fallback covers any value that convert cannot turn into a double.
    return value.convert(CAttrValue::kFlagDouble) ? value.asDouble() : fallback;
}

double clampUnit(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -floor(3.0) = -3. A plain
// floor(v + 0.5) would turn -2.5 into -2.
double roundHalfAway(double v) {
    return v >= 0.0 ? std::floor(v + 0.5) : -std::floor(0.5 - v);
}

// Keyword to alignment: `before` is -1, "center" 0, `after` 1; false for anything else.
bool alignmentOf(const CString& text, const char* before, const char* after, int32_t& out) {
    if (text == before) {
        out = -1;
    } else if (text == "center") {
        out = 0;
    } else if (text == after) {
        out = 1;
    } else {
        // `out` is left untouched here, so a caller must not use it after a false result.
        return false;
    }
    return true;
}

// Makes one plain function per handler method, which is the form the class record stores. The cast
// is unchecked, so these functions may only be registered for classes derived from
// CViewBasePlacement. An error gets the object's full name added on its way out.
template <CError* (CViewBasePlacement::*Method)(CAttrValue&)>
CError* placementThunk(CObject* object, CAttrValue& value) {
    if (CError* e = (static_cast<CViewBasePlacement*>(object)->*Method)(value))
        return MQD_ANNOTATE(e, object->fullName());
    return nullptr;
}

// Maps the texts accepted by the "placement" attribute to the area's placement kinds.
// attrPlacement searches it in order and treats a text that is not listed as an error.
struct PlacementKeyword {
    const char* text;
    int32_t kind;
};
constexpr PlacementKeyword kPlacements[] = {
    {"inline", kPlaceInline},
    {"full", kPlaceFull},
    {"top", kPlaceTop},
    {"bottom", kPlaceBottom},
    {"left", kPlaceLeft},
    {"right", kPlaceRight},
    {"overlay", kPlaceOverlay},
    {"window-overlay", kPlaceWindowOverlay},
    {"match", kPlaceMatch},
    {"scroller-h", kPlaceScrollerH},
    {"scroller-v", kPlaceScrollerV},
    {"scroller-p", kPlaceScrollerP},
};

} // namespace

CPlacementSectorMap::~CPlacementSectorMap() = default;

CViewBasePlacement::CViewBasePlacement() = default;

// The view owns its area and, on a root, the sector map. rootView and placementParent are borrowed
// pointers and are left alone.
CViewBasePlacement::~CViewBasePlacement() {
    delete area;
    area = nullptr;
    delete sectorMap;
    sectorMap = nullptr;
}

// Each name here makes a later change of that attribute reach its method. Attributes that init and
// its helpers read directly, such as "z-index", "unclip-level" or "is-scrollable", have no entry,
// so this class takes them into account only during set-up.
void CViewBasePlacement::initClass(CObjectClassRecord* r) {
    using V = CViewBasePlacement;
    r->addBaseHandler();
    r->addAttributeHandler(CString("alignment-h"), placementThunk<&V::attrAlignmentH>);
    r->addAttributeHandler(CString("alignment-v"), placementThunk<&V::attrAlignmentV>);
    r->addAttributeHandler(CString("compact-width"), placementThunk<&V::attrCompactWidth>);
    r->addAttributeHandler(CString("compact-height"), placementThunk<&V::attrCompactHeight>);
    r->addAttributeHandler(CString("draw-opacity"), placementThunk<&V::attrDrawOpacity>);
    r->addAttributeHandler(CString("hint"), placementThunk<&V::attrHint>);
    r->addAttributeHandler(CString("inline-alignment-h"), placementThunk<&V::attrInlineAlignmentH>);
    r->addAttributeHandler(CString("inline-alignment-v"), placementThunk<&V::attrInlineAlignmentV>);
    r->addAttributeHandler(CString("inner-border"), placementThunk<&V::attrInnerBorder>);
    r->addAttributeHandler(CString("is-disabled"), placementThunk<&V::attrIsDisabled>);
    r->addAttributeHandler(CString("is-hidden"), placementThunk<&V::attrIsHidden>);
    r->addAttributeHandler(CString("is-inline-vertical"), placementThunk<&V::attrIsInlineVertical>);
    r->addAttributeHandler(CString("is-new-inline-row"), placementThunk<&V::attrIsNewInlineRow>);
    r->addAttributeHandler(CString("is-visible"), placementThunk<&V::attrIsVisible>);
    r->addAttributeHandler(CString("max-width"), placementThunk<&V::attrMaxWidth>);
    r->addAttributeHandler(CString("max-height"), placementThunk<&V::attrMaxHeight>);
    r->addAttributeHandler(CString("min-ratio-x"), placementThunk<&V::attrMinRatioX>);
    r->addAttributeHandler(CString("min-ratio-y"), placementThunk<&V::attrMinRatioY>);
    r->addAttributeHandler(CString("min-width"), placementThunk<&V::attrMinWidth>);
    r->addAttributeHandler(CString("min-height"), placementThunk<&V::attrMinHeight>);
    r->addAttributeHandler(CString("offset-x"), placementThunk<&V::attrOffsetX>);
    r->addAttributeHandler(CString("offset-y"), placementThunk<&V::attrOffsetY>);
    r->addAttributeHandler(CString("opacity"), placementThunk<&V::attrOpacity>);
    r->addAttributeHandler(CString("outer-border"), placementThunk<&V::attrOuterBorder>);
    r->addAttributeHandler(CString("placement"), placementThunk<&V::attrPlacement>);
    r->addAttributeHandler(CString("ratio-x"), placementThunk<&V::attrRatioX>);
    r->addAttributeHandler(CString("ratio-y"), placementThunk<&V::attrRatioY>);
    r->addAttributeHandler(CString("scroller-width"), placementThunk<&V::attrScrollerWidth>);
    r->addAttributeHandler(CString("scroller-height"), placementThunk<&V::attrScrollerHeight>);
    r->addAttributeHandler(CString("spread"), placementThunk<&V::attrSpread>);
    r->addAttributeHandler(CString("width"), placementThunk<&V::attrWidth>);
    r->addAttributeHandler(CString("height"), placementThunk<&V::attrHeight>);
}

// --- set-up ------------------------------------------------------------------------------------

CError* CViewBasePlacement::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    // All four start at 1.0, so the two update calls at the end only have work to do when some
    // factor on the way to the root differs from 1.
    drawOpacity = drawOpacityInTree = opacity = opacityInTree = 1.0;
    // Both fields are filled before set-up hands this view to its area, because the area's
    // callbacks read them for tracing.
    isDebug = getAttributeBool(CString("debug"));
    debugName = fullName();
    CError* e = getAttributeBool(CString("is-root-view")) ? setUpRoot() : setUpChild();
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    // These must follow set-up: the products walk placementParent, which setUpRoot or setUpChild
    // has only just assigned.
    updateOpacityInTree();
    updateDrawOpacityInTree();
    return nullptr;
}

// Makes this view the top of a tree: it is its own root, has no placement parent and gets an area
// without a parent area. The null placementParent is what ends the upward walks in
// isDisabledInTree and productInTree.
CError* CViewBasePlacement::setUpRoot() {
    delete area;
    // Cleared at once so that a failing create cannot leave a freed pointer for the destructor to
    // delete again.
    area = nullptr;
    if (CError* e = CViewArea::create(area, this, nullptr, false)) return MQD_ANNOTATE(e, fullName());
    rootView = this;
    placementParent = nullptr;
    isDecorative = getAttributeBool(CString("is-decorative"));
    isDynamic = false;
    zIndex = 0;
    delete sectorMap;
    // Only a root gets a sector map; other views reach it through rootView.
    sectorMap = createSectorMap();
    return nullptr;
}

// Hooks the view below its parent. The order matters: the parent's area is needed to create this
// one, and isDynamic must be final before computeZIndex, which chooses its base and offset by it.
CError* CViewBasePlacement::setUpChild() {
    auto* parentView = dynamic_cast<CViewBasePlacement*>(parent());
    // The direct parent object has to be a view itself; a non-view object in between is not
    // skipped.
    if (parentView == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CViewBasePlacement_init_NoParentView Unable to locate parent view.");
    // A parent that lacks a root or an area has not been set up, so there is nothing to attach to.
    if (parentView->rootView == nullptr || parentView->area == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CViewBasePlacement_init_NoRootView Unable to locate root view.");
    placementParent = parentView;
    rootView = parentView->rootView;
    isScrollable = getAttributeBool(CString("is-scrollable"));
    delete area;
    area = nullptr;
    if (CError* e = CViewArea::create(area, this, parentView->area, isScrollable))
        return MQD_ANNOTATE(e, fullName());

    // An own non-zero level wins. Otherwise a positive parent level is inherited one higher and a
    // negative one unchanged: a parent at 2 gives 3, a parent at -1 gives -1. With 0 on both, the
    // new area keeps its initial level.
    const int32_t unclip = getAttributeInt(CString("unclip-level"));
    const int32_t parentUnclip = parentView->area->unclipLevel;
    if (unclip != 0)
        area->setUnclipLevel(unclip);
    else if (parentUnclip > 0)
        area->setUnclipLevel(parentUnclip + 1);
    else if (parentUnclip < 0)
        area->setUnclipLevel(parentUnclip);

    isDecorative = getAttributeBool(CString("is-decorative"));
    // Being dynamic passes down from the parent, but the force attribute is applied last and
    // overrides both sources. Children of such a view then inherit the non-dynamic state.
    isDynamic = parentView->isDynamic || getAttributeBool(CString("is-dynamic"));
    if (getAttributeBool(CString("is-force-non-dynamic"))) isDynamic = false;
    computeZIndex(parentView);
    return nullptr;
}

// Supports two forms of "z-index". A text with a blank is an offset from another view, and any
// other text is a number added to an automatic value based on the parent. The result is computed
// once, so later z-index changes of the parent or target are not followed.
void CViewBasePlacement::computeZIndex(CViewBasePlacement* parentView) {
    const CString text = getAttributeString(CString("z-index"));
    const int32_t blank = text.find(' ');
    if (blank >= 0) {
        // "offset path": relative to another view.
        zIndex = -1;
        // For "10 some/path" the blank is at 2, so the offset is 10 and the path is "some/path". A
        // target at 1200 then gives 1210. The target must already have its own z-index at this
        // point.
        const CString path = text.substring(blank + 1);
        auto* target = dynamic_cast<CViewBasePlacement*>(findObject(path));
        if (target != nullptr) {
            zIndex = target->zIndex + text.substring(0, blank).toInt(0);
        } else {
            // A missing target is not an error: it is logged and the automatic value below is
            // used. The path is copied first because toNarrow works on the object itself and
            // `path` is const.
            CString p(path);
            p.toNarrow();
            writeTraceLineFor(fullName(), "Z-index target not found: %s", p.narrowText());
        }
        if (zIndex != -1) return;
    }
    int32_t base =
        parentView->getAttributeInt(CString(isDynamic ? "z-index-dynamic-childs" : "z-index-static-childs"));
    // A base of 0 counts as not given, so a parent cannot ask for 0 explicitly; its own z-index is
    // taken instead.
    if (base == 0) base = parentView->zIndex;
    const int32_t siblings = parentView->childCount();
    // With base 2000, a child count of 3 and the text "5", a static view gets 2000 + 3 + 1000 + 5
    // = 3008 and a dynamic one 3508. The sum is kept in 64 bits so that it can be clamped below
    // instead of overflowing.
    int64_t z = int64_t(base) + siblings + (isDynamic ? 1500 : 1000);
    // Direct children of the root are spread 100000 apart per child counted, which leaves room for
    // the values of their own descendants between them.
    if (parentView->rootView == parentView) z += int64_t(100000) * siblings;
    z += text.toInt(0);
    zIndex = int32_t(z < INT32_MIN ? INT32_MIN : (z > INT32_MAX ? INT32_MAX : z));
}

// --- redraw, disabled state, opacities ---------------------------------------------------------

void CViewBasePlacement::invalidate() {
    // Clears the prepared state and marks the whole view for repainting. The area joins its
    // record's redraw list only if it has a record; without one just the flags are set.
    preparedStamp = 0;
    isDirty = true;
    if (area != nullptr && area->record() != nullptr) CExprSlots::addToList(area->record()->redrawList, area);
}

void CViewBasePlacement::invalidateRect(const CAreaRect& r) {
    // An empty rectangle covers no pixels, so it must not cause a redraw.
    if (r.isEmpty()) return;
    if (dirtyRects.count() > 0 && isDirty) return;
    preparedStamp = 0;
    // `r` is relative to the view, while the stored rectangle is offset by the area's total
    // rectangle: x = 5 in an area at x = 100 is stored as 105. Without an area the origin is a
    // default CAreaRect.
    const CAreaRect origin = area != nullptr ? area->totalRect : CAreaRect();
    CAreaRect* d = dirtyRects.appendNew();
    *d = CAreaRect{r.x + origin.x, r.y + origin.y, r.width, r.height};
    if (area != nullptr && area->record() != nullptr) CExprSlots::addToList(area->record()->redrawList, area);
}

void CViewBasePlacement::clearRedrawState() {
    // Both kinds of pending redraw, whole view and single rectangles, are dropped together.
    isDirty = false;
    dirtyRects.clear();
}

bool CViewBasePlacement::isDisabledInTree() const {
    // A view counts as disabled when it or any ancestor is. Nothing is cached, so a change higher
    // up is seen at once.
    for (const CViewBasePlacement* v = this; v != nullptr; v = v->placementParent)
        if (v->isDisabled) return true;
    return false;
}

CError* CViewBasePlacement::setDisabled(bool disabled) {
    if (disabled == isDisabled) return nullptr;
    isDisabled = disabled;
    // Runs after the flag has changed, so an event handler that asks for the state gets the new
    // one.
    if (CError* e = runEvent(CString("mouse-exit"))) return MQD_ANNOTATE(e, fullName());
    invalidate();
    // Descendants must repaint too, because their isDisabledInTree result depends on this view
    // even though their own flag stays the same.
    invalidateSubtree();
    return nullptr;
}

void CViewBasePlacement::invalidateSubtree() {
    for (CObject* child : children()) {
        // Children that are not views are skipped together with everything below them.
        if (auto* v = dynamic_cast<CViewBasePlacement*>(child)) {
            v->invalidate();
            v->invalidateSubtree();
        }
    }
}

double CViewBasePlacement::productInTree(bool draw) const {
    // Multiplies the own values from this view up to the root, without using the cached results. A
    // view at 0.5 under a parent at 0.5 gives 0.25.
    double v = 1.0;
    for (const CViewBasePlacement* p = this; p != nullptr; p = p->placementParent)
        v *= draw ? p->drawOpacity : p->opacity;
    return v;
}

// Refreshes the cached product of this view and, if it changed, of the views below it. `draw`
// selects which of the two independent opacity chains is handled.
void CViewBasePlacement::updateInTree(bool draw) {
    double& inTree = draw ? drawOpacityInTree : opacityInTree;
    const double v = productInTree(draw);
    // An unchanged product ends the walk, since the products below contain it as a factor. Under a
    // parent at 0, for example, a change from 0.3 to 0.8 leaves the product at 0 and no child is
    // visited.
    if (std::fabs(v - inTree) <= kSame) return;
    inTree = v;
    for (CObject* child : children())
        if (auto* c = dynamic_cast<CViewBasePlacement*>(child)) c->updateInTree(draw);
}

void CViewBasePlacement::updateOpacityInTree() {
    updateInTree(false);
}

void CViewBasePlacement::updateDrawOpacityInTree() {
    updateInTree(true);
}

void CViewBasePlacement::setOwnOpacity(bool draw, double value) {
    double& own = draw ? drawOpacity : opacity;
    // Setting the same value again costs neither a tree walk nor a redraw.
    if (std::fabs(value - own) <= kSame) return;
    // The own value must be stored before updateInTree, which reads it again through
    // productInTree.
    own = value;
    updateInTree(draw);
    invalidate();
}

void CViewBasePlacement::setOpacity(double value) {
    setOwnOpacity(false, value);
}

void CViewBasePlacement::setDrawOpacity(double value) {
    setOwnOpacity(true, value);
}

// --- border syntax -----------------------------------------------------------------------------

bool CViewBasePlacement::readBorder(const CString& text, double& left, double& top, double& right,
                                    double& bottom, bool whole, bool scale) {
    // Reads blank-separated tokens made of optional side letters, an optional '*', an optional '+'
    // and a number. All sides start at 0 and tokens apply from left to right, so a later one
    // replaces or adds to an earlier one. "10 L*5" sets every side to 10 and then raises left to
    // 15, before scaling.
    left = top = right = bottom = 0.0;
    CStringArray tokens;
    text.split(tokens, ' ', true);
    for (const CString* token : tokens) {
        bool l = false, t = false, r = false, b = false, add = false;
        int32_t i = 0;
        // Collects the prefix in any order and either case, and stops at the first character that
        // is neither a side letter nor '*'.
        for (; i < token->length(); i++) {
            const uint16_t ch = token->charAt(i);
            if (ch == 'L' || ch == 'l')
                l = true;
            else if (ch == 'T' || ch == 't')
                t = true;
            else if (ch == 'R' || ch == 'r')
                r = true;
            else if (ch == 'B' || ch == 'b')
                b = true;
            else if (ch == '*')
                add = true;
            else
                break;
        }
        // Without a number there is nothing to apply, so a token such as "LT" leaves the sides as
        // they are.
        if (i == token->length()) continue; // prefix characters only
        if (token->charAt(i) == '+') i++;
        const CString number = token->substring(i);
        for (int32_t k = 0; k < number.length(); k++) {
            const uint16_t ch = number.charAt(k);
            // Only the characters are checked here. A text that passes but is still not a number
            // becomes 0 through decimalOr.
            if ((ch < '0' || ch > '9') && ch != '.' && ch != '-') return false;
        }
        double v = decimalOr(number, 0.0);
        if (scale) v *= layoutUIScale();
        // Rounding has to follow scaling to give whole pixels: 3 at a scale of 1.25 is 3.75 and
        // becomes 4.
        if (whole) v = roundHalfAway(v);
        // No side letter means all four sides, also for an adding token such as "*2".
        if (!l && !t && !r && !b) l = t = r = b = true;
        auto apply = [&](bool named, double& side) {
            if (named) side = add ? side + v : v;
        };
        apply(l, left);
        apply(t, top);
        apply(r, right);
        apply(b, bottom);
    }
    return true;
}

bool CViewBasePlacement::parseBorder(const CString& text, double& left, double& top, double& right,
                                     double& bottom, bool whole, bool scale) {
    if (readBorder(text, left, top, right, bottom, whole, scale)) return true;
    // The copy is needed because toNarrow changes the string and the caller's text is const.
    CString shown(text);
    shown.toNarrow();
    writeTraceLineFor(fullName(), "Invalid border syntax: '%s' (2)", shown.narrowText());
    return false;
}

// --- attribute handlers ------------------------------------------------------------------------

CError* CViewBasePlacement::attrAlignmentH(CAttrValue& value) {
    // The text is checked before the area is looked at, so a wrong keyword is an error even on a
    // view without an area. The three other alignment handlers work the same way.
    int32_t a = 0;
    if (!alignmentOf(value.asString(), "left", "right", a))
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CViewBasePlacement_attrAlignmentH_InvalidAlignmentH Invalid alignment-h '%1'.",
            value.asString());
    if (area != nullptr) area->setAlignmentH(a);
    return nullptr;
}

CError* CViewBasePlacement::attrAlignmentV(CAttrValue& value) {
    int32_t a = 0;
    if (!alignmentOf(value.asString(), "top", "bottom", a))
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CViewBasePlacement_attrAlignmentV_InvalidAlignmentV Invalid alignment-v '%1'.",
            value.asString());
    if (area != nullptr) area->setAlignmentV(a);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentH(CAttrValue& value) {
    int32_t a = 0;
    if (!alignmentOf(value.asString(), "left", "right", a))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CViewBasePlacement_attrInlineAlignmentH_InvalidAlignment Invalid "
                         "inline-alignment-h '%1'.",
                         value.asString());
    if (area != nullptr) area->setInlineAlignmentH(a);
    return nullptr;
}

CError* CViewBasePlacement::attrInlineAlignmentV(CAttrValue& value) {
    int32_t a = 0;
    if (!alignmentOf(value.asString(), "top", "bottom", a))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CViewBasePlacement_attrInlineAlignmentV_InvalidAlignment Invalid "
                         "inline-alignment-v '%1'.",
                         value.asString());
    if (area != nullptr) area->setInlineAlignmentV(a);
    return nullptr;
}

CError* CViewBasePlacement::attrCompactWidth(CAttrValue& value) {
    const CString& text = value.asString();
    // "auto" leaves the area's compact size as it is. Any other text that is not a number sets it
    // to 0.
    if (area == nullptr || text == "auto") return nullptr;
    area->setCompactWidth(decimalOr(text, 0.0) * layoutUIScale());
    return nullptr;
}

CError* CViewBasePlacement::attrCompactHeight(CAttrValue& value) {
    const CString& text = value.asString();
    if (area == nullptr || text == "auto") return nullptr;
    area->setCompactHeight(decimalOr(text, 0.0) * layoutUIScale());
    return nullptr;
}

CError* CViewBasePlacement::attrDrawOpacity(CAttrValue& value) {
    // Text that is not a number counts as fully opaque here, while attrOpacity takes it as 0. This
    // handler also has no percent form.
    setDrawOpacity(clampUnit(decimalOr(value.asString(), 1.0)));
    return nullptr;
}

CError* CViewBasePlacement::attrOpacity(CAttrValue& value) {
    const CString& text = value.asString();
    // Accepts "50%" and "0.5" alike. Clamping comes last, so "150%" ends up as 1.
    setOpacity(clampUnit(isPercent(text) ? percentValue(text) : decimalOr(text, 0.0)));
    return nullptr;
}

CError* CViewBasePlacement::attrHint(CAttrValue& value) {
    hint = value.asString();
    return nullptr;
}

CError* CViewBasePlacement::attrInnerBorder(CAttrValue& value) {
    double l, t, r, b;
    // Parsed before the area check, so a syntax error is logged even when there is no area to
    // change. The two other border handlers do the same.
    parseBorder(value.asString(), l, t, r, b, true, true);
    if (area == nullptr) return nullptr;
    // Growing sides go after their opposites and shrinking ones before, so that the box between
    // the two borders never turns inside out on the way.
    if (r > area->value(kSlotInnerRight) || std::fabs(r - area->value(kSlotInnerRight)) <= kSame) {
        area->setInnerBorderLeft(l);
        area->setInnerBorderRight(r);
    } else {
        area->setInnerBorderRight(r);
        area->setInnerBorderLeft(l);
    }
    // Top and bottom are ordered separately from left and right, because one pair may grow while
    // the other shrinks. An unchanged width takes the growing order.
    if (b > area->value(kSlotInnerBottom) || std::fabs(b - area->value(kSlotInnerBottom)) <= kSame) {
        area->setInnerBorderTop(t);
        area->setInnerBorderBottom(b);
    } else {
        area->setInnerBorderBottom(b);
        area->setInnerBorderTop(t);
    }
    return nullptr;
}

CError* CViewBasePlacement::attrOuterBorder(CAttrValue& value) {
    double l, t, r, b;
    parseBorder(value.asString(), l, t, r, b, true, true);
    if (area == nullptr) return nullptr;
    area->setOuterBorderRight(r);
    area->setOuterBorderBottom(b);
    area->setOuterBorderLeft(l);
    area->setOuterBorderTop(t);
    return nullptr;
}

CError* CViewBasePlacement::attrSpread(CAttrValue& value) {
    double l, t, r, b;
    // Unlike the inner and outer borders, the spread is scaled but not rounded, so fractions of a
    // pixel remain.
    parseBorder(value.asString(), l, t, r, b, false, true);
    if (area == nullptr) return nullptr;
    area->setSpreadLeft(l);
    area->setSpreadRight(r);
    area->setSpreadTop(t);
    area->setSpreadBottom(b);
    return nullptr;
}

CError* CViewBasePlacement::attrIsDisabled(CAttrValue& value) {
    if (CError* e = setDisabled(value.asBool())) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsHidden(CAttrValue& value) {
    if (area == nullptr) return nullptr;
    const bool hidden = value.asBool();
    // Stops when nothing changes, so repeated settings do not repaint the area or run
    // updateVisibility again.
    if (hidden == !area->isShown) return nullptr;
    // The pixels the view covered must be painted again once it is gone.
    if (hidden && !isDynamic && rootView != nullptr && rootView->sectorMap != nullptr)
        rootView->sectorMap->invalidateRect(area->clipRect);
    // Comes after the repaint request above, which needs the clip rectangle the view had while it
    // was still shown.
    area->setShown(!hidden);
    if (CError* e = updateVisibility()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsVisible(CAttrValue& value) {
    CAttrValue hidden;
    // Stores the opposite value in "is-hidden" instead of touching the area, so that attrIsHidden
    // stays the one place here that calls setShown.
    hidden.setBool(!value.asBool());
    if (CError* e = setAttributeValue(CString("is-hidden"), hidden, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBasePlacement::attrIsInlineVertical(CAttrValue& value) {
    if (area != nullptr) area->setInlineVertical(value.asBool());
    return nullptr;
}

CError* CViewBasePlacement::attrIsNewInlineRow(CAttrValue& value) {
    if (area != nullptr) area->setNewInlineRow(value.asBool());
    return nullptr;
}

void CViewBasePlacement::applyPercentOrPixels(const CString& text, bool horizontal, bool isMax) {
    // A percentage becomes a ratio without UI scaling, while a plain number is a pixel size and is
    // scaled: "25%" gives 0.25, and "40" at a scale of 1.5 gives 60. The area is used without a
    // test, so the caller must have checked it.
    if (isPercent(text)) {
        const double ratio = percentValue(text);
        if (isMax)
            horizontal ? area->setMaxWidthRatio(ratio) : area->setMaxHeightRatio(ratio);
        else
            horizontal ? area->setMinWidthRatio(ratio) : area->setMinHeightRatio(ratio);
        return;
    }
    const double px = decimalOr(text, 0.0) * layoutUIScale();
    if (isMax)
        horizontal ? area->setMaxWidth(px) : area->setMaxHeight(px);
    else
        horizontal ? area->setMinWidth(px) : area->setMinHeight(px);
}

CError* CViewBasePlacement::attrMaxWidth(CAttrValue& value) {
    if (area != nullptr) applyPercentOrPixels(value.asString(), true, true);
    return nullptr;
}

CError* CViewBasePlacement::attrMaxHeight(CAttrValue& value) {
    if (area != nullptr) applyPercentOrPixels(value.asString(), false, true);
    return nullptr;
}

CError* CViewBasePlacement::attrMinWidth(CAttrValue& value) {
    if (area == nullptr) return nullptr;
    const CString& text = value.asString();
    // The keywords must be caught before applyPercentOrPixels, which would read them as 0 pixels.
    // The maximum sizes have no such keywords.
    if (text == "balanced")
        area->setMinWidthBalanced();
    else if (text == "compact")
        area->setMinWidthCompact();
    else
        applyPercentOrPixels(text, true, false);
    return nullptr;
}

CError* CViewBasePlacement::attrMinHeight(CAttrValue& value) {
    if (area == nullptr) return nullptr;
    const CString& text = value.asString();
    if (text == "balanced")
        area->setMinHeightBalanced();
    else if (text == "compact")
        area->setMinHeightCompact();
    else
        applyPercentOrPixels(text, false, false);
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioX(CAttrValue& value) {
    // A value that is not a number becomes 1e-4 here, not 0.
    if (area != nullptr) area->setMinRatioX(numberOr(value, 1e-4));
    return nullptr;
}

CError* CViewBasePlacement::attrMinRatioY(CAttrValue& value) {
    if (area != nullptr) area->setMinRatioY(numberOr(value, 1e-4));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetX(CAttrValue& value) {
    // The number goes to the area as it is, without layoutUIScale, unlike the scroller sizes
    // below.
    if (area != nullptr) area->setOffsetX(numberOr(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrOffsetY(CAttrValue& value) {
    if (area != nullptr) area->setOffsetY(numberOr(value, 0.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioX(CAttrValue& value) {
    // Text that is not a number gives a ratio of 1.
    if (area != nullptr) area->setRatioX(decimalOr(value.asString(), 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrRatioY(CAttrValue& value) {
    if (area != nullptr) area->setRatioY(decimalOr(value.asString(), 1.0));
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerWidth(CAttrValue& value) {
    if (area != nullptr) area->setScrollerWidth(numberOr(value, 0.0) * layoutUIScale());
    return nullptr;
}

CError* CViewBasePlacement::attrScrollerHeight(CAttrValue& value) {
    if (area != nullptr) area->setScrollerHeight(numberOr(value, 0.0) * layoutUIScale());
    return nullptr;
}

CError* CViewBasePlacement::attrPlacement(CAttrValue& value) {
    // A root has no placement parent, so the attribute has no effect on it, and even an unknown
    // keyword passes without an error.
    if (placementParent == nullptr || area == nullptr) return nullptr;
    const CString& text = value.asString();
    for (const PlacementKeyword& k : kPlacements) {
        if (text != k.text) continue;
        if (k.kind == kPlaceMatch) {
            // "match" needs a second attribute that names the view to follow. It is read only now,
            // so "placement-match" must already be set when the placement changes.
            const CString matchPath = getAttributeString(CString("placement-match"));
            auto* target = dynamic_cast<CViewBasePlacement*>(findObject(matchPath));
            if (target == nullptr || target->area == nullptr)
                return MQD_ERROR(fullName(),
                                 "@mqdstr_CViewBasePlacement_attrPlacement_InvalidMatch Invalid match '%1'.",
                                 matchPath);
            // The target is set before the placement kind, so the area is not switched to match
            // without one. If the lookup fails, the old placement stays.
            area->setMatchTarget(target->area);
        }
        area->setPlacement(k.kind);
        return nullptr;
    }
    return MQD_ERROR(fullName(),
                     "@mqdstr_CViewBasePlacement_attrPlacement_InvalidPlacement Invalid placement '%1'.",
                     text);
}

namespace {

// Shared by width and height, with `horizontal` choosing the setter. Keywords are tested first,
// then percentages, and whatever is left is read as scaled pixels, so an unknown word gives a size
// of 0 instead of an error.
CError* applySize(CViewBasePlacement* view, CViewArea* area, const CString& text, bool horizontal) {
    // While the placement is match, width and height settings are ignored. They are not kept for
    // later here either.
    if (area == nullptr || area->placement == kPlaceMatch) return nullptr;
    if (text == "full") {
        // "full" is the same as "100%": both set a ratio of 1.0.
        horizontal ? area->setWidthRatio(1.0) : area->setHeightRatio(1.0);
    } else if (text == "balanced") {
        horizontal ? area->setWidthBalanced() : area->setHeightBalanced();
    } else if (text == "compact") {
        horizontal ? area->setWidthCompact() : area->setHeightCompact();
    } else if (text == "full-compact") {
        // An inline child cannot take its parent's size; it is docked instead.
        if (view->getAttributeString(CString("placement")) == "inline")
            if (CError* e =
                    view->setAttribute(CString("placement"), CString(horizontal ? "top" : "left"), true))
                return MQD_ANNOTATE(e, view->fullName());
        // Reached only after an inline view has been moved to "top" (for width) or "left" (for
        // height). If that change fails, the size is not set.
        horizontal ? area->setWidthFullCompact() : area->setHeightFullCompact();
    } else if (isPercent(text)) {
        horizontal ? area->setWidthRatio(percentValue(text)) : area->setHeightRatio(percentValue(text));
    } else {
        // "120" at a UI scale of 1.5 gives 180 pixels; the result is not rounded.
        const double px = decimalOr(text, 0.0) * layoutUIScale();
        horizontal ? area->setWidth(px) : area->setHeight(px);
    }
    return nullptr;
}

} // namespace

CError* CViewBasePlacement::attrWidth(CAttrValue& value) {
    if (CError* e = applySize(this, area, value.asString(), true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBasePlacement::attrHeight(CAttrValue& value) {
    if (CError* e = applySize(this, area, value.asString(), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
