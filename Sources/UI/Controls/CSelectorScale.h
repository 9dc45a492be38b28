// CSelectorScale ("ui:selector-scale"): buttons titled with percentages ("80%", "100%", "125%").
// A click stores the chosen percentage as a fraction with four decimals ("1.2500") through the
// shared attribute named by "shared-attribute"; the stored scale comes back through "scale", and
// the button nearest to it becomes active (the first of equally near ones).
#pragma once

#include "Core/CSharedAttribute.h"
#include "UI/Controls/CSelector.h"

namespace mqd {

class CSelectorScale : public CSelector {
public:
    static constexpr const char* kTag = "ui:selector-scale";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CSelectorScale() override;

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool apply) override;
    virtual CError* attrScale(CAttrValue& value);

    CError* selectNearest(double scale);
    // The number of a button's title without its "%" signs; 0 for a title that is no number.
    double titleValue(int32_t index) const;
    // A percentage text as a number ("%" removed, "." or "," as the decimal sign); 0 otherwise.
    static double percentValue(const CString& title);

    CTarget<CSharedAttribute*> sharedAttribute;
};

} // namespace mqd
