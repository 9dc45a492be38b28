#include "Audio/Graph/CAudioBlockPlan.h"

#include <bit>
#include <cstdint>

#include "kernels/CZOFRAContext.h"

namespace mqd {

CAudioBlockPlan::CAudioBlockPlan(CZOFRAContext* context) : m_context(context) {
    static_assert(kSlots <= 256, "a free slot's index is a byte");
    for (int32_t i = 0; i < kSlots; i++)
        m_freeSlots[i] = uint8_t(kSlots - 1 - i);
    m_freeSlotCount = kSlots;
}

int32_t CAudioBlockPlan::takeSlot() {
    if (m_freeSlotCount == 0) return -1;
    const int32_t slot = m_freeSlots[--m_freeSlotCount];
    m_slotFlags[slot] = 0;
    m_slotTimes[slot] = 0.0;
    return slot;
}

void CAudioBlockPlan::releaseSlot(int32_t slot) {
    if (slot < 0 || slot >= kSlots || m_freeSlotCount == kSlots) return;
    m_slotFlags[slot] = 0;
    m_freeSlots[m_freeSlotCount++] = uint8_t(slot);
}

void CAudioBlockPlan::start() {
    m_runPending = 0;
    m_stamp++;
    m_passCount = 0;
    m_stepCount = 0;
    m_slotStepCount = 0;
    m_ownStepCount = 0;
    m_moverCount = 0;
    if (m_context) m_context->startPlan();
}

bool CAudioBlockPlan::finish() {
    m_runPending = 0;
    if (!m_context || !m_context->endPlan()) return false;
    m_runPending = 1;
    return true;
}

void CAudioBlockPlan::prepareRun() {
    if (m_runPending != 2) {
        // The steps at the rates the recording ended with (a pass's rate may have moved in a link
        // update after the pass was noted; the next walk steps at the new one). Until the plan
        // runs they stay: a rate moves only in a walk, which records anew.
        int32_t values = 0;
        m_slotStepCount = 0;
        m_ownStepCount = 0;
        const uintptr_t first = reinterpret_cast<uintptr_t>(m_slotTimes);
        for (int32_t i = 0; i < m_stepCount; i++) {
            const StepSource& s = m_stepSources[i];
            const double step = s.frames / *s.rate;
            const uintptr_t at = reinterpret_cast<uintptr_t>(s.time);
            // The step's index among the distinct steps (the same bits: the same step).
            int32_t v = 0;
            while (v < values && std::bit_cast<uint64_t>(m_stepValues[v]) != std::bit_cast<uint64_t>(step))
                v++;
            if (v == values) m_stepValues[values++] = step;
            if (at < first || at - first >= sizeof m_slotTimes)
                m_ownSteps[m_ownStepCount++] = uint16_t(uint32_t(i) | uint32_t(v) << 8);
            else
                m_slotSteps[m_slotStepCount++] = uint16_t((at - first) / sizeof(double) | uint32_t(v) << 8);
        }
        // A first run after changes taken runs the calls as recorded; the next run joins them.
        // (What the join reads, the calls' data pointers and the steps' own answers, is what the
        // run finds: parts that took changes rewrote their records in place.)
        if (m_runPending == 3) {
            m_runPending = 2;
            return;
        }
    }
    m_runPending = 0;
    if (m_context) m_context->joinPendingPlan();
}

void CAudioBlockPlan::refuseFull() {
    m_context->vetoPlan();
}

bool CAudioBlockPlan::moversFit() const {
    for (int32_t i = 0; i < m_moverCount; i++)
        if (!m_movers[i]->planBlockFits()) return false;
    return true;
}

void CAudioBlockPlan::moversRan() {
    for (int32_t i = 0; i < m_moverCount; i++)
        m_movers[i]->planBlockRan();
}

int32_t CAudioBlockPlan::takeChangesAhead() {
    if (m_context == nullptr) return 0;
    int32_t waiting = 0, first = -1;
    for (int32_t i = 0; i < m_passCount; i++) {
        if (!*m_waiting[i]) continue;
        const int32_t takes = m_parts[i]->planTakesChanges();
        if (takes == 0) return 0;
        if (takes == 2) waiting++;
        if (first < 0) first = i;
    }
    // The changes reached no part that runs in the plan (a group that holds no channel now, a part
    // taken out of use): the plan's block is the graph's as it stands, and runs.
    if (waiting == 0) return 1;
    // What would refuse a recording (a part whose work would move from block to block) refuses the
    // plan while the parts take their changes, and the pool must be as the plan left it (the
    // kernel context's probe: no slot taken or released for good, none given new data).
    m_context->startProbe();
    // From the first part that waited on: nothing is taken before it, so no part before it can
    // have come to wait by the time the walk passes it.
    bool holds = true;
    for (int32_t i = first; i < m_passCount && holds; i++)
        if (*m_waiting[i]) holds = m_parts[i]->takePlanChanges();
    // A part that came to wait while the others took their changes (one the walk had passed, or
    // one before the first), or whose changes are not all due yet, would run from the plan with
    // changes it has not taken: the block walks the graph instead, which takes them where they are
    // due.
    for (int32_t i = 0; i < m_passCount && holds; i++)
        holds = !*m_waiting[i] || !m_parts[i]->planChangesWaiting();
    const bool pool = m_context->finishProbe();
    // The plan's first run, where it comes now, leaves its join to the next (see run).
    if (holds && pool && m_runPending == 1) m_runPending = 3;
    return holds && pool ? 1 : -1;
}

void CAudioBlockPlan::run() {
    if (m_runPending) [[unlikely]]
        prepareRun();
    if (m_context) m_context->runPlan();
    for (int32_t i = 0; i < m_slotStepCount; i++) {
        const uint32_t s = m_slotSteps[i];
        m_slotTimes[s & 0xff] += m_stepValues[s >> 8];
    }
    for (int32_t i = 0; i < m_ownStepCount; i++) {
        const uint32_t s = m_ownSteps[i];
        *m_stepSources[s & 0xff].time += m_stepValues[s >> 8];
    }
}

void CAudioBlockPlan::prefault() {
    if (m_context) m_context->prefaultPlan();
}

} // namespace mqd
