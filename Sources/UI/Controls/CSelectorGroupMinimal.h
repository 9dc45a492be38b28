// CSelectorGroupMinimal ("ui:selector-group-minimal"): the channel-group choice of the compact
// layout. Its popup button is the control array named by "value-selector" (attribute mode, values
// from the group list "audio-group-list", items "label;number"); a group chosen there is selected
// on the shared group selection ("group-selector"), and a group chosen elsewhere is shown on the
// popup button. Its "hint" names the channels of the current group (the list
// "audio-channel-list", joined with ", ", "N/A" when empty, put in place of each "%s").
// "is-min-infrastructure" shows the view when true and hides it when false.
//
// Editor thread only. A missing group selection or group list skips the step with a log line.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "Core/CValueList.h"
#include "UI/Views/CView.h"

namespace mqd {

class CParamGroupSelector;

class CSelectorGroupMinimal : public CView {
public:
    static constexpr const char* kTag = "ui:selector-group-minimal";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CSelectorGroupMinimal() override;

    CError* initChilds() override;
    CError* onPopupResult(CAttrMap& attributes) override;
    virtual CError* attrIsMinInfrastructure(CAttrValue& value);
    virtual CError* onUpdate();
    virtual CError* onUpdateHint();

    CError* setGroup(int32_t group);
    // The hint template with every "%s" replaced by the channel text (text brought in is never
    // replaced again).
    static CString fillHint(const CString& hintTemplate, const CString& channels);

    CTargetListened<CValueList*> channelList;
    CTargetListened<CValueList*> groupList;
    CString hintTemplate;
    int32_t shownGroup = 0;
    int32_t shownPosition = 0;
    CTargetListened<CParamGroupSelector*> groupSelector;
};

} // namespace mqd
