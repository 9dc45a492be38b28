// CControlArray ("ui:control-array"): a view that repeats one control ("object-tag", a run-time
// template) and binds copy i to entry i of a list or element i of a UI parameter.
//
// The number of copies follows the title list "object-title-list" (one copy per string), else the
// child parameter "ui-param-count" (its value, rounded), else the fixed "object-count" (-1 leaves
// the count alone; other negative counts count as 0). Copy i is named "object<i>" and receives
// "object-index", "object-index-incr", "object-title", "object-value" (the index of its value in
// the value list "object-value-list", -1 for none) and "object-value-title"; a copy whose value has
// no title shows the view state "error" on its state view ("object-state-path", else itself).
//
// Values come from the child parameter "ui-param-values" (element i, less the parameter's
// minimum), or in attribute mode ("is-attr-mode") from the array's own "object-value". A popup
// choice in a copy writes the chosen item's value into element "object-index" of the values
// parameter (one undo step with "combine-changes", taken away from the other copies with
// "is-unique-values-only"); in attribute mode it becomes "object-value" and is passed on to the
// array's own "popup-result" commands. "toggle-default-value" flips an element between its default
// and the value it had before. With "own-value-title", a copy whose value is its own index shows
// that title instead of the list's (a channel that names itself as its key has none).
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CSortedMap.h"
#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Params/CDynList.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Params/CUIUndoTransaction.h"
#include "UI/Views/CView.h"

namespace mqd {

class CUIParam;

// Puts the "[N/A]" mark in front of a text, or with `remove` takes a leading one away.
CString& markNotAvailable(CString& out, const CString& text, bool remove);

class CControlArray : public CView, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;
    static constexpr const char* kTag = "ui:control-array";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CControlArray() override;

    CError* init() override;
    CError* initChilds() override;
    CError* attrIsDisabled(CAttrValue& value) override;
    CError* onPopupResult(CAttrMap& attributes) override;
    virtual CError* attrElement(CAttrValue& value);
    virtual CError* attrSelectedObject(CAttrValue& value);
    virtual CError* onObjectTitleListUpdate();
    virtual CError* onObjectValueListUpdate();
    virtual CError* onSetObjectValueByString(CAttrMap& attributes);
    virtual CError* onToggleDefaultValue(CAttrMap& attributes);

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    CError* changeObjectCount(int32_t count);
    CError* updateValues();
    CError* bindValueList();
    CError* updateDisabled(bool isDisabled);
    // The value copy i shows (an index into the value list, or the raw value without one).
    int32_t valueOf(int32_t index);
    // The view that shows a copy's "error" state.
    CView* stateViewOf(CView* copy);
    int32_t objectCount() const { return copies.count(); }
    CView* copyAt(int32_t index) const { return copies.valueAt(index, nullptr); }

    int32_t elementOffset = 0;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isAttrMode = false;
    bool isDisableValuesUpdate = false;
    bool isIgnoreInactiveValues = false;
    bool isUniqueValuesOnly = false;
    CArray<CView*> copies;
    CString objectTag;
    CTargetListened<CValueList*> titleList;
    CTargetListened<CDynListObject*> valueList;
    CUIUndoTransaction undoTransaction;
    bool undoReady = false;
    CSortedMap<int32_t, CSortedMap<int32_t, double>> rememberedValues;
    int32_t selectedObject = -1;
    CUIParam* countParam = nullptr;
    CUIParam* selectedObjectParam = nullptr;
    CUIParam* valuesParam = nullptr;
    CString valueSeparator;
    CString ownValueTitle;

private:
    // Whether copy `index` shows "own-value-title" for the value `value` (its own index).
    bool isOwnValue(int32_t index, int32_t value) const;
};

} // namespace mqd
