/*
 * Turns drags, wheel steps, scaling events and resets into changes of the normalized values of one
 * bound parameter. A drag records its start values in startDrag, computes new ones from them in
 * dragStep or setDialValue, and is closed by finishDrag. With an update timer the drag values wait
 * in heldValues until onUpdateTimer writes them; without one they are written at once. editOpen
 * tells whether this controller has an edit of its own to end, so that each beginEdit gets its
 * endEdit.
 */
#include "UI/Controls/CUIParamController.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "UI/Views/UpdateTimer.h"
#include "Core/CValueList.h"
#include "UI/Controls/CParamElementSelection.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

namespace {

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

void logError(CError* e, const CString& context) {
    // For methods that return nothing and so cannot pass an error on; the error is used up here,
    // and null is accepted.
    if (e != nullptr) CError::logAndDelete(MQD_ANNOTATE(e, context));
}

// An event attribute read as an element index: a missing, empty or malformed text is -1.
int32_t elementArgument(CAttrMap& attributes, const char* name) {
    bool ok = false;
    const int32_t v = attributes.get(name).asString().toInt(-1, &ok);
    return ok ? v : -1;
}

// The method is a template argument, so each instance is a plain function that can be registered
// as a handler without carrying any state.
template <CError* (CUIParamController::*Method)(CAttrMap&)>
CError* listEntry(CObject* o, CAttrMap& attributes) {
    if (CError* e = (static_cast<CUIParamController*>(o)->*Method)(attributes))
        return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CObject* CUIParamController::create(CObjectClassRecord* record) {
    auto* v = new CUIParamController();
    v->setClassRecord(record);
    return v;
}

void CUIParamController::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    record->addAttributeHandler(CString("update-fps"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CUIParamController*>(o)->attrUpdateFps(v))
            return MQD_ANNOTATE(e, o->fullName());
        return nullptr;
    });
    record->addEventHandler(CString("start-scale"), &listEntry<&CUIParamController::onStartScale>);
    record->addEventHandler(CString("advance-scale"), &listEntry<&CUIParamController::onAdvanceScale>);
    record->addEventHandler(CString("finish-scale"),
                            &namedEventThunk<CUIParamController, &CUIParamController::onFinishScale>);
    record->addEventHandler(CString("scale"), &listEntry<&CUIParamController::onScale>);
    record->addEventHandler(CString("update-timer"),
                            &namedEventThunk<CUIParamController, &CUIParamController::onUpdateTimer>);
}

CUIParamController::~CUIParamController() = default;

CError* CUIParamController::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    isAxisZero = getAttributeBool(CString("is-axis-zero"));
    useFirstElementReset = getAttributeBool(CString("use-first-element-reset"));
    globalSettings.bind(this, CString(CGlobalSettings::kPath), false);
    globalSettings.setRequired(true);
    return nullptr;
}

void CUIParamController::release() {
    // The parameter may be an earlier sibling that is still there or a later one already gone:
    // it is looked up again, never taken from the cached pointer alone.
    heldValues.clear();
    // Values still held were dropped above and are not written. editOpen is cleared even when the
    // parameter is gone, as no edit is left to end then.
    if (editOpen) {
        const CString& path = getAttributeString(CString("ui-param"));
        CObject* found = path.isEmpty() ? nullptr : findObject(path);
        if (uiParam != nullptr && found == uiParam) uiParam->endEdit();
        editOpen = false;
    }
    if (dragActive) drag.end();
    dragActive = false;
    startValues.clear();
    linkedController = nullptr;
    CView::release();
}

// --- Bound objects -----------------------------------------------------------------------------------

void CUIParamController::findUIParams() {
    // Each object is looked up only while its pointer is null, so entry points can call this
    // freely and pick up objects that appear late.
    if (controlSurface == nullptr) {
        const CString& path = getAttributeString(CString("control-surface"));
        if (!path.isEmpty()) {
            CObject* found = findObject(path);
            controlSurface = dynamic_cast<CParamElementSelection*>(found);
            if (controlSurface == nullptr) writeTraceLine("Target object not found: %s", path.narrowText());
        }
    }
    if (uiParam == nullptr) {
        // A failed lookup is only logged and leaves the pointer null, so callers must test uiParam
        // after this call.
        logError(findObjectByAttr(uiParam, CString("ui-param"), false), fullName());
        if (uiParam != nullptr) isSecondComponent = uiParam->getComponentCount() == 2;
    }
    if (countParam == nullptr)
        logError(findObjectByAttr(countParam, CString("ui-param-count"), false), fullName());
}

int32_t CUIParamController::elementCount() {
    // A count parameter takes precedence over the parameter's own element count. Its value is a
    // double and is rounded, so 7.9999 counts as 8.
    if (countParam != nullptr) return int32_t(roundNearest(countParam->getValue(0, -1)[0]));
    return uiParam != nullptr ? uiParam->getElementCount(-1) : 0;
}

double CUIParamController::elementValue(int32_t element, int32_t group) {
    // There is no null test here: callers make sure of uiParam first.
    return uiParam->getNormalizedValue(element, group)[component()];
}

double CUIParamController::computeScaleCentre() {
    if (isAxisZero || uiParam == nullptr) return 0.5;
    const int32_t n = elementCount();
    if (n <= 0) return 0.5;
    // The limits start crossed so that the first value in 0..1 replaces both. Values 0.2 and 0.6
    // give a centre of 0.4.
    double lo = 1.0, hi = 0.0;
    for (int32_t e = 0; e < n; e++) {
        const double v = elementValue(e);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return (lo + hi) / 2.0;
}

bool CUIParamController::parseGroupItem(const CString& item, int32_t& group) {
    CStringArray parts;
    item.split(parts, ';', true);
    // "Drums;3" gives group 2. A second part that is no number still succeeds but gives -1; any
    // other number of parts rejects the item.
    if (parts.count() != 2) return false;
    bool ok = false;
    const int32_t number = parts[1]->toInt(0, &ok);
    group = ok ? number - 1 : -1;
    return true;
}

void CUIParamController::collectActiveGroups() {
    // Cleared first, so with multiChange off or no list the edit covers the current group alone.
    extraGroups.clear();
    if (!multiChange) return;
    const CString& path = getAttributeString(CString("active-audio-groups"));
    auto* list = path.isEmpty() ? nullptr : dynamic_cast<CValueList*>(findObject(path));
    if (list == nullptr || list->count() == 0) return;
    // The second texts are used only when there is one for each item; otherwise the values
    // themselves are parsed.
    const CStringArray& items =
        list->secondTexts().count() == list->count() ? list->secondTexts() : list->values();
    for (const CString* item : items) {
        int32_t group = -1;
        if (parseGroupItem(*item, group)) extraGroups.append(group);
    }
}

// --- Writing -------------------------------------------------------------------------------------------

void CUIParamController::openEditIfNeeded() {
    // Called before each write of a drag, but only the first call has an effect: later ones find
    // the edit open.
    if (editOpen || uiParam == nullptr) return;
    collectActiveGroups();
    // Both controllers must work on the same bridge, and there must be no extra groups, since
    // those have to be handed to a beginEdit of their own. editOpen stays false on this path, so
    // finishDrag ends nothing here.
    if (extraGroups.isEmpty() && linkedController != nullptr && linkedController->uiParam != nullptr &&
        linkedController->uiParam->getBridge() == uiParam->getBridge())
        return; // the linked controller's edit covers this change
    uiParam->beginEdit(0, -1, &extraGroups);
    editOpen = true;
}

void CUIParamController::writeElement(int32_t element, double value) {
    const int32_t c = component();
    // The whole record is read and written back, so the other component of a two-part value is
    // kept. The old value has to be taken before the write, because the groups below need the
    // difference.
    CUIParamValue record = uiParam->getNormalizedValue(element, -1);
    const double old = record[c];
    record[c] = value;
    uiParam->setNormalizedValue(element, record, -1);
    for (int32_t group : extraGroups) {
        // The current group already has its new value; passing it through the loop would add the
        // difference a second time.
        if (group == uiParam->currentGroup()) continue;
        CUIParamValue other = uiParam->getNormalizedValue(element, group);
        // Other groups move by the same amount and are not set equal: a change from 0.4 to 0.6
        // takes a group at 0.7 to 0.9, and one at 0.9 stops at 1.
        other[c] = clamp01(other[c] + value - old);
        uiParam->setNormalizedValue(element, other, group);
    }
}

bool CUIParamController::isDiscrete() {
    // A parameter without a bridge (attribute mode) counts as continuous.
    return uiParam->isActive() && uiParam->getBridge() != nullptr && uiParam->getBridge()->isDiscrete(0);
}

bool CUIParamController::isSwitch() {
    if (!isDiscrete()) return false;
    CParamBridge* bridge = uiParam->getBridge();
    const int32_t c = component();
    // Both ends are rounded to whole numbers before the subtraction, so the exact comparison
    // holds. A range of 0 to 1 is a switch; 0 to 3 is not.
    return roundNearest(bridge->normalizedToValue(1.0, c)) -
               roundNearest(bridge->normalizedToValue(0.0, c)) ==
           1.0;
}

double CUIParamController::unitStep() {
    // The normalized width of one whole value: 0.25 for a linear range of 0 to 4. A bridge is
    // required, so callers test isDiscrete first.
    CParamBridge* bridge = uiParam->getBridge();
    const int32_t c = component();
    return std::fabs(bridge->valueToNormalized(1.0, c) - bridge->valueToNormalized(0.0, c));
}

double CUIParamController::snap(double value) {
    // Goes to the real value, rounds it and comes back. On a linear range of 0 to 4, 0.6 becomes
    // 2.4, then 2, then 0.5. Like unitStep it needs a bridge.
    CParamBridge* bridge = uiParam->getBridge();
    const int32_t c = component();
    return bridge->valueToNormalized(roundNearest(bridge->normalizedToValue(value, c)), c);
}

// --- Drags ----------------------------------------------------------------------------------------------

void CUIParamController::startDrag(int32_t mode, int32_t first, int32_t count, CUIParamController* linked) {
    findUIParams();
    if (uiParam == nullptr) return;
    CGlobalSettings* settings = globalSettings.get();
    // Without settings a drag moves nothing.
    dragFactor = settings != nullptr ? settings->dragPrecision : 0.0;
    dragMode = mode;
    // A -1 in either argument means the whole parameter, so a half-given range is not used.
    if (first == -1 || count == -1) {
        firstElement = 0;
        count = elementCount();
    } else {
        firstElement = first;
    }
    // A negative count becomes an empty range, and the drag then has no elements to move.
    startValues.resize(std::max(count, 0));
    for (int32_t j = 0; j < startValues.count(); j++)
        startValues[j] = elementValue(firstElement + j);
    // Fixed for the whole drag; a centre taken again at each step would wander with the values
    // being scaled.
    scaleCentre = computeScaleCentre();
    wrapPointer = mode != kCircular;
    linkedController = linked;
    logError(drag.begin(this->parentCView != nullptr ? this->parentCView : this,
                        linked != nullptr ? &linked->drag : nullptr, true, mode != kCircular,
                        mode != kCircular),
             fullName());
    // The edit is opened by the first write, not by the press, so a press released without a step
    // leaves no empty edit behind.
    editOpen = false;
    dragActive = true;
}

void CUIParamController::beginDrag(int32_t mode, int32_t first, int32_t count, CUIParamController* linked) {
    startDrag(mode, first, count, linked);
}

void CUIParamController::dragStep(bool fine, bool invert, bool stopAtEnds) {
    // Circular drags get their value from setDialValue instead.
    if (!dragActive || dragMode == kCircular) return;
    findUIParams();
    if (uiParam == nullptr) return;
    drag.update(fine);
    if (wrapPointer && linkedController == nullptr) drag.wrapCursor(false);
    const double d = drag.offset.y;
    const double m = invert ? -d : d;
    // Each value is computed from its start value and the whole offset, never from the last
    // written one, so snapping and clamping do not build up errors over many steps.
    for (int32_t j = 0; j < startValues.count(); j++) {
        const int32_t e = firstElement + j;
        const double s = startValues[j];
        double u = 0.0;
        if (dragMode == kStraight) {
            // A discrete parameter moves at least one whole value per few pixels, so that a short
            // drag switches a two-valued one (as one wheel step does) instead of needing the
            // distance of the whole range.
            const double factor =
                isDiscrete() ? std::max(dragFactor, unitStep() / kDiscretePixelsPerValue) : dragFactor;
            // A negative offset raises the value: with a factor of 0.005 and an offset of -20, 0.5
            // becomes 0.6.
            u = s - factor * m;
        } else {
            if (controlSurface != nullptr && !controlSurface->isParamElementSelected(uiParam, e)) continue;
            // With a centre of 0.5, a factor of 0.005 and an offset of -40 the distance grows by
            // 1.2: 0.8 becomes 0.86 and 0.2 becomes 0.14. Elements not selected on the control
            // surface keep their values.
            u = (s - scaleCentre) * (1.0 - dragFactor * m) + scaleCentre;
        }
        // Tested before clamping, which would hide the overshoot. The small margin keeps rounding
        // noise at exactly 0 or 1 from stopping the drag.
        if (stopAtEnds && (u < -0.0001 || u > 1.0001)) drag.limitAtCurrentOffset();
        double v = clamp01(u);
        // Only the newest value of each element is kept, so many pointer moves between two timer
        // ticks become one write.
        if (updateTimer != nullptr) {
            heldValues.set(e, v);
            continue;
        }
        // Must come before writeElement, which relies on the extra groups collected while the edit
        // is opened.
        openEditIfNeeded();
        if (isDiscrete()) v = snap(v);
        writeElement(e, v);
    }
}

void CUIParamController::advanceDrag(bool fine, bool invert, bool stopAtEnds) {
    dragStep(fine, invert, stopAtEnds);
}

void CUIParamController::setDialValue(double value) {
    findUIParams();
    if (uiParam == nullptr || !dragActive || dragMode != kCircular) return;
    // The dial gives an absolute position, so the dragged elements all receive the same value and
    // their start values are not used.
    const double v = clamp01(value);
    for (int32_t j = 0; j < startValues.count(); j++) {
        const int32_t e = firstElement + j;
        if (updateTimer != nullptr) {
            heldValues.set(e, v);
            continue;
        }
        openEditIfNeeded();
        writeElement(e, v);
    }
}

CError* CUIParamController::onUpdateTimer() {
    if (heldValues.isEmpty()) return nullptr;
    if (uiParam != nullptr) {
        for (auto it = heldValues.first(); it; ++it) {
            openEditIfNeeded();
            writeElement(it.key(), it.value());
        }
    }
    // Emptied even when no parameter is bound, so old values cannot be written to one found later.
    heldValues.clear();
    return nullptr;
}

void CUIParamController::finishDrag() {
    // The flush comes first because it may itself open the edit, which the next block then ends.
    // It also needs linkedController, which is cleared last.
    if (updateTimer != nullptr) logError(onUpdateTimer(), fullName());
    if (editOpen) {
        if (uiParam != nullptr) uiParam->endEdit();
        editOpen = false;
    }
    if (dragActive) drag.end();
    startValues.clear();
    dragActive = false;
    linkedController = nullptr;
}

// --- One-shot changes -------------------------------------------------------------------------------------

void CUIParamController::wheelStep(double delta, int32_t first, int32_t count, bool fine) {
    if (editOpen) return; // a drag that has begun writing is not disturbed
    findUIParams();
    if (uiParam == nullptr) return;
    const int32_t c = component();
    double f = 0.0;
    if (isDiscrete()) {
        // For a discrete parameter just the direction of delta counts: above 0.01 the step is the
        // normalized form of 1, otherwise that of -1. Its size and the fine flag play no part.
        f = uiParam->getBridge()->valueToNormalized(delta > 0.01 ? 1.0 : -1.0, c);
    } else if (CGlobalSettings* settings = globalSettings.get()) {
        f = delta * settings->mouseWheelPrecision;
        if (fine) f *= settings->shiftKeyPrecision;
    }
    collectActiveGroups();
    // A single element is named to the edit; a range is announced with -1.
    uiParam->beginEdit(1, count == 1 ? first : -1, &extraGroups);
    for (int32_t e = first; e < first + count; e++)
        writeElement(e, clamp01(elementValue(e) + f));
    uiParam->endEdit();
    // A wheel step during a drag moves the drag's base values along.
    for (int32_t j = 0; j < startValues.count(); j++) {
        const int32_t e = firstElement + j;
        // Elements outside the wheel's range keep their base. Without this shift the next drag
        // step would start from the old base and undo the wheel step.
        if (e >= first && e < first + count) startValues[j] += f;
    }
}

bool CUIParamController::isClickOnSwitch(int32_t element) {
    findUIParams();
    // To be asked before finishDrag, which clears both dragActive and the start values. A value
    // waiting for the timer already counts as a change and rules out a click.
    if (!dragActive || dragMode != kStraight || uiParam == nullptr || !heldValues.isEmpty()) return false;
    if (startValues.count() != 1 || element != firstElement || !isSwitch()) return false;
    if (std::fabs(drag.offset.y) >= kClickSlopPixels) return false;
    // Exact equality is intended: it asks whether the drag has left the value untouched, not
    // whether it is near.
    return elementValue(element) == startValues[0];
}

void CUIParamController::switchValue(int32_t element) {
    findUIParams();
    if (uiParam == nullptr || !isSwitch()) return;
    // The upper half steps down and the lower half up, which flips a two-valued parameter.
    // wheelStep returns early while an edit is open, so the drag has to be finished before this
    // call.
    wheelStep(elementValue(element) >= 0.5 ? -1.0 : 1.0, element, 1, false);
}

void CUIParamController::resetToDefault(int32_t first, int32_t count) {
    findUIParams();
    if (uiParam == nullptr) return;
    if (first == -1 || count == -1) {
        first = 0;
        count = elementCount();
    }
    for (int32_t e = first; e < first + count; e++) {
        // Without extra groups, -1 addresses the current group, as in writeElement. With them,
        // each listed group is reset in turn.
        if (extraGroups.isEmpty()) {
            uiParam->resetToDefault(e, true, useFirstElementReset, -1);
            continue;
        }
        for (int32_t group : extraGroups)
            uiParam->resetToDefault(e, true, useFirstElementReset, group);
    }
}

// --- Tree events ------------------------------------------------------------------------------------------

CError* CUIParamController::onStartScale(CAttrMap& attributes) {
    const int32_t first = elementArgument(attributes, "element");
    const int32_t count = elementArgument(attributes, "element-count");
    // A missing "element" or "element-count" arrives as -1, which startDrag widens to the whole
    // parameter.
    startDrag(kScale, first, count, nullptr);
    return nullptr;
}

CError* CUIParamController::onAdvanceScale(CAttrMap& attributes) {
    dragStep(attributes.getBool("is-shift"), false, false);
    return nullptr;
}

CError* CUIParamController::onFinishScale() {
    finishDrag();
    return nullptr;
}

CError* CUIParamController::onScale(CAttrMap& attributes) {
    const double k = attributes.getDouble("scale");
    int32_t first = elementArgument(attributes, "element");
    int32_t count = elementArgument(attributes, "element-count");
    findUIParams();
    if (uiParam == nullptr) return nullptr;
    // Taken once before the first write, so all elements are scaled about the same point. With
    // values 0.2 and 0.6 and a factor of 0.5 the centre is 0.4 and the results are 0.3 and 0.5.
    const double centre = computeScaleCentre();
    if (first == -1 || count == -1) {
        first = 0;
        count = elementCount();
    }
    collectActiveGroups();
    // This change is complete in itself: it opens and ends its own edit and does not touch
    // editOpen or the start values of a drag.
    uiParam->beginEdit(0, -1, &extraGroups);
    for (int32_t e = first; e < first + count; e++)
        writeElement(e, clamp01((elementValue(e) - centre) * k + centre));
    uiParam->endEdit();
    return nullptr;
}

CError* CUIParamController::attrUpdateFps(CAttrValue& value) {
    // A value that does not convert to an integer is passed on as a rate of 0. Whether updateTimer
    // exists afterwards decides if drags hold their values or write them directly.
    int32_t fps = 0;
    if (value.convert(CAttrValue::kFlagInt)) fps = value.asInt();
    return setUpdateTimerFps(*this, updateTimer, fps);
}

} // namespace mqd
