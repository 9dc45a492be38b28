// A container definition (tag "audio:process-def"): its children are the child process
// definitions, the link definitions (grouped by state id) and the bypass-state definitions; its
// process is a CAudioProcess.
#pragma once

#include <cstdint>

#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/CArray.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;

class CAudioProcessDef : public CAudioProcessDefBase {
public:
    using LinkList = CArray<CAudioProcessLinkDef*, 4>;

    static CObject* create(CObjectClassRecord* record);
    CError* initChilds() override;
    CAudioProcessBase* createProcess() override;
    // Its own remaps first, then those of the child definition whose process the name lies in.
    bool remapStep(const CString& processName, const CString& paramName, CString& out) const override;

    bool m_autoLinks = false;
    CArray<CAudioProcessDefBase*, 4> m_childDefs;
    CSortedMap<int32_t, LinkList> m_linksByState;
    CArray<CAudioProcessBypassStateDef*, 4> m_bypassStates;

    // What every container of this definition sets up from, found once when the tree is loaded
    // rather than by each container while audio runs: the children it makes entries for (the
    // prototypes make none) with their names, in the order of the definitions; the same children
    // in the order of their names; the first name two children share (empty: none); and the
    // links of no state with their ends as indexes into those children (kOuterEnd: the
    // container's input or output; a link naming no child is not among them).
    static constexpr int32_t kOuterEnd = -1;
    struct FixedLink {
        CAudioProcessLinkDef* definition;
        int32_t source;
        int32_t destination;
    };
    CArray<CAudioProcessDefBase*, 4> m_entryDefs;
    CArray<CString*, 4, true> m_entryNames;
    CArray<int32_t, 4> m_entriesByName;
    CString m_sharedEntryName;
    CArray<FixedLink, 8> m_fixedLinks;
    // Whether a link definition of any state joins the input to the output.
    bool m_inputToOutput = false;
    // The index of the child entry of that name, or -1.
    int32_t entryIndex(const CString& name) const;

private:
    void indexEntries();
};

} // namespace mqd
