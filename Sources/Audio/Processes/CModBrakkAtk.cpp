#include "Audio/Processes/CModBrakkAtk.h"

#include <cstddef>

#include "Audio/Env/CAudioEnv.h"

namespace mqd {

void CModBrakkAtkModule::updateParams() {
    // The init and update kernels write the three tables (copied or built), or an update marks the
    // rows it leaves to be made when a sample first reads them; the bytes are not cleared first.
    constexpr size_t kTablesFrom = offsetof(BrakkAtkState, table1);
    constexpr size_t kTablesTo = offsetof(BrakkAtkState, table3) + sizeof(BrakkAtkState::table3);
    // Settings met while a host automates them are left out of the ones the next start makes
    // tables for ahead (the last few different ones): they would push out the settings made once.
    const bool automated = updateIsAutomated<BrakkAtkState>();
    const auto settle = [this, automated](BrakkAtkState* s) {
        s->attackTime = brakkPositive(paramValue(0, 0.01), 0.0005);
        s->attackMode = brakkRound(paramValue(1, 0.0));
        s->inverse = paramValue(2, 0.0) >= 0.5 ? 1 : 0;
        s->ratioOutput = m_isRatio;
        if (m_env && !automated)
            m_env->noteStageTables(ZOFRABrakkTableKey{0, s->ratioOutput, s->attackMode, s->attackTime, 0.0});
    };
    // A change of settings rewrites the record where it is (its running values go on). The update
    // kernel reads none of the previous tables (it copies a kept set, builds the tables or marks
    // their rows to be made, whatever changed), so only the record's other fields are set aside.
    if (!m_fullUpdate &&
        updateInPlace<BrakkAtkState>(&zofra::brakkatku, kTablesFrom, kTablesTo, settle, false))
        return;
    const ZOFRABufferHandle old = renewState(int32_t(sizeof(BrakkAtkState)), kTablesFrom, kTablesTo);
    settle(record<BrakkAtkState>());
    if (m_fullUpdate || old == ZOFRA_NO_BUFFER)
        m_context->issueCallWithConstant(&zofra::brakkatki, 0, m_sampleRate, m_state);
    else
        m_context->issueCallWithConstant(&zofra::brakkatku, 0, m_sampleRate, m_state, old);
    if (old != ZOFRA_NO_BUFFER) m_context->releaseBuffer(old);
}

void CModBrakkAtk::setupModule(CModBrakkAtkModule* w) {
    w->m_isRatio = m_definition && m_definition->getAttributeBool("is-ratio") ? 1 : 0;
}

// Its kernels keep the stage's running values (and the count of its calls) in the worker's record.
bool CModBrakkAtk::runsFromPlan() const {
    return ownPlanClass(typeid(CModBrakkAtk));
}

} // namespace mqd
