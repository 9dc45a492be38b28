// CTextView ("ui:textview"): a view that shows, and can edit, text as a list of paragraphs with
// inline markup. Labels, titles, value and preset lists, editable names and the read-outs are text
// views.
//
// The view owns a CTextWrapper (the paragraph and line model with its edit engine) and hands it its
// attributes, its geometry and the input it receives. Its paragraphs come from its "title", from
// a value list named by "text-source" (followed through "values-changed"), from a dynamic list
// named by it (followed through "dynamic-list-updated": the list of the key that the item
// "dynamic-list-parent-item" of the list "dynamic-list-parent-id" opens, the root list for -1),
// or from its own "ui:textview-p" and "ui:textview-br" children. An item of a dynamic list that
// opens a sub-list shows an arrow at the right, and choosing it opens the sub-list in a popup
// list beside the item instead of handing the choice on. It paints hover and selection fills,
// glyphs and inline images, the caret and the text selection through six draw slots of its own.
// A title "Long;Short" (with ";" as its "separator-char") shows the long part, or the short one
// where the long one does not fit; a read-only list of selectable rows moves its choice with the
// arrow, page, Home and End keys while it holds the key focus.
//
// Editing: a focused text view takes keys (Enter with "is-accept-enter" commits, Escape cancels,
// Tab moves along its tab group), blinks its caret with the window's cursor timer and reports the
// result with "text-changed" and "editbox-text-changed". A paragraph of a list is edited in a
// temporary edit box ("temp-editbox", from the "editbox-popup-tag" template) placed over it; the
// box and the virtual keyboard are opened in the next layout pass, not inside the input handler
// that asks for them.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CTabGroup.h"

namespace mqd {

class CDynList;
class CFontObject;
class CGlobalSettings;
class CImage;
class CImageLayer;
class CValueList;

class CTextView : public CView, public CTextWrapperOwner, public CTabEditBoxMember {
public:
    static constexpr const char* kTag = "ui:textview";
    // Draw slots of the caret and the marks, added in this order by init.
    static constexpr int32_t kColorHover = 0;
    static constexpr int32_t kColorSelect = 1;
    static constexpr int32_t kColorSelectText = 2;
    static constexpr int32_t kColorText = 3;

    CTextView();
    ~CTextView() override;

    static CObject* create(CObjectClassRecord* record);
    // CView::initClass, then the text view's sixteen attributes and eight events.
    static void initClass(CObjectClassRecord* record);

    // --- Object life --------------------------------------------------------------------------
    CError* init() override;
    CError* initChilds() override;
    void detachFromParent() override;

    // --- Input --------------------------------------------------------------------------------
    CError* onBlur() override;
    CError* onFocus(CAttrMap& attributes) override;
    CError* onKeyPress(CAttrMap& attributes) override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseTopExit() override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* onMouseReleaseR(CAttrMap& attributes) override;
    CError* onMouseWheel(CAttrMap& attributes) override;

    // --- Painting and layout ----------------------------------------------------------------------
    void paint() override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    CError* updateCompactSize() override;
    CError* updateContent() { return updateCompactSize(); }

    // --- Handlers, in their slot order ------------------------------------------------------------
    virtual CError* attrFontName(CAttrValue& value);
    virtual CError* attrIsParagraphHoverable(CAttrValue& value);
    virtual CError* attrIsParagraphSelectable(CAttrValue& value);
    virtual CError* attrIsTextWrapped(CAttrValue& value);
    virtual CError* attrLineHeightModifier(CAttrValue& value);
    virtual CError* attrMaxTextHeight(CAttrValue& value);
    virtual CError* attrParagraphHoverColor(CAttrValue& value);
    virtual CError* attrParagraphSelectColor(CAttrValue& value);
    virtual CError* attrParagraphSelectTextColor(CAttrValue& value);
    virtual CError* attrParagraphSpacing(CAttrValue& value);
    virtual CError* attrTextAlignment(CAttrValue& value);
    virtual CError* attrTextAlignmentV(CAttrValue& value);
    virtual CError* attrTextColor(CAttrValue& value);
    virtual CError* attrTextColor1(CAttrValue& value);
    virtual CError* attrTextColor2(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);
    virtual CError* onAutoClick(CAttrMap& attributes);
    virtual CError* onCopy();
    virtual CError* onCursorTimer();
    virtual CError* onEditboxTextChanged(CAttrMap& attributes);
    virtual CError* onEditboxTimer();
    virtual CError* onPaste();
    virtual CError* onTextSourceUpdate();
    virtual CError* onVirtualKeyboardPress(CAttrMap& attributes);
    // Raises "text-changed"; read-outs replace it.
    virtual CError* notifyTextChanged();

    // --- Operations ---------------------------------------------------------------------------------
    // Brings the selected paragraph back into range after the paragraphs changed; with notify,
    // "selected-paragraph-changed" is fired first.
    CError* validateSelection(bool notify);
    // Reads the bound source again and replaces every paragraph.
    CError* rebuildFromSource();
    // Asks for the edit box over a paragraph (-1: the selected one), or, with notify and an
    // "editbox-can-rename-event", asks the rename target first.
    CError* beginParagraphEdit(int32_t paragraph, bool notify);
    CError* openEditBox();
    void closeEditBox();
    // Asks the window to give the key focus to the named view (empty: nobody).
    CError* changeKeyFocus(const CString& name, bool isTab);
    CError* setKeyFocus(const CString& name, bool isTab) { return changeKeyFocus(name, isTab); }
    CError* moveTabFocus(bool isBackwards);
    // Closes the popup the view has open and, when the item `paragraph` of the shown dynamic list
    // opens a sub-list, opens that sub-list in a popup list beside the item (handled set).
    CError* toggleSubListPopup(int32_t paragraph, bool& handled);
    // The key of the sub-list that an item of the shown list opens, -1 for none (also without a
    // dynamic list).
    int32_t subListKeyOf(int32_t paragraph);
    // A read-only list of selectable rows takes the keys that move its choice: Up, Down, Page Up,
    // Page Down, Home and End choose another row (separators and items that are not available
    // passed over), show it and report "selected-paragraph-changed". Other keys are not handled.
    bool isKeyList() const;
    CError* moveSelectionByKey(int32_t keycode, bool& handled);
    // Scrolls the text (a scrollable view) so that the paragraph is shown whole.
    CError* scrollParagraphIntoView(int32_t paragraph);
    void updateDrawSlots();
    // An editable text that is not broken into lines scrolls sideways with the caret: a line wider
    // than the view is shifted (textOffsetX) so that the caret stays inside the view and no empty
    // room shows at either end. A view that moves its text itself says no.
    virtual bool followsCaret() const;
    // An editable text view is a field: it takes the keyboard while it has the key focus.
    bool takesTypedText() const override { return wrapper != nullptr && !wrapper->isReadOnly; }
    // Draws the "..." of a line cut short at the pen's place.
    void paintEllipsis(const CTextLine& line, double penX, double baseY, bool selected, double opacity);
    void keepCaretInView();
    // The shift of the text that pointer positions and repainted rectangles follow.
    double caretScrollX() const { return followsCaret() ? textOffsetX : 0.0; }
    CError* updateScrollRatios();
    // Publishes "compact-width" for a text of that width (nothing for wrapped text).
    CError* publishCompactWidth(double textWidth);
    CError* scrollToSelection();
    // "" for colour index 0, else "[<index>]".
    static CString layerColorSuffix(const CImageLayer& layer);
    // The text of paragraph 0 as stored.
    CString firstParagraphText();
    // Shows the title (the last "title" set): its part before the separator, or the part after
    // it where the first is wider than the view.
    CError* showTitle();
    // The text after the separator ("" when the text holds none).
    CString shortFormOf(const CString& text) const;

    // --- CTextWrapperOwner and CTabEditBoxMember ---------------------------------------------------
    void syncTextDrawSlots() override { updateDrawSlots(); }
    void invalidateTextRect(double x, double y, double width, double height) override;
    void requestTextAreaUpdate() override;
    bool editsInEditBox() const override { return isEditboxOnDblClick || isEditboxOnSingleClick; }
    CError* beginTabEdit() override { return beginParagraphEdit(0, true); }

    // --- Fields ----------------------------------------------------------------------------------
    int32_t textDrawSlot = 0;
    CTextWrapper* wrapper = nullptr;
    double textOffsetX = 0.0;
    int32_t caretDrawSlot = 0;
    double disabledParagraphOpacity = 0.0;
    CString editBoxName;
    int32_t pendingEditParagraph = -1;
    CObject* editBoxTimer = nullptr;
    int32_t editedParagraph = -1;
    CString fontName;
    CTarget<CGlobalSettings*> globalSettings;
    bool hasSelectionOrCaret = false;
    int32_t hoverDrawSlot = 0;
    bool isAcceptEnter = false;
    bool isEditboxOnClick = false;
    bool ignoreNextRelease = false;
    bool isEditboxOnDblClick = false;
    bool isEditboxOnSingleClick = false;
    bool hasFocus = false;
    bool isSourceBuilt = false;
    bool isNoItemsShown = false;
    bool isSelectAllOnFocus = false;
    bool isTextWrapped = false;
    bool isVirtualKeyboardAllowed = false;
    double lastTextHeight = 0.0;
    // The visible size the scroll ratios were last published for.
    double ratioClipWidth = 0.0;
    double ratioClipHeight = 0.0;
    int32_t maxParagraphLength = 0;
    // A text that the view's value refused: the next edit box opens holding it, in its "error"
    // state.
    CString refusedText;
    double maxTextHeight = 0.0;
    bool isEditBoxRequested = false;
    bool isVirtualKeyboardRequested = false;
    CString titleAtFocus;
    double scrollToSelectionUntil = 0.0;
    int32_t selectDrawSlot = 0;
    int32_t selectionDrawSlots[3] = {0, 0, 0};
    CString separatorChar;
    CString tabGroup;
    CValueList* valueSource = nullptr;
    // The full name of the dynamic list that "text-source" names when it names no value list: the
    // rows are the items of one of its lists, rebuilt when it fires "dynamic-list-updated".
    CString dynamicSourcePath;
    // The key of the dynamic list's list that the rows show, and where it hangs in the list tree
    // ("dynamic-list-parent-id", "dynamic-list-parent-item").
    int32_t sourceListKey = 0;
    int32_t parentListId = 0;
    int32_t parentItem = 0;
    // Drawn at the right of the items that open a sub-list; null when the image set has none.
    const CImage* subListArrow = nullptr;
    CStringArray sourceValues;
    CString title;
    // The title as it was set, with its short form after the separator.
    CString fullTitle;

protected:
    // The dynamic list of the rows, looked up by its name at each use (it may go first); null
    // when the view has none.
    CDynList* dynamicSource();
    // Cuts an item's text before the last occurrence of the separator.
    CString cutAtSeparator(const CString& text) const;
    // Stores a colour name in a slot and repaints.
    CError* setColorSlot(int32_t slot, CAttrValue& value);
    CError* openVirtualKeyboard();
    // Asks the next layout pass to run the view's area update.
    void requestViewAreaUpdate();
    // The window's renderer object (the root view's "window"), or null.
    CObject* windowObject() { return findWindow(); }
};

} // namespace mqd
