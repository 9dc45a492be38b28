/*
 * Connects a text view's attributes, events and text sources to the CTextWrapper that holds and
 * lays out its paragraphs. init creates the wrapper, and initChilds then fills it from a dynamic
 * list, a value list or paragraphs written as children, unless a title is given. rebuildFromSource
 * replaces the rows and the disabled state together, and its flag for the no-items title later
 * steers validateSelection. Many attribute handlers write straight into the wrapper, so init must
 * have run before them. A title is kept whole in fullTitle, while showTitle decides which part of
 * it is shown.
 */
#include "UI/Text/CTextView.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CValueList.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CDynList.h"
#include "Gfx/CFontObject.h"
#include "Gfx/CImageSetObject.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

// Bounds of the paragraphs a view collects from its own children: items, characters per item,
// nesting.
constexpr int32_t kMaxCollectedItems = 10000;
constexpr int32_t kMaxCollectedLength = 65536;
constexpr int32_t kMaxCollectDepth = 64;

// The method is a template argument, so an instantiation is a plain function whose address fits
// the handler tables. The cast is unchecked: these functions may only be registered for classes
// derived from CTextView. An error gets the object's full name on its way out.
template <CError* (CTextView::*Method)(CAttrValue&)> CError* attrThunkT(CObject* o, CAttrValue& v) {
    if (CError* e = (static_cast<CTextView*>(o)->*Method)(v)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}
template <CError* (CTextView::*Method)()> CError* plainThunkT(CObject* o) {
    if (CError* e = (static_cast<CTextView*>(o)->*Method)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}
template <CError* (CTextView::*Method)(CAttrMap&)> CError* listThunkT(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CTextView*>(o)->*Method)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// Adds as much of the text as still fits. With 65530 characters already held the room is 6, so a
// longer text is cut to its first 6 characters; a full item takes nothing more.
void appendBounded(CString& to, const CString& text) {
    const int32_t room = kMaxCollectedLength - to.length();
    if (room <= 0) return;
    to.append(text.length() <= room ? text : text.substring(0, room));
}

// The paragraphs written as children: "content" children add their "value" to the text being
// collected, "ui:textview-br" adds "[BR]", and a "ui:textview-p" adds its "content" attribute,
// ends the item and then contributes its own children's items. Bounded in items, length and depth.
void collectParagraphs(CObject* object, CStringArray& out, int32_t depth) {
    // The first call has depth 0, so levels 0 to 64 are read and deeper ones are left out without
    // an error.
    if (depth > kMaxCollectDepth) return;
    CString text;
    // The item count is tested on each turn because the recursion below adds to the same array.
    for (int32_t i = 0; i < object->childCount() && out.count() < kMaxCollectedItems; i++) {
        CObject* child = object->child(i);
        if (child == nullptr) continue;
        if (child->tag() == "content") {
            appendBounded(text, child->getAttributeString(CString("value")));
        } else if (child->tag() == "ui:textview-br") {
            appendBounded(text, CString("[BR]"));
        } else if (child->tag() == "ui:textview-p") {
            appendBounded(text, child->getAttributeString(CString("content")));
            // The item includes text gathered from children before this paragraph: a "content"
            // child with "A" followed by a paragraph with "B" gives the one item "AB". An empty
            // text adds no item.
            if (!text.isEmpty()) {
                out.appendNew(text);
                text.clear();
            }
            // The paragraph's own item is already in the array here, which keeps it ahead of the
            // items of its children.
            collectParagraphs(child, out, depth + 1);
        }
    }
    // Text that follows the last paragraph child still becomes an item. The limit is tested again
    // because reaching it may be what ended the loop.
    if (!text.isEmpty() && out.count() < kMaxCollectedItems) out.appendNew(text);
}

} // namespace

CTextView::CTextView() = default;

// The view owns its wrapper, so nothing may keep the wrapper's pointer beyond the view's life or
// across another init.
CTextView::~CTextView() {
    delete wrapper;
    wrapper = nullptr;
}

CObject* CTextView::create(CObjectClassRecord* record) {
    auto* v = new CTextView();
    v->setClassRecord(record);
    return v;
}

void CTextView::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    static const struct {
        const char* name;
        CAttrHandler handler;
    } attributes[] = {
        {"font-name", &attrThunkT<&CTextView::attrFontName>},
        {"is-paragraph-hoverable", &attrThunkT<&CTextView::attrIsParagraphHoverable>},
        {"is-paragraph-selectable", &attrThunkT<&CTextView::attrIsParagraphSelectable>},
        {"is-text-wrapped", &attrThunkT<&CTextView::attrIsTextWrapped>},
        {"line-height-modifier", &attrThunkT<&CTextView::attrLineHeightModifier>},
        {"max-text-height", &attrThunkT<&CTextView::attrMaxTextHeight>},
        {"paragraph-hover-color", &attrThunkT<&CTextView::attrParagraphHoverColor>},
        {"paragraph-select-color", &attrThunkT<&CTextView::attrParagraphSelectColor>},
        {"paragraph-select-text-color", &attrThunkT<&CTextView::attrParagraphSelectTextColor>},
        {"paragraph-spacing", &attrThunkT<&CTextView::attrParagraphSpacing>},
        {"text-alignment", &attrThunkT<&CTextView::attrTextAlignment>},
        {"text-alignment-v", &attrThunkT<&CTextView::attrTextAlignmentV>},
        {"text-color", &attrThunkT<&CTextView::attrTextColor>},
        {"text-color1", &attrThunkT<&CTextView::attrTextColor1>},
        {"text-color2", &attrThunkT<&CTextView::attrTextColor2>},
        {"title", &attrThunkT<&CTextView::attrTitle>},
    };
    for (const auto& a : attributes)
        r->addAttributeHandler(CString(a.name), a.handler);
    r->addEventHandler(CString("auto-click"), &listThunkT<&CTextView::onAutoClick>);
    r->addEventHandler(CString("copy"), &plainThunkT<&CTextView::onCopy>);
    r->addEventHandler(CString("cursor-timer"), &plainThunkT<&CTextView::onCursorTimer>);
    r->addEventHandler(CString("editbox-text-changed"), &listThunkT<&CTextView::onEditboxTextChanged>);
    r->addEventHandler(CString("editbox-timer"), &plainThunkT<&CTextView::onEditboxTimer>);
    r->addEventHandler(CString("paste"), &plainThunkT<&CTextView::onPaste>);
    r->addEventHandler(CString("text-source-update"), &plainThunkT<&CTextView::onTextSourceUpdate>);
    r->addEventHandler(CString("virtual-keyboard-press"), &listThunkT<&CTextView::onVirtualKeyboardPress>);
}

// --- set-up -------------------------------------------------------------------------------------------

CError* CTextView::init() {
    if (CError* e = CView::init()) return MQD_ANNOTATE(e, fullName());
    disabledParagraphOpacity = getAttributeDouble(CString("disabled-paragraph-opacity"));
    separatorChar = getAttributeString(CString("separator-char"));
    textDrawSlot = contentSlot;
    isAcceptEnter = getAttributeBool(CString("is-accept-enter"));
    isEditboxOnDblClick = getAttributeBool(CString("is-editbox-on-dblclick"));
    // Double click wins: when it opens the edit box, both of the other click settings stay off
    // whatever their attributes say.
    isEditboxOnSingleClick = !isEditboxOnDblClick && getAttributeBool(CString("is-editbox-on-singleclick"));
    isEditboxOnClick = !isEditboxOnDblClick && getAttributeBool(CString("is-editbox-on-click"));
    isSelectAllOnFocus = getAttributeBool(CString("is-select-all-on-focus"));
    isVirtualKeyboardAllowed = getAttributeBool(CString("is-virtual-keyboard-allowed"));
    maxParagraphLength = getAttributeInt(CString("max-paragraph-length"));

    // The group is kept in a field because detachFromParent has to leave the same one that is
    // joined here.
    tabGroup = CTabGroup::listPath(getAttributeString(CString("tab-group")));
    if (CError* e = CTabGroup::join(this, tabGroup, getAttributeString(CString("value-list-manual-tag"))))
        return MQD_ANNOTATE(e, fullName());

    caretDrawSlot = addDrawSlot();
    hoverDrawSlot = addDrawSlot();
    selectDrawSlot = addDrawSlot();
    for (int32_t& slot : selectionDrawSlots)
        slot = addDrawSlot();

    // A repeated init replaces the wrapper instead of leaking the earlier one.
    delete wrapper;
    wrapper = new CTextWrapper(this);
    wrapper->isPassword = getAttributeBool(CString("is-password"));
    wrapper->isReadOnly = getAttributeBool(CString("is-read-only"));
    wrapper->setAcceptChars(getAttributeString(CString("accept-chars")));
    wrapper->markerPrefix = getAttributeString(CString("active-paragraph-prefix"));
    wrapper->allowNoParagraphs = getAttributeBool(CString("allow-no-paragraphs"));
    isTextWrapped = getAttributeBool(CString("is-text-wrapped"));
    wrapper->setWrapped(isTextWrapped);
    // Depends on isTextWrapped and isReadOnly, so it has to follow the lines that set them.
    // Wrapped text is not ellipsized, nor is unwrapped text that is neither read-only nor
    // decorative.
    wrapper->isEllipsized = !isTextWrapped && (wrapper->isReadOnly || isDecorative);
    wrapper->maxParagraphLength = maxParagraphLength;
    // Typing puts no line break into a view whose Enter ends the edit, nor into one typed in an
    // edit box over it (a one-line box): a paste does not either.
    wrapper->isSingleLine = isAcceptEnter || editsInEditBox();

    globalSettings.bind(this, CString(CGlobalSettings::kPath), false);
    return nullptr;
}

CError* CTextView::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    setColorName(3, getAttributeString(CString("text-color")));
    setColorName(4, getAttributeString(CString("text-color1")));
    setColorName(5, getAttributeString(CString("text-color2")));
    // A title wins over the other sources: with one set, this whole branch is skipped, no list is
    // bound and no source is listened to.
    if (getAttributeString(CString("title")).isEmpty()) {
        wrapper->removeAllParagraphs();
        // A dynamic list gives its root list's items as rows; any other source is a value list.
        const CString sourcePath(getAttributeString(CString("text-source")));
        CObject* named = sourcePath.isEmpty() ? nullptr : findObject(sourcePath);
        // An object that is both kinds of list is treated as a value list.
        if (dynamic_cast<CDynList*>(named) != nullptr && dynamic_cast<CValueList*>(named) == nullptr) {
            // The path is stored and not the pointer; dynamicSource looks the object up again
            // whenever it is needed.
            dynamicSourcePath = named->fullName();
            parentListId = getAttributeInt(CString("dynamic-list-parent-id"));
            parentItem = getAttributeInt(CString("dynamic-list-parent-item"));
            listenObject(dynamicSourcePath, CString("dynamic-list-updated"), CString("text-source-update"));
            subListArrow =
                CImageSetObject::findImageRange(CString("is.button"), CString("DynListArrow"), false, false);
            if (CError* e = rebuildFromSource()) return MQD_ANNOTATE(e, fullName());
        }
        CValueList* list = nullptr;
        const bool forced = getAttributeBool(CString("is-text-source-forced"));
        // With a dynamic list bound, the search is skipped, as it would look for a value list
        // under the same path.
        CError* bound =
            dynamicSourcePath.isEmpty() ? findObjectByAttr(list, CString("text-source"), forced) : nullptr;
        // A forced source makes a failed lookup end the set-up. Otherwise the error is only logged
        // and the set-up goes on.
        if (bound != nullptr && forced) return MQD_ANNOTATE(bound, fullName());
        if (bound != nullptr) {
            // A source that names no list leaves the view without paragraphs from it.
            CError::logAndDelete(MQD_ANNOTATE(bound, fullName()));
            list = nullptr;
        }
        if (list != nullptr) {
            valueSource = list;
            listenObject(list->fullName(), CString("values-changed"), CString("text-source-update"));
            if (CError* e = rebuildFromSource()) return MQD_ANNOTATE(e, fullName());
        } else if (sourcePath.isEmpty()) {
            // Children are read only when "text-source" is empty. A path that leads to no list
            // does not fall back to them.
            CStringArray items;
            collectParagraphs(this, items, 0);
            for (CString* item : items)
                wrapper->addParagraph(*item);
            if (CError* e = updateCompactSize()) return MQD_ANNOTATE(e, fullName());
        }
    }
    if (const int32_t n = getAttributeInt(CString("max-item-count")); n > 0) {
        // n lines need n line heights but only n - 1 gaps. With 3 items, a spacing of 2, an ascent
        // of 10 and a descent of 4, the height is 2 * 2 + 3 * 14 = 46. Zero or a negative count
        // leaves "max-text-height" as it is.
        const double height = (n - 1) * wrapper->paragraphSpacing + n * (wrapper->ascent + wrapper->descent);
        if (CError* e = setAttributeDouble(CString("max-text-height"), height, true))
            return MQD_ANNOTATE(e, fullName());
    }
    // Comes after the paragraphs are filled in, since the index refers to them.
    wrapper->setSelectedParagraph(getAttributeInt(CString("selected-paragraph")));
    scrollToSelectionUntil = uiClock() + 1.0;
    if (area != nullptr) area->requestLayout();
    return nullptr;
}

void CTextView::detachFromParent() {
    // The group is left before the base class takes the view away from its parent.
    CTabGroup::leave(this, tabGroup);
    CView::detachFromParent();
}

// Gives null when no dynamic list was bound, and also when the stored path leads to none now, so
// callers must test the result.
CDynList* CTextView::dynamicSource() {
    if (dynamicSourcePath.isEmpty()) return nullptr;
    return dynamic_cast<CDynList*>(findObject(dynamicSourcePath));
}

// Keeps what stands before the last separator: with ";" the text "A;B;C" becomes "A;B". The text
// comes back whole when no separator is set or none is found, and a separator found only at the
// very start leaves an empty text.
CString CTextView::cutAtSeparator(const CString& text) const {
    if (separatorChar.isEmpty()) return text;
    const int32_t at = text.findLast(separatorChar);
    return at >= 0 ? text.substring(0, at) : text;
}

// Replaces the paragraphs with the rows of the bound source, the value list having precedence over
// the dynamic one. If neither can be had, no rows are added and the view ends up disabled with the
// no-items title.
CError* CTextView::rebuildFromSource() {
    isNoItemsShown = false;
    wrapper->removeAllParagraphs();
    if (valueSource != nullptr) {
        // sourceValues keeps the whole values, including what follows the separator, while the
        // paragraphs get the cut form.
        sourceValues.clear();
        for (CString* value : valueSource->values())
            sourceValues.appendNew(*value);
        const int32_t single = getAttributeInt(CString("text-source-single-value"));
        // A negative index shows all values, and 0 or more shows that one alone. An index past the
        // end, such as 5 in a list of 2, gives a single empty paragraph.
        if (single < 0) {
            for (CString* value : sourceValues)
                wrapper->addParagraph(cutAtSeparator(*value));
        } else {
            const CString* value = sourceValues.valueAt(single, nullptr);
            wrapper->addParagraph(value != nullptr ? cutAtSeparator(*value) : CString());
        }
    } else if (CDynList* dynamic = dynamicSource()) {
        sourceListKey = dynamic->getSubListKey(parentListId, parentItem);
        sourceValues.clear();
        dynamic->getList(sourceListKey, sourceValues, false);
        for (int32_t i = 0; i < sourceValues.count(); i++) {
            CString text(cutAtSeparator(*sourceValues[i]));
            // An item that is not available becomes a disabled paragraph.
            if ((dynamic->getItemState(sourceListKey, i) & 0xFF) != 0) {
                // The mark is put in front after the text is cut, so the search for the separator
                // does not see it. Only the low eight bits of the state count: 0x01 marks the
                // item, 0x100 does not.
                CString marked(CTextWrapper::kNotAvailableMark);
                marked.append(text);
                text = marked;
            }
            wrapper->addParagraph(text);
        }
        // The item index serves as paragraph index, because the loop adds one paragraph per item
        // in the same order.
        wrapper->setMarkedParagraph(dynamic->getCurrentItem(sourceListKey));
    }
    isSourceBuilt = true;
    // Counted before the layout, which gives a text without paragraphs an empty one.
    const bool hasRows = wrapper->paragraphCount() > 0;
    wrapper->updateLayout();
    if (hasRows) {
        // Undoes the disabling left by an earlier rebuild without rows. It also means that a value
        // set elsewhere for "is-disabled" is overwritten on each rebuild.
        if (CError* e = setAttributeInt(CString("is-disabled"), 0, true)) return MQD_ANNOTATE(e, fullName());
    } else {
        if (CError* e = setAttributeInt(CString("is-disabled"), 1, true)) return MQD_ANNOTATE(e, fullName());
        // Takes out the empty paragraph that the layout may have put in, so that the title stands
        // alone.
        wrapper->removeAllParagraphs();
        wrapper->addParagraph(getAttributeString(CString("no-items-title")));
        // validateSelection reads this flag to keep the selection at -1 although a paragraph
        // exists.
        isNoItemsShown = true;
        // The no-items title is no row to choose: nothing shows chosen or hovered.
        wrapper->selectedParagraph = -1;
        wrapper->hoverParagraph = -1;
    }
    if (CError* e = updateCompactSize()) return MQD_ANNOTATE(e, fullName());
    updateDrawSlots();
    invalidate();
    return nullptr;
}

// --- attributes ---------------------------------------------------------------------------------------

CError* CTextView::attrFontName(CAttrValue& value) {
    const CString name(value.asString());
    if (name.isEmpty())
        return MQD_ERROR(fullName(),
                         "@mqdstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
    auto* font = dynamic_cast<CFontObject*>(findObject(name));
    // The name is kept only once its font is bound, so that the same name set again after a
    // failure binds the font once it exists.
    if (font == nullptr)
        return MQD_ERROR(fullName(), "@mqdstr_CTextView_attrFontName_NoFont Font '%1' not found.", name);
    // Compared after the lookup, so a name that is already set still gives an error when its font
    // cannot be found.
    if (name == fontName) return nullptr;
    if (CError* e = wrapper->setFontObject(font)) return MQD_ANNOTATE(e, fullName());
    fontName = name;
    if (CError* e = updateContent()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTextView::attrIsParagraphHoverable(CAttrValue& value) {
    wrapper->isHoverable = value.asBool();
    return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttrValue& value) {
    wrapper->isSelectable = value.asBool();
    return nullptr;
}

CError* CTextView::attrIsTextWrapped(CAttrValue& value) {
    const bool wrapped = value.asBool();
    if (wrapped == isTextWrapped) return nullptr;
    isTextWrapped = wrapped;
    wrapper->setWrapped(wrapped);
    return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttrValue& value) {
    // The scale is applied when the attribute is set: a value of 4 at a scale of 1.5 reaches the
    // wrapper as 6.
    wrapper->setLineSpacing(value.asDouble() * layoutUIScale());
    return nullptr;
}

CError* CTextView::attrParagraphSpacing(CAttrValue& value) {
    wrapper->setParagraphSpacing(value.asDouble() * layoutUIScale());
    return nullptr;
}

CError* CTextView::attrMaxTextHeight(CAttrValue& value) {
    // Kept unscaled in the view, not in the wrapper. initChilds sets this attribute itself when
    // "max-item-count" is positive, which replaces a height given before.
    maxTextHeight = value.asDouble();
    requestViewAreaUpdate();
    return nullptr;
}

// Common end of the colour handlers. Only a colour name changes, so a repaint is enough and no
// layout is asked for.
CError* CTextView::setColorSlot(int32_t slot, CAttrValue& value) {
    setColorName(slot, value.asString());
    invalidate();
    return nullptr;
}

CError* CTextView::attrParagraphHoverColor(CAttrValue& value) {
    return setColorSlot(kColorHover, value);
}
CError* CTextView::attrParagraphSelectColor(CAttrValue& value) {
    return setColorSlot(kColorSelect, value);
}
CError* CTextView::attrParagraphSelectTextColor(CAttrValue& value) {
    return setColorSlot(kColorSelectText, value);
}
CError* CTextView::attrTextColor(CAttrValue& value) {
    return setColorSlot(kColorText, value);
}
CError* CTextView::attrTextColor1(CAttrValue& value) {
    return setColorSlot(kColorText + 1, value);
}
CError* CTextView::attrTextColor2(CAttrValue& value) {
    return setColorSlot(kColorText + 2, value);
}

CError* CTextView::attrTextAlignment(CAttrValue& value) {
    const CString& text = value.asString();
    // Other words, and an empty value, give 0, so an unknown alignment raises no error.
    const int32_t alignment = text == "left" ? 1 : text == "right" ? 2 : text == "justify" ? 3 : 0;
    if (alignment == wrapper->alignment) return nullptr;
    wrapper->setAlignment(alignment);
    invalidate();
    return nullptr;
}

CError* CTextView::attrTextAlignmentV(CAttrValue& value) {
    // Only "top" gives 1; other values give 0 without an error.
    const int32_t top = value.asString() == "top" ? 1 : 0;
    if (top == wrapper->topAligned) return nullptr;
    wrapper->setTopAligned(top);
    invalidate();
    return nullptr;
}

CError* CTextView::attrTitle(CAttrValue& value) {
    // A title that arrives while the view has the focus is dropped and not queued, which keeps it
    // from replacing a text being edited. fullTitle then keeps its old value, and the caller sees
    // success.
    if (hasFocus) return nullptr;
    fullTitle = value.asString();
    if (CError* e = showTitle()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Gives what follows the last separator, or an empty text when there is none. "Long name;Short" is
// cut to 9 characters, so with ";" as separator the short form starts at index 10 and is "Short".
CString CTextView::shortFormOf(const CString& text) const {
    const CString shown(cutAtSeparator(text));
    if (shown.length() == text.length()) return CString();
    return text.substring(shown.length() + separatorChar.length());
}

CError* CTextView::showTitle() {
    // A title that carries a short form after the separator (a preset's "Long name;Short") shows
    // its long name, or the short form where the long name is wider than the view.
    CString text(cutAtSeparator(fullTitle));
    const CString shortForm(shortFormOf(fullTitle));
    // Nothing needs doing when the one paragraph already shows this text. With a short form this
    // exit is not taken, because the choice also depends on the view's width, which may have
    // changed since the last call.
    if (wrapper->getParagraph(0).text == text && wrapper->paragraphCount() < 2 && shortForm.isEmpty())
        return nullptr;
    // The long name has to be in the wrapper before getContentSize can measure it, so it goes in
    // first and is replaced below if it is too wide.
    wrapper->clearParagraphs();
    wrapper->addParagraph(text);
    const double room = wrapper->viewWidth - wrapper->leftBorder - wrapper->rightBorder;
    double width = 0.0, height = 0.0;
    wrapper->getContentSize(width, height);
    // With a view width of 100 and borders of 5 the room is 90: a long name 120 wide gives way to
    // the short form, one exactly 90 wide stays. With less than 1 of room, as in a view without a
    // width yet, the long name stays. The short form itself is not measured.
    if (!shortForm.isEmpty() && room >= 1.0 && width > room) {
        text = shortForm;
        wrapper->clearParagraphs();
        wrapper->addParagraph(text);
    }
    // title holds the form on show, while fullTitle keeps both forms for the next choice.
    title = text;
    if (CError* e = updateContent()) return MQD_ANNOTATE(e, fullName());
    invalidate();
    return nullptr;
}

// --- selection and notifications ------------------------------------------------------------------

CError* CTextView::validateSelection(bool notify) {
    // Read before the layout runs, so the comparison below is against the selection as the caller
    // left it.
    const int32_t s = wrapper->selectedParagraph;
    wrapper->updateLayout();
    const int32_t n = wrapper->paragraphCount();
    // Brings the selection into the range of the rows: with 5 rows, -1 becomes 0, 2 stays and 7
    // becomes 4. Without rows, or with the no-items title on show, it is -1.
    const int32_t c = n == 0 || isNoItemsShown ? -1 : s < 0 ? 0 : s >= n ? n - 1 : s;
    // An unchanged index is not enough to stop here: if its paragraph is disabled, the event and
    // the selection call still follow.
    if (c == s && !wrapper->isParagraphDisabled(c)) return nullptr;
    // The event is fired before the corrected row is set, and an error from it returns without
    // setting that row.
    if (notify)
        if (CError* e = fireEvent(CString("selected-paragraph-changed"), false))
            return MQD_ANNOTATE(e, fullName());
    wrapper->setSelectedParagraph(c);
    return nullptr;
}

CError* CTextView::notifyTextChanged() {
    if (CError* e = fireEvent(CString("text-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Returns a copy, and an empty text while there is no wrapper, so it can be called before init.
CString CTextView::firstParagraphText() {
    return wrapper != nullptr ? CString(wrapper->getParagraph(0).text) : CString();
}

// A width or height of zero or less stands for the whole view. Otherwise x is moved by the caret's
// horizontal scroll, while y is used as given.
void CTextView::invalidateTextRect(double x, double y, double width, double height) {
    if (width <= 0.0 || height <= 0.0) {
        invalidate();
        return;
    }
    invalidateRect(CAreaRect{x + caretScrollX(), y, width, height});
}

void CTextView::requestTextAreaUpdate() {
    requestViewAreaUpdate();
}

void CTextView::requestViewAreaUpdate() {
    // A view without an area has nothing to update, and the request is dropped, not remembered.
    if (area == nullptr) return;
    // Flagged, so that the area update runs even when the rectangles stay as they are.
    area->isAreaUpdateRequested = true;
    area->requestAreaUpdate();
}

} // namespace mqd
