// CSelectorGroup ("ui:selector-group"): the row of channel-group buttons. The value part of each
// title item (after the last ";") is the group's number counted from 1. A click selects that group
// on the shared group selection ("group-selector", a CParamGroupSelector); a "group-change" from it
// makes the matching button active. The label named by "group-label" reads "Group" while a button
// is active and "No groups" when none is. The side mouse buttons step through the row, wrapping.
//
// With right clicks allowed, holding the right button on a button shows the button of the same
// index of the opposite selector ("group-selector-opposite") as temporarily pushed, and the
// release selects that index there. The opposite selector is looked up at every use, so one that
// went away is never touched.
//
// Editor thread only.
#pragma once

#include "UI/Controls/CSelector.h"

namespace mqd {

class CParamGroupSelector;
class CTextView;

class CSelectorGroup : public CSelector {
public:
    static constexpr const char* kTag = "ui:selector-group";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CSelectorGroup() override;

    CError* initChilds() override;
    CError* updateSelection() override;
    CError* selectButton(int32_t index, bool apply) override;
    CError* onButtonEnter(CAttrMap& attributes) override;
    CError* onButtonExit(CAttrMap& attributes) override;
    CError* onButtonCancelledR(CAttrMap& attributes) override;
    CError* onButtonPressedR(CAttrMap& attributes) override;
    CError* onButtonReleasedR(CAttrMap& attributes) override;
    CError* onButtonXbutton(CAttrMap& attributes) override;
    virtual CError* onGroupChange(CAttrMap& attributes);

    CError* selectButtonOfGroup(int32_t group, bool apply);
    CError* setOppositeTempPushed(int32_t index, bool pushed);
    // The opposite selector, looked up now; null (with a log line) when it cannot be found.
    CSelectorGroup* resolveOpposite();

    int32_t rightPressedButton = 0;
    CTarget<CTextView*> groupLabel;
    CTarget<CSelectorGroup*> opposite;
    CTargetListened<CParamGroupSelector*> groupSelector;
};

} // namespace mqd
