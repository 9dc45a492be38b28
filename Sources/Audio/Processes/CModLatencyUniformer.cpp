#include "Audio/Processes/CModLatencyUniformer.h"

#include "Audio/Graph/CAudioBypassLine.h"
#include "Core/CError.h"
#include "Core/CArray.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

void CLatencyDef::parseLatencies(const CString& text) {
    m_latencies.clear();
    CStringArray pairs;
    text.split(pairs, ';', true);
    for (int32_t i = 0; i < pairs.count(); i++) {
        CStringArray parts;
        pairs[i]->split(parts, '=', true);
        if (parts.count() < 2) continue;
        bool rateOk = false, latencyOk = false;
        const int32_t rate = parts[0]->toInt(0, &rateOk);
        const int32_t latency = parts[1]->toInt(0, &latencyOk);
        if (!rateOk || !latencyOk || rate < 1 || latency < 0) continue;
        m_latencies.append(Entry{rate, latency});
    }
}

bool CLatencyDef::latencyFor(double sampleRate, int32_t* latency) const {
    const int32_t r = roundHalfAway(sampleRate);
    for (const Entry& e : m_latencies) {
        if (e.rate >= r) {
            *latency = e.latency;
            return true;
        }
    }
    return false;
}

CObject* CModLatencyUniformerDef::create(CObjectClassRecord* record) {
    auto* o = new CModLatencyUniformerDef();
    o->setClassRecord(record);
    return o;
}

CError* CModLatencyUniformerDef::init() {
    if (CError* e = CAudioProcessDefBase::init()) return e;
    parseLatencies(getAttributeString(CString("latencies")));
    return nullptr;
}

CModLatencyUniformerModule::~CModLatencyUniformerModule() {
    delete line;
}

void CModLatencyUniformer::setupModule(CModLatencyUniformerModule* w) {
    // A worker taken (again) for a channel starts from an empty line: what a line holds belongs to
    // the channel it served before.
    if (w->line) w->line->reset();
}

void CModLatencyUniformer::applyModule(CModLatencyUniformerModule* w) {
    if (!w->m_fullUpdate) return;
    // A line that already carries audio at this rate keeps it: a new input latency (another
    // oversampling factor) moves its delay with the line's cross-fade, so the change is heard as a
    // fade rather than as the silence of an empty line. A new rate starts an empty line.
    const bool keep = w->line && !w->line->isFresh() && w->lineRate == w->m_sampleRate;
    if (!keep) {
        delete w->line;
        w->line = new CAudioBypassLine(m_context);
        w->line->m_fillWithLast = 0;
        w->line->reset();
        w->lineRate = w->m_sampleRate;
    }
    const auto* table = dynamic_cast<const CLatencyDef*>(w->m_definition ? w->m_definition : m_definition);
    int32_t target = 0;
    if (table == nullptr || !table->latencyFor(w->m_sampleRate, &target)) {
        writeTraceLineFor(m_name ? *m_name : CString::emptyString,
                          "Unsupported sample rate %f in LatencyUniformer", w->m_sampleRate);
        return;
    }
    const int32_t m = w->m_latency;
    if (m > target) {
        writeTraceLineFor(m_name ? *m_name : CString::emptyString,
                          "Too high latency %i at sample rate %f in LatencyUniformer", m, w->m_sampleRate);
        w->line->requestDelay(0);
    } else {
        w->line->requestDelay(target - m);
    }
    // The declared latency never understates what the signal carries.
    w->m_channels[0].latency = std::max(target, m);
}

void CModLatencyUniformer::processModule(CModLatencyUniformerModule* w) {
    const ZOFRABufferHandle out = w->newOutput(0);
    if (w->line)
        w->line->process(w->input(0), out, w->m_blockFrames);
    else
        m_context->issueCall(&zofra::copy, w->m_blockFrames, out, w->input(0));
}

void CModLatencyUniformer::reset() {
    for (int32_t i = 0; i < groupCount(); i++)
        if (auto* w = static_cast<CModLatencyUniformerModule*>(group(i)->worker); w && w->line)
            w->line->reset();
    CAudioProcessTerminalBase::reset();
}

// A copy, or its delay line, whose write position moves from block to block and which refuses the
// recording itself (CAudioBypassLine::process).
bool CModLatencyUniformer::runsFromPlan() const {
    return ownPlanClass(typeid(CModLatencyUniformer));
}

} // namespace mqd
