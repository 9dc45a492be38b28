#include "Audio/Graph/CAudioProcessTerminal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Core/CBlockAllocator.h"
#include "Core/CError.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

// --- Worker ----------------------------------------------------------------------------------

CAudioModule::CAudioModule() {
    for (CAudioChannelData& c : m_channels)
        c = CAudioChannelData{-1, 0, 0, ZOFRA_NO_BUFFER};
}

CAudioModule::~CAudioModule() {
    releaseOutputs();
}

void CAudioModule::prepareParams(int32_t count) {
    for (int32_t i = 0; i < count && i < kMaxParams; i++) {
        m_changedFlags[i] = &m_ownChanged[i];
        if (m_owner) m_owner->regModuleParam(i, &m_params[i]);
    }
}

void CAudioModule::releaseOutputs() {
    // Most workers hold one or two of their 16 outputs: four channels at a time are passed over
    // when none holds a buffer (the empty handle has every bit set), without a store.
    static_assert(ZOFRA_NO_BUFFER == -1 && kAudioChannelsPerPort % 4 == 0,
                  "empty channels test by their bits");
    for (int32_t k = 0; k < kAudioChannelsPerPort; k += 4) {
        if ((m_channels[k].handle & m_channels[k + 1].handle & m_channels[k + 2].handle &
             m_channels[k + 3].handle) == ZOFRA_NO_BUFFER)
            continue;
        for (int32_t j = k; j < k + 4; j++) {
            CAudioChannelData& c = m_channels[j];
            if (c.handle == ZOFRA_NO_BUFFER) continue;
            if (m_context) m_context->releaseBuffer(c.handle);
            c.handle = ZOFRA_NO_BUFFER;
        }
    }
}

// --- Group -----------------------------------------------------------------------------------

CAudioTerminalGroup::~CAudioTerminalGroup() {
    releaseFadeStates();
    delete previous;
    delete worker;
}

void CAudioTerminalGroup::releaseFadeStates() {
    for (ZOFRABufferHandle h : fadeStates)
        if (h != ZOFRA_NO_BUFFER && context) context->releaseBuffer(h);
    fadeStates.clear();
}

// --- Terminal process ------------------------------------------------------------------------

// --- Worker bookkeeping ----------------------------------------------------------------------

CAudioTerminalWorkers::~CAudioTerminalWorkers() {
    fading.clear();
    while (!m_spare.isEmpty())
        m_spare.removeAt(m_spare.count() - 1);
    m_active.clear();
    while (!m_spareGroups.isEmpty())
        m_spareGroups.removeAt(m_spareGroups.count() - 1);
}

CAudioModule* CAudioTerminalWorkers::take() {
    if (!m_spare.isEmpty()) return m_spare.detachAt(m_spare.count() - 1);
    return make();
}

CAudioModule* CAudioTerminalWorkers::make() {
    CAudioProcessTerminalBase* p = m_owner;
    CAudioModule* w = p->newWorker();
    w->m_owner = p;
    w->m_processName = p->m_name;
    w->m_context = p->m_context;
    w->m_definition = p->m_definition;
    w->m_env = p->m_env;
    w->m_stackIndex = p->m_elementIndex;
    w->prepare();
    return w;
}

void CAudioTerminalWorkers::makeSpares(int32_t n) {
    while (m_spare.count() < n)
        m_spare.append(make());
    // Each worker a group takes comes with a record of the group (takeGroup sets its context).
    while (m_spareGroups.count() < n)
        m_spareGroups.append(new CAudioTerminalGroup());
}

void CAudioTerminalWorkers::putBack(CAudioModule* worker) {
    if (worker == nullptr) return;
    worker->releaseOutputs();
    m_spare.append(worker);
}

CAudioTerminalGroup* CAudioTerminalWorkers::takeGroup(CZOFRAContext* context) {
    CAudioTerminalGroup* g = m_spareGroups.isEmpty() ? new CAudioTerminalGroup()
                                                     : m_spareGroups.detachAt(m_spareGroups.count() - 1);
    g->context = context;
    return g;
}

void CAudioTerminalWorkers::putBackGroup(CAudioTerminalGroup* g) {
    g->releaseFadeStates();
    g->worker = g->previous = nullptr;
    g->crossFading = g->finished = g->restart = 0;
    g->preDelay = g->fadeLeft = 0;
    m_spareGroups.append(g);
}

void CAudioTerminalWorkers::collectActive(const CArray<CAudioTerminalGroup*, 4, true>& groups) {
    m_active.clear();
    for (CAudioTerminalGroup* g : groups) {
        m_active.append(g->worker);
        if (g->crossFading && g->previous) m_active.append(g->previous);
    }
}

void CAudioTerminalWorkers::stopFade(CAudioTerminalGroup* g) {
    g->crossFading = 0;
    g->releaseFadeStates();
    putBack(g->previous);
    g->previous = nullptr;
}

// --- Terminal process ------------------------------------------------------------------------

CAudioProcessTerminalBase::~CAudioProcessTerminalBase() {
    m_params.clear();
    m_workers.fading.clear();
    while (!m_groups.isEmpty())
        m_groups.removeAt(m_groups.count() - 1);
}

CError* CAudioProcessTerminalBase::init() {
    m_params.clear();
    const int32_t needed = moduleParamCount();
    if (m_definition) {
        for (auto& node : m_definition->m_allocs) {
            CAudioModuleParamEntry entry{node.key, 0, 0, nullptr};
            entry.smooth = m_definition->m_smoothIndexes.indexOf(node.key) >= 0;
            m_params.append(entry);
        }
        // Bind after the table stops growing: the bindings keep the address of each mask.
        int32_t i = 0;
        for (auto& node : m_definition->m_allocs) {
            CAudioModuleParamEntry& e = m_params[i++];
            bindAllocParam(node.value, &e.binding, &e.changedGroups);
        }
    }
    for (int32_t i = 0; i < needed; i++) {
        if (i >= m_params.count() || m_params[i].index != i)
            return MQD_ERROR(
                m_name ? *m_name : CString::emptyString,
                "@mqdstr_CAudioProcessTerminal_init_MissingParam Module parameter index %1 is not "
                "defined.",
                CString::fromInt(i));
    }
    m_workers.collectActive(m_groups);
    m_workersChanged = 0;
    m_fadeStep.owner = this;
    m_fadeStepsPossible = m_definition && m_definition->m_isSmoothUpdate && passesOnSamples() ? 1 : 0;
    double seconds = m_definition ? m_definition->m_xfadeLength : 0.0;
    if (!(seconds >= 1e-4)) seconds = 1e-4;
    m_xfadeSeconds = seconds;
    return nullptr;
}

void CAudioProcessTerminalBase::regModuleParam(int32_t index, CAudioParamBinding** out) {
    for (const CAudioModuleParamEntry& e : m_params) {
        if (e.index == index) {
            if (out) *out = e.binding;
            return;
        }
    }
    writeTraceLine("regModuleParam error %d %s", index, m_name ? m_name->narrowText() : "");
}

void CAudioProcessTerminalBase::findLink(CAudioChannelData*** out, const CAudioChannelInfo* wanted,
                                         int32_t count, int32_t port) {
    CAudioPortRecord* rec = findPort(port);
    for (int32_t i = 0; i < count; i++)
        out[i] = nullptr;
    if (rec == nullptr) return;
    if (count == 1) {
        CAudioChannelData** lastGroupMatch = nullptr;
        for (int32_t k = 0; k < rec->m_channelCount; k++) {
            const CAudioPortChannel& c = rec->m_channels[k];
            if (c.key == wanted[0].key && c.tag == wanted[0].tag) {
                out[0] = &rec->m_slots[k];
                return;
            }
            if (c.tag == wanted[0].tag) lastGroupMatch = &rec->m_slots[k];
        }
        out[0] = lastGroupMatch;
        return;
    }
    for (int32_t i = 0; i < count; i++)
        for (int32_t k = 0; k < rec->m_channelCount; k++)
            if (rec->m_channels[k].key == wanted[i].key && rec->m_channels[k].tag == wanted[i].tag) {
                out[i] = &rec->m_slots[k];
                break;
            }
}

CAudioTerminalGroup* CAudioProcessTerminalBase::addGroup() {
    CAudioTerminalGroup* g = m_workers.takeGroup(m_context);
    m_groups.append(g);
    return g;
}

void CAudioProcessTerminalBase::stopFade(CAudioTerminalGroup* g) {
    m_workers.stopFade(g);
    m_workersChanged = 1;
}

bool CAudioProcessTerminalBase::changesKeepPlan() const {
    // A module that never cross-fades has no fade under way.
    if (!crossFades()) return workersUpdateInPlace();
    // A change for a group that does not fade starts its fade, which takes records for the fade's
    // state: a recording that starts one is refused, and changes taken ahead then do not hold (the
    // kernel context's probe).
    return m_definition && m_definition->m_isSmoothUpdate;
}

bool CAudioProcessTerminalBase::plannedBlockFits() const {
    const int32_t frames = m_planPart.frames;
    // (The fades under way stay those of the recorded block while its plan runs: a fade starts
    // only in a block that walks the graph, and ends only within one, or within a fade step, whose
    // own check below then finds the group not fading.)
    if (inFadeStep()) return m_fadeStepInputs.count() == m_groups.count() && fadeStepFits(frames);
    // A fade ends at its group's scheduled flag (where the graph's pass ends too). A fade's
    // pre-delay (the new worker's latency over the input's) is an FIR convolver's, which refuses
    // every recording.
    return triggersBeyond(frames);
}

void CAudioProcessTerminalBase::plannedBlockRan() {
    // The fade step counted its fades as it ran them.
    if (inFadeStep()) return;
    // What writeOutput counts for a block of cross-fade alone.
    for (CAudioTerminalGroup* g : m_workers.fading)
        g->fadeLeft -= m_planPart.frames;
}

bool CAudioProcessTerminalBase::fadeStepFits(int32_t frames) const {
    if (!m_fadeStepsPossible || (m_graph && !m_graph->fadeSteps) || m_groups.isEmpty() ||
        m_workers.fading.count() != m_groups.count())
        return false;
    for (const CAudioTerminalGroup* g : m_groups) {
        const CAudioModule* w = g->worker;
        const CAudioModule* p = g->previous;
        if (!g->crossFading || g->finished || g->preDelay != 0 || p == nullptr || w->m_channelCount != 1 ||
            p->m_channelCount != 1 || g->fadeStates.count() != 1 || !runsOnSamples(w) || !runsOnSamples(p))
            return false;
        // A fade that ends within the block hands the group to the worker it fades out (the spare
        // taken back at once), set up afresh, where a change came since it started (or waits to be
        // taken: what it marks is checked once it is taken); its new fade must outlast the block.
        if (g->fadeLeft < frames &&
            ((!g->restart && m_changes.isEmpty()) || m_xfadeFrames < frames || !freshRunsOnSamples(p)))
            return false;
    }
    // Every scheduled flag is a group's fade end, due where that fade ends: a pass is cut there.
    for (const CAudioTimedTrigger* t = m_triggerHead; t; t = t->next) {
        const CAudioTerminalGroup* owner = nullptr;
        for (const CAudioTerminalGroup* g : m_groups)
            if (t->flag == &g->finished) owner = g;
        if (owner == nullptr) return false;
        const int32_t at = triggerFrame(t);
        if (owner->fadeLeft < frames ? at != owner->fadeLeft : at < frames) return false;
    }
    return true;
}

bool CAudioProcessTerminalBase::runsFadeSteps(int32_t frames) const {
    // A change that waits is due within the pass, which the graph cuts there.
    if (!m_context || frames <= 0 || frames == kNoFrames || !m_changes.isEmpty() || !fadeStepFits(frames))
        return false;
    for (const CAudioTerminalGroup* g : m_groups) {
        const double* in[2];
        sampleInputs(g->worker, in);
        if (in[0] == nullptr) return false;
    }
    return true;
}

CAudioProcessTerminalBase::StepRole
CAudioProcessTerminalBase::fadeStepRole(const CAudioTerminalGroup* g) const {
    const CAudioModule* w = g->worker;
    if (w == nullptr || w->m_channelCount != 1 || !runsOnSamples(w)) return StepRole::None;
    const CAudioModule* p = g->previous;
    if (p == nullptr) return g->crossFading ? StepRole::None : StepRole::Alone;
    if (!g->crossFading || g->preDelay != 0 || p->m_channelCount != 1 || g->fadeStates.count() != 1 ||
        !runsOnSamples(p))
        return StepRole::None;
    return StepRole::Fade;
}

namespace {

// Whether the m samples from `out` share any with those from `in` (none: null).
bool overlaps(const double* out, int32_t m, const double* in) {
    const auto o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
    const uintptr_t bytes = sizeof(double) * uintptr_t(m);
    return in != nullptr && i < o + bytes && o < i + bytes;
}

} // namespace

int32_t CAudioProcessTerminalBase::runFadeStep(int32_t frames, double* const* outputs) {
    // Passes as the graph cuts them (at the fades' ends, which hand their groups on there), each
    // worker's pass and each fade in stretches on scratch of the stack.
    constexpr int32_t kStretch = 256;
    double scratch[2][kStretch];
    StepRole roles[kAudioMaxChannels];
    const int32_t groups = m_groups.count();
    if (groups > kAudioMaxChannels || m_fadeStepInputs.count() != groups) return 0;
    for (int32_t i = 0; i < groups; i++)
        roles[i] = StepRole::Fade;
    m_insideFadeStep = 1;
    int32_t offset = 0;
    while (offset < frames) {
        m_blockFrames = frames - offset;
        // The graph applies the due changes at every pass while a flag is scheduled; where no
        // change waits and no flag falls before the pass's end that finds nothing to do.
        bool due = !m_changes.isEmpty();
        for (const CAudioTimedTrigger* t = m_triggerHead; t && !due; t = t->next)
            due = triggerFrame(t) < m_blockFrames;
        if (*m_changesPending && due) {
            applyDueChanges();
            // What was found to fit before may not hold now: a flag due a frame ahead fires where
            // the running time rounds below it, so a fade that was to end with the block ends a
            // frame early, without a restart, as it does in the graph. Each group goes on as it
            // stands now; nothing of a fade it no longer has is read.
            bool whole = m_groups.count() == groups;
            for (int32_t i = 0; i < groups; i++) {
                roles[i] = whole ? fadeStepRole(m_groups[i]) : StepRole::None;
                whole = whole && roles[i] != StepRole::None;
            }
            // In a pass of the graph, the graph runs the rest of the pass.
            if (!whole && outputs) break;
        }
        const int32_t n = m_blockFrames;
        for (int32_t i = 0; i < groups; i++) {
            if (roles[i] == StepRole::None) {
                // Only in the plan: the group's output is silence for the rest of the block.
                CAudioTerminalGroup* g = i < m_groups.count() ? m_groups[i] : nullptr;
                double* out =
                    g && g->worker ? m_context->bufferSamples(g->worker->m_channels[0].handle) : nullptr;
                if (out) std::memset(out + offset, 0, sizeof(double) * size_t(n));
                continue;
            }
            CAudioTerminalGroup* g = m_groups[i];
            const FadeStepInputs& inputs = m_fadeStepInputs[i];
            double* out =
                (outputs ? outputs[i] : m_context->bufferSamples(g->worker->m_channels[0].handle)) + offset;
            const bool fades = roles[i] == StepRole::Fade;
            void* state = fades ? m_context->bufferData(g->fadeStates[0]) : nullptr;
            for (int32_t at = 0; at < n; at += kStretch) {
                const int32_t m = std::min(kStretch, n - at);
                const double* in[2];
                for (int32_t k = 0; k < 2; k++)
                    in[k] = inputs.in[k] ? inputs.in[k] + offset + at : nullptr;
                // The worker's pass writes where the step's output goes (no stretch of scratch
                // written and read back, cold lines under automation), unless that output holds
                // input that the pass of the worker it fades out still reads.
                double* target = out + at;
                const bool apart = !overlaps(target, m, in[0]) && !overlaps(target, m, in[1]);
                const double* a = passOnSamples(g->worker, in, m, apart ? target : scratch[0]);
                // What writeOutput makes: the fade while it lasts, then the new worker's output;
                // a group whose fade has ended has its worker's output alone.
                const int32_t fade = fades ? std::min(g->fadeLeft, m) : 0;
                if (fade > 0) {
                    const double* b = passOnSamples(g->previous, in, m, scratch[1]);
                    ZOFRARunOn(zofra::xfade, fade, 0.0, {out + at, state, a, b});
                    g->fadeLeft -= fade;
                } else if (fades) {
                    (void)passOnSamples(g->previous, in, m, scratch[1]);
                }
                if (fade < m && a != target)
                    std::memcpy(out + at + fade, a + fade, sizeof(double) * size_t(m - fade));
            }
        }
        m_runningTime += n / m_sampleRate;
        offset += n;
    }
    m_insideFadeStep = 0;
    return offset;
}

bool CAudioProcessTerminalBase::runFadePass(int32_t n, bool& usedUp) {
    // One output buffer a group, the whole pass's; none can be had: the pass of the graph.
    ZOFRABufferHandle handles[kAudioMaxChannels];
    double* outputs[kAudioMaxChannels];
    const int32_t groups = m_groups.count();
    if (groups > kAudioMaxChannels) return false;
    for (int32_t i = 0; i < groups; i++) {
        handles[i] = m_context->newBuffer(n * 8);
        outputs[i] = m_context->holdsData(handles[i]) ? m_context->bufferSamples(handles[i]) : nullptr;
        if (outputs[i] == nullptr) {
            for (int32_t j = 0; j <= i; j++)
                m_context->releaseBuffer(handles[j]);
            return false;
        }
    }
    const bool recording = m_context->m_planRecording != 0;
    // A recorded block keeps the pass as the step; what it issues (a fresh fade's start) is the step's.
    if (recording) m_context->m_planMuted++;
    m_fadeStepInputs.clear();
    for (const CAudioTerminalGroup* g : m_groups) {
        FadeStepInputs inputs;
        sampleInputs(g->worker, inputs.in);
        m_fadeStepInputs.append(inputs);
    }
    const int32_t pass = m_blockFrames;
    // The step may stop short of the pass where a change between its passes leaves a group it
    // cannot run on samples: the frames it ran are handed on as a pass of their own, and the
    // graph runs the rest; where it ran none, the graph runs the whole pass.
    const int32_t done = runFadeStep(n, outputs);
    if (done == 0) {
        for (int32_t i = 0; i < groups; i++)
            m_context->releaseBuffer(handles[i]);
        if (recording) m_context->m_planMuted--;
        m_blockFrames = pass;
        return false;
    }
    // As writeOutput leaves a pass: the leading worker holds the output, the other none (and a
    // group whose fade has ended has no other).
    for (int32_t i = 0; i < groups; i++) {
        CAudioTerminalGroup* g = m_groups[i];
        for (CAudioModule* w : {g->worker, g->previous}) {
            if (w == nullptr) continue;
            CAudioChannelData& c = w->m_channels[0];
            if (c.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(c.handle);
            c.handle = ZOFRA_NO_BUFFER;
        }
        g->worker->m_channels[0].handle = handles[i];
    }
    m_blockFrames = done;
    for (int32_t i = 0; i < m_outputCount; i++)
        handOn(m_outputList[i]->key, m_outputList[i]->handle, done);
    if (recording) {
        m_context->m_planMuted--;
        if (m_planPart.stamp != planStamp()) {
            m_planPart.stamp = planStamp();
            m_planPart.frames = 0;
        }
        m_planPart.frames += done;
        // The step stands where the pass's calls would, and takes the running time's steps. (A
        // step cut short, or a second pass of one block, needs a change due within the block,
        // which refuses the recording: see takesChangesAhead.)
        if (m_graph && m_graph->plan)
            m_graph->plan->notePass(&m_planPart, m_changesPending, nullptr, nullptr, 0, true);
        m_context->notePlanStep(&m_fadeStep, n, {});
        m_fadeStepStamp = planStamp();
    }
    usedUp = advanceBuffersInline();
    return true;
}

bool CAudioProcessTerminalBase::crossFades() const {
    if (m_definition && m_definition->m_isSmoothUpdate) return true;
    for (const CAudioModuleParamEntry& e : m_params)
        if (e.smooth) return true;
    return false;
}

void CAudioProcessTerminalBase::prepareAhead(int32_t channels) {
    if (channels <= 0 || !m_groups.isEmpty()) return;
    m_workers.makeSpares(m_definition && m_definition->m_isTerminalWhole ? 1 : channels);
}

void CAudioProcessTerminalBase::parkState() {
    for (CAudioTerminalGroup* g : m_workers.fading)
        m_workers.stopFade(g);
    m_workers.fading.clear();
    while (!m_groups.isEmpty()) {
        CAudioTerminalGroup* g = m_groups.detachAt(m_groups.count() - 1);
        m_workers.putBack(g->worker);
        g->worker = nullptr;
        m_workers.putBackGroup(g);
    }
    m_workers.collectActive(m_groups);
    m_outputCount = 0;
    m_channelsChanged = m_outputsChanged = m_workersChanged = 0;
}

void CAudioProcessTerminalBase::rebuildGroups(bool layoutKept) {
    CAudioPortRecord* port = m_input;
    const int32_t channels = port ? port->m_channelCount : 0;
    CArray<CAudioModule*, 8> added;
    // Links that kept their channels (a new rate) leave the input's channel table as the groups
    // were matched to it: the same groups, workers and inputs; only what the tail below sets
    // changes.
    if (layoutKept) {
    } else if (m_definition && m_definition->m_isTerminalWhole) {
        if (m_groups.isEmpty()) {
            CAudioTerminalGroup* g = addGroup();
            g->worker = m_workers.take();
            g->worker->m_group = m_groupIndex;
            g->worker->m_slotKey = -1;
            added.append(g->worker);
            m_workersChanged = 1;
        }
        CAudioModule* w = m_groups[0]->worker;
        w->m_layoutChannelCount = channels;
        for (int32_t j = 0; j < kAudioChannelsPerPort; j++)
            w->m_inputs[j] = j < channels ? &port->m_slots[j] : nullptr;
    } else {
        int32_t groupOf[kAudioMaxChannels];
        int32_t position[kAudioMaxChannels];
        // Channel keys as bits: those the port carries, and those a kept group already serves.
        static_assert(kAudioMaxChannels <= 32, "channel keys fit the masks");
        uint32_t present = 0;
        for (int32_t k = 0; k < channels; k++) {
            const int32_t key = port->m_channels[k].key;
            if (key < 0 || key >= kAudioMaxChannels) continue;
            present |= 1u << key;
            groupOf[key] = port->m_channels[k].tag;
            position[key] = k;
        }
        uint32_t taken = 0;
        for (int32_t i = 0; i < m_groups.count();) {
            CAudioModule* w = m_groups[i]->worker;
            const int32_t key = w->m_slotKey;
            if (key < 0 || key >= kAudioMaxChannels || !(present & (1u << key))) {
                CAudioTerminalGroup* g = m_groups.detachAt(i);
                m_workers.putBack(g->worker);
                g->worker = nullptr;
                m_workers.putBackGroup(g);
                m_workersChanged = 1;
                continue;
            }
            w->m_group = groupOf[key];
            taken |= 1u << key;
            i++;
        }
        for (uint32_t left = present & ~taken; left != 0; left &= left - 1) {
            const int32_t key = std::countr_zero(left);
            CAudioTerminalGroup* g = addGroup();
            g->worker = m_workers.take();
            g->worker->m_group = groupOf[key];
            g->worker->m_slotKey = key;
            added.append(g->worker);
            m_workersChanged = 1;
        }
        for (CAudioTerminalGroup* g : m_groups) {
            CAudioModule* w = g->worker;
            w->m_layoutChannelCount = 1;
            for (int32_t j = 0; j < kAudioChannelsPerPort; j++)
                w->m_inputs[j] = nullptr;
            w->m_inputs[0] = &port->m_slots[position[w->m_slotKey]];
        }
    }
    // The groups added last have workers taken from the spares or made, which hold no output.
    const int32_t kept = m_groups.count() - added.count();
    for (int32_t i = 0; i < m_groups.count(); i++) {
        CAudioModule* w = m_groups[i]->worker;
        if (i < kept) w->releaseOutputs();
        w->m_sampleRate = m_sampleRate;
        w->m_outputSampleRate = m_sampleRate;
        w->m_latency = m_maxInputLatency;
        w->m_channelCount = w->m_layoutChannelCount;
        for (int32_t k = 0; k < w->m_channelCount; k++) {
            const CAudioChannelData* in = w->m_inputs[k] ? *w->m_inputs[k] : nullptr;
            w->m_channels[k] =
                CAudioChannelData{in ? in->key : -1, in ? in->tag : 0, m_maxInputLatency, ZOFRA_NO_BUFFER};
        }
    }
    for (CAudioModule* w : added)
        setupWorker(w);
}

bool CAudioProcessTerminalBase::startGroupXfade(CAudioTerminalGroup* g) {
    // In the plan's fade step (or ahead of it) a fade's records stay where the plan finds them.
    const bool inPlace = (m_insideFadeStep || inFadeStep()) && g->crossFading && g->previous != nullptr &&
                         g->fadeStates.count() == g->worker->m_channelCount;
    if (g->previous) m_workers.putBack(g->previous);
    g->previous = g->worker;
    g->worker = m_workers.take();
    m_outputsChanged = 1;
    m_workersChanged = 1;
    CAudioModule* n = g->worker;
    CAudioModule* p = g->previous;
    n->m_layoutChannelCount = p->m_layoutChannelCount;
    n->m_channelCount = p->m_layoutChannelCount;
    n->m_slotKey = p->m_slotKey;
    n->m_group = p->m_group;
    n->m_sampleRate = p->m_sampleRate;
    n->m_latency = p->m_latency;
    for (int32_t j = 0; j < kAudioChannelsPerPort; j++)
        n->m_inputs[j] = p->m_inputs[j];
    for (int32_t k = 0; k < n->m_channelCount; k++) {
        const CAudioChannelData* in = n->m_inputs[k] ? *n->m_inputs[k] : nullptr;
        n->m_channels[k] =
            CAudioChannelData{in ? in->key : p->m_channels[k].key, in ? in->tag : p->m_channels[k].tag,
                              p->m_latency, ZOFRA_NO_BUFFER};
    }
    n->m_outputSampleRate = m_sampleRate;
    setupWorker(n);
    const int32_t params = std::min<int32_t>(m_params.count(), CAudioModule::kMaxParams);
    for (int32_t i = 0; i < params; i++)
        if (n->m_changedFlags[i]) *n->m_changedFlags[i] = 1;
    n->m_fullUpdate = 1;
    applySettings(n);
    n->m_needsUpdate = 0;
    n->m_fullUpdate = 0;
    for (int32_t i = 0; i < params; i++)
        if (n->m_changedFlags[i]) *n->m_changedFlags[i] = 0;
    bool layoutDiffers = n->m_channelCount != p->m_channelCount;
    int32_t maxLatency = 0;
    for (int32_t k = 0; k < n->m_channelCount; k++) {
        maxLatency = std::max(maxLatency, n->m_channels[k].latency);
        if (k >= p->m_channelCount) continue;
        if (n->m_channels[k].latency != p->m_channels[k].latency) m_channelsChanged = 1;
        if (n->m_channels[k].key != p->m_channels[k].key || n->m_channels[k].tag != p->m_channels[k].tag)
            layoutDiffers = true;
    }
    if (inPlace && !layoutDiffers) {
        // The fresh fade in the fade's records, and the output the parts after it read held by
        // the worker that now leads, as it is between blocks of the graph. The block's shape stays.
        for (int32_t k = 0; k < n->m_channelCount; k++) {
            m_context->issueCallWithConstant(&zofra::xfadei, m_xfadeFrames, 0.0, g->fadeStates[k]);
            std::swap(n->m_channels[k].handle, p->m_channels[k].handle);
        }
    } else {
        g->releaseFadeStates();
        if (layoutDiffers) {
            m_workers.putBack(g->previous);
            g->previous = nullptr;
            g->crossFading = 0;
            return false;
        }
        for (int32_t k = 0; k < n->m_channelCount; k++) {
            const ZOFRABufferHandle state = m_context->takeRecord(int32_t(sizeof(ZOFRAFadeState)));
            m_context->issueCallWithConstant(&zofra::xfadei, m_xfadeFrames, 0.0, state);
            g->fadeStates.append(state);
        }
    }
    g->crossFading = 1;
    g->finished = 0;
    g->restart = 0;
    // The new worker's output is ignored for the latency it adds over the input (never negative).
    g->preDelay = std::max(0, maxLatency - m_maxInputLatency);
    g->fadeLeft = m_xfadeFrames;
    addTimedTrigger(m_runningTime + (g->preDelay + m_xfadeFrames) / m_sampleRate, &g->finished);
    return true;
}

void CAudioProcessTerminalBase::writeOutput(CAudioTerminalGroup* g) {
    const int32_t n = m_blockFrames;
    CAudioModule* cur = g->worker;
    CAudioModule* prev = g->previous;
    if (prev == nullptr) return;
    ZOFRABufferHandle out[kAudioMaxChannels];
    const int32_t channels = std::min(cur->m_channelCount, prev->m_channelCount);
    for (int32_t k = 0; k < channels; k++)
        out[k] = m_context->newBuffer(n * 8);
    int32_t offset = 0;
    while (offset < n) {
        int32_t m;
        if (g->preDelay > 0) {
            m = std::min(g->preDelay, n - offset);
            for (int32_t k = 0; k < channels; k++)
                m_context->issueCall(&zofra::copy, m, ZOFRAHandleAdvance(out[k], offset),
                                     ZOFRAHandleAdvance(prev->m_channels[k].handle, offset));
            g->preDelay -= m;
        } else if (g->fadeLeft > 0) {
            m = std::min(g->fadeLeft, n - offset);
            for (int32_t k = 0; k < channels; k++)
                m_context->issueCall(&zofra::xfade, m, ZOFRAHandleAdvance(out[k], offset), g->fadeStates[k],
                                     ZOFRAHandleAdvance(cur->m_channels[k].handle, offset),
                                     ZOFRAHandleAdvance(prev->m_channels[k].handle, offset));
            g->fadeLeft -= m;
        } else {
            m = n - offset;
            for (int32_t k = 0; k < channels; k++)
                m_context->issueCall(&zofra::copy, m, ZOFRAHandleAdvance(out[k], offset),
                                     ZOFRAHandleAdvance(cur->m_channels[k].handle, offset));
        }
        offset += m;
    }
    for (int32_t k = 0; k < channels; k++) {
        if (cur->m_channels[k].handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(cur->m_channels[k].handle);
        if (prev->m_channels[k].handle != ZOFRA_NO_BUFFER)
            m_context->releaseBuffer(prev->m_channels[k].handle);
        prev->m_channels[k].handle = ZOFRA_NO_BUFFER;
        cur->m_channels[k].handle = out[k];
    }
}

void CAudioProcessTerminalBase::rebuildOutputList() {
    m_outputCount = 0;
    for (CAudioTerminalGroup* g : m_groups)
        for (int32_t k = 0; k < g->worker->m_channelCount && m_outputCount < kAudioMaxChannels; k++)
            m_outputList[m_outputCount++] = &g->worker->m_channels[k];
}

int32_t CAudioProcessTerminalBase::setupChannels(bool workersKept) {
    m_outputSampleRate = m_groups.isEmpty() ? m_sampleRate : m_groups[0]->worker->m_outputSampleRate;
    CAudioChannelInfo infos[kAudioMaxChannels];
    int32_t count = 0;
    bool same = true;
    for (CAudioTerminalGroup* g : m_groups) {
        for (int32_t k = 0; k < g->worker->m_channelCount; k++) {
            if (count >= kAudioMaxChannels) {
                writeTraceLineFor(m_name ? *m_name : CString::emptyString,
                                  "outputs beyond %d channels dropped", kAudioMaxChannels);
                break;
            }
            const CAudioChannelData& c = g->worker->m_channels[k];
            const CAudioChannelInfo& o = m_outChannels[count];
            same = same && o.key == c.key && o.tag == c.tag && o.latency == c.latency;
            infos[count++] = CAudioChannelInfo{c.key, c.tag, c.latency};
        }
    }
    if (workersKept && same && count == m_outChannelCount && count == m_outputCount) {
        // The groups kept their workers and these their channels (a new rate): the output table and
        // list stand, and the links take new queues at the new rate.
        publishOutputs();
        return m_groups.count();
    }
    setOutputChannels(infos, count);
    publishOutputs();
    rebuildOutputList();
    return m_groups.count();
}

void CAudioProcessTerminalBase::update() {
    bool anyChanged = false;
    bool wantFade = false;
    const int32_t params = std::min<int32_t>(m_params.count(), CAudioModule::kMaxParams);
    // (The rare branches are marked so: the path of a change of settings at every block, as a host's
    // automation makes, then runs a few lines of code, which that block finds cold.)
    // A new rate on links that kept their channels, with no fade under way, keeps every group's
    // worker and channels: the outputs are published again as they were (setupChannels).
    bool workersKept = false;
    if (m_routingChanged) [[unlikely]] {
        workersKept = m_linksKeptLayout && m_workers.fading.isEmpty() && !m_workersChanged;
        for (CAudioTerminalGroup* g : m_workers.fading)
            stopFade(g);
        m_workers.fading.clear();
        rebuildGroups(m_linksKeptLayout);
        cancelTimedTriggers();
        m_channelsChanged = 1;
        m_xfadeFrames = int32_t(std::floor(m_xfadeSeconds * m_sampleRate + 0.5));
        if (m_env) m_env->noteFadeLength(m_xfadeFrames);
        // With no parameter changed, a new rate leaves the workers whose settings do not follow it.
        const bool rateOnly = workersKept && !m_changesTaken;
        for (CAudioTerminalGroup* g : m_groups) {
            CAudioModule* w = g->worker;
            if (rateOnly && !settingsFollowRate(w)) continue;
            for (int32_t i = 0; i < params; i++)
                if (w->m_changedFlags[i]) *w->m_changedFlags[i] = 1;
            w->m_needsUpdate = 1;
            w->m_fullUpdate = 1;
        }
        anyChanged = true;
    } else {
        for (int32_t i = 0; i < params; i++) {
            const CAudioModuleParamEntry& e = m_params[i];
            if (e.changedGroups == 0) continue;
            const bool everyGroup = (e.binding && e.binding->isGroup0) ||
                                    (m_definition && m_definition->m_isGroup0 && (e.changedGroups & 1)) ||
                                    m_useAllParamGroups;
            for (CAudioTerminalGroup* g : m_groups) {
                CAudioModule* w = g->worker;
                if (!everyGroup && !(uint32_t(e.changedGroups) & (1u << (w->m_group & 31)))) continue;
                if (w->m_changedFlags[i]) *w->m_changedFlags[i] = 1;
                w->m_needsUpdate = 1;
                anyChanged = true;
            }
            if (e.smooth) wantFade = true;
        }
        if (m_definition && m_definition->m_isSmoothUpdate) wantFade = true;
    }
    if (anyChanged) {
        if (wantFade) {
            for (CAudioTerminalGroup* g : m_groups) {
                if (!g->worker->m_needsUpdate) continue;
                if (g->crossFading) {
                    g->restart = 1;
                    g->worker->m_needsUpdate = 0;
                } else if (startGroupXfade(g)) {
                    m_workers.fading.append(g);
                }
            }
        } else {
            for (CAudioTerminalGroup* g : m_groups) {
                CAudioModule* w = g->worker;
                if (!w->m_needsUpdate) continue;
                applySettings(w);
                w->m_needsUpdate = 0;
                w->m_fullUpdate = 0;
            }
        }
        for (CAudioTerminalGroup* g : m_groups)
            for (int32_t i = 0; i < params; i++)
                if (g->worker->m_changedFlags[i]) *g->worker->m_changedFlags[i] = 0;
    }
    CArray<CAudioTerminalGroup*, 4>& fading = m_workers.fading;
    for (int32_t i = 0; i < fading.count();) {
        CAudioTerminalGroup* g = fading[i];
        if (!g->finished) {
            i++;
            continue;
        }
        if (!g->restart) {
            stopFade(g);
            fading.removeAt(i);
        } else if (startGroupXfade(g)) {
            i++;
        } else {
            fading.removeAt(i);
        }
    }
    if (m_channelsChanged) [[unlikely]] {
        m_channelsChanged = 0;
        m_outputsChanged = 0;
        setupChannels(workersKept);
    } else if (m_outputsChanged) [[unlikely]] {
        m_outputsChanged = 0;
        rebuildOutputList();
    }
    if (m_workersChanged) [[unlikely]] {
        m_workersChanged = 0;
        collectActiveModules();
    }
}

bool CAudioProcessTerminalBase::runPass() {
    // Where the fade step can run, the graph runs it too, over all the input there is: a fade
    // that ends within it hands its group on within the pass, and the parts after it get the
    // pass in one piece, as from the plan's step.
    if (m_fadeStepsPossible && !m_workers.fading.isEmpty() && m_workers.fading.count() == m_groups.count()) {
        const int32_t linked = linkedFrames();
        bool usedUp = false;
        if (runsFadeSteps(linked) && runFadePass(linked, usedUp)) return usedUp;
    }
    const int32_t n = m_blockFrames;
    const CArray<CAudioModule*, 8>& active = m_workers.active();
    for (int32_t i = 0; i < active.count(); i++) {
        CAudioModule* w = active[i];
        w->m_blockFrames = n;
        if (i + 1 < active.count()) {
            active[i + 1]->m_blockFrames = n;
            if (processWorkerPair(w, active[i + 1])) {
                i++;
                continue;
            }
        }
        processWorker(w);
    }
    return finishPass();
}

bool CAudioProcessTerminalBase::finishPass() {
    const int32_t n = m_blockFrames;
    // (The plan of a recording looked up once for the pass.)
    CAudioBlockPlan* const plan = recordingPlan();
    if (plan) {
        // The frames of the recorded block, in the process's own frames.
        if (m_planPart.stamp != plan->stamp()) {
            m_planPart.stamp = plan->stamp();
            m_planPart.frames = 0;
        }
        m_planPart.frames += n;
    }
    // A recording keeps a fade under way (the same calls in every block it covers: the pass ends
    // where a fade does, at its flag): the module moves on as a planned part.
    const bool moving = !m_workers.active().isEmpty() && !m_workers.fading.isEmpty();
    if (!m_workers.active().isEmpty()) {
        for (CAudioTerminalGroup* g : m_workers.fading)
            writeOutput(g);
        for (int32_t i = 0; i < m_outputCount; i++)
            handOn(m_outputList[i]->key, m_outputList[i]->handle, n);
    }
    m_runningTime += n / m_sampleRate;
    if (plan) plan->notePass(&m_planPart, m_changesPending, m_runningTime.at(), &m_sampleRate, n, moving);
    return advanceBuffersInline();
}

void CAudioProcessTerminalBase::process() {
    for (;;) {
        if (!getInputFrameCountInline()) return;
        if (runPass()) return;
    }
}

void CAudioProcessTerminalBase::processBeside(CAudioProcessBase* const* others, int32_t count) {
    // The container groups only processes of one key, which only terminals give.
    CAudioProcessTerminalBase* p[kMaxBeside + 1] = {this};
    const int32_t total = count < kMaxBeside ? count + 1 : kMaxBeside + 1;
    for (int32_t k = 1; k < total; k++)
        p[k] = static_cast<CAudioProcessTerminalBase*>(others[k - 1]);
    for (;;) {
        // Each process reads, runs and advances its passes in its own order as when it runs alone;
        // none reads what another writes, so only the order between them changes.
        bool read[kMaxBeside + 1], done[kMaxBeside + 1];
        bool together = true;
        for (int32_t k = 0; k < total; k++) {
            read[k] = p[k]->getInputFrameCountInline();
            together = together && read[k] && p[k]->m_blockFrames == m_blockFrames &&
                       p[k]->m_context == m_context && p[k]->m_workers.active().count() == 1;
        }
        if (together) {
            CAudioModule* w[kMaxBeside + 1];
            for (int32_t k = 0; k < total; k++) {
                w[k] = p[k]->m_workers.active()[0];
                w[k]->m_blockFrames = m_blockFrames;
            }
            if (!processWorkerGroup(w, p, total))
                for (int32_t k = 0; k < total; k++)
                    p[k]->processWorker(w[k]);
            for (int32_t k = 0; k < total; k++)
                done[k] = p[k]->finishPass();
        } else {
            for (int32_t k = 0; k < total; k++)
                done[k] = read[k] ? p[k]->runPass() : true;
        }
        int32_t left = 0;
        for (int32_t k = 0; k < total; k++)
            left += done[k] ? 0 : 1;
        if (left == total) continue;
        // The ones with input left go on alone.
        for (int32_t k = 0; k < total; k++)
            if (!done[k]) p[k]->process();
        return;
    }
}

void CAudioProcessTerminalBase::reset() {
    CAudioProcessBase::reset();
    cancelTimedTriggers();
    for (CAudioTerminalGroup* g : m_workers.fading)
        stopFade(g);
    m_workers.fading.clear();
    if (m_workersChanged) {
        m_workersChanged = 0;
        collectActiveModules();
    }
}

} // namespace mqd
