// CAudioProcessBase: the base of every node of the audio process graph (containers, stacks,
// multiband processes, modules). It holds the numbered input ports with their links, queues and
// channel tables, the declared outgoing links with their output queues, the forwarding of a
// container's ports to its children, the per-block steps (collectInputs, applyDueChanges,
// advanceBuffers), the link update with the bypass lines that line up inputs of different
// latency, and the parameter bindings through which a process reads its parameters.
//
// Audio thread: nothing here locks; the per-block steps allocate nothing once the routing is
// stable (buffers come from the kernel context, change nodes from pools).
#pragma once

#include <algorithm>
#include <cstdint>
#include <typeinfo>

#include "Core/CBlockAllocator.h"

#include "Audio/Graph/CAudioBlockPlan.h"
#include "Audio/Graph/CAudioBufferQueue.h"
#include "Audio/Params/CAudioParamChangeQueue.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

class CZOFRAContext;

namespace mqd {

class CAudioEnv;
class CAudioParam;
class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioProcessDefBase;
struct CAudioParamListenerNode;
class CError;

class CAudioParkList;

// What every process of one instance shares: the environment, the kernel context, the parameter
// collector, the park list and the host's input count, in this order.
struct CAudioGraphContext {
    CAudioEnv* env = nullptr;
    CZOFRAContext* zofra = nullptr;
    CAudioParamCollector* collector = nullptr;
    // Where the graph's processes wait to be parked until the next block (none: at once).
    CAudioParkList* parkLater = nullptr;
    // The host's input channels (set at resume): a grouping spreads at most this many channels
    // over groups, so parts built ahead for groups stop there.
    int32_t hostInputs = 0;
    // Whether terminals that fade on every change run their passes as fade steps (see
    // CAudioProcessTerminalBase::FadeStep); tests turn it off to compare with the passes without.
    uint8_t fadeSteps = 1;
    // Whether a stack runs the copies of two channel groups of one shape side by side (see
    // CAudioProcessStack); tests turn it off to compare with the copies run one after the other.
    uint8_t copiesBeside = 1;
    // Whether a link update that finds every link with the channels the last one read only takes
    // their rate (CAudioProcessBase::linksKeptLayout); tests turn it off to compare with the full
    // update, and read how many such updates ran.
    uint8_t rateOnlyLinkUpdates = 1;
    mutable uint64_t rateOnlyLinkUpdateCount = 0;
    // The steady block's plan of the graph (the instance's; none in graphs built alone).
    CAudioBlockPlan* plan = nullptr;
};

// A process's own value storage for one parameter.
// The flags first, beside the head of the storage: a module's reading of its value reads both.
struct CAudioParamBinding : CBlockAllocated {
    const void* param = nullptr; // the CAudioParam, or the process's private key cell
    uint8_t isGroup0 = 0;
    uint8_t isElement0 = 0;
    CAudioParamStorage storage;
};

// A module-timed flag: set to 1 once the running time reaches `time`.
struct CAudioTimedTrigger {
    double time;
    uint8_t* flag;
    CAudioTimedTrigger* next;
};

// A process's running time, read and written as a double where it lies: in its slot of the
// plan's dense array of them (CAudioBlockPlan::takeSlot, moved there as the process is built for a
// graph), else in the process's own record.
class CAudioRunningTime {
public:
    CAudioRunningTime() = default;
    CAudioRunningTime(const CAudioRunningTime&) = delete;
    CAudioRunningTime& operator=(const CAudioRunningTime&) = delete;
    operator double() const { return *m_at; }
    CAudioRunningTime& operator=(double time) {
        *m_at = time;
        return *this;
    }
    CAudioRunningTime& operator+=(double step) {
        *m_at += step;
        return *this;
    }
    double* at() { return m_at; }
    bool isOwn() const { return m_at == &m_own; }
    // Moves the time to `at` (the plan's slot), keeping its value.
    void moveTo(double* at) {
        *at = *m_at;
        m_at = at;
    }

private:
    double m_own = 0.0;
    double* m_at = &m_own;
};

class CAudioProcessBase : public CCheckedObject {
public:
    static constexpr int32_t kNoFrames = 99999999;
    static constexpr double kDefaultRate = 44100.0;

    CAudioProcessBase();
    ~CAudioProcessBase() override;

    // --- Virtual operations, in slot order --------------------------------------------------
    virtual CError* init() { return nullptr; }
    virtual void reset();
    virtual void update() {}
    virtual void process() {}
    virtual void disconnectLinks();
    virtual void bindParams() {}
    // What a subclass drops or takes up beyond the base's when it is parked or taken back (the
    // processes it holds follow their owner).
    virtual void parkState() {}
    virtual void unparkState(double) {}
    // Builds, while nothing processes, parts that a likely change would otherwise build in its
    // processing call (a container passes it on to its children). `channels`: how many channels
    // the part will get, or 0 where that is not known.
    virtual void prepareAhead(int32_t /*channels*/) {}
    // Builds and parks, on the thread that processes, the children that a change of `param` (a
    // parameter bypass states read) would link, so that the block in which the change arrives
    // takes them back instead of building them (a container passes it on to the children that
    // take part). Returns how many processes it built.
    virtual int32_t buildAheadFor(const void* /*param*/) { return 0; }
    // Re-wires now, at the end of a block on the thread that processes, each container whose
    // bypass state `change` of `param` turns, as its next turn would once the change came, and
    // takes the change into its states: the change, when it comes, then finds order and links as
    // they are. What it links was parked by buildAheadFor (a container passes it on to the children
    // that take part). Returns how many containers it re-wired.
    virtual int32_t linkAheadFor(const void* /*param*/, const CAudioParamChange& /*change*/) { return 0; }
    // How many channels the process gives at its output (its last layout).
    int32_t outputChannelCount() const { return m_outChannelCount; }
    // Processes whose keys are equal (and not null) can run their passes side by side, up to
    // kMaxBeside + 1 of them, where none reads what another writes: the container then calls
    // processBeside on the first with the others.
    static constexpr int32_t kMaxBeside = 2;
    virtual const void* pairKey() const { return nullptr; }
    // Runs this process's passes and those of `others` (count of them, of the same key); the same
    // as their process calls in turn unless a subclass interleaves them.
    virtual void processBeside(CAudioProcessBase* const* others, int32_t count) {
        process();
        for (int32_t i = 0; i < count; i++)
            others[i]->process();
    }

    // --- Parking -----------------------------------------------------------------------------
    // A process that its owner takes out of the graph is parked instead of deleted, and the
    // owner takes it back instead of building a new one, so that switching parts of the graph
    // in and out on the audio thread makes nothing. park() comes after its links are gone: it
    // stops listening to parameter changes (its bindings keep their values), drops what it had
    // queued and its running state, and keeps what it has made (workers, records, the room of
    // its lists). unpark() makes it take part from the running time `time` as a freshly built
    // process would: its bindings take the parameters' current values, every parameter counts as
    // changed, and its first block sees new links.
    //
    // A graph whose context has a park list takes the parking itself out of the block that
    // re-wires: park() only puts the process on the list, and the list's owner parks it at the
    // start of the next block. Nothing runs or reads a process between its unlinking and its
    // parking, so the output is the same; the block that switches to a lighter arrangement does
    // not also pay for putting the heavier one away. unpark() of a process still on the list
    // parks it first.
    void park();
    void unpark(double time);
    bool isParked() const { return m_parked != 0 || m_parkPending != 0; }
    bool isParkPending() const { return m_parkPending != 0; }

    // --- Links and ports --------------------------------------------------------------------
    void addLink(CAudioProcessBase* destination, int32_t destinationPort, int32_t sourcePort);
    void removeLink(CAudioProcessBase* destination, int32_t destinationPort, int32_t sourcePort);
    void attachPortLink(int32_t port, CAudioProcessBase* peer, int32_t peerPort);
    void detachPortLink(int32_t port, CAudioProcessBase* peer, int32_t peerPort);
    void addForward(CAudioProcessBase* child);
    void removeForward(CAudioProcessBase* child);
    void rebuildForwardTable();
    // A new input link on a port of `destination`, fed by this process's own code (key = channel
    // number); the caller gives it queues with pushQueue.
    CAudioPortLink* connectInput(CAudioProcessBase* destination, int32_t destinationPort) {
        return makeInputLink(destination, destinationPort, 0);
    }
    CAudioPortRecord* findPort(int32_t port) const;
    CAudioPortRecord* findOrCreatePort(int32_t port);

    // --- Per-block steps --------------------------------------------------------------------
    bool collectInputs();
    // The same step over the flat lists of the fast path (every channel has one source); it is
    // collectInputs while the fast path is not valid.
    bool getInputFrameCount();
    bool advanceBuffers();
    // The same two steps inline, for the block loop of the terminal modules, which are most of a
    // graph's processes: a block then makes no call for them while the fast path holds.
    __attribute__((always_inline)) bool getInputFrameCountInline();
    __attribute__((always_inline)) bool advanceBuffersInline();
    void applyDueChanges();
    // Hands one output block of a channel key to every declared link (one reference each).
    void handOn(int32_t key, ZOFRABufferHandle handle, int32_t frames) {
        const int32_t links = m_outLinks.count();
        for (int32_t i = 0; i < links; i++)
            if (CAudioBufferQueue* q = m_outQueues[i]) q->push(key, handle, frames);
    }
    // Schedules a flag to be set once the running time reaches `time`.
    void addTimedTrigger(double time, uint8_t* flag);
    void cancelTimedTriggers();
    // Makes room for `count` more scheduled flags.
    void reserveTimedTriggers(int32_t count);
    // Makes room in the change queue for a change of each parameter the process listens to: what
    // the first switch of programs after it is built (or taken back) queues for it, queued where
    // the room was made when it was built instead of on the thread that processes.
    void reserveChangeRoom();

    // --- Link update and bypass lines -------------------------------------------------------
    bool updateLinkStates();
    // Whether every link still has the layout the last full link update read (its queue set up
    // again in place at most), and the update that needs nothing else for them: their rate.
    bool linksKeptLayout() const;
    bool updateLinkRates();
    void resyncLinks();
    void updateBypassLines(bool sampleRateChanged);
    void runBypassLine(CAudioLinkSlot* slot);

    // --- Parameter binding ------------------------------------------------------------------
    // Binds the parameter that the definition enters under the index. Returns false when the
    // definition enters no such index. A shared parameter bound twice yields the first binding.
    bool bindParam(int32_t index, CAudioParamBinding** out, int32_t* changedMask);
    // The same for a parameter reference given directly.
    void bindAllocParam(CAudioParamAllocDef* alloc, CAudioParamBinding** out, int32_t* changedMask);
    void bindNamedParam(const CString& name, CAudioParamBinding* binding, bool allElements, bool allGroups);
    double getParamValue(const CAudioParamBinding* binding, double fallback) const;
    // The value of a binding at a group and element: the stored value, else the default row's at
    // the element, else its first; `fallback` when the storage holds nothing.
    static double readValue(const CAudioParamBinding* binding, int32_t group, int32_t element,
                            double fallback);
    // Makes a new queue on every declared link with the current output channels and sample rate
    // (the consumers switch to it once they have read what is queued before it).
    void publishOutputs();
    // Takes every due change out of the change queue (time below the parameter due limit) and
    // hands it to `apply`; the change is released afterwards.
    template <class F> void consumeDueChanges(F&& apply);
    double parameterDueTime() const { return m_dueTime - m_timeShift; }

    // Output channel table (filled by module code).
    void setOutputChannels(const CAudioChannelInfo* channels, int32_t count);

    // --- Fields ------------------------------------------------------------------------------
    // Fast path: every input link in port and link order, and per channel {its source's head
    // cell, its channel slot}.
    struct FastPair {
        CAudioBufferEntry** cell;
        CAudioChannelData** slot;
    };
    // What the per-block steps read at every block, together at the head of the record beside
    // its virtual table pointer: a block then touches a few of the record's cache lines, not one
    // for each of these fields (the host's other work evicts them between calls).
    int32_t m_blockFrames = 0;
    uint8_t m_fastPathValid = 0;
    // The flag of m_changesPending where the plan's array has none for the process.
    uint8_t m_ownChangesPending = 0;
    // 1 once a recording found that the process's class takes part in plans (runsFromPlan, which
    // answers for the object's class, so for its whole life): later recordings ask no more.
    uint8_t m_planClass = 0;
    // 1 once a link read since the last link update brought a queue or rings that update did not
    // read (or went inactive): the next update is made in full without looking further.
    uint8_t m_linkLayoutLost = 0;
    int32_t m_pendingLinkChanges = 0;
    // The process's slot in the plan's dense arrays of waiting flags and running times
    // (CAudioBlockPlan::takeSlot, taken as the process is built for a graph); -1: none, the
    // process keeps both in its own record.
    int16_t m_planSlot = -1;
    // Set while changes wait for the process (its parameters' listeners and its scheduled flags
    // set it, applyDueChanges clears it): its byte in the plan's slot, else its own.
    uint8_t* m_changesPending = &m_ownChangesPending;
    CAudioRunningTime m_runningTime;
    double m_sampleRate = kDefaultRate;
    CArray<CAudioPortLink*, 4> m_fastLinks;
    CArray<CAudioPortRecord*, 4, true> m_ports;
    CArray<FastPair, 4> m_fastPairs;
    CArray<CAudioLinkSlot*, 4> m_bypassLines;

    CZOFRAContext* m_context = nullptr;
    uint8_t m_direct = 1;
    uint8_t m_useAllParamGroups = 0;
    uint8_t m_hasGroup = 0;
    uint8_t m_useAllParamElements = 0;
    uint8_t m_useTimeShift = 0;
    const CString* m_name = nullptr;
    CAudioProcessDefBase* m_definition = nullptr;
    const CAudioGraphContext* m_graph = nullptr;
    int32_t m_groupIndex = 0;
    uint8_t m_copy = 0;
    int32_t m_elementIndex = 0;
    CAudioEnv* m_env = nullptr;

    CAudioParamChangeQueue m_changes;
    CAudioPortRecord* m_input = nullptr;

    double m_dueTime = 0.0;
    double m_secondsPerFrame = 1.0 / kDefaultRate;
    int32_t m_maxInputLatency = 0;
    double m_timeShift = 0.0;
    uint8_t m_routingChanged = 0;
    // Whether the last link update found every link with the channels it had (linksKeptLayout).
    uint8_t m_linksKeptLayout = 0;
    uint8_t m_parked = 0;

    CArray<CAudioProcessBase*, 4> m_forwards;
    CAudioBufferQueue* m_outQueues[kAudioMaxDeclaredLinks] = {};
    struct OutLink {
        CAudioProcessBase* destination;
        int32_t destinationPort;
        int32_t sourcePort;
        CAudioPortLink* identity;
    };
    CArray<OutLink, 2> m_outLinks;

    double m_outputSampleRate = kDefaultRate;
    CAudioChannelInfo m_outChannels[kAudioMaxChannels] = {};
    int32_t m_outChannelCount = 0;

    int32_t m_resyncRequests = 0;

    // Every peer's queue with its port, in port and peer order; what advanceBuffers pushes on
    // the fast path (made anew wherever peers or their queues change while the fast path holds).
    struct ForwardEntry {
        CAudioBufferQueue* queue;
        const CAudioPortRecord* port;
    };
    CArray<ForwardEntry, 1> m_forwardTable;

    CAudioParamListenerNode* m_listenerNodes = nullptr;
    CArray<CString*, 4, true> m_remapNames;

    struct BoundParam {
        CAudioParamBinding* binding;
        int32_t* changedMask;
    };
    CSortedMap<const void*, BoundParam> m_bound;
    // The changed masks of the bindings above, in a flat list: a block that marks every parameter
    // changed, or clears the marks, walks this instead of the map.
    CArray<int32_t*, 4> m_changedMasks;
    uint8_t m_paramsChanged = 0;
    // Whether the applyDueChanges under way took a queued change (a routing change marks every
    // parameter changed without one).
    uint8_t m_changesTaken = 0;

    CAudioTimedTrigger* m_triggerHead = nullptr;
    CAudioTimedTrigger* m_triggerTail = nullptr;
    CAudioTimedTrigger* m_triggerFree = nullptr;
    CArray<CAudioTimedTrigger*, 4> m_triggerBlocks;
    CArray<int32_t*, 4> m_privateKeyBlocks;
    int32_t m_privateKeyCount = 0;
    // On the park list (at the end of the record, away from what every block reads).
    uint8_t m_parkPending = 0;
    CAudioProcessBase* m_parkPrev = nullptr;
    CAudioProcessBase* m_parkNext = nullptr;

    // --- The steady block's plan --------------------------------------------------------------
    // Whether a block in which the process runs can be recorded as a plan, as far as the process
    // itself goes: in a steady block its work is its kernel calls (on records the kernels keep),
    // the running time's steps it notes, and what it notes as a step of the plan or as a moving
    // part, and nothing else it keeps moves from block to block (a count, a phase, a position, a
    // record or coefficients written outside a kernel, a buffer handed on from an earlier block).
    // A class says so of itself alone (ownPlanClass): the default, and a subclass that does not say
    // so too, is no, and a block in which such a process runs walks the graph, never its plan.
    // Where a class's work moves only at times, it refuses those recordings itself (vetoPlan).
    virtual bool runsFromPlan() const { return false; }
    // Whether the process is an object of the class `cls` itself, not of a subclass: what a
    // class's runsFromPlan answers, for its own objects only.
    bool ownPlanClass(const std::type_info& cls) const;

    // --- Changes ahead of a steady block's plan ---------------------------------------------
    // Whether the process's parameter changes only rewrite its own records in place, so that its
    // block after them makes the same kernel calls on the same data: then a block that brings
    // such changes and no other can take them first and run from the plan. False unless a
    // subclass knows so of its changes.
    virtual bool changesKeepPlan() const { return false; }
    // A process noted as moving (a terminal cross-fading): whether its next block is the planned
    // one, and its counts moved on by its planned block (m_planPart.frames of its own).
    virtual bool plannedBlockFits() const { return true; }
    virtual void plannedBlockRan() {}
    // Whether the process's part of the plan takes its scheduled flags due within a block of
    // `frames` itself (a terminal's fade step), so that they keep neither the block nor its
    // changes off the plan.
    virtual bool planStepTakesTriggers(int32_t /*frames*/) const { return false; }
    // Whether no scheduled flag is set within the next `frames`, nor cuts them short: what the
    // walk's applyDueChanges would find for a block of that length.
    bool triggersBeyond(int32_t frames) const;
    // The frame of the block from now at which applyDueChanges sets the flag (0: at once).
    int32_t triggerFrame(const CAudioTimedTrigger* t) const;
    // The frames the input links with data have read for the pass (kNoFrames without any): the
    // pass before it was cut at a change or a flag.
    int32_t linkedFrames() const;
    // The process as a part of a plan: noted while a block records (it stands at the end of the
    // record, away from what every block reads).
    struct PlanPart final : CAudioPlanPart {
        CAudioProcessBase* process;
        // The frames the process ran in the recorded block (a terminal counts them), and the
        // recording they were counted in.
        int32_t frames = 0;
        uint32_t stamp = 0;
        explicit PlanPart(CAudioProcessBase* p) : process(p) {}
        int32_t planTakesChanges() const override { return process->takesChangesAhead(); }
        bool takePlanChanges() override;
        bool planChangesWaiting() const override { return !process->m_changes.isEmpty(); }
        bool planBlockFits() const override { return process->plannedBlockFits(); }
        void planBlockRan() override { process->plannedBlockRan(); }
    };
    PlanPart m_planPart{this};
    // 0: the process cannot take its waiting changes ahead of the block; 1: only its scheduled
    // flags wait (where they fall is the movers' check and the recording's); 2: it can take them.
    int32_t takesChangesAhead() const;
    // The graph's plan while a block records it (null otherwise, and in graphs without one).
    inline CAudioBlockPlan* recordingPlan() const;
    // A process that runs while a block records: the recording is refused where its class does not
    // take part in plans.
    void notePlanRun();
    // A pass of `frames` that a recording keeps: the process as a part of the plan and the step of
    // its running time; `moving`, the process's counts move on from block to block (a terminal's
    // cross-fade under way).
    inline void notePlanTime(int32_t frames, bool moving = false);
    // The recording under way or last made (0: the graph has no plan).
    uint32_t planStamp() const { return m_graph && m_graph->plan ? m_graph->plan->stamp() : 0; }

private:
    // What a link update finds for one port: per channel number how many sources carry the first
    // source's tag, and that tag. Only the channels whose bit is set in `present` have counts; the
    // sources' head cells are gathered again when the channel table is made (a link update runs
    // at every change of routing, so it keeps no per-channel arrays to set up and tear down).
    struct ChannelSources {
        uint32_t present = 0;
        int32_t count[kAudioChannelsPerPort];
        int32_t tag[kAudioChannelsPerPort];
    };
    static_assert(kAudioChannelsPerPort <= 32, "channels of a port fit the mask");
    // The steps of updateLinkStates. dropUsedUpLinks: false when the port itself is to go.
    bool dropUsedUpLinks(CAudioPortRecord* port);
    void countSources(CAudioPortRecord* port, ChannelSources& sources, bool& foundLink);
    // Returns whether the port's channels changed.
    bool makeChannelTable(CAudioPortRecord* port, const ChannelSources& sources, bool& fastPossible);
    void renewPeerQueues();
    void chooseFastPath(bool fastPossible);
    void sumChannel(CAudioPortRecord* port, int32_t channel, int32_t firstSource);
    // Reads one link into the block frames; false when an active link has no data yet.
    __attribute__((always_inline)) bool readLink(CAudioPortLink* link);
    // After the links were read: link update or due changes, bypass lines, channel slots.
    bool finishCollection();
    // advanceBuffers off the fast path.
    bool advanceSlow();
    CAudioPortLink* makeInputLink(CAudioProcessBase* destination, int32_t destinationPort,
                                  int32_t sourcePort);
    int32_t* takePrivateKey();
    void bindReference(CAudioParamAllocDef* alloc, CAudioParamBinding** out, int32_t* changedMask);
    // What park() does, at once or from the park list.
    void finishPark();
    friend class CAudioParkList;
};

// The processes of a graph that wait to be parked (see CAudioProcessBase::park), in the order
// they were taken out. The graph's owner keeps it and calls finish() on the audio thread at the
// start of each block; a process on it that goes away takes itself off.
class CAudioParkList {
public:
    CAudioParkList() = default;
    CAudioParkList(const CAudioParkList&) = delete;
    CAudioParkList& operator=(const CAudioParkList&) = delete;

    // Parks every waiting process, and those that their parking puts on the list (the children
    // of a container), first to last.
    void finish();
    bool isEmpty() const { return m_first == nullptr; }

private:
    friend class CAudioProcessBase;
    void append(CAudioProcessBase* p);
    void remove(CAudioProcessBase* p);
    CAudioProcessBase* m_first = nullptr;
    CAudioProcessBase* m_last = nullptr;
};

// Asks for the lines of a process's record that its block reads first (the virtual table pointer
// and the per-block fields at its head), while the process before it runs.
inline void prefetchRecord(const CAudioProcessBase* p) {
    const char* r = reinterpret_cast<const char*>(p);
    __builtin_prefetch(r);
    __builtin_prefetch(r + 64);
    __builtin_prefetch(r + 128);
}

inline bool CAudioProcessBase::readLink(CAudioPortLink* link) {
    const int32_t available = link->read();
    link->m_frames = available;
    if (available > 0) {
        m_blockFrames = std::min(m_blockFrames, available);
    } else if (available < 0) {
        if (CAudioBufferQueue* q = link->firstQueue()) {
            link->m_channels = q->ringCount();
            link->m_sampleRate = q->sampleRate();
        }
        m_linkLayoutLost |= uint8_t(link->m_layoutSeen ^ 1);
        m_pendingLinkChanges++;
        (*link->m_changeCounter)++;
        link->m_frames = -available;
        m_blockFrames = std::min(m_blockFrames, -available);
    } else if (link->m_active) {
        return false;
    } else {
        m_linkLayoutLost = 1;
        m_pendingLinkChanges++;
        (*link->m_changeCounter)++;
    }
    return true;
}

inline double CAudioProcessBase::readValue(const CAudioParamBinding* binding, int32_t group, int32_t element,
                                           double fallback) {
    if (binding == nullptr) return fallback;
    const CAudioParamStorage& s = binding->storage;
    if (!s.isSet() && !s.hasData()) return fallback;
    const int32_t es = s.format().elementSize > 0 ? s.format().elementSize : 1;
    if (group >= 0 && group < s.groupCount() && element >= 0 && element < s.elementCount(group))
        return s.groupValues(group)[int64_t(element) * es];
    const auto& row = s.defaultRow();
    if (row.isEmpty()) return fallback;
    if (element >= 0 && element < s.defaultElementCount()) return row[element * es];
    return row[0];
}

inline CAudioBlockPlan* CAudioProcessBase::recordingPlan() const {
    return m_context && m_context->m_planRecording && m_graph ? m_graph->plan : nullptr;
}

inline void CAudioProcessBase::notePlanTime(int32_t frames, bool moving) {
    if (CAudioBlockPlan* plan = recordingPlan())
        plan->notePass(&m_planPart, m_changesPending, m_runningTime.at(), &m_sampleRate, frames, moving);
}

inline bool CAudioProcessBase::getInputFrameCountInline() {
    // A block that records its plan takes in only the processes whose class says so (asked once:
    // the flag, at the head of the record, first).
    if (!m_planClass && m_context && m_context->m_planRecording) notePlanRun();
    if (!m_fastPathValid) return collectInputs();
    m_blockFrames = kNoFrames;
    for (CAudioPortLink* link : m_fastLinks)
        if (!readLink(link)) return false;
    // The steady block: frames to process and nothing to update or delay, only the channel slots.
    if (m_blockFrames != kNoFrames && m_pendingLinkChanges == 0 && !*m_changesPending &&
        m_bypassLines.isEmpty()) {
        for (const FastPair& p : m_fastPairs)
            *p.slot = *p.cell;
        return true;
    }
    return finishCollection();
}

inline bool CAudioProcessBase::advanceBuffersInline() {
    if (!m_fastPathValid) return advanceSlow();
    // The same steps over the flat lists the last link update made: no channel is summed, the
    // forward table holds every peer, the fast list every link. The peers of every port get their
    // blocks before the links of any port advance: a block a peer takes a reference on is held by
    // its own link's entry, which no other port's link releases.
    for (const ForwardEntry& f : m_forwardTable) {
        if (f.queue == nullptr) continue;
        const CAudioPortRecord* port = f.port;
        for (int32_t k = 0; k < port->m_channelCount; k++)
            if (port->m_slots[k])
                f.queue->push(port->m_channels[k].key, port->m_slots[k]->handle, m_blockFrames);
    }
    bool usedUp = true;
    for (CAudioPortLink* link : m_fastLinks) {
        bool switched = false;
        if (!link->advance(m_blockFrames, switched)) usedUp = false;
    }
    return usedUp;
}

template <class F> void CAudioProcessBase::consumeDueChanges(F&& apply) {
    const double limit = parameterDueTime();
    CAudioParamChangeQueue::Node* prev = nullptr;
    CAudioParamChangeQueue::Node* n = m_changes.head();
    while (n) {
        CAudioParamChangeQueue::Node* next = n->next;
        if (n->change->m_time < limit) {
            CAudioQueuedParamChange* c = m_changes.takeAfter(prev);
            apply(c);
            c->release();
        } else {
            prev = n;
        }
        n = next;
    }
}

} // namespace mqd
