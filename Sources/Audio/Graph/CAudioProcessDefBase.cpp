/*
 * Turns the attributes and children of a process definition into the flags, lists and name tables
 * that its processes are made from, and builds those processes. init reads the attributes, then
 * initChilds sorts the child definitions and ties scopes, parameter definitions and smoothing
 * names to the allocations. buildProcess relies on both: it picks the process class, fills in the
 * new process, publishes remaps and shared parameters to the collector, binds, and puts the result
 * in the caller's slot. Names written in definitions go through qualifyParamName, so building a
 * process and looking up a remap from the definitions alone give the same full names.
 */
#include "Audio/Graph/CAudioProcessDefBase.h"

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessMB.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Params/CAudioParamScopeDef.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"

#include <atomic>

namespace mqd {

namespace {
// Atomic because graphs may be built on several audio threads at once. Relaxed order is enough,
// since the number stands alone and publishes no other data.
std::atomic<uint64_t> g_audioThreadBuilds{0};
} // namespace

CAudioProcessDefBase::~CAudioProcessDefBase() = default;

uint64_t CAudioProcessDefBase::audioThreadBuilds() {
    return g_audioThreadBuilds.load(std::memory_order_relaxed);
}

CError* CAudioProcessDefBase::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_multibandFreqParam = getAttributeString("multiband-freq-param");
    m_multibandCountParam = getAttributeString("multiband-count-param");
    m_stackParam = getAttributeString("stack-param");
    m_isStacked = getAttributeBool("is-stacked");
    m_isSmoothUpdate = getAttributeBool("is-smooth-update");
    m_stackIndexShift = getAttributeInt("stack-index-shift");
    m_isMultiband = getAttributeBool("is-multiband");
    m_isTerminalWhole = getAttributeBool("is-terminal-whole");
    m_isChannelStack = getAttributeBool("is-channel-stack");
    m_isPrototype = getAttributeBool("is-prototype");
    m_isOutOfOrder = getAttributeBool("is-outoforder");
    m_isGroup0 = getAttributeBool("is-group0");
    m_isElement0 = getAttributeBool("is-element0");
    // No attribute (or an empty one) names no state: -1, which no bypass state can have. Reading
    // it as 0 would take the child out whenever its container's state 0 holds.
    CAttrValue* bypassState = findAttribute("bypass-state-id");
    m_bypassStateId = bypassState && !bypassState->asString().isEmpty() ? bypassState->asInt() : -1;
    m_useAllParamGroups = getAttributeBool("use-all-param-groups");
    m_useAllParamElements = getAttributeBool("use-all-param-elements");
    m_useTimeShift = getAttributeBool("use-time-shift");
    m_isWeightedInput = getAttributeBool("is-weighted-input");
    m_xfadeLength = getAttributeDouble("xfade-length");
    // The shift is added to the element base in buildProcess, so a negative one could give an
    // element index below zero.
    if (m_stackIndexShift < 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index shift "
                         "value '%1' specified.",
                         CString::fromInt(m_stackIndexShift));
    return nullptr;
}

CError* CAudioProcessDefBase::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Emptying the lists first keeps a repeated call from adding the same children twice.
    m_allocs.clear();
    m_ownParams.clear();
    m_remaps.clear();
    m_smoothIndexes.clear();
    // Lookup by parameter name, needed only during this call. The kept map goes by index, and
    // scopes, own parameters and smoothing names refer to allocations by name.
    CSortedMap<CString, CAudioParamAllocDef*> byName;
    CArray<CAudioParamScopeDef*, 4> scopes;
    for (CObject* child : children()) {
        if (auto* alloc = dynamic_cast<CAudioParamAllocDef*>(child)) {
            // When two allocations have the same index, the later child replaces the earlier one.
            // The name map below behaves the same way.
            m_allocs.findOrInsert(alloc->m_index)->value = alloc;
            byName.findOrInsert(alloc->m_paramName)->value = alloc;
        } else if (auto* scope = dynamic_cast<CAudioParamScopeDef*>(child)) {
            scopes.append(scope);
        } else if (auto* remap = dynamic_cast<CAudioParamRemapDef*>(child)) {
            m_remaps.append(remap);
        } else if (child->tag().equals("core:object")) {
            // A plain object acts as a parameter group: its direct children that are parameter
            // definitions get the group name in the suffix. Group "env" holding "attack" gives
            // ".env.attack".
            for (CObject* grandChild : child->children()) {
                auto* def = dynamic_cast<CAudioParamDef*>(grandChild);
                if (def == nullptr) continue;
                auto* own = m_ownParams.appendNew();
                own->def = def;
                own->suffix = ".";
                own->suffix.append(child->name());
                own->suffix.append(".");
                own->suffix.append(def->name());
            }
        }
        if (auto* def = dynamic_cast<CAudioParamDef*>(child)) {
            auto* own = m_ownParams.appendNew();
            own->def = def;
            own->suffix = ".";
            own->suffix.append(def->name());
        }
    }
    CStringArray pieces;
    getAttributeString("smooth-update-params").split(pieces, ',', true);
    // A listed name that matches no allocation is skipped without an error.
    for (const CString* piece : pieces)
        if (auto* n = byName.find(piece->trimmed())) m_smoothIndexes.append(n->value->m_index);
    // Scopes and own parameters are matched after the loop, so a definition may list them before
    // or after the allocation they refer to.
    for (CAudioParamScopeDef* scope : scopes)
        if (auto* n = byName.find(scope->m_paramName)) n->value->m_scopeDef = scope;
    // The match is on the bare definition name, without the group part of the suffix. If several
    // own parameters share a name, the last one stays.
    for (OwnParam* own : m_ownParams)
        if (auto* n = byName.find(own->def->name())) n->value->m_paramDef = own->def;
    return nullptr;
}

bool CAudioProcessDefBase::isSharedInfo(const CAudioParamInfo& info) {
    return info.m_global || info.m_persistent || info.m_storable;
}

void CAudioProcessDefBase::allocParams(const CString& processName, CAudioParamCollector* collector,
                                       double time) {
    if (collector == nullptr) return;
    for (OwnParam* own : m_ownParams) {
        const CAudioParamInfo& info = own->def->info();
        if (!isSharedInfo(info)) continue;
        CString full = processName;
        full.append(own->suffix);
        // A remapped name stands for another parameter, so no information is set under the old
        // name.
        if (collector->isRemapped(full)) continue;
        CAudioParamChangeContext context;
        context.immediate = 1;
        context.time = time;
        collector->getParam(full)->setInfo(info, nullptr, context);
    }
}

CString CAudioProcessDefBase::qualifyParamName(const CString& name, const CString& processName) {
    // An absolute name ignores the process name: "/a.b" gives "a.b".
    if (name.charAt(0) == '/') return name.substring(1);
    CString base = processName;
    int32_t i = 0;
    // For process "plugin.modMain.osc", "^mix" drops "osc" and gives "plugin.modMain.mix". Once no
    // dot is left the base becomes empty, and further "^" leave it empty.
    while (name.charAt(i) == '^') {
        const int32_t dot = base.findLast(CString("."));
        base = dot < 0 ? CString() : base.substring(0, dot);
        i++;
    }
    const CString rest = name.substring(i);
    // A name made of "^" alone refers to the enclosing process itself.
    if (rest.isEmpty()) return base;
    if (rest.charAt(0) == '.') {
        base.append(rest);
        return base;
    }
    if (base.isEmpty()) return rest;
    base.append(".");
    base.append(rest);
    return base;
}

bool CAudioProcessDefBase::remapStep(const CString& processName, const CString& paramName,
                                     CString& out) const {
    // Both sides of a pair are qualified against the process name before use, and the first match
    // in child order wins. When nothing matches, out is left untouched.
    for (CAudioParamRemapDef* remap : m_remaps)
        for (int32_t i = 0; i < remap->pairCount(); i++)
            if (qualifyParamName(remap->pair(i).orig, processName) == paramName) {
                out = qualifyParamName(remap->pair(i).replacement, processName);
                return true;
            }
    return false;
}

CString CAudioProcessDefBase::remappedParamName(const CString& processName, const CString& paramName) const {
    CString name = paramName;
    // A chain of remaps is followed to its end; a cycle (which no graph could bind either) ends
    // after a bounded number of steps.
    for (int32_t steps = 0; steps < 64; steps++) {
        CString next;
        // A remap onto the same name counts as the end of the chain.
        if (!remapStep(processName, name, next) || next == name) break;
        name = next;
    }
    return name;
}

CError* CAudioProcessDefBase::buildProcess(CAudioProcessBase*& slot, const CString* name,
                                           const CAudioGraphContext* graph, double startTime, int32_t group,
                                           int32_t elementBase, bool copy, bool hasGroup, bool noMultiband) {
    if (CBlockAllocator::realtimeThread()) g_audioThreadBuilds.fetch_add(1, std::memory_order_relaxed);
    CAudioProcessBase* p = nullptr;
    // Multiband comes before stacking. A definition with both flags gives the multiband process
    // first, a stack when noMultiband is set, and its own process when copy is set too.
    if (m_isMultiband && !noMultiband)
        p = new CAudioProcessMB();
    else if (m_isStacked && !copy)
        p = new CAudioProcessStack();
    else
        p = createProcess();
    if (p == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioProcessDefBase_buildProcess_NoProcess Process definition '%1' makes no "
            "process.",
            name ? *name : CString::emptyString);
    p->m_name = name;
    p->m_definition = this;
    p->m_graph = graph;
    // The process's waiting flag and running time in the plan's dense arrays of them, where they
    // have room: the parameters' listeners are given the flag as they are bound, below.
    if (const int32_t slot = graph && graph->plan ? graph->plan->takeSlot() : -1; slot >= 0) {
        // Here slot is the plan's index and hides the parameter of that name. With no plan or no
        // free room, the process keeps its own flag and time.
        p->m_planSlot = int16_t(slot);
        *graph->plan->slotFlag(slot) = p->m_ownChangesPending;
        p->m_changesPending = graph->plan->slotFlag(slot);
        p->m_runningTime.moveTo(graph->plan->slotTime(slot));
    }
    // Set after the possible move above, so the start time lands in the storage the process will
    // use.
    p->m_runningTime = startTime;
    p->m_groupIndex = group;
    p->m_copy = copy;
    // Base 2 with a shift of 1 reads element 3.
    p->m_elementIndex = elementBase + m_stackIndexShift;
    p->m_useAllParamGroups = m_useAllParamGroups;
    p->m_useAllParamElements = m_useAllParamElements;
    p->m_useTimeShift = m_useTimeShift;
    p->m_hasGroup = hasGroup;
    p->m_env = graph ? graph->env : nullptr;
    p->m_context = graph ? graph->zofra : nullptr;
    p->m_sampleRate = CAudioProcessBase::kDefaultRate;
    p->m_secondsPerFrame = 1.0 / CAudioProcessBase::kDefaultRate;
    p->findOrCreatePort(0);
    p->m_fastPathValid = 0;
    CAudioParamCollector* collector = graph ? graph->collector : nullptr;
    // Copies and builds with noMultiband set do not register remaps or define shared parameters.
    if (!copy && !noMultiband && collector && name) {
        for (CAudioParamRemapDef* remap : m_remaps) {
            for (int32_t i = 0; i < remap->pairCount(); i++) {
                const CString from = qualifyParamName(remap->pair(i).orig, *name);
                const CString to = qualifyParamName(remap->pair(i).replacement, *name);
                p->m_remapNames.appendNew(from);
                // Remaps must be registered before allocParams, which asks the collector whether a
                // name is remapped.
                collector->retainRemap(from, to);
            }
        }
        allocParams(*name, collector, startTime);
    }
    // Binding comes after the remaps, the shared parameters and the group and element indexes are
    // in place.
    p->bindParams();
    delete slot;
    // The slot takes the new process before init runs. If init fails, the old process is already
    // gone and the caller still finds the new one in the slot to delete.
    slot = p;
    if (CError* e = p->init()) return MQD_ANNOTATE(e, fullName());
    p->reserveChangeRoom();
    return nullptr;
}

} // namespace mqd
