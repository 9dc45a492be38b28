/*
 * Shows one element of a parameter as a frame picked from an image range, and turns pointer input
 * into drags and steps on a controller. Input goes to the controller, while the picture follows
 * only when onUIParamChanged reads the parameter back. A gesture is held in dragKind, isLinkedDrag
 * and isMultichangeShown: press opens it, onMouseMove advances it and links or unlinks other
 * knobs, and endGesture closes all three parts. Linked knobs are driven through their own
 * controllers, and a panel can list one value per audio group meanwhile.
 */
#include "UI/Controls/CKnob.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "Core/CError.h"
#include "Core/CValueList.h"
#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CImageSet.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

namespace {

// Consumes the error, so the caller must not touch it afterwards. It serves void methods and
// clean-up whose failure should not stop the work that follows.
void logError(CError* e, const CString& context) {
    if (e != nullptr) CError::logAndDelete(MQD_ANNOTATE(e, context));
}

} // namespace

CObject* CKnob::create(CObjectClassRecord* record) {
    auto* v = new CKnob();
    v->setClassRecord(record);
    return v;
}

void CKnob::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    record->addAttributeHandler(CString("element"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CKnob*>(o)->attrElement(v)) return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
}

CKnob::~CKnob() = default;

// --- Set-up ---------------------------------------------------------------------------------------------

CError* CKnob::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    colorSwatch.bind(this, CString("color-swatch"), true);
    colorSwatch.setRequired(true);
    globalSettings.bind(this, CString(CGlobalSettings::kPath), false);
    globalSettings.setRequired(true);
    isLinkedDragInverted = false;
    isLinkedDrag = false;
    isLinkInversed = getAttributeBool(CString("is-link-inversed"));
    isMultichangeShown = false;
    centerX = getAttributeDouble(CString("center-x"));
    centerY = getAttributeDouble(CString("center-y"));
    zoneStart = getAttributeDouble(CString("zone-start"));
    zoneEnd = getAttributeDouble(CString("zone-end"));
    innerRadius = getAttributeDouble(CString("inner-radius"));
    outerRadius = getAttributeDouble(CString("outer-radius"));
    colorIndex = getAttributeInt(CString("color-index"));
    element = getAttributeInt(CString("element"));
    // paint picks one of these colours by each layer's colorSlot. Slot 2 is the swatch's colour
    // for colorIndex, written as a name that starts with "/".
    setColorName(0, CString());
    setColorName(1, CString("Indicator"));
    // A swatch that cannot be found is reported by the handle; the slot then names no colour.
    CString swatchColor("/");
    if (CColorSwatch* swatch = colorSwatch.get()) swatchColor.append(swatch->getColor(colorIndex));
    setColorName(2, swatchColor);
    return nullptr;
}

CError* CKnob::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectChecked(controller, CString(".ui-param-controller")))
        return MQD_ANNOTATE(e, fullName());
    knobLabels.bind(this, CString(".knob-labels"), false);
    knobLabels.setRequired(true);
    // Not marked as required, unlike the labels: the methods that use the panel return early when
    // it does not resolve.
    multichangeView.bind(this, CString("knob-multichange"), true);
    if (CError* e = applyDisabled()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CKnob::release() {
    // A drag still running at tear-down ends here, while the controller and the parameter exist.
    if (hasActiveGesture()) logError(endGesture(), fullName());
    CView::release();
}

// A negative element means that the knob stands for nothing, which disables it even if the
// parameter is active. Before a parameter is registered, the element alone decides.
CError* CKnob::applyDisabled() {
    const bool inactive = uiParam != nullptr && !uiParam->isActive();
    if (CError* e = setDisabled(inactive || element < 0)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The state is settled before the value is read. The count of 0 makes onUIParamChanged skip its
// range test and read the new element; with a negative element it returns at once and the old
// value stays on show.
CError* CKnob::attrElement(CAttrValue& v) {
    const int32_t next = v.asInt();
    if (next == element) return nullptr;
    element = next;
    if (CError* e = applyDisabled()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = onUIParamChanged(uiParam, 0, 0)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Geometry and painting -----------------------------------------------------------------------------

CError* CKnob::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CView::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    getAlignedImageCoords(0, true, -1, -1, contentSlot, imagePos[0], imagePos[1]);
    // The centre is measured from the view's own corner, so total.x and total.y are not added:
    // "center-x" 0.5 in a view 80 wide gives 40. Both radii scale with the width alone, which
    // keeps the hit zones circular in a view that is not square.
    centerPx[0] = centerX * total.width;
    centerPx[1] = centerY * total.height;
    innerRadiusPx = innerRadius * total.width;
    outerRadiusPx = outerRadius * total.width;
    // A last frame below the first marks an empty range. It stays that way when the set or the
    // named range is missing, and paint then draws nothing.
    frameFirst = 0;
    frameLast = -1;
    if (imageSet != nullptr)
        if (auto* range = imageSet->ranges.find(currentRangeName())) {
            frameFirst = range->value.first;
            frameLast = range->value.last;
        }
    return nullptr;
}

int32_t CKnob::frameIndex(double v, int32_t first, int32_t last) {
    // A value that is no number shows the first frame.
    const double clamped = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    // For frames 10 to 110 and a value of 0.253, the offset 25.3 rounds to 25 and frame 35 is
    // shown. Both ends are reachable: 0 gives the first frame and 1 the last.
    return first + int32_t(roundNearest(double(last - first) * clamped));
}

void CKnob::paint() {
    if (imageSet == nullptr) return; // no image set: nothing to draw
    const CString& range = currentRangeName();
    // A missing range is only traced here. Whether anything is drawn depends on the frame numbers
    // taken at the last area update.
    if (!range.isEmpty() && imageSet->ranges.find(range) == nullptr) {
        CString shown(range);
        shown.toNarrow();
        writeTraceLineFor(fullName(), "Range not found <%s>", shown.narrowText());
    }
    if (frameLast < frameFirst) return;
    // A frame index without an image draws nothing.
    const CImage* image = findImage(frameIndex(value, frameFirst, frameLast), false);
    if (image == nullptr) return;
    for (const CImageLayer* layer : image->layers)
        if (layer != nullptr)
            drawImageLayer(*layer, imagePos[0], imagePos[1], contentSlot, *getColor(layer->colorSlot), 1.0,
                           false, false);
}

const CString& CKnob::currentRangeName() const {
    return !paintImageSetRange.isEmpty() ? paintImageSetRange : imageSetRange;
}

// --- Binding -----------------------------------------------------------------------------------------------

void CKnob::onRegisterUIParam(CUIParam* param) {
    if (param != nullptr && param->name() == "ui-param") uiParam = param;
}

void CKnob::onUIParamActive(CUIParam* param) {
    if (param == nullptr || param != uiParam) return;
    logError(applyDisabled(), fullName());
}

// Both events share one path because applyDisabled asks the parameter for its state instead of
// relying on which event came.
void CKnob::onUIParamInactive(CUIParam* param) {
    onUIParamActive(param);
}

// A count of 0 stands for the whole parameter, and internal callers use it to force a fresh read.
// Otherwise the element must lie in the changed span: element 5 is read for first 4 and count 2,
// but skipped for first 4 and count 1.
CError* CKnob::onUIParamChanged(CUIParam* param, int32_t first, int32_t count) {
    if (element < 0 || param == nullptr || param != uiParam) return nullptr;
    if (count > 0 && (element < first || element >= first + count)) return nullptr;
    const double v = param->getNormalizedValue(element, -1)[0];
    // The knob keeps what it shows when the parameter gives no finite value.
    if (!std::isfinite(v) || std::fabs(v - value) <= DBL_EPSILON) return nullptr;
    value = v;
    invalidate();
    return nullptr;
}

// --- Pointer geometry
// ----------------------------------------------------------------------------------------

double CKnob::dialValue(double x, double y, double cx, double cy, double zoneStart, double zoneEnd) {
    // The angle becomes a fraction of a turn from 0 to 1, starting left of the centre. With y
    // growing downwards it runs clockwise: 0.25 is straight above, 0.5 right and 0.75 straight
    // below.
    const double p = std::atan2(y - cy, x - cx) / (2.0 * std::numbers::pi) + 0.5;
    const double s = zoneStart, e = zoneEnd;
    // The dial runs from s through the wrap at 1 and on to e. With s = 0.875 and e = 0.625 it
    // covers 0.75 of a turn, and a pointer straight above gives (0.25 + 1 - 0.875) / 0.75 = 0.5.
    const double length = 1.0 - s + e;
    // Between the two ends the pointer snaps to the nearer one. In the same dial the gap's middle
    // is 0.75, so 0.8 gives 0 and 0.7 gives 1.
    if (p > e && p < s) return p > (s + e) / 2.0 ? 0.0 : 1.0;
    // A start of 1 with an end of 0 leaves a dial of no length, which would divide by zero below.
    if (length == 0.0) return 0.0;
    if (p <= e) return (p + 1.0 - s) / length;
    return (p - s) / length;
}

double CKnob::dialValueAt(double x, double y) const {
    return dialValue(x, y, centerPx[0], centerPx[1], zoneStart, zoneEnd);
}

// If the settings cannot be found, drags are straight.
bool CKnob::radialMode() {
    CGlobalSettings* settings = globalSettings.get();
    return settings != nullptr && settings->radialKnobMode;
}

// The three parts are independent: a press outside the disc and ring starts no own drag, yet with
// ctrl or alt held it can still set one of the other two. Testing dragKind alone would leave those
// open.
bool CKnob::hasActiveGesture() const {
    return dragKind != kNone || isLinkedDrag || isMultichangeShown;
}

// --- Press, move, release
// -------------------------------------------------------------------------------------

void CKnob::beginOwnDrag(int32_t kind, double x, double y, CUIParamController* linkedTo) {
    if (controller == nullptr) return;
    dragKind = kind;
    controller->beginDrag(kind, element, 1, linkedTo);
    // A circular drag moves the value to the pointer at once, while a straight one changes nothing
    // here and waits for advanceDrag.
    if (kind == kCircular) controller->setDialValue(dialValueAt(x, y));
}

// The order matters. The own drag starts first, because setLinkedDrag chooses the mode of the
// linked knobs from dragKind and needs the collected targets; the panel comes last, so its texts
// are read after the values have been set.
CError* CKnob::press(CAttrMap& a, bool right) {
    if (!isEnabled()) return nullptr;
    // A drag whose release never came ends before the next begins.
    if (hasActiveGesture()) logError(endGesture(), fullName());
    const double x = a.getDouble("x"), y = a.getDouble("y");
    const bool doubleClick = a.getBool("is-double-click");
    const bool fromMeter = a.getBool("is-from-level-meter");
    // A right press counts as if ctrl were held, so it takes the linked knobs along from the
    // start.
    const bool ctrl = right ? true : a.getBool("is-ctrl");
    const double dx = x - centerPx[0], dy = y - centerPx[1];
    // Squared distances save the root. With radii of 20 and 30, a press 25 away gives 625, which
    // lies between 400 and 900 and so hits the ring. A press passed on from the level meter counts
    // as a hit in the disc wherever it lands.
    const double d2 = dx * dx + dy * dy;
    const bool inDisc = innerRadiusPx * innerRadiusPx > d2 || fromMeter;
    const bool inRing = !inDisc && d2 < outerRadiusPx * outerRadiusPx;
    if ((inDisc || inRing) && element >= 0 && controller != nullptr) {
        // A double click resets the value and leaves dragKind at kNone, so onMouseMove ignores the
        // moves that follow it.
        if (doubleClick)
            controller->resetToDefault(element, 1);
        else if (inRing && radialMode())
            beginOwnDrag(kCircular, x, y, nullptr);
        else
            beginOwnDrag(kStraight, x, y, nullptr);
        isLinkedDrag = false;
        isLinkedDragInverted = false;
        collectLinkedKnobs();
    }
    setLinkedDrag(ctrl, x, y, doubleClick);
    if (CError* e = setMultichangeVisible(a.getBool("is-alt"))) return MQD_ANNOTATE(e, fullName());
    if (CError* e = showMultichange()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CKnob::onMousePress(CAttrMap& a) {
    return press(a, false);
}

CError* CKnob::onMousePressR(CAttrMap& a) {
    return press(a, true);
}

// Acts only when the state changes, so onMouseMove can call it on every move. Switching on starts
// a drag, or a reset, on each linked knob that is enabled and has an element and a controller;
// switching off ends the drags of all that resolve.
void CKnob::setLinkedDrag(bool on, double x, double y, bool reset) {
    if (on == isLinkedDrag) return;
    if (!on) {
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) k->endLinkedDrag();
        isLinkedDrag = false;
        return;
    }
    isLinkedDrag = true;
    for (CTarget<CKnob*>* t : linkedKnobs) {
        CKnob* k = t->resolve();
        if (k == nullptr || !k->isEnabled() || k->element < 0 || k->controller == nullptr) continue;
        // dragKind here is the pressed knob's. If that drag is straight, the linked ones must be
        // straight too, even in radial mode, because onMouseMove advances all of them the way the
        // pressed knob goes.
        if (reset)
            k->controller->resetToDefault(k->element, 1);
        else if (k->radialMode() && dragKind != kStraight)
            k->beginOwnDrag(kCircular, x, y, nullptr);
        else
            k->beginOwnDrag(kStraight, x, y, controller);
        // A linked knob does not lead others. With this flag cleared, endLinkedDrag stops at it,
        // so two knobs that name each other do not call back and forth without end.
        k->isLinkedDrag = false;
        k->isLinkedDragInverted = false;
        k->collectLinkedKnobs();
    }
}

// Serves both roles: for the pressed knob it also ends the drags it leads, for a linked one just
// its own. The parameter is read again after finishDrag, so that the picture agrees with the value
// the drag left behind.
void CKnob::endLinkedDrag() {
    dragKind = kNone;
    if (controller != nullptr) controller->finishDrag();
    logError(onUIParamChanged(uiParam, 0, 0), fullName());
    if (isLinkedDrag) {
        for (CTarget<CKnob*>* t : linkedKnobs)
            if (CKnob* k = t->resolve()) k->endLinkedDrag();
        isLinkedDrag = false;
        isLinkedDragInverted = false;
    }
}

// Shows or hides the panel that belongs to the linked knob, not this one's. The flag changes only
// once the state change has succeeded, so after a failure the next call tries again.
CError* CKnob::setLinkedMultichange(CKnob* linked, bool shown) {
    CView* view = linked->multichangeView.resolve();
    if (view == nullptr || linked->isMultichangeShown == shown) return nullptr;
    CError* e = shown ? view->setStates(CString("show"), false) : view->unsetStates(CString("show"), false);
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    linked->isMultichangeShown = shown;
    if (linked->controller != nullptr) linked->controller->setMultiChange(shown);
    return nullptr;
}

// Works only during an own drag. Buttons and modifier keys are read afresh on each move, so fine
// steps, linking and inversion can change while the drag runs.
CError* CKnob::onMouseMove(CAttrMap& a) {
    if (!isEnabled() || dragKind == kNone) return nullptr;
    const double x = a.getDouble("x"), y = a.getDouble("y");
    const int32_t button = a.getInt("button");
    const bool right = button == 'R';
    // Fine movement comes from shift, or from holding the other mouse button as well.
    const bool fine = a.getBool("is-shift") || (button == 'L' && a.getBool("is-button-r")) ||
                      (right && a.getBool("is-button-l"));
    const bool ctrl = a.getBool("is-ctrl");
    const bool engage = right || ctrl;
    // Only a right drag can invert the linked knobs, and ctrl flips what "is-link-inversed" sets:
    // when that is false, ctrl inverts; when it is true, the plain right drag inverts and ctrl
    // cancels it.
    const bool invert = right && (ctrl != isLinkInversed);
    // A new direction ends the linked drags and begins them again, so no drag changes direction
    // halfway. The call after this block then settles whether the link stays on for the current
    // buttons.
    if (invert != isLinkedDragInverted) {
        isLinkedDragInverted = invert;
        setLinkedDrag(false, x, y, false);
        setLinkedDrag(true, x, y, false);
    }
    setLinkedDrag(engage, x, y, false);
    for (CTarget<CKnob*>* t : linkedKnobs) {
        CKnob* k = t->resolve();
        if (k == nullptr) continue;
        // The linked panels appear only while this knob's panel is shown and the link is on, so
        // releasing ctrl in a left drag hides them again.
        if (CError* e = setLinkedMultichange(k, isMultichangeShown && isLinkedDrag))
            return MQD_ANNOTATE(e, fullName());
    }
    if (controller != nullptr) {
        if (dragKind == kStraight) {
            // The pressed knob is never inverted; only the linked controllers below receive the
            // inversion flag.
            controller->advanceDrag(fine, false, !isLinkedDrag);
            if (isLinkedDrag)
                for (CTarget<CKnob*>* t : linkedKnobs)
                    if (CKnob* k = t->resolve(); k != nullptr && k->controller != nullptr)
                        k->controller->advanceDrag(fine, isLinkedDragInverted, false);
        } else {
            // Each knob works out the value from its own centre and zone, so linked knobs with
            // different dials may get different values from the same point. Inversion has no
            // effect on a circular drag.
            controller->setDialValue(dialValueAt(x, y));
            if (isLinkedDrag)
                for (CTarget<CKnob*>* t : linkedKnobs)
                    if (CKnob* k = t->resolve(); k != nullptr && k->controller != nullptr)
                        k->controller->setDialValue(k->dialValueAt(x, y));
        }
    }
    // The texts are refilled after the controllers have been moved, for this knob's panel and then
    // for the linked ones.
    if (CError* e = showMultichange()) return MQD_ANNOTATE(e, fullName());
    for (CTarget<CKnob*>* t : linkedKnobs)
        if (CKnob* k = t->resolve())
            if (CError* e = k->showMultichange()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Drags end before the panels are hidden. The linked panels need their own loop, because
// endLinkedDrag leaves isMultichangeShown as it is.
CError* CKnob::endGesture() {
    // The own drag and the linked ones end as a linked knob's do.
    endLinkedDrag();
    if (CError* e = setMultichangeVisible(false)) return MQD_ANNOTATE(e, fullName());
    for (CTarget<CKnob*>* t : linkedKnobs) {
        CKnob* k = t->resolve();
        if (k == nullptr || !k->isMultichangeShown) continue;
        if (CError* e = setLinkedMultichange(k, false)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CKnob::onMouseRelease(CAttrMap&) {
    // A disabled knob takes no new gesture, but a gesture begun before still ends.
    if (!isEnabled() && !hasActiveGesture()) return nullptr;
    // A click on a knob of a switch (Bypass: off, on) switches it, as a wheel step does.
    const bool click = isEnabled() && dragKind == kStraight && !isLinkedDrag && controller != nullptr &&
                       controller->isClickOnSwitch(element);
    // The click test above has to come before this call, which clears dragKind and isLinkedDrag.
    // The switch is thrown only afterwards, once the controller's drag is finished.
    if (CError* e = endGesture()) return MQD_ANNOTATE(e, fullName());
    if (click) controller->switchValue(element);
    return nullptr;
}

// A right press sets isLinkedDrag even when no knob is linked, so a plain right click fails the
// click test and does not throw a switch.
CError* CKnob::onMouseReleaseR(CAttrMap& a) {
    return onMouseRelease(a);
}

// Ends the gesture as a release does, but without the switch step, since a cancelled press is not
// a click.
CError* CKnob::onMouseCancel() {
    if (hasActiveGesture())
        if (CError* e = endGesture()) return MQD_ANNOTATE(e, fullName());
    return CView::onMouseCancel();
}

CError* CKnob::onMouseCancelR() {
    if (hasActiveGesture())
        if (CError* e = endGesture()) return MQD_ANNOTATE(e, fullName());
    return CView::onMouseCancelR();
}

// A wheel step is complete in itself: it sets no gesture state and needs no release. With ctrl
// held, the usable linked knobs take the same delta, and inversion is not applied.
CError* CKnob::onMouseWheel(CAttrMap& a) {
    if (!isEnabled() || element < 0 || controller == nullptr) return nullptr;
    const double delta = a.getDouble("delta");
    const bool fine = a.getBool("is-shift");
    controller->wheelStep(delta, element, 1, fine);
    collectLinkedKnobs();
    if (a.getBool("is-ctrl"))
        for (CTarget<CKnob*>* t : linkedKnobs) {
            CKnob* k = t->resolve();
            if (k == nullptr || !k->isEnabled() || k->element < 0 || k->controller == nullptr) continue;
            k->controller->wheelStep(delta, k->element, 1, fine);
        }
    return nullptr;
}

CError* CKnob::onMouseEnter() {
    if (!isEnabled()) return nullptr;
    collectLinkedKnobs();
    CKnobLabels* labels = knobLabels.resolve();
    CGlobalSettings* settings = globalSettings.get();
    if (labels != nullptr && settings != nullptr && settings->showKnobLabels)
        if (CError* e = labels->setStates(CString("show"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CKnob::onMouseExit() {
    if (!isEnabled()) {
        // The view runs "mouse-exit" when it becomes disabled: a drag running then ends, since the
        // window delivers no cancel to a disabled view.
        if (hasActiveGesture())
            if (CError* e = endGesture()) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    collectLinkedKnobs();
    // Hiding does not ask for the showKnobLabels setting, so labels still go away if the setting
    // was switched off while they were on show.
    if (CKnobLabels* labels = knobLabels.resolve())
        if (CError* e = labels->unsetStates(CString("show"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Multichange panel
// -----------------------------------------------------------------------------------------

CError* CKnob::setMultichangeVisible(bool visible) {
    // The flag lets each change through once, so the panel's state and the controller's
    // multichange mode stay paired. Without a panel nothing is switched on, not even the
    // controller's mode.
    CView* view = multichangeView.resolve();
    if (view == nullptr) return nullptr;
    if (visible && !isMultichangeShown) {
        if (CError* e = view->setStates(CString("show"), false)) return MQD_ANNOTATE(e, fullName());
        if (controller != nullptr) controller->setMultiChange(true);
        isMultichangeShown = true;
    } else if (!visible && isMultichangeShown) {
        if (CError* e = view->unsetStates(CString("show"), false)) return MQD_ANNOTATE(e, fullName());
        if (controller != nullptr) controller->setMultiChange(false);
        isMultichangeShown = false;
    }
    return nullptr;
}

// Produces two lists of equal length, one entry per active audio group. An entry reads name,
// semicolon, number counted from 1: "Drums;3" gives the name "Drums" and the value text for index
// 2. Entries that do not split into two parts are skipped, and a number that cannot be read
// becomes index -1.
CError* CKnob::collectGroupValues(CStringArray& names, CStringArray& values) {
    names.clear();
    values.clear();
    if (uiParam == nullptr) return nullptr;
    CValueList* list = nullptr;
    if (CError* e = findObjectByAttr(list, CString("active-audio-groups"), true))
        return MQD_ANNOTATE(e, fullName());
    // The second texts are used only if there is one for every value; otherwise the values
    // themselves are split.
    const CStringArray& items =
        list->secondTexts().count() == list->count() ? list->secondTexts() : list->values();
    for (const CString* item : items) {
        CStringArray parts;
        item->split(parts, ';', true);
        if (parts.count() != 2) continue;
        bool ok = false;
        const int32_t number = parts[1]->toInt(0, &ok);
        names.appendNew(*parts[0]);
        CString text;
        uiParam->getValueText(element, text, -1, ok ? number - 1 : -1);
        values.appendNew(text);
    }
    return nullptr;
}

// Brings the shown panel up to date: it reads the group values, matches the number of rows to
// them, writes the texts and then places the panel by the knob. Rows are reused from call to call,
// since this runs on every move of a drag.
CError* CKnob::showMultichange() {
    CView* panel = multichangeView.resolve();
    if (panel == nullptr || !isMultichangeShown) return nullptr;
    CStringArray names, values;
    if (CError* e = collectGroupValues(names, values)) return MQD_ANNOTATE(e, fullName());
    CView* items = nullptr;
    if (CError* e = panel->findObjectChecked(items, CString(".items"))) return MQD_ANNOTATE(e, fullName());
    const int32_t n = names.count();
    const CString rowTag(panel->getAttributeString(CString("multichange-item-tag")));
    // Rows released earlier stay children until the posted release runs: they are skipped, and
    // their names forgotten once they are gone.
    for (int32_t i = releasedRows.count() - 1; i >= 0; i--)
        if (findObject(*releasedRows[i]) == nullptr) releasedRows.removeAt(i);
    auto isReleased = [&](CObject* c) {
        for (const CString* name : releasedRows)
            if (*name == c->fullName()) return true;
        return false;
    };
    CArray<CObject*, 8> rows;
    for (int32_t i = 0; i < items->childCount(); i++)
        if (CObject* c = items->child(i); c != nullptr && !isReleased(c)) rows.append(c);
    while (rows.count() < n) {
        CView* row = nullptr;
        if (CError* e = items->createChild(row, rowTag, CString("item"), true))
            return MQD_ANNOTATE(e, fullName());
        rows.append(row);
    }
    // Surplus rows go from the end, so five rows for three groups lose rows 4 and 3. The name is
    // noted before the release is asked for, so that the next call does not take the row for a
    // usable one.
    for (int32_t i = rows.count() - 1; i >= n; i--) {
        releasedRows.appendNew(rows[i]->fullName());
        rows[i]->notifyReleaseChildBridged();
    }
    for (int32_t i = 0; i < n && i < rows.count(); i++) {
        if (CError* e = rows[i]->setAttribute(CString("group-name"), *names[i], true))
            return MQD_ANNOTATE(e, fullName());
        if (CError* e = rows[i]->setAttribute(CString("value"), *values[i], true))
            return MQD_ANNOTATE(e, fullName());
    }
    // New rows and texts can change the panel's width, so the layout must run before the width is
    // read below.
    if (area != nullptr)
        if (CError* e = area->layout()) return MQD_ANNOTATE(e, fullName());
    if (panel->area != nullptr && area != nullptr) {
        const double wk = area->totalRect.width, xk = area->totalRect.x;
        const double wp = panel->area->totalRect.width;
        auto* root = dynamic_cast<CView*>(rootView);
        const double wr = root != nullptr && root->area != nullptr ? root->area->totalRect.width : wk;
        // The panel is centred on the knob but held inside the window, as an offset from the knob.
        // A knob 40 wide at x = 10 with a panel 100 wide would give -30; the left limit makes it
        // -10, the window's edge. The right limit is applied last and wins if the panel is too
        // wide for both.
        panel->area->setOuterBorderLeft(std::min(wr - xk - wp, std::max(-xk, (wk - wp) * 0.5)));
        CGlobalSettings* settings = globalSettings.get();
        const bool labelsShown = settings != nullptr && settings->showKnobLabels;
        // The panel stands higher while labels are enabled, and the distance follows the UI scale:
        // -50 becomes -100 at scale 2.
        panel->area->setOuterBorderTop((labelsShown ? -62.0 : -50.0) * layoutUIScale());
    }
    return nullptr;
}

void CKnob::collectLinkedKnobs() {
    // Once filled, the list is kept, so later changes of "linked-knob" are not picked up. While it
    // is empty, each call reads the attribute again.
    if (!linkedKnobs.isEmpty()) return;
    CStringArray names;
    getAttributeString(CString("linked-knob")).split(names, ' ', false);
    CObject* from = parent() != nullptr ? parent() : this;
    for (const CString* name : names) {
        CString path(*name);
        path.appendText(".knob-base");
        const CString full = from->expandPath(path);
        // A knob that names itself is left out, or each step of a linked drag would move it twice.
        if (full == fullName()) continue;
        CTarget<CKnob*>* t = linkedKnobs.appendNew();
        // Only the path is stored here. The users of the list resolve it each time and test for
        // null, so a linked knob may be absent.
        t->bind(this, full, false);
        t->setRequired(true);
    }
}

} // namespace mqd
