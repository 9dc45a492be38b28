#include "Audio/Graph/CAudioBlockPlan.h"

#include <cstdint>

#include "kernels/CZOFRAContext.h"

namespace mqd {

bool CAudioBlockPlan::noting() const {
    return m_context && m_context->m_planRecording && !m_context->planVetoed();
}

void CAudioBlockPlan::start() {
    m_stamp++;
    m_moverCount = 0;
    m_timeCount = 0;
    m_partCount = 0;
    m_partsFull = 0;
    if (m_context) m_context->startPlan();
}

bool CAudioBlockPlan::finish() {
    return m_context && m_context->finishPlan();
}

void CAudioBlockPlan::notePart(CAudioPlanPart* part, const uint8_t* waiting) {
    if (!noting()) return;
    if (m_partCount == kParts)
        m_partsFull = 1;
    else
        m_parts[m_partCount++] = PartEntry{part, waiting};
}

void CAudioBlockPlan::noteMover(CAudioPlanPart* part) {
    if (!noting()) return;
    // Once a recording, whatever passes the part runs.
    for (int32_t i = 0; i < m_moverCount; i++)
        if (m_movers[i] == part) return;
    if (m_moverCount == kMovers)
        m_context->vetoPlan();
    else
        m_movers[m_moverCount++] = part;
}

void CAudioBlockPlan::noteTime(double* time, const double* rate, int32_t frames) {
    if (!noting()) return;
    if (m_timeCount == kTimes) {
        m_context->vetoPlan();
        return;
    }
    m_times[m_timeCount++] = Time{time, rate, frames};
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
    if (m_partsFull || m_context == nullptr) return 0;
    int32_t waiting = 0, first = -1;
    for (int32_t i = 0; i < m_partCount; i++) {
        if (!*m_parts[i].waiting) continue;
        const int32_t takes = m_parts[i].part->planTakesChanges();
        if (takes == 0) return 0;
        if (takes == 2) waiting++;
        if (first < 0) first = i;
    }
    // The changes reached no part that runs in the plan (a group that holds no channel now, a part
    // taken out of use): the plan's block is the graph's as it stands, and runs.
    if (waiting == 0) return 1;
    // What would refuse a recording (a record or slot data made or dropped, a part whose work
    // would move from block to block) refuses the plan while the parts take their changes, and
    // the pool must be as the plan left it (the kernel context's probe).
    m_context->startProbe();
    bool holds = true;
    // From the first part that waited on: nothing is taken before it, so no part before it can
    // have come to wait by the time the walk passes it.
    for (int32_t i = first; i < m_partCount && holds; i++) {
        if (*m_parts[i].waiting) holds = m_parts[i].part->takePlanChanges();
    }
    // A part that came to wait while the others took their changes (one the walk had passed, or
    // one before the first) would run from the plan with changes it has not taken: the block
    // walks the graph instead, which takes them where they are due.
    for (int32_t i = 0; i < m_partCount && holds; i++)
        holds = !*m_parts[i].waiting || !m_parts[i].part->planChangesWaiting();
    const bool pool = m_context->finishProbe();
    return holds && pool ? 1 : -1;
}

void CAudioBlockPlan::run() {
    if (m_context) m_context->runPlan();
    for (int32_t i = 0; i < m_timeCount; i++) {
        const Time& t = m_times[i];
        *t.time += t.frames / *t.rate;
    }
}

void CAudioBlockPlan::prefault() {
    if (m_context) m_context->prefaultPlan();
}

} // namespace mqd
