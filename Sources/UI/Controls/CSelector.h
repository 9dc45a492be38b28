// CSelector: the common part of the button-row selectors ("ui:selector-group",
// "ui:selector-palette", "ui:selector-scale", "ui:selector-shared-attr"). It has no tag of its own.
//
// The row is made of buttons created from the run-time template named by "button-tag", one per
// item of the title list "button-title-list" (a value list, rebuilt on its "values-changed") or
// "button-count" buttons without a list. An item is "title<separator>value": the text before the
// last "separator-char" is shown ("title"), the whole item is kept as "real-title". Every button
// gets seven view commands that run "button-released", "button-enter", "button-exit",
// "button-cancelled-r", "button-pressed-r", "button-released-r" and "button-xbutton" on the
// selector with "index" = the button's index. At most one button is active ("is-active" 1).
//
// What a chosen index means is each class's business (selectButton). Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Views/CView.h"

namespace mqd {

class CButton;

class CSelector : public CView {
public:
    ~CSelector() override;

    // The view's table, then the selector entries; each class adds its value entry after them.
    static void initClass(CObjectClassRecord* record);

    CError* initChilds() override;

    // --- Virtual operations, in slot order ----------------------------------------------------
    virtual CError* updateSelection();
    virtual CError* selectButton(int32_t index, bool apply) = 0;
    virtual CError* attrActiveButton(CAttrValue& value);
    virtual CError* onButtonEnter(CAttrMap& attributes);
    virtual CError* onButtonExit(CAttrMap& attributes);
    virtual CError* onButtonCancelledR(CAttrMap& attributes);
    virtual CError* onButtonPressedR(CAttrMap& attributes);
    virtual CError* onButtonReleased(CAttrMap& attributes);
    virtual CError* onButtonReleasedR(CAttrMap& attributes);
    virtual CError* onButtonXbutton(CAttrMap& attributes);
    virtual CError* onRebuildButtons();

    // --- Operations ---------------------------------------------------------------------------
    CError* rebuildButtons();
    CError* setActiveButton(int32_t index);

    // The button at an index, null outside the row.
    CButton* buttonAt(int32_t index) const;
    int32_t buttonCount() const { return buttons.count(); }
    // A button's "real-title" cut after the last separator (whole when it holds none).
    CString buttonValue(int32_t index, const CString& separatorText) const;

    // An event's "index" by the integer text rule; -1 when missing or not a number.
    static int32_t eventIndex(CAttrMap& attributes);
    // The text after the last occurrence of a separator; the whole text without one.
    static CString valuePart(const CString& text, const CString& separatorText);
    // The text before the last occurrence of a separator; the whole text without one.
    static CString titlePart(const CString& text, const CString& separatorText);

    int32_t activeButton = -2;
    CArray<CButton*> buttons;
    CTargetListened<CValueList*> titleList;
    CString separator;
};

} // namespace mqd
