#include "Audio/Graph/CAudioProcessDef.h"

#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Core/CError.h"

namespace mqd {

CObject* CAudioProcessDef::create(CObjectClassRecord* record) {
    auto* o = new CAudioProcessDef();
    o->setClassRecord(record);
    return o;
}

CError* CAudioProcessDef::initChilds() {
    if (CError* e = CAudioProcessDefBase::initChilds()) return MQD_ANNOTATE(e, fullName());
    m_autoLinks = getAttributeBool("is-auto-links");
    m_childDefs.clear();
    m_linksByState.clear();
    m_bypassStates.clear();
    for (CObject* child : children()) {
        if (auto* def = dynamic_cast<CAudioProcessDefBase*>(child))
            m_childDefs.append(def);
        else if (auto* link = dynamic_cast<CAudioProcessLinkDef*>(child))
            m_linksByState.findOrInsert(link->m_stateId)->value.append(link);
        else if (auto* state = dynamic_cast<CAudioProcessBypassStateDef*>(child))
            m_bypassStates.append(state);
    }
    return nullptr;
}

bool CAudioProcessDef::remapStep(const CString& processName, const CString& paramName, CString& out) const {
    if (CAudioProcessDefBase::remapStep(processName, paramName, out)) return true;
    // A child's process is named after the container's: "<container>.<child>" (as the container
    // names the processes it builds), so only the child whose name the parameter's begins with can
    // remap it.
    for (CAudioProcessDefBase* child : m_childDefs) {
        if (child->m_isPrototype) continue;
        CString childName = processName;
        childName.append(".");
        childName.append(child->name());
        CString prefix = childName;
        prefix.append(".");
        if (paramName.substring(0, prefix.length()) == prefix && child->remapStep(childName, paramName, out))
            return true;
    }
    return false;
}

CAudioProcessBase* CAudioProcessDef::createProcess() {
    return new CAudioProcess();
}

} // namespace mqd
