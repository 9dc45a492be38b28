// CDynListValueList ("ui:dynlist-value-list"): a plain value list ("value-list", a CValueList)
// shown as a dynamic list. Every item may carry a number after the list's separator character
// ("Low|#10" shows "Low" and carries 16); an item without one carries its index. The list is the
// same under every key; the numbers are recorded under the key asked for, so findItemByValue maps
// a number back to its item. Each "values-changed" of the value list empties the item states and
// fires "dynamic-list-updated".
//
// bindByAttr binds a control's list handle through one attribute that may name either kind of
// list: a dynamic list directly, a value list through a new CDynListValueList child of the
// control ("dynlist-value-list").
//
// Editor thread only.
#pragma once

#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Params/CDynList.h"

namespace mqd {

class CDynListValueList : public CDynListObject {
public:
    static constexpr const char* kTag = "ui:dynlist-value-list";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    virtual CError* onValuesChanged();
    void loadList(int32_t key, CStringArray& out) override;

    // Binds `target` (owned by `owner`) to the list named by the owner's attribute; the owner's
    // `updateEvent` runs whenever the list changes object or announces new contents. An unresolved
    // list is an error only when `required`.
    static CError* bindByAttr(CObject* owner, CTargetListened<CDynListObject*>& target,
                              const CString& attributeName, const CString& updateEvent, bool required);

    // The number at the end of an item text after the separator: the shown text and the value
    // (the index when there is no separator or no number after it).
    static void splitItem(const CString& text, const CString& separator, int32_t index, CString& shown,
                          int32_t& value);

    CTargetListened<CValueList*> valueList;
};

} // namespace mqd
