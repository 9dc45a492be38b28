// CSelectorPalette ("ui:selector-palette"): one button per palette of the shared object
// "shared::pal", each painted in its palette's icon colours ("PalIcon<name>"). A click stores the
// palette's name through the shared attribute named by "shared-attribute"; the stored name comes
// back through "palette-name", which only makes the matching button active.
#pragma once

#include "Core/CSharedAttribute.h"
#include "UI/Controls/CSelector.h"

namespace mqd {

class CSelectorPalette : public CSelector {
public:
    static constexpr const char* kTag = "ui:selector-palette";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CSelectorPalette() override;

    CError* initChilds() override;
    CError* selectButton(int32_t index, bool apply) override;
    virtual CError* attrPaletteName(CAttrValue& value);

    // The index of a palette name, -1 when none matches.
    int32_t indexOfName(const CString& name) const;

    CStringArray paletteNames;
    CTarget<CSharedAttribute*> sharedAttribute;
};

// The common step of the value selectors: stores a text through the shared attribute when it
// resolves (nothing happens without one).
CError* storeSelectorValue(CSelector* selector, CTarget<CSharedAttribute*>& target, const CString& text);

} // namespace mqd
