// CParamGroupController ("ui:param-group-controller"): an invisible object that copies the values
// of the channel group being edited to another group ("copy-group", destination from the event's
// "text": an item "label;number" or a bare number counted from 1), or resets that group to its
// defaults ("reset-group"), each as one undo step of the audio side labelled with the groups and
// the controller's "title".
//
// The bridges it acts on are gathered once from its children: a child's "bridge" names a parameter
// bridge; otherwise its "object" names another controller (earlier in the tree) whose bridges are
// taken over. The current group follows the group selection named by "group-selector".
//
// Editor thread only. The handlers report no errors; a missing group selection or interface
// client skips the step with a log line.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace mqd {

class CParamBridge;
class CParamGroupSelector;

class CParamGroupController : public CObject {
public:
    static constexpr const char* kTag = "ui:param-group-controller";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CParamGroupController() override;

    CError* initChilds() override;
    virtual CError* onGroupChange(CAttrMap& attributes);
    virtual CError* onCopyGroup(CAttrMap& attributes);
    virtual CError* onResetGroup();

    // The undo labels of a copy and of a reset.
    static CString copyLabel(const CString& from, const CString& to, const CString& title);
    static CString resetLabel(const CString& group, const CString& title);

    CArray<CParamBridge*> bridges;
    CTargetListened<CParamGroupSelector*> groupSelector;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    int32_t currentGroup = 0;
};

} // namespace mqd
