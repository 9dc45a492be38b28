// CAudioProcessDefBase: what every process definition of the shared tree shares (containers and
// modules): the process attributes, the parameter-related children sorted into lists, the
// definition of the definition's own parameters in an instance's collector, the resolution of
// parameter names written in definitions, and buildProcess, which makes the process of any
// definition (a multiband process, a stack of copies, or the definition's own process).
#pragma once

#include <atomic>

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioParamInfo;
class CAudioParamRemapDef;
class CAudioProcessBase;
struct CAudioGraphContext;

class CAudioProcessDefBase : public CObject {
public:
    struct OwnParam {
        CAudioParamDef* def = nullptr;
        CString suffix; // ".name" or ".group.name"
    };

    ~CAudioProcessDefBase() override;
    CError* init() override;
    CError* initChilds() override;

    // A new, empty process of the definition's own class (null when the class has none).
    virtual CAudioProcessBase* createProcess() { return nullptr; }

    // Defines the own parameters that are shared (persistent, storable or global) in the
    // collector under the process name, unless the collector remaps that name.
    void allocParams(const CString& processName, CAudioParamCollector* collector, double time);

    // Builds the process of this definition into `slot` (a process already there is deleted once
    // the new one exists). See the class comment.
    CError* buildProcess(CAudioProcessBase*& slot, const CString* name, const CAudioGraphContext* graph,
                         double startTime, int32_t group, int32_t elementBase, bool copy, bool hasGroup,
                         bool noMultiband);
    // How many processes have been built on a thread that processes audio (in this process): a
    // part of the graph a change needs is built there only when the change itself came there.
    static uint64_t audioThreadBuilds();

    // "/x" is absolute; each leading "^" drops the last component of the process name; the rest
    // is joined with "." (a rest starting with "." is appended as it is).
    static CString qualifyParamName(const CString& name, const CString& processName);
    // The name the parameter `paramName` has once the remaps of this definition (whose process is
    // named `processName`) and of the definitions below it are applied, as the processes bind it
    // when they are built: "plugin.modMain.modBypass.enable" is "plugin.modMain.bypass-enable".
    // A name no remap covers comes back as it is. Read from the definitions alone, so it holds
    // before the graph has built any process.
    CString remappedParamName(const CString& processName, const CString& paramName) const;
    // One step of it: the first remap of this definition or of a definition below it whose
    // qualified name is `paramName`; false when there is none.
    virtual bool remapStep(const CString& processName, const CString& paramName, CString& out) const;
    // Whether a parameter of this information lives in the collector (persistent, storable or
    // global) rather than in a process's private storage.
    static bool isSharedInfo(const CAudioParamInfo& info);

    // Attributes.
    CString m_multibandFreqParam;
    CString m_multibandCountParam;
    CString m_stackParam;
    bool m_isStacked = false;
    bool m_isSmoothUpdate = false;
    int32_t m_stackIndexShift = 0;
    bool m_isMultiband = false;
    bool m_isTerminalWhole = false;
    bool m_isChannelStack = false;
    bool m_isPrototype = false;
    bool m_isOutOfOrder = false;
    bool m_isGroup0 = false;
    bool m_isElement0 = false;
    int32_t m_bypassStateId = -1;
    bool m_useAllParamGroups = false;
    bool m_useAllParamElements = false;
    bool m_useTimeShift = false;
    bool m_isWeightedInput = false;
    // "xfade-length": a terminal's cross-fade in seconds (0 when absent).
    double m_xfadeLength = 0.0;

    // An object that the processes of this definition look up by one of its attributes (a filter's
    // generator array), kept by the first one that found it for the others; every instance's
    // processes may look at once, from their own audio threads. The definitions outlive their
    // processes, and their objects outlive them.
    std::atomic<CObject*> m_lookedUp{nullptr};
    std::atomic<bool> m_lookedUpSet{false};

    // Children.
    CSortedMap<int32_t, CAudioParamAllocDef*> m_allocs;
    CArray<OwnParam*, 4, true> m_ownParams;
    CArray<CAudioParamRemapDef*, 2> m_remaps;
    CArray<int32_t, 4> m_smoothIndexes;
};

} // namespace mqd
