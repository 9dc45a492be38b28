/*
 * Builds a row of buttons and keeps at most one of them active. The button texts come from an
 * optional bound value list, otherwise a plain count sets how many there are, and a change of the
 * list builds the row anew. Commands on each button run events back on the selector with the
 * button's index as parameter, and a release event selects that index. The button array, the
 * active index and the separator are shared state: the separator has to be read before the row is
 * built, and the row has to stand before an index is selected.
 */
#include "UI/Controls/CSelector.h"

#include "Core/CError.h"
#include "UI/Controls/CButton.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/ParamText.h"

namespace mqd {

namespace {

// Turns a member method into the plain function that the class record stores, with one instance
// per method. The cast holds because these entries are registered on the selector's own class
// record.
template <CError* (CSelector::*Method)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& attributes) {
    auto* s = static_cast<CSelector*>(o);
    if (CError* e = (s->*Method)(attributes)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

CError* attrActiveButtonEntry(CObject* o, CAttrValue& value) {
    auto* s = static_cast<CSelector*>(o);
    if (CError* e = s->attrActiveButton(value)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

CError* onRebuildButtonsEntry(CObject* o) {
    auto* s = static_cast<CSelector*>(o);
    if (CError* e = s->onRebuildButtons()) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

// The position of the last occurrence of a separator, or -1 (also for an empty separator).
int32_t lastSeparator(const CString& text, const CString& separatorText) {
    if (separatorText.isEmpty()) return -1;
    return text.findLast(separatorText);
}

} // namespace

CSelector::~CSelector() = default;

// The "button-" event names here have to match the run-event names in the command table of
// rebuildButtons, and "rebuild-buttons" the name given to titleList.listen; otherwise the event
// finds no handler here.
void CSelector::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    r->addAttributeHandler(CString("active-button"), &attrActiveButtonEntry);
    r->addEventHandler(CString("button-released"), &listEntry<&CSelector::onButtonReleased>);
    r->addEventHandler(CString("button-enter"), &listEntry<&CSelector::onButtonEnter>);
    r->addEventHandler(CString("button-exit"), &listEntry<&CSelector::onButtonExit>);
    r->addEventHandler(CString("button-cancelled-r"), &listEntry<&CSelector::onButtonCancelledR>);
    r->addEventHandler(CString("button-pressed-r"), &listEntry<&CSelector::onButtonPressedR>);
    r->addEventHandler(CString("button-released-r"), &listEntry<&CSelector::onButtonReleasedR>);
    r->addEventHandler(CString("button-xbutton"), &listEntry<&CSelector::onButtonXbutton>);
    r->addEventHandler(CString("rebuild-buttons"), &onRebuildButtonsEntry);
}

// Reads back the "index" parameter that rebuildButtons gave the button. A missing or unreadable
// number becomes -1, which stands for no button.
int32_t CSelector::eventIndex(CAttrMap& attributes) {
    int32_t index = -1;
    if (!parseIntText(attributes.get("index").asString(), index)) return -1;
    return index;
}

// The split is at the last separator, so with "|" the text "a|b|2" has the value "2" and the title
// "a|b". Text without a separator serves whole as both value and title.
CString CSelector::valuePart(const CString& text, const CString& separatorText) {
    const int32_t at = lastSeparator(text, separatorText);
    return at < 0 ? CString(text) : text.substring(at + separatorText.length());
}

CString CSelector::titlePart(const CString& text, const CString& separatorText) {
    const int32_t at = lastSeparator(text, separatorText);
    return at < 0 ? CString(text) : text.substring(0, at);
}

// An index outside the row gives null, so callers can pass -1 or an index left from a longer row.
CButton* CSelector::buttonAt(int32_t index) const {
    return buttons.valueAt(index, nullptr);
}

// The value is cut from "real-title", which keeps the whole item text; "title" has already lost
// the part behind the separator.
CString CSelector::buttonValue(int32_t index, const CString& separatorText) const {
    CButton* b = buttonAt(index);
    if (b == nullptr) return CString();
    return valuePart(b->getAttributeString(CString("real-title")), separatorText);
}

CError* CSelector::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Read ahead of rebuildButtons, which splits each item with it.
    separator = getAttributeString(CString("separator-char"));
    // The list is optional: without one the count comes from "button-count".
    titleList.bind(this, CString("button-title-list"), true);
    titleList.listen(CString("values-changed"), CString("rebuild-buttons"));
    if (CError* e = rebuildButtons()) return MQD_ANNOTATE(e, fullName());
    // Comes last, since the button to select has to exist by now.
    if (CError* e = selectButton(getAttributeInt(CString("active-button")), false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Runs at start and on each change of the list. It remembers the active button's text, releases
// the old row, builds and lays out the new one, then checks whether the active index still stands
// for the same value.
CError* CSelector::rebuildButtons() {
    // The old buttons go away through the event bridge; none of them is read after this loop.
    CString oldActive;
    for (int32_t i = 0; i < buttons.count(); i++) {
        CButton* b = buttons[i];
        if (b == nullptr) continue;
        // Has to be read before the release on the next line.
        if (i == activeButton) oldActive = b->getAttributeString(CString("real-title"));
        b->notifyReleaseChildBridged();
    }
    buttons.clear();

    int32_t n = getAttributeInt(CString("button-count"));
    CStringArray items;
    // A list that resolves overrides "button-count", even when it is empty. A null item is kept as
    // an empty text, so that button indexes and list indexes stay equal.
    if (CValueList* list = titleList.resolve()) {
        for (const CString* item : list->values())
            items.appendNew(item != nullptr ? *item : CString());
        n = items.count();
    }

    auto text = [this](const char* name) { return CString(getAttributeString(CString(name))); };
    // Attributes common to the whole row, copied for each button below. Border, height and colour
    // are passed on only when the selector has a text for them, so an empty one does not override
    // what the button would otherwise use.
    CAttrMap shared;
    if (!text("button-inner-border").isEmpty()) shared.setText("inner-border", text("button-inner-border"));
    shared.setBool("is-right-click-allowed", getAttributeBool(CString("is-right-click-allowed")));
    shared.get("placement").setText(CString("left"));
    shared.get("width").setText(text("button-width"));
    if (!text("button-height").isEmpty()) shared.get("height").setText(text("button-height"));
    if (!text("button-color").isEmpty()) shared.get("color").setText(text("button-color"));

    const CString buttonTag = text("button-tag"), paramsTag = text("run-event-params-tag");
    const CString paramTag = text("param-data-tag"), commandTag = text("view-command-tag");
    struct Command {
        const char* name;
        const char* onEvent;
        const char* runEvent;
    };
    // Each row gives the child's name, the button event it waits for and the selector event it
    // runs.
    static const Command kCommands[] = {
        {"cmd-release", "mouse-release", "button-released"},
        {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r"},
        {"cmd-press-r", "mouse-press-r", "button-pressed-r"},
        {"cmd-release-r", "mouse-release-r", "button-released-r"},
        {"cmd-enter", "mouse-enter", "button-enter"},
        {"cmd-exit", "mouse-exit", "button-exit"},
        {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton"},
    };

    // Only buttons that were made enter the row, so a failed build leaves no empty entry.
    for (int32_t i = 0; i < n; i++) {
        CAttrMap attributes(shared);
        // A button is created in its final state, because setActiveButton returns early when the
        // index has not changed.
        attributes.setInt("is-active", i == activeButton ? 1 : 0);
        const CString* item = items.valueAt(i, nullptr);
        // A button made from the count alone has no item and shows "?". For an item "Red|1" with
        // separator "|", "real-title" is "Red|1" and "title" is "Red".
        attributes.get("real-title").setText(item != nullptr ? *item : CString("?"));
        attributes.get("title").setText(item != nullptr ? titlePart(*item, separator) : CString("?"));
        CButton* button = nullptr;
        if (CError* e = createChild(button, buttonTag, CString("button"), true, &attributes))
            return MQD_ANNOTATE(e, fullName());
        // Appended before its children are made: if one of them fails, the next rebuild still
        // finds this button and releases it.
        buttons.append(button);
        CObject* params = nullptr;
        if (CError* e = button->createChild(params, paramsTag, CString("run-event-params"), true))
            return MQD_ANNOTATE(e, fullName());
        CAttrMap paramAttributes;
        paramAttributes.get("attr").setText(CString("index"));
        // This number is what eventIndex reads when one of the button's commands runs its event.
        paramAttributes.setInt("value", i);
        CObject* param = nullptr;
        if (CError* e = params->createChild(param, paramTag, CString("param"), true, &paramAttributes))
            return MQD_ANNOTATE(e, fullName());
        for (const Command& c : kCommands) {
            CAttrMap commandAttributes;
            commandAttributes.get("on-event").setText(CString(c.onEvent));
            commandAttributes.get("run-event").setText(CString(c.runEvent));
            commandAttributes.get("run-event-target").setText(fullName());
            commandAttributes.get("run-event-params").setText(params->fullName());
            // Compares pointers, not text, which works because c refers to the table's own
            // entries. The 6 is the position of "cmd-xbutton" and has to follow it if the table is
            // reordered.
            if (c.name == kCommands[6].name)
                commandAttributes.get("run-event-forward-params").setText(CString("xbutton"));
            CObject* command = nullptr;
            if (CError* e =
                    button->createChild(command, commandTag, CString(c.name), true, &commandAttributes))
                return MQD_ANNOTATE(e, fullName());
        }
    }

    if (area != nullptr)
        if (CError* e = area->layout()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateSelection()) return MQD_ANNOTATE(e, fullName());

    // The value at the active index changed (or no button stands there any more): the first
    // button is selected and applied.
    if (activeButton >= 0 && !oldActive.isEmpty()) {
        const CString now = buttonValue(activeButton, separator);
        const bool present = buttonAt(activeButton) != nullptr;
        // Only the value parts count: if "Red|1" becomes "Rouge|1" the selection stays, but if
        // "Blue|2" now stands at that index, button 0 is taken.
        if (!present || valuePart(oldActive, separator) != now) {
            // Neither a button index nor the -1 for none, so a comparison like the one that opens
            // setActiveButton cannot take button 0 for already active.
            activeButton = -2;
            if (CError* e = selectButton(0, true)) return MQD_ANNOTATE(e, fullName());
        }
    }
    return nullptr;
}

// Switches "is-active" on for one button and off for the others. An index outside the row, such as
// 5 with three buttons, switches all of them off and leaves activeButton at -1.
CError* CSelector::setActiveButton(int32_t index) {
    if (index == activeButton) return nullptr;
    activeButton = -1;
    for (int32_t i = 0; i < buttons.count(); i++) {
        if (i == index) activeButton = i;
        if (CError* e = buttons[i]->setAttributeInt(CString("is-active"), i == index ? 1 : 0, true))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

// Selects the current index again, so that a newly built row goes through the same path as any
// other selection.
CError* CSelector::updateSelection() {
    return selectButton(activeButton, false);
}

// The attribute's text is tried as a number first; if it does not parse, the value's own integer
// form is used.
CError* CSelector::attrActiveButton(CAttrValue& value) {
    int32_t index = 0;
    if (!parseIntText(value.asString(), index)) index = value.asInt();
    return selectButton(index, false);
}

// Passes true, unlike the attribute and the rebuild's refresh, which pass false. An event without
// a readable index arrives as -1.
CError* CSelector::onButtonReleased(CAttrMap& attributes) {
    return selectButton(eventIndex(attributes), true);
}

// From here to onButtonXbutton, the events sent by the button commands are accepted without
// changing the selection.
CError* CSelector::onButtonEnter(CAttrMap&) {
    return nullptr;
}
CError* CSelector::onButtonExit(CAttrMap&) {
    return nullptr;
}
CError* CSelector::onButtonCancelledR(CAttrMap&) {
    return nullptr;
}
CError* CSelector::onButtonPressedR(CAttrMap&) {
    return nullptr;
}
CError* CSelector::onButtonReleasedR(CAttrMap&) {
    return nullptr;
}
CError* CSelector::onButtonXbutton(CAttrMap&) {
    return nullptr;
}

// Reached through the list's "values-changed". The whole row is replaced, so button pointers held
// from before must not be used afterwards.
CError* CSelector::onRebuildButtons() {
    return rebuildButtons();
}

} // namespace mqd
