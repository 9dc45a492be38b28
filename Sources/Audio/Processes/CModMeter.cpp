#include "Audio/Processes/CModMeter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Audio/Interface/CAudioVizData.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

namespace {

// Plan steps of meters that ran in one loop with the next step (the tests read it).
std::atomic<uint64_t> joinedRuns{0};

enum {
    kPeakTime,
    kRmsTime,
    kGain,
    kBiasTime,
    kUseBias,
    kRelease,
    kPeakGain,
    kRmsTime2,
    kRelease2,
    kUseTime2
};

} // namespace

CModMeterModule::~CModMeterModule() {
    releaseState();
}

void CModMeterModule::releaseState() {
    for (ZOFRABufferHandle* h : {&state, &history, &result}) {
        if (*h != ZOFRA_NO_BUFFER && m_context) m_context->releaseBuffer(*h);
        *h = ZOFRA_NO_BUFFER;
    }
}

bool CModMeterApartMemo::apart(double* const* history, ZOFRAMeterState* const* state, const double* const* in,
                               int32_t count, int32_t n) {
    if (count < 1 || count > 4) return ZOFRAMeterLevelsApart(history, state, in, count, n);
    bool same = count == m_count && n == m_samples;
    for (int32_t k = 0; same && k < count; k++)
        same = m_records[3 * k] == history[k] && m_records[3 * k + 1] == state[k] &&
               m_records[3 * k + 2] == in[k] && m_lastIndex[k] == state[k]->lastIndex;
    if (same) return m_apart;
    m_apart = ZOFRAMeterLevelsApart(history, state, in, count, n);
    m_count = count;
    m_samples = n;
    for (int32_t k = 0; k < count; k++) {
        m_records[3 * k] = history[k];
        m_records[3 * k + 1] = state[k];
        m_records[3 * k + 2] = in[k];
        m_lastIndex[k] = state[k]->lastIndex;
    }
    return m_apart;
}

uint64_t CModMeter::joinedStepRuns() {
    return joinedRuns.load(std::memory_order_relaxed);
}

double CModMeter::parseFps(const CString& text, double fallback) {
    if (text.isEmpty()) return fallback;
    const char* s = text.narrowText();
    int32_t i = 0;
    if (s[i] == '-') i++;
    const int32_t digits = i;
    while (s[i] >= '0' && s[i] <= '9')
        i++;
    if (i == digits) return 30.0;
    if (s[i] == '.' || s[i] == ',') {
        i++;
        while (s[i] >= '0' && s[i] <= '9')
            i++;
    }
    if (s[i] != 0) return 30.0;
    // from_chars reads the "C" decimal point whatever locale the host process runs under.
    std::string copy(s);
    for (char& c : copy)
        if (c == ',') c = '.';
    double value = fallback;
    std::from_chars(copy.data(), copy.data() + copy.size(), value);
    return value;
}

double CModMeter::param(const CModMeterModule* w, int32_t index, double fallback) const {
    return w->paramValue(index, fallback);
}

CError* CModMeter::init() {
    if (CError* e = CAudioProcessTerminalBase::init()) return e;
    m_viz = m_env ? dynamic_cast<CAudioVizCollector*>(m_env->findObject(CString("^viz-collector"))) : nullptr;
    // The definition's choices, read by name once here rather than at every worker's set-up (a
    // meter switched on while processing sets its workers up in that call).
    if (m_definition) {
        m_fpsText = m_definition->getAttributeString(CString("fps"));
        m_inverted = m_definition->getAttributeBool(CString("is-inverted"));
        m_diff = m_definition->getAttributeBool(CString("is-diff"));
        m_compression = m_definition->getAttributeBool(CString("is-compression"));
    }
    return nullptr;
}

void CModMeter::setupModule(CModMeterModule* w) {
    w->vizItem = m_viz && m_name ? m_viz->registerVizItem(*m_name) : nullptr;
    const double envFps = m_env && m_env->m_vizFrameRate > 0.0 ? m_env->m_vizFrameRate : 30.0;
    w->fps = parseFps(m_fpsText, envFps);
    w->inverted = m_inverted;
    if (m_diff) {
        w->levelKernel = &zofra::meterd;
        w->readingKernel = &zofra::metersubd;
        w->initialValue = 1.0;
        w->diff = true;
    } else if (m_compression) {
        w->levelKernel = &zofra::meterc;
        w->readingKernel = &zofra::metersubc;
        w->initialValue = 1.0;
    } else {
        w->levelKernel = &zofra::meter;
        w->readingKernel = &zofra::metersub;
        w->initialValue = 0.0;
    }
}

void CModMeter::restart(CModMeterModule* w) {
    const double fs = w->m_sampleRate;
    // Readings per second lie in [1, fs / 32]: at most one reading per 32 frames.
    const double fps = std::clamp(std::isfinite(w->fps) ? w->fps : 30.0, 1.0, std::max(1.0, fs / 32.0));
    w->period = w->framesLeft = std::max(32, roundHalfAway(fs / fps));
    w->runningTime = (m_env ? m_env->m_runningTime.load() : 0.0) - w->m_latency / fs;
    w->releaseState();
    w->state = m_context->takeRecord(sizeof(ZOFRAMeterState));
    auto* s = reinterpret_cast<ZOFRAMeterState*>(m_context->bufferData(w->state));
    std::memset(s, 0, sizeof *s);
    s->initialValue = w->initialValue;
    w->blockLength = std::max(1, roundHalfAway(fs / fps));
    w->historyLength = std::max(1, roundHalfAway(param(w, kPeakTime, 1.0) * fs / w->blockLength));
    s->blockLength = w->blockLength;
    s->historyLength = w->historyLength;
    const bool second = param(w, kUseTime2, 0.0) >= 0.5;
    s->integrationTime = second ? param(w, kRmsTime2, 0.15) : param(w, kRmsTime, 0.15);
    s->releaseTime = second ? param(w, kRelease2, 0.0) : param(w, kRelease, 0.0);
    s->referenceTime = param(w, kBiasTime, 1.0);
    s->relative = param(w, kUseBias, 0.0) >= 0.5;
    w->history = m_context->newBuffer(int64_t(w->historyLength) * 8);
    // Room for the readings of a pair this worker leads: its own two, then the second worker's.
    w->result = m_context->takeRecord(32);
    m_context->issueCallWithConstant(&zofra::meteri, 0, fs, w->history, w->state);
}

void CModMeter::applyModule(CModMeterModule* w) {
    bool measuring = w->m_fullUpdate != 0;
    for (int32_t i : {kPeakTime, kRmsTime, kBiasTime, kUseBias, kRelease, kRmsTime2, kRelease2, kUseTime2})
        measuring |= w->changed(i);
    if (measuring) {
        w->second = nullptr;
        const CAudioChannelData* in = w->m_inputs[0] ? *w->m_inputs[0] : nullptr;
        if (in) {
            const CAudioChannelInfo wanted{in->key, in->tag, 0};
            findLink(&w->second, &wanted, 1, 1);
        }
        if (w->second == nullptr && w->m_layoutChannelCount >= 2) w->second = w->m_inputs[1];
        w->m_channelCount = 0;
        restart(w);
    }
    if (w->changed(kGain) || measuring) w->gain = param(w, kGain, 1.0);
    if (w->changed(kPeakGain) || measuring) w->peakGain = param(w, kPeakGain, 1.0);
}

namespace {

// Takes the reading the reading kernel left in `r`, keeps it on the worker and hands it to the
// collector (audio thread; the record comes from the framework's block allocator and the
// collector's queue is bounded).
void takeReading(CModMeterModule* w, const double* r) {
    if (w->inverted) {
        w->level = r[0] != 0.0 ? 1.0 / r[0] : 0.0;
        w->peak = r[1] != 0.0 ? w->peakGain / r[1] : 0.0;
    } else {
        w->level = r[0];
        w->peak = r[1] * w->peakGain;
    }
    w->readings++;
    if (w->vizItem == nullptr || w->vizItem->collector == nullptr) return;
    auto* record = new CAudioVizDataMeter();
    record->value1 = w->level;
    record->value2 = w->peak;
    record->channel = uint32_t(w->m_slotKey < 0 ? 0 : w->m_slotKey);
    record->group = uint32_t(w->m_group);
    record->band = uint32_t(w->m_stackIndex);
    record->time = w->runningTime;
    w->vizItem->collector->deliverData(w->vizItem, record);
}

// The block's count towards the next reading: `measure(offset, frames, reading)` for the stretch
// before the next reading (reading false) and for each stretch that ends with one (true).
template <class Measure> void countDown(CModMeterModule* w, int32_t n, Measure&& measure) {
    int32_t offset = 0;
    const double fs = w->m_sampleRate;
    while (n > 0) {
        if (n < w->framesLeft) {
            w->framesLeft -= n;
            w->runningTime += n / fs;
            measure(offset, n, false);
            return;
        }
        const int32_t chunk = w->framesLeft;
        w->runningTime += chunk / fs;
        w->framesLeft = w->period;
        measure(offset, chunk, true);
        offset += chunk;
        n -= chunk;
    }
}

// countDown for two workers in step (the same frames left and period): each one's count and
// running time go on as its own countDown takes them, and `measure` runs once for both.
template <class Measure>
void countDownPair(CModMeterModule* a, CModMeterModule* b, int32_t n, Measure&& measure) {
    countDown(a, n, [&](int32_t offset, int32_t frames, bool reading) {
        b->runningTime += frames / b->m_sampleRate;
        b->framesLeft = reading ? b->period : b->framesLeft - frames;
        measure(offset, frames, reading);
    });
}

// A meter, or a pair in step, that measures in a loop with others whose counts to their
// readings may stand apart (they were switched on in different blocks).
struct ApartCount {
    CModMeterModule* lead;
    CModMeterModule* partner; // the pair's second worker, or null
    int32_t frames = 0;       // frames since the group's running time last went on
};

// The block cut wherever one group's reading is due: `measure(offset, frames, due)` for each
// stretch, with bit k of `due` set when group k reads at its end. Each group's count goes on as
// its own countDown takes it, and its running time by the frames of the stretches its own count
// would make (up to its reading, and the rest at the end of the call), so that its readings carry
// the times they carry when it runs alone.
template <class Measure> void countDownApart(ApartCount* g, int32_t groups, int32_t n, Measure&& measure) {
    int32_t offset = 0;
    while (n > 0) {
        int32_t frames = n;
        for (int32_t k = 0; k < groups; k++)
            frames = std::min(frames, g[k].lead->framesLeft);
        uint32_t due = 0;
        for (int32_t k = 0; k < groups; k++) {
            g[k].frames += frames;
            const bool reading = g[k].lead->framesLeft == frames;
            for (CModMeterModule* w : {g[k].lead, g[k].partner}) {
                if (w == nullptr) continue;
                if (reading) w->runningTime += g[k].frames / w->m_sampleRate;
                w->framesLeft = reading ? w->period : w->framesLeft - frames;
            }
            if (!reading) continue;
            g[k].frames = 0;
            due |= 1u << k;
        }
        measure(offset, frames, due);
        offset += frames;
        n -= frames;
    }
    for (int32_t k = 0; k < groups; k++)
        for (CModMeterModule* w : {g[k].lead, g[k].partner})
            if (w && g[k].frames > 0) w->runningTime += g[k].frames / w->m_sampleRate;
}

} // namespace

void CModMeterPairStep::runPlanStep(const ZOFRAKernelCall& step) {
    // The step's data: both inputs, both states, both histories (the first worker's of each, then
    // the second's).
    unsigned char* const* d = step.argData;
    countDownPair(first, second, step.sampleCount, [&](int32_t offset, int32_t frames, bool reading) {
        const size_t at = size_t(offset) * sizeof(double);
        ZOFRAKernelCall call{};
        call.sampleCount = frames;
        call.argData[0] = d[5];
        call.argData[1] = d[3];
        call.argData[2] = d[1] + at;
        call.argData[3] = d[6];
        call.argData[4] = d[4];
        call.argData[5] = d[2] + at;
        if (!reading) {
            call.descriptor = &zofra::meter2;
            ZOFRA_meter2(&call);
            return;
        }
        call.descriptor = &zofra::metersub2;
        call.constant = first->gain;
        call.argData[6] = reinterpret_cast<unsigned char*>(readings);
        ZOFRA_metersub2(&call);
        takeReading(first, readings);
        takeReading(second, readings + 2);
    });
}

namespace {
const char kMeterPairKind = 0;
} // namespace

const void* CModMeterPairStep::planStepKind() const {
    return &kMeterPairKind;
}

bool CModMeterPairStep::runPlanStepWith(const ZOFRAKernelCall& step, const ZOFRAKernelCall& nextStep) {
    auto* nextPart = reinterpret_cast<CZOFRAPlanStep*>(nextStep.argData[0]);
    if (nextPart->planStepKind() != &kMeterPairKind) return false;
    const CModMeterPairStep& other = *static_cast<CModMeterPairStep*>(nextPart);
    const int32_t n = step.sampleCount;
    // The four meters are apart over the block; each pair reads where its own count says.
    if (!first || !second || !other.first || !other.second || nextStep.sampleCount != n ||
        first->period != other.first->period || first->m_sampleRate != other.first->m_sampleRate ||
        second->m_sampleRate != other.first->m_sampleRate ||
        other.second->m_sampleRate != other.first->m_sampleRate)
        return false;
    // Each step's data: both inputs, both states, both histories.
    unsigned char* const* d = step.argData;
    unsigned char* const* e = nextStep.argData;
    double* history[4] = {reinterpret_cast<double*>(d[5]), reinterpret_cast<double*>(d[6]),
                          reinterpret_cast<double*>(e[5]), reinterpret_cast<double*>(e[6])};
    ZOFRAMeterState* state[4] = {
        reinterpret_cast<ZOFRAMeterState*>(d[3]), reinterpret_cast<ZOFRAMeterState*>(d[4]),
        reinterpret_cast<ZOFRAMeterState*>(e[3]), reinterpret_cast<ZOFRAMeterState*>(e[4])};
    const double* in[4] = {reinterpret_cast<const double*>(d[1]), reinterpret_cast<const double*>(d[2]),
                           reinterpret_cast<const double*>(e[1]), reinterpret_cast<const double*>(e[2])};
    if (!apartWithNext.apart(history, state, in, 4, n)) return false;
    const double gain[4] = {first->gain, first->gain, other.first->gain, other.first->gain};
    ApartCount groups[2] = {{first, second}, {other.first, other.second}};
    countDownApart(groups, 2, n, [&](int32_t offset, int32_t frames, uint32_t due) {
        const double* at[4] = {in[0] + offset, in[1] + offset, in[2] + offset, in[3] + offset};
        double r[8];
        ZOFRAMeterLevels(history, state, at, 4, frames, gain, due ? r : nullptr);
        if (due & 1u) {
            std::copy(r, r + 4, readings);
            takeReading(first, readings);
            takeReading(second, readings + 2);
        }
        if (due & 2u) {
            std::copy(r + 4, r + 8, other.readings);
            takeReading(other.first, other.readings);
            takeReading(other.second, other.readings + 2);
        }
    });
    joinedRuns.fetch_add(1, std::memory_order_relaxed);
    return true;
}

uint32_t CModMeterModule::planStepInputs() const {
    // The step's data: input, second input (or none), history, state, reading.
    return levelKernel == &zofra::meterc && !diff ? 0x6u : 0u;
}

bool CModMeterModule::movesTo(const CZOFRAPlanStep& next) const {
    return planStepInputs() != 0 && next.planStepKind() == &kMeterPairKind;
}

bool CModMeterModule::runPlanStepWith(const ZOFRAKernelCall& step, const ZOFRAKernelCall& nextStep) {
    auto* nextPart = reinterpret_cast<CZOFRAPlanStep*>(nextStep.argData[0]);
    if (!movesTo(*nextPart)) return false;
    const CModMeterPairStep& pair = *static_cast<CModMeterPairStep*>(nextPart);
    const int32_t n = step.sampleCount;
    unsigned char* const* d = step.argData;
    unsigned char* const* e = nextStep.argData;
    // The three measure data of their own; the meter and the pair each read where its own count
    // says.
    if (!pair.first || !pair.second || nextStep.sampleCount != n || d[1] == nullptr || d[4] == nullptr ||
        d[5] == nullptr || period != pair.first->period || m_sampleRate != pair.first->m_sampleRate ||
        pair.second->m_sampleRate != m_sampleRate)
        return false;
    // The pair's data: both inputs, both states, both histories; this meter's: input, second input,
    // history, state, reading.
    double* history[3] = {reinterpret_cast<double*>(e[5]), reinterpret_cast<double*>(e[6]),
                          reinterpret_cast<double*>(d[3])};
    ZOFRAMeterState* state[3] = {reinterpret_cast<ZOFRAMeterState*>(e[3]),
                                 reinterpret_cast<ZOFRAMeterState*>(e[4]),
                                 reinterpret_cast<ZOFRAMeterState*>(d[4])};
    const double* in[3] = {reinterpret_cast<const double*>(e[1]), reinterpret_cast<const double*>(e[2]),
                           reinterpret_cast<const double*>(d[1])};
    if (!apartWithNext.apart(history, state, in, 3, n)) return false;
    const double gains[3] = {pair.first->gain, pair.first->gain, gain};
    auto* reading = reinterpret_cast<double*>(d[5]);
    ApartCount groups[2] = {{this, nullptr}, {pair.first, pair.second}};
    countDownApart(groups, 2, n, [&](int32_t offset, int32_t frames, uint32_t due) {
        const double* at[3] = {in[0] + offset, in[1] + offset, in[2] + offset};
        double r[6];
        ZOFRAMeterLevelsAndReduction(history, state, at, frames, gains, due ? r : nullptr);
        // In the order of the plan: this meter's reading, then the pair's.
        if (due & 1u) {
            std::copy(r + 4, r + 6, reading);
            takeReading(this, reading);
        }
        if (due & 2u) {
            std::copy(r, r + 4, pair.readings);
            takeReading(pair.first, pair.readings);
            takeReading(pair.second, pair.readings + 2);
        }
    });
    joinedRuns.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CModMeterModule::runPlanStep(const ZOFRAKernelCall& step) {
    // The step's data: input, second input (or none), history, state, reading.
    unsigned char* const* d = step.argData;
    countDown(this, step.sampleCount, [&](int32_t offset, int32_t frames, bool reading) {
        if (d[1] == nullptr || d[4] == nullptr) return;
        const auto at = [&](unsigned char* p) { return p ? p + size_t(offset) * sizeof(double) : nullptr; };
        ZOFRAKernelCall call{};
        call.sampleCount = frames;
        call.argData[0] = d[3];
        call.argData[1] = d[4];
        if (!reading) {
            call.descriptor = levelKernel;
            call.argData[2] = at(d[1]);
            call.argData[3] = at(d[2]);
            levelKernel->kernel(&call);
            return;
        }
        call.descriptor = readingKernel;
        call.constant = gain;
        call.argData[2] = d[5];
        call.argData[3] = at(d[1]);
        call.argData[4] = at(d[2]);
        readingKernel->kernel(&call);
        takeReading(this, reinterpret_cast<const double*>(d[5]));
    });
}

void CModMeter::processModule(CModMeterModule* w) {
    const ZOFRABufferHandle in = w->input(0);
    ZOFRABufferHandle in2 = ZOFRA_NO_BUFFER;
    if (w->diff) in2 = w->second && *w->second ? (*w->second)->handle : in;
    // A recorded block keeps the meter's place and data in the plan; its calls are the step's.
    const bool step = m_context->m_planRecording != 0;
    if (step) {
        const auto data = [&](ZOFRABufferHandle h) {
            return h != ZOFRA_NO_BUFFER && m_context->holdsData(h) ? m_context->bufferData(h) : nullptr;
        };
        m_context->notePlanStep(w, w->m_blockFrames,
                                {in == ZOFRA_NO_BUFFER ? nullptr : data(in), data(in2), data(w->history),
                                 w->state == ZOFRA_NO_BUFFER ? nullptr : data(w->state), data(w->result)});
        m_context->m_planMuted++;
    }
    countDown(w, w->m_blockFrames, [&](int32_t offset, int32_t frames, bool reading) {
        if (in == ZOFRA_NO_BUFFER || w->state == ZOFRA_NO_BUFFER) return;
        const ZOFRABufferHandle in1 = ZOFRAHandleAdvance(in, offset);
        const ZOFRABufferHandle second = w->diff ? ZOFRAHandleAdvance(in2, offset) : ZOFRA_NO_BUFFER;
        if (!reading) {
            m_context->issueCall(w->levelKernel, frames, w->history, w->state, in1, second);
            return;
        }
        m_context->issueCallWithConstant(w->readingKernel, frames, w->gain, w->history, w->state, w->result,
                                         in1, second);
        takeReading(w, m_context->bufferSamples(w->result));
    });
    if (step) m_context->m_planMuted--;
}

bool CModMeter::processModulePair(CModMeterModule* a, CModMeterModule* b) {
    const auto plainLevel = [&](const CModMeterModule* w) {
        return !w->diff && w->levelKernel == &zofra::meter && m_context->holdsData(w->input(0)) &&
               m_context->holdsData(w->state) && m_context->holdsData(w->history) &&
               m_context->holdsData(w->result);
    };
    if (!plainLevel(a) || !plainLevel(b) || a->framesLeft != b->framesLeft || a->period != b->period ||
        a->m_blockFrames != b->m_blockFrames || a->gain != b->gain)
        return false;
    const ZOFRABufferHandle inA = a->input(0), inB = b->input(0);
    // A recorded block keeps the pair as one step of the plan, led by the first worker.
    const bool step = m_context->m_planRecording != 0;
    if (step) {
        CModMeterPairStep& p = a->pairStep;
        p.first = a;
        p.second = b;
        p.readings = m_context->bufferSamples(a->result);
        const auto data = [&](ZOFRABufferHandle h) { return m_context->bufferData(h); };
        m_context->notePlanStep(
            &p, a->m_blockFrames,
            {data(inA), data(inB), data(a->state), data(b->state), data(a->history), data(b->history)});
        m_context->m_planMuted++;
    }
    countDownPair(a, b, a->m_blockFrames, [&](int32_t offset, int32_t frames, bool reading) {
        const ZOFRABufferHandle inA1 = ZOFRAHandleAdvance(inA, offset),
                                inB1 = ZOFRAHandleAdvance(inB, offset);
        if (!reading) {
            m_context->issueCall(&zofra::meter2, frames, a->history, a->state, inA1, b->history, b->state,
                                 inB1);
            return;
        }
        m_context->issueCallWithConstant(&zofra::metersub2, frames, a->gain, a->history, a->state, inA1,
                                         b->history, b->state, inB1, a->result);
        const double* r = m_context->bufferSamples(a->result);
        takeReading(a, r);
        takeReading(b, r + 2);
    });
    if (step) m_context->m_planMuted--;
    return true;
}

void CModMeter::reset() {
    for (int32_t i = 0; i < groupCount(); i++)
        if (auto* w = static_cast<CModMeterModule*>(group(i)->worker); w && w->state != ZOFRA_NO_BUFFER)
            restart(w);
    CAudioProcessTerminalBase::reset();
}

// Its count to the next reading and its worker's time move from block to block: a recorded block
// keeps the meter as a step of the plan (runPlanStep), which moves them as its block does.
bool CModMeter::runsFromPlan() const {
    return ownPlanClass(typeid(CModMeter));
}

} // namespace mqd
