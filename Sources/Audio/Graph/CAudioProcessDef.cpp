/*
 * Sorts the children of a container definition into tables that its containers read, and makes its
 * process. After the base class has taken its own children, initChilds groups the rest by class
 * and indexEntries derives the entry list, its order by name and the resolved links of state -1.
 * The order must be complete before entryIndex searches it, which link resolution does. remapStep
 * descends through the child definitions, lengthening the process name at each level.
 */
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
    // Emptied first, so that a second call starts over instead of listing the same children twice.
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
    indexEntries();
    return nullptr;
}

void CAudioProcessDef::indexEntries() {
    m_entryDefs.clear();
    m_entryNames.clear();
    m_entriesByName.clear();
    m_sharedEntryName = CString();
    m_fixedLinks.clear();
    for (CAudioProcessDefBase* child : m_childDefs) {
        if (child->m_isPrototype) continue;
        // Both arrays grow together: position i in m_entryDefs and in m_entryNames means the same
        // child. m_entriesByName and the fixed links store such positions.
        m_entryDefs.append(child);
        m_entryNames.append(new CString(child->name()));
    }
    // Insertion into the order by name; the names compare as the container's lookups compare
    // them. A name met twice is kept for the error every container of the definition reports.
    for (int32_t i = 0; i < m_entryNames.count(); i++) {
        const CString& name = *m_entryNames[i];
        int32_t at = m_entriesByName.count();
        // Names "b", "a", "c" give the order 1, 0, 2. An equal name does not stop the walk, so a
        // later duplicate lands before the earlier one.
        while (at > 0) {
            const int c = CMapKeyTraits<CString>::compare(*m_entryNames[m_entriesByName[at - 1]], name);
            if (c < 0) break;
            if (c == 0 && m_sharedEntryName.isEmpty()) m_sharedEntryName = name;
            at--;
        }
        m_entriesByName.insertAt(at, i);
    }
    m_inputToOutput = false;
    for (const auto& state : m_linksByState)
        for (const CAudioProcessLinkDef* link : state.value)
            if (link->m_srcName.equals("*") && link->m_dstName.equals("*")) m_inputToOutput = true;
    if (auto* list = m_linksByState.find(-1)) {
        for (CAudioProcessLinkDef* ld : list->value) {
            FixedLink link{ld, kOuterEnd, kOuterEnd};
            // A failed lookup and kOuterEnd are both -1. "*" is therefore recognised before the
            // lookup, and a miss drops the link; if stored, it would read as the container's own
            // input or output.
            if (!ld->m_srcName.equals("*") && (link.source = entryIndex(ld->m_srcName)) < 0) continue;
            if (!ld->m_dstName.equals("*") && (link.destination = entryIndex(ld->m_dstName)) < 0) continue;
            m_fixedLinks.append(link);
        }
    }
}

int32_t CAudioProcessDef::entryIndex(const CString& name) const {
    int32_t lo = 0, hi = m_entriesByName.count();
    // Names before lo sort below the wanted one and those from hi on sort above it, so an empty
    // range means there is no such entry.
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        const int c = CMapKeyTraits<CString>::compare(*m_entryNames[m_entriesByName[mid]], name);
        if (c == 0) return m_entriesByName[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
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
        // The closing dot keeps child "eq" from claiming "main.eq2.gain", since its prefix is
        // "main.eq.".
        if (paramName.substring(0, prefix.length()) == prefix && child->remapStep(childName, paramName, out))
            return true;
    }
    return false;
}

CAudioProcessBase* CAudioProcessDef::createProcess() {
    return new CAudioProcess();
}

} // namespace mqd
