/*
 * Turns mouse input, attribute changes and parameter reports into view states, commands and item
 * choices for one button. Press, release and cancel go through pressWith and releaseWith, which
 * run the event's commands and then let applyPushedLook bring states, hook and shadow into line.
 * The activity attribute and its parameter meet in setActive, while list and title changes meet in
 * updateValueState, whose result feeds updateDisabled. Choosing an item never stores it here: the
 * code raises "popup-result" with an index. The pushed flag is shared between the mouse path and
 * onPopupToggle, so the order in which it is set and cleared matters. init must run first, since
 * it binds the list and registers the parameter.
 */
#include "UI/Controls/CButton.h"

#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CDynListValueList.h"
#include "UI/Params/CUIParam.h"

namespace mqd {

namespace {

constexpr const char* kNotAvailable = "[N/A]";

// The length test comes first so that substring is never asked for more than the text holds; 5 is
// the length of the marker. "[N/A] Saw" matches, "[N/A" does not.
bool startsWithNotAvailable(const CString& text) {
    return text.length() >= 5 && text.substring(0, 5) == kNotAvailable;
}

// Maps a text to -1, 0 or 1 for start, middle and end. An empty or unknown text also gives -1, so
// a picture without alignment attributes sits at the start: "right" gives 1 horizontally, "top"
// gives -1 vertically.
int32_t alignmentOf(const CString& text, const char* middle, const char* end) {
    if (text == middle) return 0;
    if (text == end) return 1;
    return -1;
}

// Adapts a member function to the plain function pointer the class record stores. Calling through
// a pointer to a virtual member still dispatches virtually, so a derived button's override runs
// without being registered again. The cast is unchecked: these entries may only be registered for
// classes derived from CButton.
template <CError* (CButton::*Method)(CAttrValue&)> CError* attrEntry(CObject* o, CAttrValue& v) {
    if (CError* e = (static_cast<CButton*>(o)->*Method)(v)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

template <CError* (CButton::*Method)()> CError* eventEntry(CObject* o) {
    if (CError* e = (static_cast<CButton*>(o)->*Method)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// Variant for events whose handler needs the event's attributes; eventEntry is for handlers that
// take none.
template <CError* (CButton::*Method)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CButton*>(o)->*Method)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

} // namespace

CObject* CButton::create(CObjectClassRecord* record) {
    auto* v = new CButton();
    v->setClassRecord(record);
    return v;
}

// The handlers registered here are the ones CButton itself introduces. The mouse handlers,
// "is-disabled" and the popup handlers are overrides of the view's virtual methods and are not
// registered here.
void CButton::initClass(CObjectClassRecord* record) {
    CView::initClass(record);
    record->addAttributeHandler(CString("image-set-index"), &attrEntry<&CButton::attrImageSetIndex>);
    record->addAttributeHandler(CString("is-active"), &attrEntry<&CButton::attrIsActive>);
    record->addAttributeHandler(CString("is-item-list-empty"), &attrEntry<&CButton::attrIsItemListEmpty>);
    record->addAttributeHandler(CString("is-temp-pushed"), &attrEntry<&CButton::attrIsTempPushed>);
    record->addAttributeHandler(CString("selected-item"), &attrEntry<&CButton::attrSelectedItem>);
    record->addAttributeHandler(CString("title"), &attrEntry<&CButton::attrTitle>);
    record->addAttributeHandler(CString("ui-style-shadow-hidden"),
                                &attrEntry<&CButton::attrUiStyleShadowHidden>);
    record->addEventHandler(CString("item-list-updated"), &eventEntry<&CButton::onItemListUpdated>);
    record->addEventHandler(CString("popup-toggle-check-press"),
                            &listEntry<&CButton::onPopupToggleCheckPress>);
    record->addEventHandler(CString("popup-toggle-check-release"),
                            &eventEntry<&CButton::onPopupToggleCheckRelease>);
    record->addEventHandler(CString("shared-attr-toggle"), &eventEntry<&CButton::onSharedAttrToggle>);
}

CButton::~CButton() = default;

// --- Set-up -------------------------------------------------------------------------------------------

CError* CButton::init() {
    if (CError* e = CFrame::init()) return MQD_ANNOTATE(e, fullName());
    // The button decides its disabled state itself (one rule, updateDisabled): the binding only
    // reports the activity of its parameters.
    m_disableWhenUnbound = false;
    // With both flags off, updateDisabled is the one place in this class that calls setDisabled.
    // Turning one on would let a second rule compete with it.
    m_disableWhenInactive = false;
    sharedAttribute.bind(this, CString("shared-attribute"), true);
    sharedAttribute.setRequired(true);
    // The returned id is the key for later lookups and for recognising this parameter's change
    // reports, so it has to be kept.
    activityParamId = registerUIParam(CString(".ui-param-activity"), 1);
    isPicture = getAttributeBool(CString("is-picture"));
    isXButtonAllowed = getAttributeBool(CString("is-x-button-allowed"));
    if (isPicture) {
        picAlignH = alignmentOf(getAttributeString(CString("pic-alignment-h")), "center", "right");
        picAlignV = alignmentOf(getAttributeString(CString("pic-alignment-v")), "center", "bottom");
    }
    isInverse = getAttributeBool(CString("is-inverse"));
    isCheckbox = getAttributeBool(CString("is-checkbox"));
    isRightClickAllowed = getAttributeBool(CString("is-right-click-allowed"));
    if (CError* e = CDynListValueList::bindByAttr(this, itemList, CString("item-list"),
                                                  CString("item-list-updated"), false))
        return MQD_ANNOTATE(e, fullName());
    // Comes after the binding because it counts the items of the bound list; run earlier it would
    // see no list and leave "is-item-list-empty" false.
    if (CError* e = updateValueState()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Active state, shadow, value state ------------------------------------------------------------------

CError* CButton::setActive(bool active, bool writeParam) {
    // Stops repeated work and also ends the loop with the parameter: activeState is already
    // updated when the value is written below, so a report of that same write finds nothing to
    // change.
    if (activeState == active) return nullptr;
    activeState = active;
    // Needs the new activeState, which updateShadow reads to decide whether the shadow is hidden.
    if (CError* e = updateShadow(pushed)) return MQD_ANNOTATE(e, fullName());
    // writeParam is false when the change came from the parameter, so its value is not written
    // back to it.
    if (writeParam && isRegisteredMode() && isUIParamsActive())
        if (CUIParam* p = registeredUIParam(activityParamId)) {
            CUIParamValue v;
            v[0] = active ? 1.0 : 0.0;
            p->beginEdit(0, -1, nullptr);
            p->setValue(0, v, -1);
            p->endEdit();
        }
    // The visible state is the activity exclusive-or the inversion: active with isInverse off sets
    // "active", active with isInverse on unsets it, and inactive with isInverse on sets it.
    CError* e = activeState != isInverse ? setStates(CString("active"), false)
                                         : unsetStates(CString("active"), false);
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// The style attribute wins and hides the shadow outright. Otherwise it is hidden while the button
// looks pushed or is active, except that a checkbox keeps its shadow when merely active. The
// caller passes the look, not the pushed flag, because the two differ while a held button has the
// pointer outside.
CError* CButton::updateShadow(bool pushedLook) {
    bool hidden = getAttributeBool(CString("ui-style-shadow-hidden"));
    if (!hidden) hidden = pushedLook || (activeState && !isCheckbox);
    if (CError* e = setAttr(CString("is-shadow-hidden"), hidden, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CDynList* CButton::resolveItemList() {
    // No owner means the target was not bound, as for a button without an item list, so it is not
    // resolved.
    if (itemList.owner() == nullptr) return nullptr;
    return itemList.resolve();
}

int32_t CButton::itemCount(CDynList* list) {
    return list != nullptr ? list->getItemCount(0) : 0;
}

// The list must not be null and the index must lie within it; callers check both. An item needs
// state 0 as well as a text without the marker.
bool CButton::isItemAvailable(CDynList* list, int32_t index) {
    return list->getItemState(0, index) == 0 && !startsWithNotAvailable(list->getItem(0, index, false));
}

// Derives two flags from the list and the title. Without a list listEmpty stays false, so a plain
// button is not disabled for lack of items. A title of "---" or "?" marks the value undefined but
// does not disable the button.
CError* CButton::updateValueState() {
    bool listEmpty = false;
    if (CDynList* list = resolveItemList()) {
        const int32_t n = itemCount(list);
        // A single "---" is a placeholder: one item "---" counts as empty, while "---" followed by
        // a second item does not.
        listEmpty = n == 0 || (n == 1 && list->getItem(0, 0, false) == "---");
    }
    const CString& title = getAttributeString(CString("title"));
    const bool titleUndefined = title == "---" || title == "?";
    if (CError* e = setAttr(CString("is-value-undefined"), listEmpty || titleUndefined, true))
        return MQD_ANNOTATE(e, fullName());
    // The handler of this attribute, attrIsItemListEmpty, recomputes the disabled state, so this
    // method need not do it.
    if (CError* e = setAttr(CString("is-item-list-empty"), listEmpty, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Virtual so that a button with further parameters can add them to the disabled rule; an override
// should keep this result as part of its own.
bool CButton::countedParamsActive() {
    if (!isRegisteredMode()) return true;
    CUIParam* p = registeredUIParam(activityParamId);
    return p == nullptr || p->isActive();
}

// The wish comes in as an argument because attrIsDisabled has the new value at hand, while the
// other callers pass the stored attribute. Any one of the three conditions is enough to disable.
CError* CButton::updateDisabled(bool isDisabled) {
    const bool disabled =
        isDisabled || !countedParamsActive() || getAttributeBool(CString("is-item-list-empty"));
    if (CError* e = setDisabled(disabled)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButton::onUIParamActivityChecked() {
    return updateDisabled(getAttributeBool(CString("is-disabled")));
}

CError* CButton::onRegisteredUIParamChanged(const CUIParamChangeInfo& info) {
    // Reports for other registrations, such as those a derived class adds, are left to that class.
    if (info.registrationId != activityParamId || info.param == nullptr) return nullptr;
    const double v = info.param->getValue(0, -1)[0];
    // Rounding makes values near a whole number count as that number: 0.2 rounds to 0 and is
    // inactive, 0.9 rounds to 1 and is active.
    const bool active = roundNearest(v) != 0.0;
    if (active == activeState) return nullptr;
    if (CError* e = setAttr(CString("is-active"), active, false)) return MQD_ANNOTATE(e, fullName());
    // Passing false updates looks and shadow without writing the value back to the parameter it
    // came from.
    if (CError* e = setActive(active, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Attribute handlers ------------------------------------------------------------------------------------

CError* CButton::attrImageSetIndex(CAttrValue& v) {
    imageSetIndex = v.asInt();
    if (isPicture) invalidate();
    return nullptr;
}

CError* CButton::attrIsItemListEmpty(CAttrValue&) {
    return updateDisabled(getAttributeBool(CString("is-disabled")));
}

CError* CButton::attrIsDisabled(CAttrValue& v) {
    return updateDisabled(v.asBool());
}

CError* CButton::attrIsActive(CAttrValue& v) {
    return setActive(v.asBool(), true);
}

CError* CButton::attrIsTempPushed(CAttrValue& v) {
    const bool t = v.asBool();
    if (t == tempPushed) return nullptr;
    tempPushed = t;
    CError* e = t ? setStates(CString("temp-pushed"), false) : unsetStates(CString("temp-pushed"), false);
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButton::attrSelectedItem(CAttrValue&) {
    return updateValueState();
}

CError* CButton::attrTitle(CAttrValue&) {
    return updateValueState();
}

CError* CButton::attrUiStyleShadowHidden(CAttrValue&) {
    return updateShadow(pushed);
}

CError* CButton::onItemListUpdated() {
    return updateValueState();
}

// --- Mouse
// -----------------------------------------------------------------------------------------------------

CError* CButton::setPushedLook(bool) {
    return nullptr;
}

// The states text may name several states separated by spaces, as in "hover pushed". The hook and
// the shadow follow the look argument, so they can show a released button while the pushed flag is
// still set.
CError* CButton::applyPushedLook(bool look, const char* states, bool on) {
    CError* e = on ? setStates(CString(states), false) : unsetStates(CString(states), false);
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    if (CError* e2 = setPushedLook(look)) return MQD_ANNOTATE(e2, fullName());
    if (CError* e3 = updateShadow(look)) return MQD_ANNOTATE(e3, fullName());
    return nullptr;
}

CError* CButton::pressWith(const char* event, CAttrMap*) {
    // Set before the commands run, because one of them may open a popup: onPopupToggle then clears
    // the flag, and the test below keeps the pushed look from being put on over the open popup.
    pushed = true;
    if (CError* e = runCommand(CString(event), nullptr)) return MQD_ANNOTATE(e, fullName());
    if (!pushed) return nullptr; // a command opened a popup
    return applyPushedLook(true, "pushed", true);
}

CError* CButton::releaseWith(const char* event) {
    // Cleared before the commands so that an attribute they change, such as
    // "ui-style-shadow-hidden", recomputes the shadow for a released button.
    pushed = false;
    if (CError* e = runCommand(CString(event), nullptr)) return MQD_ANNOTATE(e, fullName());
    return applyPushedLook(false, "pushed", false);
}

CError* CButton::onMousePress(CAttrMap& a) {
    return pressWith("mouse-press", &a);
}

CError* CButton::onMousePressR(CAttrMap& a) {
    if (!isRightClickAllowed) return nullptr;
    return pressWith("mouse-press-r", &a);
}

CError* CButton::onMouseRelease(CAttrMap&) {
    return releaseWith("mouse-release");
}

CError* CButton::onMouseReleaseR(CAttrMap&) {
    if (!isRightClickAllowed) return nullptr;
    return releaseWith("mouse-release-r");
}

CError* CButton::onMouseCancel() {
    return releaseWith("mouse-cancel");
}

CError* CButton::onMouseCancelR() {
    if (!isRightClickAllowed) return nullptr;
    return releaseWith("mouse-cancel-r");
}

CError* CButton::onMouseEnter() {
    if (isDisabledInTree()) return nullptr;
    // The pointer came back while the button is still held, so the pushed look taken off by
    // onMouseExit is restored along with the hover.
    if (pushed) {
        if (CError* e = applyPushedLook(true, "hover pushed", true)) return MQD_ANNOTATE(e, fullName());
    } else if (CError* e = setStates(CString("hover"), false)) {
        return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = runCommand(CString("mouse-enter"), nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButton::onMouseExit() {
    if (isDisabledInTree()) return nullptr;
    // Takes off the look but leaves the pushed flag set, which lets onMouseEnter restore it if the
    // pointer returns before the release.
    if (pushed) {
        if (CError* e = applyPushedLook(false, "hover pushed", false)) return MQD_ANNOTATE(e, fullName());
    } else if (CError* e = unsetStates(CString("hover"), false)) {
        return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = runCommand(CString("mouse-exit"), nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButton::onMouseWheel(CAttrMap& a) {
    CAttrMap side;
    // The wheel is translated into a side button and takes the same path, so it runs the
    // "mouse-xbutton-release" commands and obeys isXButtonAllowed too. A positive delta becomes
    // button 1, which steps forward.
    side.setInt("xbutton", a.getDouble("delta") > 0.0 ? 1 : 2);
    return onMouseXButtonRelease(side);
}

CError* CButton::onMouseXButtonRelease(CAttrMap& a) {
    // The commands run even when stepping is not allowed; the flag guards the item change alone.
    if (CError* e = runCommand(CString("mouse-xbutton-release"), &a)) return MQD_ANNOTATE(e, fullName());
    if (!isXButtonAllowed) return nullptr;
    bool ok = false;
    const int32_t side = a.get("xbutton").asString().toInt(0, &ok);
    // A missing or non-numeric "xbutton" ends here instead of being taken for a button number.
    if (!ok) return nullptr;
    if (side != 1 && side != 2) return nullptr;
    if (CError* e = selectNextItem(side == 1 ? 1 : -1, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Item lists and popups
// -------------------------------------------------------------------------------------

CError* CButton::selectNextItem(int32_t step, bool combine) {
    CDynList* list = resolveItemList();
    if (list == nullptr) return nullptr;
    int32_t selected = getAttributeInt(CString("selected-item"));
    const int32_t start = selected;
    const int32_t count = itemCount(list);
    if (count == 0) return nullptr;
    bool chosen = false;
    // At most count steps are made, so a list with no available item still ends the loop. With a
    // valid start the last try lands on the start itself.
    for (int32_t tries = count; tries > 0; tries--) {
        selected += step;
        if (selected < 0) selected = count - 1;
        if (selected >= count) selected = 0;
        if (isItemAvailable(list, selected)) {
            chosen = true;
            break;
        }
    }
    // Coming back to the start means no other item can be chosen, so no event is raised for an
    // unchanged selection.
    if (!chosen || selected == start) return nullptr;
    CAttrMap result;
    result.setInt("index", selected);
    result.setInt("combine-changes", combine ? 1 : 0);
    if (CError* e = runEvent(CString("popup-result"), result)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Press and release share the work by item count: this half handles longer lists and buttons
// without a list, and onPopupToggleCheckRelease handles one or two items. Both must keep the same
// limit, or a click would act twice or not at all.
CError* CButton::onPopupToggleCheckPress(CAttrMap& a) {
    if (CDynList* list = resolveItemList())
        if (itemCount(list) <= 2) return nullptr; // the release cycles through them
    if (CError* e = runEvent(CString("popup-toggle"), a)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButton::onPopupToggleCheckRelease() {
    CDynList* list = resolveItemList();
    if (list == nullptr) return nullptr;
    const int32_t count = itemCount(list);
    // More than two: the press toggled the popup. None: there is nothing to choose.
    if (count > 2 || count == 0) return nullptr;
    int32_t next = getAttributeInt(CString("selected-item")) + 1;
    // Wraps to the first item: with two items 0 goes to 1 and 1 to 0, and a selection of -1 goes
    // to 0. With one item the result is 0 again, and the event is still raised.
    if (next < 0 || next >= count) next = 0;
    if (startsWithNotAvailable(list->getItem(0, next, false))) return nullptr;
    CAttrMap result;
    result.setInt("index", next);
    if (CError* e = runEvent(CString("popup-result"), result)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButton::onPopupToggle(CAttrMap& a) {
    // A popup list opened by a button that stands for a list shows that list: the button names it
    // by its full name (a path of the tree relative to the button means nothing to the popup),
    // with the button's current item chosen.
    CAttrMap request(a);
    // A source named by the caller is kept, and a popup without a tag gets none.
    if (!a.getString("popup-tag").isEmpty() && a.getString("popup-text-source").isEmpty()) {
        CDynListObject* bound = resolveItemList() != nullptr ? itemList.resolve() : nullptr;
        CDynList* list = bound;
        if (bound != nullptr)
            request.setText("popup-text-source", bound->fullName());
        else if ((list = dynamic_cast<CDynList*>(this)) != nullptr)
            request.setText("popup-text-source", fullName());
        if (list != nullptr && a.find(CString("selected-item")) == nullptr) {
            const int32_t current = list->getCurrentItem(0);
            // An explicit "selected-item" in the request is kept. Otherwise the list's current
            // item is used, but a bound list without one falls back to the button: list -1 and
            // button 3 give 3.
            request.setInt("selected-item", current >= 0 || bound == nullptr
                                                ? current
                                                : getAttributeInt(CString("selected-item")));
        }
    }
    if (CError* e = CView::onPopupToggle(request)) return MQD_ANNOTATE(e, fullName());
    // The toggle may just as well have closed the popup or opened none; the looks change only for
    // an open one.
    if (!isPopupOpen) return nullptr;
    if (CError* e = setAttributeInt(CString("is-active"), 1, true)) return MQD_ANNOTATE(e, fullName());
    // Tells pressWith, which may be waiting on the command that led here, not to apply the pushed
    // look. "is-active" is set first, so the open popup shows as an active button rather than a
    // pushed one.
    pushed = false;
    return applyPushedLook(false, "pushed", false);
}

CError* CButton::onPopupClosed() {
    if (CError* e = setAttributeInt(CString("is-active"), 0, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CButton::onSharedAttrToggle() {
    if (sharedAttribute.owner() == nullptr) return nullptr;
    CSharedAttribute* shared = sharedAttribute.resolve();
    if (shared == nullptr) return nullptr;
    // The shared attribute object holds the name of the attribute that carries its value, so
    // reading takes two steps. Without a name the current value counts as false and "true" is
    // written.
    const CString name(shared->getAttributeString(CString("attribute")));
    const bool current = !name.isEmpty() && shared->getAttributeBool(name);
    if (CError* e = shared->setValue(CString(current ? "false" : "true"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Picture mode
// ------------------------------------------------------------------------------------------------

CError* CButton::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (CError* e = CFrame::handleViewAreaUpdate(total, clip)) return MQD_ANNOTATE(e, fullName());
    // The position is worked out here, when the area changes, and kept in picturePos for paint to
    // use.
    if (isPicture)
        getAlignedImageCoords(imageSetIndex, true, picAlignH, picAlignV, contentSlot, picturePos[0],
                              picturePos[1]);
    return nullptr;
}

CError* CButton::updateCompactSize() {
    if (!isPicture) return nullptr;
    return setCompactSizeFromImage(imageSetIndex);
}

bool CButton::prepareContent(int32_t frame) {
    // A picture does not need the frame's own preparation, since paint leaves the frame out in
    // this mode.
    if (isPicture) return true;
    return CFrame::prepareContent(frame);
}

void CButton::paint() {
    if (isPicture) {
        drawImage(imageSetIndex, true, picturePos[0], picturePos[1], contentSlot, 1.0, false, false, false);
        return;
    }
    CFrame::paint();
}

} // namespace mqd
