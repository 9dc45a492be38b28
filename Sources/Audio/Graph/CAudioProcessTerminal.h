// The framework of the terminal modules: a terminal process runs one worker (CAudioModule) per
// input channel, or one for the whole input ("is-terminal-whole"), keeps the workers of one channel
// group in a CAudioTerminalGroup, applies parameter changes to the affected workers, and, for
// smooth parameters, hands the group to a fresh worker with the new settings and cross-fades from
// the old worker's output to the new one's ("xfade-length" seconds, raised cosine). Workers taken
// out of use wait in a spare list and are reused before a new one is made.
//
// A module supplies its worker class and three steps: setting up a new worker, bringing a worker
// up to date from its changed parameters, and the worker's kernel calls for one pass.
#pragma once

#include <cstdint>

#include "Core/CBlockAllocator.h"

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioProcessTerminalBase;

// The per-group worker of a terminal module.
class CAudioModule : public CCheckedObject {
public:
    static constexpr int32_t kMaxParams = 32;

    CAudioModule();
    ~CAudioModule() override;
    virtual void prepare() {}
    // Shared form of prepare: points the changed flags of parameters 0..count-1 at the worker's own
    // and asks the owner for their bindings.
    void prepareParams(int32_t count);
    // The buffer of input channel k for this pass.
    ZOFRABufferHandle input(int32_t k) const {
        return m_inputs[k] && *m_inputs[k] ? (*m_inputs[k])->handle : ZOFRA_NO_BUFFER;
    }
    // Replaces the output buffer of channel k by a fresh one of the pass's frames (the same slot
    // where nothing else holds it).
    ZOFRABufferHandle newOutput(int32_t k) {
        CAudioChannelData& c = m_channels[k];
        c.handle = m_context->renewBuffer(c.handle, m_blockFrames * 8);
        return c.handle;
    }
    void releaseOutputs();
    bool changed(int32_t param) const { return m_changedFlags[param] && *m_changedFlags[param]; }
    double paramValue(int32_t param, double fallback) const {
        if (param < 0 || param >= kMaxParams || m_params[param] == nullptr) return fallback;
        const CAudioParamBinding* b = m_params[param];
        return CAudioProcessBase::readValue(b, b->isGroup0 ? 0 : m_group, b->isElement0 ? 0 : m_stackIndex,
                                            fallback);
    }

    CAudioProcessTerminalBase* m_owner = nullptr;
    const CString* m_processName = nullptr;
    CZOFRAContext* m_context = nullptr;
    CAudioProcessDefBase* m_definition = nullptr;
    CAudioEnv* m_env = nullptr;
    int32_t m_group = 0;
    int32_t m_slotKey = -1;
    int32_t m_stackIndex = 0;
    // What an update of the worker's settings reads (a host automating one at every block, the
    // caches cold) at the head of the record, with the first parameters' bindings and flags: a
    // few lines of the record, not one for each field.
    uint8_t m_fullUpdate = 0;
    uint8_t m_needsUpdate = 0;
    double m_sampleRate = CAudioProcessBase::kDefaultRate;
    // The shared form's records: the binding and the changed flag of each parameter (the flags
    // beside the pointers to them, which point at the worker's own unless a module says else).
    CAudioParamBinding* m_params[kMaxParams] = {};
    uint8_t m_ownChanged[kMaxParams] = {};
    uint8_t* m_changedFlags[kMaxParams] = {};
    // A worker takes its inputs from one port's channel table (one channel, or all of them for a
    // whole terminal), so its tables hold as many channels as a port record.
    CAudioChannelData** m_inputs[kAudioChannelsPerPort] = {};
    int32_t m_layoutChannelCount = 0;
    CAudioChannelData m_channels[kAudioChannelsPerPort] = {};
    int32_t m_channelCount = 0;
    int32_t m_latency = 0;
    double m_outputSampleRate = CAudioProcessBase::kDefaultRate;
    int32_t m_blockFrames = 0;
};

// One channel group of a terminal process.
struct CAudioTerminalGroup : CBlockAllocated {
    CAudioModule* worker = nullptr;
    CAudioModule* previous = nullptr;
    uint8_t crossFading = 0;
    uint8_t finished = 0;
    uint8_t restart = 0;
    int32_t preDelay = 0;
    int32_t fadeLeft = 0;
    CZOFRAContext* context = nullptr;
    CArray<ZOFRABufferHandle, 4> fadeStates;

    ~CAudioTerminalGroup();
    void releaseFadeStates();
};

// The worker bookkeeping of one terminal process: the active list that runs in every pass (each
// group's worker, followed by its previous one while the group cross-fades), the spare workers
// taken out of use, the groups that cross-fade, and spare group records. Every worker of the
// process is made in take(), the only place one is made, when no spare waits; a worker taken out
// waits for the next take().
class CAudioTerminalWorkers {
public:
    explicit CAudioTerminalWorkers(CAudioProcessTerminalBase* owner) : m_owner(owner) {}
    ~CAudioTerminalWorkers();
    CAudioTerminalWorkers(const CAudioTerminalWorkers&) = delete;
    CAudioTerminalWorkers& operator=(const CAudioTerminalWorkers&) = delete;

    // The last spare worker, or a new one when none waits.
    CAudioModule* take();
    // A worker out of use: its outputs are released and it waits for the next take().
    void putBack(CAudioModule* worker);
    // A zeroed group record for the process's context (a spare one when one waits).
    CAudioTerminalGroup* takeGroup(CZOFRAContext* context);
    // A group record out of use; its fade states must be released and its workers taken out.
    void putBackGroup(CAudioTerminalGroup* group);
    // Rebuilds the active list from the groups in order.
    void collectActive(const CArray<CAudioTerminalGroup*, 4, true>& groups);
    // Makes spare workers, and spare group records for them, until n of each wait.
    void makeSpares(int32_t n);
    // Stops the group's cross-fade: the worker faded out goes to the spares.
    void stopFade(CAudioTerminalGroup* group);

    const CArray<CAudioModule*, 8>& active() const { return m_active; }
    int32_t spareCount() const { return m_spare.count(); }
    CAudioModule* spare(int32_t i) const { return m_spare[i]; }
    int32_t spareGroupCount() const { return m_spareGroups.count(); }
    CAudioTerminalGroup* spareGroup(int32_t i) const { return m_spareGroups[i]; }

    // Groups whose worker is being replaced, in the order their cross-fades started.
    CArray<CAudioTerminalGroup*, 4> fading;

private:
    // A new worker of the owner's module, set up for the owner.
    CAudioModule* make();

    CAudioProcessTerminalBase* m_owner;
    CArray<CAudioModule*, 8> m_active;
    CArray<CAudioModule*, 4, true> m_spare;
    CArray<CAudioTerminalGroup*, 4, true> m_spareGroups;
};

struct CAudioModuleParamEntry {
    int32_t index;
    int32_t changedGroups;
    uint8_t smooth;
    CAudioParamBinding* binding;
};

class CAudioProcessTerminalBase : public CAudioProcessBase {
public:
    CAudioProcessTerminalBase() = default;
    ~CAudioProcessTerminalBase() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    // The passes of this process and `others` (terminals of the same key) in step: where all have
    // a pass of the same frames and one worker each, their workers run as a group.
    void processBeside(CAudioProcessBase* const* others, int32_t count) override;
    void parkState() override;
    // Makes the workers it will take for that many channels (one for a whole terminal), with the
    // group records that hold them, and keeps them as spares, as a terminal that has run keeps its
    // workers and records while it is parked; nothing for a terminal that runs already or where
    // the channels are not known.
    void prepareAhead(int32_t channels) override;

    // The binding of module parameter `index`; `out` is left untouched (and a log line written)
    // for an index the table does not hold.
    virtual void regModuleParam(int32_t index, CAudioParamBinding** out);
    // Finds input channel slots of a port by {key, tag} (see the implementation).
    virtual void findLink(CAudioChannelData*** out, const CAudioChannelInfo* wanted, int32_t count,
                          int32_t port);

    void collectActiveModules() { m_workers.collectActive(m_groups); }
    CAudioTerminalGroup* addGroup();
    // The output channels from the groups' workers, published on every link. `workersKept`: the
    // groups hold the workers and channels of the last call (only their rate may differ), so where
    // the channels read the same the output table and list are left as they are.
    int32_t setupChannels(bool workersKept = false);
    void rebuildGroups(bool layoutKept = false);
    bool startGroupXfade(CAudioTerminalGroup* group);
    void writeOutput(CAudioTerminalGroup* group);
    // Whether a parameter change can hand a group to a fresh worker (a smooth parameter, or the
    // definition's "is-smooth-update").
    bool crossFades() const;
    // Changes ahead of a plan: a module whose workers rewrite their records in place, that does
    // not cross-fade on a change and is not fading now; or a module that fades on every change
    // while every group fades already (a change then only marks the fade to start again).
    bool changesKeepPlan() const override;
    // While fading, the module's block is the planned one where no fade ends within it (a fade
    // step: where the step can run it).
    bool plannedBlockFits() const override;
    void plannedBlockRan() override;
    // A fade step takes the flags of the fades that end within its block (see FadeStep), in the
    // plan and in a recorded block, whose pass runs as the step does.
    bool planStepTakesTriggers(int32_t frames) const override {
        return (inFadeStep() || (m_context && m_context->m_planRecording)) && fadeStepFits(frames);
    }

    // Inspection.
    int32_t groupCount() const { return m_groups.count(); }
    CAudioTerminalGroup* group(int32_t i) const { return m_groups[i]; }
    int32_t spareCount() const { return m_workers.spareCount(); }
    CAudioModule* spare(int32_t i) const { return m_workers.spare(i); }
    int32_t spareGroupCount() const { return m_workers.spareGroupCount(); }
    CAudioTerminalGroup* spareGroup(int32_t i) const { return m_workers.spareGroup(i); }
    int32_t activeCount() const { return m_workers.active().count(); }
    int32_t fadingCount() const { return m_workers.fading.count(); }
    int32_t xfadeFrames() const { return m_xfadeFrames; }
    int32_t paramCount() const { return m_params.count(); }

    uint8_t m_channelsChanged = 0;
    CAudioChannelData* m_outputList[kAudioMaxChannels] = {};
    int32_t m_outputCount = 0;
    uint8_t m_outputsChanged = 0;
    uint8_t m_workersChanged = 0;
    CArray<CAudioTerminalGroup*, 4, true> m_groups;
    CAudioTerminalWorkers m_workers{this};
    int32_t m_xfadeFrames = 0;
    double m_xfadeSeconds = 1e-4;
    CArray<CAudioModuleParamEntry, 4> m_params;

    // The fade step. While a terminal that cross-fades on every change ("is-smooth-update") fades
    // in every group, and its module can run its workers' passes on samples, a recorded block
    // keeps it in the plan as a step: the step runs the workers' passes and the fades on the data
    // the recorded block used (its inputs, and the output the parts after it read), pass by pass as
    // the graph cuts the block, and where a fade ends within the block and a change waits it
    // hands the group to a fresh worker as the graph does, with the fade's records made anew
    // where they are. A host that automates the parameter then keeps the plan through every
    // restart of the fade, instead of walking the graph twice around each.
    struct FadeStep final : CZOFRAPlanStep {
        CAudioProcessTerminalBase* owner = nullptr;
        void runPlanStep(const ZOFRAKernelCall& call) override {
            (void)owner->runFadeStep(call.sampleCount, nullptr);
        }
    };
    // The data of each group's inputs (up to two ports) in the recorded block, in group order.
    struct FadeStepInputs {
        const double* in[2];
    };
    // Whether the plan in force holds this terminal as a fade step.
    bool inFadeStep() const { return m_fadeStepStamp != 0 && m_fadeStepStamp == planStamp(); }
    // Whether the fade step can run a block of `frames`: every group fades on workers that run on
    // samples, and a fade that ends within the block restarts there once, in place.
    bool fadeStepFits(int32_t frames) const;

protected:
    friend class CAudioTerminalWorkers;
    // The module's hooks.
    virtual CAudioModule* newWorker() = 0;
    // Number of module parameters its workers read (indexes 0..n-1 must be entered).
    virtual int32_t moduleParamCount() const { return 0; }
    // Once on every newly added worker.
    virtual void setupWorker(CAudioModule*) {}
    // Brings a worker up to date from its changed flags (all set after a routing change).
    virtual void applySettings(CAudioModule*) {}
    // Whether a worker's settings are made again when only its rate changes (its groups, channels
    // and parameters as they were): false where applySettings would then leave the worker as it is.
    virtual bool settingsFollowRate(const CAudioModule*) const { return true; }
    // Whether applySettings, for a change that is not a full update, writes the worker's records
    // where they are (no record taken or dropped) and leaves the calls of its pass as they were.
    virtual bool workersUpdateInPlace() const { return false; }
    // The worker's kernel calls for one pass of m_blockFrames.
    virtual void processWorker(CAudioModule* worker) = 0;
    // The same for two workers at once, where the module can run their recurrences side by side
    // (one kernel call for both channels) with the results of two processWorker calls; false (and
    // nothing done) where it cannot.
    virtual bool processWorkerPair(CAudioModule*, CAudioModule*) { return false; }
    // The one worker each of processes that run side by side (owners[0] is this one), where the
    // module can run them together with the results of their processWorker calls; false (and
    // nothing done) where it cannot. The default takes two workers of this module's class (a key
    // that only this class gives).
    virtual bool processWorkerGroup(CAudioModule* const* workers, CAudioProcessTerminalBase* const* owners,
                                    int32_t count) {
        (void)owners;
        return count == 2 && processWorkerPair(workers[0], workers[1]);
    }
    // The fade step's hooks, for modules whose workers of one channel can run their pass on samples:
    // the pass of `frames` samples from in[port] (the data of the worker's inputs at the pass's
    // first frame), writing to `scratch` or handing one of the inputs on as processWorker would,
    // and the address of the result.
    virtual const double* passOnSamples(CAudioModule*, const double* const* /*in*/, int32_t /*frames*/,
                                        double* /*scratch*/) {
        return nullptr;
    }
    // Whether the module's workers can run their passes on samples at all (the hooks below).
    virtual bool passesOnSamples() const { return false; }
    // Whether the worker's pass runs on samples with the settings it holds.
    virtual bool runsOnSamples(const CAudioModule*) const { return false; }
    // Whether the worker, set up afresh from the parameters' values now (as a cross-fade does),
    // would run on samples too and take or give back no record doing so.
    virtual bool freshRunsOnSamples(const CAudioModule*) const { return false; }
    // The data of the worker's inputs now, for the step's record (null for none).
    virtual void sampleInputs(const CAudioModule*, const double** in) const { in[0] = in[1] = nullptr; }

private:
    void stopFade(CAudioTerminalGroup* group);
    void rebuildOutputList();
    // One pass after the inputs were read: the workers' calls, then finishPass. Returns whether
    // the inputs are used up.
    bool runPass();
    // The rest of a pass after the workers' calls: the fading groups' outputs, the outputs handed
    // on, the running time and the inputs advanced. Returns whether they are used up.
    bool finishPass();
    // Whether the fade step can run a pass of `frames` on the inputs there are now.
    bool runsFadeSteps(int32_t frames) const;
    // The fade step's passes over `frames` of the terminal's own, on the inputs in
    // m_fadeStepInputs, into each group's `outputs[i]` (null: the output its leading worker holds).
    // Returns the frames it ran: with `outputs` given (a pass of the graph) it stops where a change
    // applied between its passes leaves a group it cannot run on samples, and the graph runs the
    // rest; in the plan (no `outputs`) it runs every frame, and such a group's output is silence
    // for the rest of the block (the next block walks the graph: its fades no longer match).
    int32_t runFadeStep(int32_t frames, double* const* outputs);
    // What a group of the fade step does after the changes applied at a pass's start: cross-fades
    // its two workers, runs its worker alone (its fade ended there without a restart), or cannot
    // run on samples at all.
    enum class StepRole : uint8_t { Fade, Alone, None };
    StepRole fadeStepRole(const CAudioTerminalGroup* group) const;
    // A pass of the graph run as the fade step (and in a recorded block noted as the step), with
    // `usedUp` whether it used the inputs up; false, with nothing done, where no output buffer can
    // be had.
    bool runFadePass(int32_t frames, bool& usedUp);

    FadeStep m_fadeStep;
    CArray<FadeStepInputs, 4> m_fadeStepInputs;
    // The recording that noted the step (0: none).
    uint32_t m_fadeStepStamp = 0;
    // 1 while the step runs: a fade that ends hands its group on in place.
    uint8_t m_insideFadeStep = 0;
    // The module cross-fades on every change and its workers run on samples (set up by init).
    uint8_t m_fadeStepsPossible = 0;
};

// A terminal module over its worker class W: makes its workers and types the hooks.
template <class W> class CAudioProcessTerminal : public CAudioProcessTerminalBase {
protected:
    CAudioModule* newWorker() override { return new W(); }
    void setupWorker(CAudioModule* w) override { setupModule(static_cast<W*>(w)); }
    void applySettings(CAudioModule* w) override { applyModule(static_cast<W*>(w)); }
    void processWorker(CAudioModule* w) override { processModule(static_cast<W*>(w)); }
    bool processWorkerPair(CAudioModule* a, CAudioModule* b) override {
        return processModulePair(static_cast<W*>(a), static_cast<W*>(b));
    }
    virtual void setupModule(W*) {}
    virtual void applyModule(W*) {}
    virtual void processModule(W* worker) = 0;
    virtual bool processModulePair(W*, W*) { return false; }
};

// The definition of a module whose process class is P (creator and createProcess).
template <class P> class CAudioModuleDef : public CAudioProcessDefBase {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new CAudioModuleDef<P>();
        o->setClassRecord(record);
        return o;
    }
    CAudioProcessBase* createProcess() override { return new P(); }
};

} // namespace mqd
