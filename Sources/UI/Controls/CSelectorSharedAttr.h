// CSelectorSharedAttr ("ui:selector-shared-attr"): a row of buttons for an integer setting;
// button i stands for i + "value-incr". A click stores that number through the shared attribute
// named by "shared-attribute"; the stored value comes back through "value".
#pragma once

#include "Core/CSharedAttribute.h"
#include "UI/Controls/CSelector.h"

namespace mqd {

class CSelectorSharedAttr : public CSelector {
public:
    static constexpr const char* kTag = "ui:selector-shared-attr";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CSelectorSharedAttr() override;

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool apply) override;
    virtual CError* attrValue(CAttrValue& value);

    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t valueIncrement = 0;
};

} // namespace mqd
