// The text view's input: key focus and key entry, the pointer (hover, selection, caret, lists and
// their results, click-to-edit), and the events of the edit box, the clipboard, the caret timer
// and the virtual keyboard.
#include <algorithm>

#include "Core/CError.h"
#include "Core/CPermanent.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CDynList.h"
#include "UI/Text/CTextView.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

const CString& cursorTimerPath() {
    // Built on the first call and handed out by reference from then on.
    static CPermanent<const CString> pathHeld(".window-renderer.cursor-timer");
    const CString& path = *pathHeld;
    return path;
}

} // namespace

// --- focus and keys -------------------------------------------------------------------------------

namespace {

// Whether the view opens the virtual keyboard with its focus; without the global settings it never
// does.
bool usesVirtualKeyboard(CTextView* view) {
    if (!view->isVirtualKeyboardAllowed) return false;
    CGlobalSettings* settings = view->globalSettings.get();
    return settings != nullptr && settings->showVirtualKeyboard;
}

// Focus and blur both resolve the timer through here, so that the name listened to is also the one
// given up.
CString cursorTimerOf(CTextView* view) {
    CObject* root = view->rootCView != nullptr ? static_cast<CObject*>(view->rootCView) : view;
    return root->expandPath(cursorTimerPath());
}

} // namespace

CError* CTextView::onFocus(CAttrMap& attributes) {
    hasFocus = true;
    // Kept before any key arrives: onBlur puts this text back when the edit was cancelled.
    titleAtFocus = firstParagraphText();
    listenObject(cursorTimerOf(this), CString("tick"), CString("cursor-timer"));
    if (area != nullptr)
        if (CError* e = area->layout()) return MQD_ANNOTATE(e, fullName());
    // Arriving by Tab selects the whole text even in a view that does not ask for it on every
    // focus.
    const bool selectAll = isSelectAllOnFocus || attributes.getInt("is-tab") != 0;
    wrapper->activate(selectAll, isSelectAllOnFocus);
    if (usesVirtualKeyboard(this)) {
        isVirtualKeyboardRequested = true;
        // Set before the keyboard is requested: until this time has passed on the UI clock, a
        // focus loss is to be ignored, so that opening the keyboard does not end the edit.
        if (auto* window = dynamic_cast<CWindowRenderer*>(findWindow()))
            window->focusLostIgnoreUntil = uiClock() + 0.2;
        requestViewAreaUpdate();
    }
    if (CError* e = runCommand(CString("focus"), nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Ends an edit in one of two ways: a cancelled one puts titleAtFocus back, any other reports the
// text through notifyTextChanged. Both then fire "editbox-text-changed", which is what
// onEditboxTextChanged takes as its input.
CError* CTextView::onBlur() {
    if (usesVirtualKeyboard(this)) {
        CAttrMap none;
        if (CError* e = runEvent(CString("popup-toggle"), none)) return MQD_ANNOTATE(e, fullName());
    }
    hasFocus = false;
    wrapper->deactivate();
    unlistenObject(cursorTimerOf(this), CString("tick"));
    // Copied before the "blur" command runs, so nothing the command does can change which way the
    // edit ends.
    const bool cancelled = wrapper->isCancelled;
    if (CError* e = runCommand(CString("blur"), nullptr)) return MQD_ANNOTATE(e, fullName());
    if (cancelled) {
        // The restored text is set as text: a name such as "007" stays as it was written.
        CAttrValue restored;
        restored.setText(titleAtFocus);
        if (CError* e = setAttributeValue(CString("title"), restored, true))
            return MQD_ANNOTATE(e, fullName());
    } else {
        if (CError* e = notifyTextChanged()) return MQD_ANNOTATE(e, fullName());
    }
    CAttrMap result;
    // Read after the restore above, so a cancelled edit reports the old text together with its
    // flag.
    result.get("text").setText(firstParagraphText());
    result.setInt("is-cancelled", cancelled ? 1 : 0);
    if (CError* e = fireEvent(CString("editbox-text-changed"), result, false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Offers the key in a fixed order: the choice of a read-only list, the accepting Enter, Tab, and
// last the edit engine. Enter and Tab must be caught before handleKey, or they would be treated as
// input to the text.
CError* CTextView::onKeyPress(CAttrMap& attributes) {
    const bool isShift = attributes.getInt("is-shift") != 0;
    const int32_t keycode = attributes.getInt("keycode");
    if (isKeyList()) {
        bool handled = false;
        if (CError* e = moveSelectionByKey(keycode, handled)) return MQD_ANNOTATE(e, fullName());
        if (handled) return nullptr;
    }
    if (isAcceptEnter && keycode == CTextWrapper::kKeyEnter) {
        // Committing means giving up the key focus; the text itself is reported by onBlur.
        if (CError* e = changeKeyFocus(CString(), false)) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    if (keycode == CTextWrapper::kKeyTab) {
        if (CError* e = moveTabFocus(isShift)) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    bool isFinished = false;
    wrapper->handleKey(keycode, isShift, isFinished);
    // The key may have changed the text, so its size is published again even when the same key
    // ends the edit.
    if (CError* e = updateContent()) return MQD_ANNOTATE(e, fullName());
    if (isFinished) {
        // Clears the time that onFocus set for the virtual keyboard, so that the release below is
        // not taken for a loss to ignore.
        if (auto* window = dynamic_cast<CWindowRenderer*>(findWindow())) window->focusLostIgnoreUntil = 0.0;
        if (CError* e = releaseKeyFocus()) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

bool CTextView::isKeyList() const {
    return wrapper != nullptr && wrapper->isReadOnly && wrapper->isSelectable;
}

// Works out a target row and a search direction from the key, then settles on the nearest row that
// can be chosen. It uses wrapper unchecked, so isKeyList must have said yes first.
CError* CTextView::moveSelectionByKey(int32_t keycode, bool& handled) {
    handled = false;
    const int32_t count = wrapper->paragraphCount();
    const int32_t current = wrapper->selectedParagraph;
    // A page is as many rows as the view shows (at least one).
    int32_t page = 1;
    if (area != nullptr && count > 0) {
        // Row heights come from the layout, which has to be current before one is read. A view 200
        // high with rows of 24 makes a page of 8 rows; rows of uneven height are all counted as
        // the current one, or as the first when nothing is chosen.
        wrapper->updateLayout();
        const double row = wrapper->getParagraph(current >= 0 && current < count ? current : 0).height;
        if (row >= 1.0) page = std::max(1, int32_t(area->clipRect.height / row));
    }
    int32_t target = current, step = 0;
    switch (keycode) {
    case CTextWrapper::kKeyUp:
        // With nothing chosen (-1) Up starts at the last row, while Down needs no case of its own,
        // as -1 + 1 is the first row.
        target = current < 0 ? count - 1 : current - 1, step = -1;
        break;
    case CTextWrapper::kKeyDown:
        target = current + 1, step = 1;
        break;
    case CTextWrapper::kKeyPageUp:
        target = current < 0 ? 0 : current - page, step = -1;
        break;
    case CTextWrapper::kKeyPageDown:
        target = current + page, step = 1;
        break;
    case CTextWrapper::kKeyHome:
        // Home and End search inwards from their end of the list, so a separator in the first or
        // last place is skipped at once.
        target = 0, step = 1;
        break;
    case CTextWrapper::kKeyEnd:
        target = count - 1, step = -1;
        break;
    default:
        return nullptr;
    }
    // Set even when the choice cannot move, so that onKeyPress does not pass a list key on to the
    // edit engine.
    handled = true;
    // An empty list must leave before the clamp, whose upper bound would be -1, below its lower
    // one.
    if (count == 0) return nullptr;
    target = std::clamp(target, 0, count - 1);
    // Separators and items that are not available are passed over; at the end of the list the
    // nearest row that can be chosen is taken.
    auto choosable = [&](int32_t p) {
        return !wrapper->isRuleParagraph(p) && !wrapper->isParagraphDisabled(p);
    };
    int32_t found = target;
    // Searches first in the direction of the key and, if that runs off the list, back from the
    // target. With a separator as the last of rows 0 to 5 and row 4 chosen, Down tries 5, runs out
    // at 6, turns back and finds 4, which is the current row, so nothing is changed or reported.
    while (found >= 0 && found < count && !choosable(found))
        found += step;
    if (found < 0 || found >= count)
        for (found = target; found >= 0 && found < count && !choosable(found); found -= step) {
        }
    if (found < 0 || found >= count || found == current) return nullptr;
    // A choice the wrapper does not take ends here, before anything is repainted or reported.
    if (!wrapper->setSelectedParagraph(found)) return nullptr;
    updateDrawSlots();
    invalidate();
    // Scrolled before the event, so listeners run with the new row already in view.
    if (CError* e = scrollParagraphIntoView(found)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = fireEvent(CString("selected-paragraph-changed"), false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::scrollParagraphIntoView(int32_t paragraph) {
    if (!isScrollable || area == nullptr || paragraph < 0 || paragraph >= wrapper->paragraphCount())
        return nullptr;
    // The text scrolls by fractions of its whole height; the view shows its visible height of it.
    const double whole = area->totalRect.height, shown = area->clipRect.height;
    // Leaves when everything fits, which also keeps the divisions by whole and the upper bound of
    // the clamp valid.
    if (whole < 1.0 || shown >= whole) return nullptr;
    const CTextParagraph& p = wrapper->getParagraph(paragraph);
    const double offset = getAttributeDouble(CString("offset-y"));
    const double top = offset * whole;
    double wanted = offset;
    // Moves the text only as far as needed: a row above the view goes to its top edge, one below
    // to its bottom edge. With whole 1000, shown 200 and offset 0.1 the view covers 100 to 300; a
    // row at 290 of height 20 gives (310 - 200) / 1000 = 0.11.
    if (p.top < top)
        wanted = p.top / whole;
    else if (p.top + p.height > top + shown)
        wanted = (p.top + p.height - shown) / whole;
    wanted = std::clamp(wanted, 0.0, 1.0 - shown / whole);
    // The exact comparison works because wanted starts as a copy of offset and differs only if a
    // branch or the clamp changed it.
    if (wanted == offset) return nullptr;
    if (CError* e = setAttributeDouble(CString("offset-y"), wanted, true)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = updateScroller()) return MQD_ANNOTATE(e, fullName());
    area->requestLayout();
    return nullptr;
}

CError* CTextView::changeKeyFocus(const CString& name, bool isTab) {
    if (CError* e = CTabGroup::changeKeyFocus(this, name, isTab)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::moveTabFocus(bool isBackwards) {
    if (CError* e = CTabGroup::moveFocus(this, isBackwards)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- pointer ------------------------------------------------------------------------------------------

CError* CTextView::onMouseEnter() {
    if (CError* e = setStates(CString("hover"), false)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = runCommand(CString("mouse-enter"), nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::onMouseMove(CAttrMap& attributes) {
    const double x = attributes.getDouble("x"), y = attributes.getDouble("y");
    const bool isButton = attributes.getInt("is-button-l") != 0;
    const int32_t before = wrapper->normalizedHover();
    // Taking the shift off turns a place in the view into a place in the text: with the text
    // shifted by -40, x 10 is 50 in the text.
    wrapper->hoverAt(x - caretScrollX(), y, isButton);
    // Sent only when the hover passes to another row, so small movements within one row leave the
    // auto-click alone.
    if (wrapper->normalizedHover() != before)
        if (CObject* window = findWindow())
            if (CError* e = window->runEvent(CString("reset-auto-click"))) return MQD_ANNOTATE(e, fullName());
    if (CError* e = runCommand(CString("mouse-move"), &attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// In a read-only view a press can start an edit: a single press when the view edits on one click,
// a double press on a selectable place when it edits on two. A double press without that setting
// is reported as an event instead. The press reaches the wrapper in each case, unless an error
// ends the handler first.
CError* CTextView::onMousePress(CAttrMap& attributes) {
    const bool isDouble = attributes.getInt("is-double-click") != 0;
    const double x = attributes.getDouble("x"), y = attributes.getDouble("y");
    if (wrapper->isReadOnly && (isDouble || isEditboxOnSingleClick)) {
        if (!isDouble) {
            if (CError* e = beginParagraphEdit(0, true)) return MQD_ANNOTATE(e, fullName());
        } else if (!wrapper->isUnselectableAt(x, y)) {
            if (isEditboxOnDblClick) {
                if (CError* e = beginParagraphEdit(0, true)) return MQD_ANNOTATE(e, fullName());
            } else {
                // The release that ends the double click would otherwise start the delayed edit in
                // onMouseRelease.
                ignoreNextRelease = true;
                if (CError* e = fireEvent(CString("paragraph-dbl-clicked"), false))
                    return MQD_ANNOTATE(e, fullName());
            }
        }
    }
    wrapper->pressAt(x - caretScrollX(), y, isDouble);
    if (CError* e = runCommand(CString("mouse-press"), &attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::beginParagraphEdit(int32_t paragraph, bool notify) {
    const CString renameEvent(getAttributeString(CString("editbox-can-rename-event")));
    // With a rename event set, the decision lies with the target: nothing is opened here, not even
    // when the target is not found. Callers that pass notify as false skip this question.
    if (notify && !renameEvent.isEmpty()) {
        const CString targetPath(getAttributeString(CString("editbox-can-rename-target")));
        if (CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath))
            if (CError* e = target->runEvent(renameEvent)) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    // Only notes the wish; the box is made in the layout pass asked for below.
    pendingEditParagraph = paragraph;
    isEditBoxRequested = true;
    requestViewAreaUpdate();
    return nullptr;
}

// Compares the chosen row before and after the click. A new row is reported, opens its sub-list or
// is handed to the result target; a click on the row already chosen may close the list or start a
// delayed edit.
CError* CTextView::onMouseRelease(CAttrMap& attributes) {
    const double x = attributes.getDouble("x"), y = attributes.getDouble("y");
    // A release on a place that cannot be chosen ends here: no timer is touched, ignoreNextRelease
    // stays set, and the "mouse-release" command does not run.
    if (wrapper->isUnselectableAt(x, y)) return nullptr;
    const int32_t before = wrapper->selectedParagraph;
    wrapper->selectParagraphAt(x, y);
    const int32_t after = wrapper->selectedParagraph;
    const int32_t hover = wrapper->normalizedHover();
    // True only when the click changed nothing and the row under the pointer is an enabled one.
    const bool onSelected =
        after == before && after >= 0 && hover >= 0 && !wrapper->isParagraphDisabled(hover);

    if (after != before) {
        if (CError* e = fireEvent(CString("selected-paragraph-changed"), false))
            return MQD_ANNOTATE(e, fullName());
        const CString targetPath(getAttributeString(CString("result-target")));
        CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath);
        bool handled = false;
        if (CError* e = toggleSubListPopup(after, handled)) return MQD_ANNOTATE(e, fullName());
        // A row that opens a sub-list is not a result in itself; the list opened for it delivers
        // the choice.
        if (!handled && target != nullptr) {
            const CString indexAttr(getAttributeString(CString("result-target-index-attr")));
            if (!indexAttr.isEmpty())
                if (CError* e = target->setAttributeInt(indexAttr, wrapper->selectedParagraph, true))
                    return MQD_ANNOTATE(e, fullName());
            // The attribute named here, read from the target, holds the path of the object that
            // gets the result. toggleSubListPopup uses this for its popup: the name is
            // "original-opener", so the choice goes past the parent list to the view that opened
            // the first one.
            const CString redirectAttr(getAttributeString(CString("result-target-redirect-attr")));
            if (!redirectAttr.isEmpty()) {
                const CString receiverPath(target->getAttributeString(redirectAttr));
                CObject* receiver = receiverPath.isEmpty() ? nullptr : findObject(receiverPath);
                if (receiver != nullptr) {
                    const int32_t index = wrapper->selectedParagraph;
                    CAttrMap result;
                    // A dynamic list's item carries its own attributes, and the key of its list.
                    CDynList* dynamic = dynamicSource();
                    if (dynamic != nullptr)
                        if (CError* e = dynamic->getItemAttributes(sourceListKey, index, result))
                            return MQD_ANNOTATE(e, fullName());
                    // Written after the item's own attributes, so that "list-id", "index" and
                    // "text" describe this choice even if the item has attributes of the same
                    // names. A list that is not dynamic reports -1.
                    result.setInt("list-id", dynamic != nullptr ? sourceListKey : -1);
                    result.setInt("index", index);
                    // The item's text goes as text: "007" arrives as "007".
                    const CString* raw = sourceValues.valueAt(index, nullptr);
                    result.get("text").setText(raw != nullptr ? *raw : wrapper->getParagraph(index).text);
                    if (CError* e = receiver->runEvent(CString("popup-result"), result))
                        return MQD_ANNOTATE(e, fullName());
                }
            }
        }
    }
    // A click on the chosen item closes the list, unless the item opens a sub-list.
    if (onSelected && getAttributeBool(CString("is-selected-paragraph-click-cancels")) &&
        subListKeyOf(wrapper->selectedParagraph) == -1)
        if (CError* e = runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
    // Every release that gets this far drops a waiting edit, so the second click of a double click
    // cancels what the first one started.
    if (editBoxTimer != nullptr) {
        unlistenObject(editBoxTimer->fullName(), CString("tick"));
        editBoxTimer->notifyReleaseChildBridged();
        editBoxTimer = nullptr;
    }
    // Used up by one release. It is set by a reported double click and by the closing of an edit
    // box, neither of which should lead to a new edit.
    if (ignoreNextRelease) {
        ignoreNextRelease = false;
    } else if (onSelected && isEditboxOnClick) {
        CAttrMap timerAttributes;
        // The wait leaves room for a double click: its second release finds this timer and removes
        // it before it ticks.
        timerAttributes.setDouble("interval", 0.5);
        CObject* timer = nullptr;
        if (CError* e = createChild(timer, getAttributeString(CString("timer-tag")), CString("editbox-timer"),
                                    false, nullptr, &timerAttributes)) {
            // editBoxTimer is not set yet, so a child left by a failed createChild is destroyed
            // here.
            if (timer != nullptr) CObject::destroyTree(timer);
            return MQD_ANNOTATE(e, fullName());
        }
        editBoxTimer = timer;
        listenObject(timer->fullName(), CString("tick"), CString("editbox-timer"));
    }
    if (CError* e = runCommand(CString("mouse-release"), &attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

int32_t CTextView::subListKeyOf(int32_t paragraph) {
    CDynList* dynamic = dynamicSource();
    return dynamic != nullptr ? dynamic->getSubListKey(sourceListKey, paragraph) : -1;
}

CError* CTextView::toggleSubListPopup(int32_t paragraph, bool& handled) {
    // Sub-lists belong to dynamic-list sources; a view fed by a value list or its title has none.
    handled = false;
    if (dynamicSource() == nullptr) return nullptr;
    CAttrMap none;
    // Comes before the test for a sub-list: choosing a plain row must also close the sub-list
    // opened for the row chosen before.
    if (CError* e = runEvent(CString("popup-toggle"), none)) return MQD_ANNOTATE(e, fullName());
    if (subListKeyOf(paragraph) == -1) return nullptr;
    handled = true;
    // The sub-list opens at the right of the list, level with the item; its choice goes to the
    // view that opened the first list ("{original-opener}" is resolved by the new popup, which
    // finds it on the popup window this view lies in).
    CAttrMap popup;
    popup.setText("popup-tag", CString("ui:window-app-popup-list"));
    popup.setInt("is-popup-window", 0);
    popup.setInt("is-same-width", 0);
    popup.setText("original-opener", CString("{original-opener}"));
    // This pair names the sub-list for the new popup: the list shown here and the item in it that
    // was chosen.
    popup.setInt("popup-dynamic-list-parent-id", sourceListKey);
    popup.setInt("popup-dynamic-list-parent-item", paragraph);
    popup.setText("popup-inner-border", CString("LR6"));
    popup.setText("popup-result-target-redirect-attr", CString("original-opener"));
    popup.setText("popup-text-alignment", CString("left"));
    popup.setInt("shift-x", -5);
    // The paragraph's top includes the UI scale and the shift does not: a top of 60 at scale 1.5
    // is passed as 40.
    popup.setDouble("shift-y", wrapper->getParagraph(paragraph).top / layoutUIScale());
    popup.setText("window-alignment", CString("right"));
    if (CError* e = runEvent(CString("popup-toggle"), popup)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::onMouseReleaseR(CAttrMap& attributes) {
    // The right button then goes through the whole of the left release, including the result and
    // the "mouse-release" command, before its own command runs.
    if (getAttributeBool(CString("is-right-click-selects")))
        if (CError* e = onMouseRelease(attributes)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = runCommand(CString("mouse-release-r"), &attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::onMouseWheel(CAttrMap& attributes) {
    if (!isScrollable || state() < 3) return nullptr;
    if (CError* e = forwardMouseWheel(attributes)) return MQD_ANNOTATE(e, fullName());
    // Laid out at once, so that the hover below is worked out from the new position of the text.
    if (area != nullptr)
        if (CError* e = area->layout()) return MQD_ANNOTATE(e, fullName());
    double x = 0.0, y = 0.0;
    // The pointer has not moved but the text under it has, so its place is asked for and the hover
    // set again; outside the view the hover stays as it was.
    getMousePos(x, y, false);
    if (area != nullptr && x >= 0.0 && y >= 0.0 && x < area->totalRect.width && y < area->totalRect.height)
        wrapper->hoverAt(x - caretScrollX(), y, false);
    return nullptr;
}

// --- events -------------------------------------------------------------------------------------------

CError* CTextView::onAutoClick(CAttrMap& attributes) {
    const int32_t before = wrapper->selectedParagraph;
    wrapper->selectParagraphAt(attributes.getDouble("x"), attributes.getDouble("y"));
    if (wrapper->selectedParagraph != before) {
        bool handled = false;
        if (CError* e = toggleSubListPopup(wrapper->selectedParagraph, handled))
            return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

// Copies the whole text, whatever part of it was selected before.
CError* CTextView::onCopy() {
    wrapper->selectAll(false);
    wrapper->copySelection();
    wrapper->collapseSelection(true);
    // The text was selected only to be copied: nothing of it stays drawn as selected.
    updateDrawSlots();
    invalidate();
    return nullptr;
}

CError* CTextView::onCursorTimer() {
    wrapper->blinkCaret();
    return nullptr;
}

CError* CTextView::onEditboxTextChanged(CAttrMap& attributes) {
    // Set before the test for a cancelled edit, since the release that follows the closing of the
    // box must not start another edit in either case.
    ignoreNextRelease = true;
    closeEditBox();
    if (attributes.getBool("is-cancelled")) return nullptr;
    CString text(attributes.getString("text").trimmed());
    // An emptied text is replaced by the view's fallback value; if that is empty as well, the text
    // stays empty.
    if (text.isEmpty()) text = getAttributeString(CString("editbox-empty-value")).trimmed();
    // A view that edits itself in the box has its text in paragraph 0; a list changes the row
    // chosen at this moment, and with no row chosen the text is dropped.
    const int32_t target = editsInEditBox() ? 0 : wrapper->selectedParagraph;
    if (target < 0 || target >= wrapper->paragraphCount()) return nullptr;
    // Both sides are compared without outer spaces, so an edit that only adds spaces changes
    // nothing and fires no event.
    if (wrapper->getParagraph(target).text.trimmed() == text) return nullptr;
    wrapper->setParagraphText(target, text);
    if (CError* e = updateContent()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = notifyTextChanged()) return MQD_ANNOTATE(e, fullName());
    invalidate();
    if (CError* e = updateScroller()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = fireEvent(CString("paragraph-text-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::onEditboxTimer() {
    // The timer serves for a single tick. Its name is needed to stop listening, so that comes
    // before the release.
    if (editBoxTimer != nullptr) {
        unlistenObject(editBoxTimer->fullName(), CString("tick"));
        editBoxTimer->notifyReleaseChildBridged();
        editBoxTimer = nullptr;
    }
    if (CError* e = beginParagraphEdit(-1, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::onPaste() {
    // The undo state is the text as it was, recorded before the empty paragraph that takes the
    // pasted text is added.
    wrapper->pushUndoState();
    wrapper->addParagraph(CString());
    // Pasting replaces the text rather than adding to it: everything, the new paragraph included,
    // is selected and deleted first.
    wrapper->selectAll(false);
    wrapper->deleteSelection(false);
    wrapper->paste();
    if (CError* e = notifyTextChanged()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::onTextSourceUpdate() {
    if (CError* e = rebuildFromSource()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Turns the name of a keyboard button into a key code and sends it through "key-press", so that it
// takes the same way as a typed key.
CError* CTextView::onVirtualKeyboardPress(CAttrMap& attributes) {
    const CString key(attributes.getString("key"));
    // An empty name has no first character for the last branch below to read.
    if (key.isEmpty()) return nullptr;
    const CString capsPath(attributes.getString("caps-button"));
    CObject* caps = capsPath.isEmpty() ? nullptr : findObject(capsPath);
    const bool capsOn = caps != nullptr && caps->getAttributeInt(CString("is-active")) != 0;
    int32_t code = 0;
    if (key == "OK") {
        code = CTextWrapper::kKeyEnter;
    } else if (key == "Cancel") {
        code = CTextWrapper::kKeyEscape;
    } else if (key == "Bkspace") {
        code = CTextWrapper::kKeyBackspace;
    } else if (key == "Tab") {
        code = CTextWrapper::kKeyTab;
    } else if (key == "CAPS") {
        // CAPS types nothing; it flips the state of its button, which is read again at the next
        // press.
        if (caps != nullptr)
            if (CError* e = caps->setAttributeInt(CString("is-active"), capsOn ? 0 : 1, true))
                return MQD_ANNOTATE(e, fullName());
        return nullptr;
    } else {
        // Other buttons count by their first character. Capital letters become small ones while
        // caps is off: "A" is 65 and goes out as 97, "a"; digits and signs pass unchanged.
        code = key.charAt(0);
        if (code >= 'A' && code <= 'Z' && !capsOn) code += 32;
    }
    CAttrMap press;
    press.setInt("is-ctrl", 0);
    // With shift fixed at 0, the keyboard's Tab always moves forwards through the tab group.
    press.setInt("is-shift", 0);
    press.setInt("keycode", code);
    if (CError* e = runEvent(CString("key-press"), press)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
