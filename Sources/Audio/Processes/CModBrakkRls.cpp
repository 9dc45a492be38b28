#include "Audio/Processes/CModBrakkRls.h"

#include <cstddef>

#include "Audio/Env/CAudioEnv.h"

namespace mqd {

namespace {

// One setting of the worker: a single copy of the binding's reading for the three, so that an
// update made at every block (a host automating the drive) runs a few cache lines of code.
[[gnu::noinline]] double settingOf(const CAudioModule* w, int32_t param, double fallback) {
    return w->paramValue(param, fallback);
}

} // namespace

void CModBrakkRlsModule::updateParams() {
    // The caller's fields from the parameters.
    const double releaseTime = brakkPositive(settingOf(this, 0, 0.25), 0.001);
    const double given = settingOf(this, 1, 1.0);
    const double drive = std::isfinite(given) && given >= 0.0 ? given : 1.0;
    const uint8_t inverse = settingOf(this, 2, 0.0) >= 0.5 ? 1 : 0;
    // Settings met while a host automates them are left out of the ones the next start makes
    // tables for ahead (the last few different ones): they would push out the settings made once.
    const bool automated = updateIsAutomated<BrakkRlsState>();
    // An automated drive (or polarity) rewrites only what follows from it, where it is: no copy
    // of the record and its tables over themselves.
    if (automated && m_stateContext == m_context)
        if (auto* s = reinterpret_cast<BrakkRlsState*>(m_context->bufferData(m_state)))
            if (ZOFRABrakkReleaseNewDrive(s, m_sampleRate, releaseTime, drive, inverse)) return;
    renewRecord(releaseTime, drive, inverse, automated);
}

void CModBrakkRlsModule::renewRecord(double releaseTime, double drive, uint8_t inverse, bool automated) {
    // The init and update kernels write the three tables (copied or built), or an update marks the
    // rows it leaves to be made when a sample first reads them; the bytes are not cleared first.
    constexpr size_t kTablesFrom = offsetof(BrakkRlsState, table1);
    constexpr size_t kTablesTo = offsetof(BrakkRlsState, table3) + sizeof(BrakkRlsState::table3);
    const auto settle = [&](BrakkRlsState* s) {
        s->releaseTime = releaseTime;
        s->drive = drive;
        s->inverse = inverse;
        if (m_env && !automated) m_env->noteStageTables(ZOFRABrakkTableKey{1, 0, 0, releaseTime, drive});
    };
    // A change of settings rewrites the record where it is (its running values go on). The update
    // kernel reads the previous tables only where the release time stays (it keeps them); a new
    // time (a host automating it) has its tables made anew, so they are not copied aside.
    if (!m_fullUpdate) {
        const auto* s = reinterpret_cast<const BrakkRlsState*>(
            m_state != ZOFRA_NO_BUFFER && m_stateContext == m_context ? m_context->bufferData(m_state)
                                                                      : nullptr);
        const bool tablesRead = s == nullptr || s->releaseTime == releaseTime;
        if (updateInPlace<BrakkRlsState>(&zofra::brakkrlsu, kTablesFrom, kTablesTo, settle, tablesRead))
            return;
    }
    const ZOFRABufferHandle old = renewState(int32_t(sizeof(BrakkRlsState)), kTablesFrom, kTablesTo);
    settle(record<BrakkRlsState>());
    if (m_fullUpdate || old == ZOFRA_NO_BUFFER)
        m_context->issueCallWithConstant(&zofra::brakkrlsi, 0, m_sampleRate, m_state);
    else
        m_context->issueCallWithConstant(&zofra::brakkrlsu, 0, m_sampleRate, m_state, old);
    if (old != ZOFRA_NO_BUFFER) m_context->releaseBuffer(old);
}

// Its kernels keep the stage's running values (and the count of its calls) in the worker's record.
bool CModBrakkRls::runsFromPlan() const {
    return ownPlanClass(typeid(CModBrakkRls));
}

} // namespace mqd
