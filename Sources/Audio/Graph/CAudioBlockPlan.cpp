#include "Audio/Graph/CAudioBlockPlan.h"

#include <cstdint>

#include <emmintrin.h>

#include "kernels/CZOFRAContext.h"

namespace mqd {

bool CAudioBlockPlan::noting() const {
    return m_context && m_context->m_planRecording && !m_context->planVetoed();
}

void CAudioBlockPlan::start() {
    m_stamp++;
    m_passCount = 0;
    m_moverCount = 0;
    m_stepCount = 0;
    if (m_context) m_context->startPlan();
}

bool CAudioBlockPlan::finish() {
    const bool usable = m_context && m_context->finishPlan();
    m_moverCount = 0;
    m_stepCount = 0;
    if (!usable) return false;
    for (int32_t i = 0; i < m_passCount; i++) {
        const Pass& p = m_passes[i];
        if (p.moving) m_movers[m_moverCount++] = p.part;
        if (p.time) m_steps[m_stepCount++] = TimeStep{p.time, p.rate, double(p.frames)};
    }
    return true;
}

void CAudioBlockPlan::notePass(CAudioPlanPart* part, const uint8_t* waiting, double* time, const double* rate,
                               int32_t frames, bool moving) {
    if (!noting()) return;
    if (m_passCount == kPasses) {
        m_context->vetoPlan();
        return;
    }
    // A moving part moves on once a block, whatever passes it runs.
    const bool first = moving && part->m_movingIn != m_stamp;
    if (first) part->m_movingIn = m_stamp;
    m_passes[m_passCount++] = Pass{part, waiting, time, rate, frames, uint8_t(first ? 1 : 0)};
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
        if (!*m_passes[i].waiting) continue;
        const int32_t takes = m_passes[i].part->planTakesChanges();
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
        if (*m_passes[i].waiting) holds = m_passes[i].part->takePlanChanges();
    // A part that came to wait while the others took their changes (one the walk had passed, or
    // one before the first), or whose changes are not all due yet, would run from the plan with
    // changes it has not taken: the block walks the graph instead, which takes them where they are
    // due.
    for (int32_t i = 0; i < m_passCount && holds; i++)
        holds = !*m_passes[i].waiting || !m_passes[i].part->planChangesWaiting();
    const bool pool = m_context->finishProbe();
    return holds && pool ? 1 : -1;
}

void CAudioBlockPlan::run() {
    if (m_context) m_context->runPlan();
    // Each step adds frames / rate to its time, in the passes' order (two passes of one process add
    // to one time). The quotients read no time, so they are taken two at a time first (a division of
    // a pair has the bits of each scalar one), and the sums follow one by one in order.
    int32_t i = 0;
    for (; i + 2 <= m_stepCount; i += 2) {
        const TimeStep& a = m_steps[i];
        const TimeStep& b = m_steps[i + 1];
        double q[2];
        _mm_storeu_pd(q, _mm_div_pd(_mm_set_pd(b.frames, a.frames), _mm_set_pd(*b.rate, *a.rate)));
        *a.time += q[0];
        *b.time += q[1];
    }
    if (i < m_stepCount) *m_steps[i].time += m_steps[i].frames / *m_steps[i].rate;
}

void CAudioBlockPlan::prefault() {
    if (m_context) m_context->prefaultPlan();
}

} // namespace mqd
