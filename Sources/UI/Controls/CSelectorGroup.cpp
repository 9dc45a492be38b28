/*
 * Keeps the active button of the row and the shared group selection in step, in both directions. A
 * click, a side button or a "group-change" ends in selectButton, which moves the active button and
 * then writes the group and the label; it stops when the active button did not change, and that
 * ends the exchange between the two sides. Button values count groups from 1 while the selection
 * counts from 0, so each crossing adds or subtracts one. The right-button handlers leave this row
 * alone: they share rightPressedButton and act on the opposite selector.
 */
#include "UI/Controls/CSelectorGroup.h"

#include "Core/CError.h"
#include "UI/Controls/CButton.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/ParamText.h"
#include "UI/Text/CTextView.h"

namespace mqd {

namespace {

CError* onGroupChangeEntry(CObject* o, CAttrMap& attributes) {
    auto* s = static_cast<CSelectorGroup*>(o);
    if (CError* e = s->onGroupChange(attributes)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

// The group number of a button value: the integer text, 0 when it is not one.
int32_t numberOf(const CString& value, bool* ok = nullptr) {
    // Text that is no number gives 0, the same as a real "0"; a caller that must tell them apart
    // passes ok. The 0 also lets group -1 find such a button in selectButtonOfGroup, because -1 +
    // 1 is 0.
    int32_t n = 0;
    const bool parsed = parseIntText(value, n);
    if (ok != nullptr) *ok = parsed;
    return parsed ? n : 0;
}

const CString kGroupSeparator(";");

} // namespace

CObject* CSelectorGroup::create(CObjectClassRecord* record) {
    auto* v = new CSelectorGroup();
    v->setClassRecord(record);
    return v;
}

void CSelectorGroup::initClass(CObjectClassRecord* r) {
    CSelector::initClass(r);
    r->addEventHandler(CString("group-change"), &onGroupChangeEntry);
}

CSelectorGroup::~CSelectorGroup() = default;

CError* CSelectorGroup::initChilds() {
    if (CError* e = CSelector::initChilds()) return MQD_ANNOTATE(e, fullName());
    // The member starts at 0, which is a real button index. With -1 no button counts as held, so
    // moving the pointer over the first button does not push its opposite.
    rightPressedButton = -1;
    groupLabel.bind(this, CString("group-label"), true);
    opposite.bind(this, CString("group-selector-opposite"), true);
    groupSelector.bind(this, CString("group-selector"), true);
    // The selection's event runs this view's own "group-change" handler, registered in initClass,
    // which ends in onGroupChange.
    groupSelector.listen(CString("group-change"), CString("group-change"));
    if (groupSelector.resolve() != nullptr)
        if (CError* e = updateSelection()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorGroup::updateSelection() {
    CParamGroupSelector* selector = groupSelector.resolve();
    if (selector == nullptr) return nullptr;
    return selectButtonOfGroup(selector->getGroupIndex(), false);
}

// Group 2 looks for the value 3, so an item "Drums;3" matches. The first match wins, and a group
// without a button leaves the active button as it is. An empty row selects -1 instead, which turns
// the label to its "No groups" text.
CError* CSelectorGroup::selectButtonOfGroup(int32_t group, bool apply) {
    if (buttons.isEmpty()) return selectButton(-1, true);
    for (int32_t i = 0; i < buttons.count(); i++)
        if (numberOf(buttonValue(i, kGroupSeparator)) == group + 1) return selectButton(i, apply);
    return nullptr;
}

// The apply flag is ignored here: a change of the active button is written to the selection
// whoever asked for it. activeButton is updated before selectGroup is called, so a "group-change"
// that comes back finds the button already active and returns at the comparison below.
CError* CSelectorGroup::selectButton(int32_t index, bool) {
    const int32_t old = activeButton;
    if (CError* e = setActiveButton(index)) return MQD_ANNOTATE(e, fullName());
    if (activeButton == old) return nullptr;
    if (CParamGroupSelector* selector = groupSelector.resolve()) {
        // No active button selects group 0. The value "3" selects group 2, and a value that is no
        // number selects -1, which selectButtonOfGroup can turn back into the same button.
        int32_t group = 0;
        if (activeButton >= 0) {
            bool ok = false;
            const int32_t n = numberOf(buttonValue(activeButton, kGroupSeparator), &ok);
            group = ok ? n - 1 : -1;
        }
        if (CError* e = selector->selectGroup(group)) return MQD_ANNOTATE(e, fullName());
    }
    if (CTextView* label = groupLabel.resolve()) {
        CAttrValue title;
        title.setText(CString(activeButton < 0 ? "No groups" : "Group"));
        if (CError* e = label->setAttributeValue(CString("title"), title, true))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CSelectorGroup::onGroupChange(CAttrMap& attributes) {
    // The event's "index" is a group counted from 0, not a button index, so it has to go through
    // the search by value.
    return selectButtonOfGroup(eventIndex(attributes), false);
}

CError* CSelectorGroup::onButtonPressedR(CAttrMap& attributes) {
    const int32_t index = eventIndex(attributes);
    // Remembered so that onButtonEnter and onButtonExit react to the button on which the press
    // began and not to others the pointer crosses.
    rightPressedButton = index;
    return setOppositeTempPushed(index, true);
}

CError* CSelectorGroup::onButtonEnter(CAttrMap& attributes) {
    const int32_t index = eventIndex(attributes);
    if (index != rightPressedButton) return nullptr;
    return setOppositeTempPushed(index, true);
}

CError* CSelectorGroup::onButtonExit(CAttrMap& attributes) {
    const int32_t index = eventIndex(attributes);
    // Leaving lifts the opposite button but keeps rightPressedButton, so coming back with the
    // button still held pushes it again.
    if (index != rightPressedButton) return nullptr;
    return setOppositeTempPushed(index, false);
}

CError* CSelectorGroup::onButtonCancelledR(CAttrMap& attributes) {
    rightPressedButton = -1;
    return setOppositeTempPushed(eventIndex(attributes), false);
}

CError* CSelectorGroup::onButtonReleasedR(CAttrMap& attributes) {
    const int32_t index = eventIndex(attributes);
    // The held state ends before other views are touched, so an enter or exit event raised by the
    // calls below no longer matches this button.
    rightPressedButton = -1;
    if (CError* e = setOppositeTempPushed(index, false)) return e;
    // Looked up again: the push above may have run handlers that changed the tree.
    if (CSelectorGroup* other = resolveOpposite())
        if (CError* e = other->selectButton(index, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CSelectorGroup* CSelectorGroup::resolveOpposite() {
    const CString& path = getAttributeString(CString("group-selector-opposite"));
    // An empty path means that no opposite is configured and is passed over quietly; only a path
    // that leads nowhere is logged.
    if (path.isEmpty()) return nullptr;
    CSelectorGroup* other = opposite.resolve();
    if (other == nullptr) {
        CString shownPath(path), shownName(fullName());
        shownPath.toNarrow();
        shownName.toNarrow();
        if (shownName.isEmpty())
            writeTraceLine("Opposite group selector not found: %s", shownPath.narrowText());
        else
            writeTraceLine("Opposite group selector not found: %s // %s", shownPath.narrowText(),
                           shownName.narrowText());
    }
    return other;
}

CError* CSelectorGroup::setOppositeTempPushed(int32_t index, bool pushed) {
    CSelectorGroup* other = resolveOpposite();
    if (other == nullptr) return nullptr;
    CButton* button = other->buttonAt(index);
    // An event without a usable index arrives as -1 and ends here, as does an index beyond the end
    // of a shorter opposite row.
    if (button == nullptr) return nullptr;
    if (CError* e = button->setAttributeInt(CString("is-temp-pushed"), pushed ? 1 : 0, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSelectorGroup::onButtonXbutton(CAttrMap& attributes) {
    int32_t which = 0;
    if (!parseIntText(attributes.get("xbutton").asString(), which)) which = 0;
    const int32_t step = which == 1 ? 1 : which == 2 ? -1 : 0;
    const int32_t n = buttons.count();
    int32_t i = -1;
    if (n > 0) {
        // With four buttons and button 3 active, a step of 1 gives 4 and wraps to 0; with button 0
        // active, a step of -1 gives -1 and wraps to 3. An empty row keeps -1.
        i = activeButton + step;
        if (i < 0) i = n - 1;
        if (i >= n) i = 0;
    }
    return selectButton(i, false);
}

} // namespace mqd
