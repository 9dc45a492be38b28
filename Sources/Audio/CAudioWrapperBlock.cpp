// CAudioWrapper's processing call, whatever the host's format: the pieces of a host block through
// the graph, or the steady block's plan where nothing changed since the block it was recorded in.
#include <cstring>

#include "Audio/CAudioWrapper.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/HostSamples.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRouter.h"
#include "Core/CError.h"

namespace mqd {

bool CAudioWrapper::findInputReaders(CAudioProcess* main) {
    // The input passed straight to the output (that link is not a child's) reads every input.
    for (const CAudioChildLink& l : main->outputLinks())
        if (!l.source) return false;
    if (main->hasInputToOutputLink()) return false;
    // The children in the order of their definitions, found without a lookup by name: this runs
    // on the audio thread after a change.
    int32_t count = 0;
    for (const CAudioProcessEntry* e : main->entries()) {
        if (!e->process) continue;
        for (const CAudioChildLink& l : e->links) {
            if (l.source) continue;
            const auto* router = dynamic_cast<const CModRouter*>(e->process);
            if (!router || count == kMaxInputReaders) return false;
            m_inputReaders[count++] = router;
            break;
        }
    }
    if (count == 0) return false;
    m_inputReaderCount = count;
    m_inputReadersSequence = main->sequenceRuns();
    return true;
}

// The main process's input reaches only its input routers, which read the inputs of their
// routes. A queued change of the main process's wiring that could link the input elsewhere, or of
// a router (its routes), could change that within the block, and then every input counts as read;
// a change of a state that links no child to the input (a meter's switch) cannot. Which children
// are the input routers follows from the main process's wiring alone, so they are looked up again
// only after it put its children in order anew (a block of changes that reach other parts keeps
// them).
uint32_t CAudioWrapper::unreadInputs() {
    if (m_mainProcess != m_mainSeen) {
        m_mainSeen = m_mainProcess;
        m_mainAsProcess = dynamic_cast<CAudioProcess*>(m_mainProcess);
        m_inputReaderCount = -1; // another main process: the routers are its own children
    }
    CAudioProcess* main = m_mainAsProcess;
    if (!main) return 0;
    const bool keepsReaders = main->m_changes.isEmpty() || main->waitingChangesKeepInputReaders();
    if (!keepsReaders || main->sequenceRuns() != m_inputReadersSequence) m_inputReaderCount = -1;
    if (!keepsReaders || main->resequencePending()) return 0;
    if (m_inputReaderCount < 0 && !findInputReaders(main)) return 0;
    uint32_t read = 0;
    for (int32_t i = 0; i < m_inputReaderCount; i++) {
        uint32_t keys = 0;
        if (!m_inputReaders[i]->m_changes.isEmpty() || !m_inputReaders[i]->readInputKeys(keys)) return 0;
        read |= keys;
    }
    return ~read;
}

bool CAudioWrapper::beginBlock() {
    markAudioThread(true);
    // What the last block took out of the graph is put away now, before anything else runs.
    const bool parked = !m_parkLater.isEmpty();
    if (parked) m_parkLater.finish();
    return parked;
}

template <typename Sample>
void CAudioWrapper::runBlock(Sample** inputs, Sample** outputs, int32_t frames, uint32_t setUpCalls,
                             bool parked) {
    const uint32_t failures = m_kernelContext->failures();
    m_vizCollector->processBlock(true);
    const int32_t latency = m_env->m_latency;
    m_paramCollector->dispatchChanges(m_env->m_runningTime);
    // The inputs that nothing reads, found at the first piece that walks the graph: a piece run
    // from the plan reads the inputs its recording read, and a steady block touches none of the
    // routers' records. (Found after changes taken ahead of the plan, what it finds is as true:
    // the routers that took theirs read what they link now.)
    uint32_t unread = 0;
    bool unreadFound = false;
    bool exhausted = false;
    // Outputs that nothing has written in this block's pieces so far; cleared once at the end.
    bool blank[kAudioMaxChannels];
    for (int32_t c = 0; c < kAudioMaxChannels; c++)
        blank[c] = true;
    // A block runs as pieces of at most kPieceFrames. A piece that finds nothing changed since the
    // piece its plan was recorded in runs the plan (no parameter delivered or set on the audio
    // thread since, no host call through the gate, the same length and host input pins, every
    // moving part's next block the planned one); a piece that walks the graph records its calls as
    // the next plan. The block's changes come before its first piece, so in a block longer than a
    // piece the pieces after the first run from the plan where it walked. A recording that some
    // part refuses stops noting at the refusal, and what refuses one (the first block of a fade)
    // is mostly over by the next piece, so every walk records. Changes count from the recorded
    // piece on, not from this block's delivery: a block of no frames delivers changes that no
    // piece of its own takes.
    //
    // (The main process and the latency stay between a recording and the pieces run from it: each
    // changes only in an update that changes not taken in place bring, which refuse the recording.
    // The inputs read stay as the recorded piece read them: the routing that reads them changes
    // only so too, and a block whose main process or routers have changes waiting counts every
    // input as read only because it cannot tell yet what they will link. Processes that an earlier
    // piece took out and that wait to be parked ran in none of the recorded piece's calls. The
    // host's sample width does not matter: the plan reads and writes the host's samples through
    // this block's own conversions.)
    // Whether every piece finds its plan as it was recorded, with nothing changed since: where a
    // meter is named for its build or re-wiring, that is done at the end of such a block (which
    // runs from the plan, or would where plans are off).
    const bool namesAhead = m_vizCollector->namesAhead();
    bool quiet = true;
    for (int32_t offset = 0; offset < frames;) {
        const int32_t n = frames - offset < kPieceFrames ? frames - offset : kPieceFrames;
        const bool first = offset == 0;
        if (namesAhead && quiet) quiet = planIsQuiet(inputs, n, setUpCalls);
        if (!runPieceFromPlan(inputs, outputs, offset, n, setUpCalls, blank)) {
            if (!unreadFound) {
                unread = unreadInputs();
                unreadFound = true;
            }
            walkPiece(inputs, outputs, offset, n, setUpCalls, first && parked, unread, blank, exhausted);
        }
        offset += n;
    }
    clearBlankOutputs(outputs, frames, blank);
    if (frames > 0 && (exhausted || m_kernelContext->failures() != failures)) {
        // The pool ran dry: the block's output is not trustworthy, so the host hears silence.
        for (int32_t c = 0; c < m_hostOutputPins; c++) {
            if (!outputs[c]) continue;
            std::memset(outputs[c], 0, size_t(frames) * sizeof(Sample));
        }
        if (!m_poolFailureLogged) {
            m_poolFailureLogged = true;
            writeDebugLog(CString("Buffer pool exhausted: output silenced."));
        }
    }
    finishBlock(frames, latency, quiet);
}

template <typename Sample>
bool CAudioWrapper::planIsQuiet(Sample** inputs, int32_t frames, uint32_t setUpCalls) const {
    return m_planValid && setUpCalls == m_planHostCalls && m_paramCollector->blockSerial() == m_planSerial &&
           planFits(inputs, frames) && m_blockPlan.moversFit();
}

template <typename Sample>
bool CAudioWrapper::runPieceFromPlan(Sample** inputs, Sample** outputs, int32_t offset, int32_t frames,
                                     uint32_t setUpCalls, bool* blank) {
    if (!m_planValid || !m_runPlans || setUpCalls != m_planHostCalls || !planFits(inputs, frames) ||
        !m_blockPlan.moversFit())
        return false;
    // A piece with parameter changes runs from the plan too where every process they reach takes
    // them first without changing what its block does (a stage's new tables written over its old
    // ones); otherwise it walks the graph, which finds what was taken taken.
    const uint32_t serial = m_paramCollector->blockSerial();
    const bool changes = serial != m_planSerial;
    const bool ahead = changes && m_blockPlan.takeChangesAhead() == 1;
    if (changes && !ahead) return false;
    runPlan(inputs, outputs, offset, frames, blank);
    m_blockPlan.moversRan();
    if (ahead) {
        m_planSerial = serial;
        m_planRunsWithChanges++;
    }
    m_planRuns++;
    return true;
}

template <typename Sample>
void CAudioWrapper::walkPiece(Sample** inputs, Sample** outputs, int32_t offset, int32_t n,
                              uint32_t setUpCalls, bool parked, uint32_t unread, bool* blank,
                              bool& exhausted) {
    m_planValid = false;
    // A piece with changes records too: a process that takes changes other than in place (or
    // later than the piece's first frame) makes the recording unusable.
    const bool record = !parked && n > 0;
    uint32_t nullInputs = 0;
    if (record) {
        m_blockPlan.start();
        m_planOutputCount = 0;
    }
    // Inputs that are absent or that nothing reads share one silent buffer.
    ZOFRABufferHandle silent = ZOFRA_NO_BUFFER;
    for (int32_t c = 0; c < m_inputChannelCount; c++) {
        const Sample* src = c < m_hostInputPins ? inputs[c] : nullptr;
        if (!src && c < 32) nullInputs |= 1u << c;
        const bool unused = !src || (c < 32 && (unread >> c & 1u));
        if (unused && silent != ZOFRA_NO_BUFFER) {
            m_inputFeed->push(c, silent, n);
            if (record && c < kAudioMaxChannels) m_planInputs[c] = PlanInput{nullptr, 0};
            continue;
        }
        ZOFRABufferHandle h;
        double* d = nullptr;
        if (!m_inputFeed->takeBuffer(n, h, d)) {
            exhausted = true;
            continue;
        }
        m_inputFeed->push(c, h, n);
        if (record && c < kAudioMaxChannels) m_planInputs[c] = PlanInput{d, uint8_t(unused ? 2 : 1)};
        if (unused) {
            hostaudio::clearSamples(d, n);
            silent = h;
            continue;
        }
        hostaudio::samplesIn(d, src + offset, n);
        m_kernelContext->releaseBuffer(h);
    }
    if (silent != ZOFRA_NO_BUFFER) m_kernelContext->releaseBuffer(silent);
    m_inputFeed->m_runningTime += n / m_env->m_sampleRate;
    m_mainProcess->process();
    processSubBlock(m_outputProcess, outputs, n, offset, blank);
    if (!record) return;
    // (A piece that ran out of buffers, took a process out, built one or changed the latency took
    // a slot the slow way or took changes not in place, which refused the recording.)
    m_planValid = m_blockPlan.finish();
    m_planFrames = n;
    m_planSerial = m_paramCollector->blockSerial();
    m_planHostCalls = setUpCalls;
    m_planNullInputs = nullInputs;
}

void CAudioWrapper::finishBlock(int32_t frames, int32_t latency, bool quiet) {
    // A meter being switched on has its parts built, and then the graph re-wired for it, after a
    // block ran, one of the two a block: in a quiet block (one that walked the graph, or took
    // changes, has cost enough), or in any once the meter has waited long. The block after the
    // re-wiring brings its flag, which then changes no link. What the build takes from the buffer
    // pool may be what the plan's calls name, and the re-wiring changes what the graph runs, so
    // the plan is recorded again after either; the parking of what the build made is finished
    // here too, so that the next block's walk records.
    if (m_quietAs) quiet = m_quietAs->m_lastBlockQuiet;
    m_lastBlockQuiet = quiet;
    if (m_vizCollector->namesAhead()) {
        CAudioParamChange change;
        if (const void* param = m_vizCollector->takeBuildAhead(quiet)) {
            if (m_mainProcess && m_mainProcess->buildAheadFor(param) > 0) m_planValid = false;
            if (!m_parkLater.isEmpty()) m_parkLater.finish();
        } else if (const void* linked = m_vizCollector->takeLinkAhead(quiet, change)) {
            if (m_mainProcess && m_mainProcess->linkAheadFor(linked, change) > 0) m_planValid = false;
        }
    }
    m_env->m_runningTime += frames / m_env->m_sampleRate;
    if (m_env->m_latency != latency) onLatencyChanged();
    if (m_latencyChanged) {
        m_latencyChanged = 0;
        reportLatency(m_env->m_latency);
    }
}

template <typename Sample>
void CAudioWrapper::processSubBlock(CAudioProcessBase* output, Sample** outputs, int32_t frames,
                                    int32_t offset, bool* blank) {
    int32_t written[kAudioMaxChannels] = {};
    // The output module holds the channel count the host asked for at the last resume or precision
    // change; the host's arrays never hold more than the declared channels.
    const int32_t formatCount = m_output->m_hostOutputCount;
    const int32_t channels = formatCount < m_hostOutputPins ? formatCount : m_hostOutputPins;
    if (output) {
        drainOutput(
            [&](int32_t c, const double* samples, int32_t m, int32_t at) {
                // Two entries a channel: a recorded block's output runs once (a pass that a change
                // cut short refused the recording).
                if (m_kernelContext->m_planRecording &&
                    m_planOutputCount < int32_t(sizeof m_planOutputs / sizeof m_planOutputs[0]))
                    m_planOutputs[m_planOutputCount++] = PlanOutput{c, samples, m, at};
                if (c >= channels || !outputs[c]) return;
                hostaudio::samplesOut(outputs[c] + offset + at, samples, m);
            },
            frames, written);
    }
    finishSubBlock(outputs, frames, offset, blank, written, channels);
}

template <typename Sample>
void CAudioWrapper::clearBlankOutputs(Sample** outputs, int32_t frames, const bool* blank) {
    for (int32_t c = 0; c < m_hostOutputPins && frames > 0; c++)
        if (outputs[c] && (c >= kAudioMaxChannels || blank[c])) hostaudio::clearSamples(outputs[c], frames);
}

template <typename Sample>
void CAudioWrapper::finishSubBlock(Sample** outputs, int32_t frames, int32_t offset, bool* blank,
                                   const int32_t* written, int32_t channels) {
    // The rest of a written output is cleared now; one that nothing wrote waits for the end of
    // the block (or for the first piece that writes it, which clears the pieces before). The
    // outputs past the format's channels are never written: they stay blank for the end of the
    // block to clear, and no piece looks at them.
    for (int32_t c = 0; c < channels && c < kAudioMaxChannels; c++) {
        if (!outputs[c]) continue;
        const int32_t from = written[c];
        if (from == 0 && blank[c]) continue;
        if (blank[c]) {
            hostaudio::clearSamples(outputs[c], offset);
            blank[c] = false;
        }
        if (from < frames) hostaudio::clearSamples(outputs[c] + offset + from, frames - from);
    }
}

template <typename Sample> bool CAudioWrapper::planFits(Sample** inputs, int32_t frames) const {
    if (frames != m_planFrames) return false;
    uint32_t nullInputs = 0;
    for (int32_t c = 0; c < m_inputChannelCount && c < 32; c++)
        if (c >= m_hostInputPins || inputs[c] == nullptr) nullInputs |= 1u << c;
    return nullInputs == m_planNullInputs;
}

template <typename Sample>
void CAudioWrapper::runPlan(Sample** inputs, Sample** outputs, int32_t offset, int32_t frames, bool* blank) {
    const int32_t n = frames;
    for (int32_t c = 0; c < m_inputChannelCount; c++) {
        const PlanInput& in = m_planInputs[c];
        if (in.kind == 1)
            hostaudio::samplesIn(in.data, inputs[c] + offset, n);
        else if (in.kind == 2)
            hostaudio::clearSamples(in.data, n);
    }
    m_inputFeed->m_runningTime += n / m_env->m_sampleRate;
    m_blockPlan.run();
    int32_t written[kAudioMaxChannels] = {};
    const int32_t formatCount = m_output->m_hostOutputCount;
    const int32_t channels = formatCount < m_hostOutputPins ? formatCount : m_hostOutputPins;
    for (int32_t i = 0; i < m_planOutputCount; i++) {
        const PlanOutput& o = m_planOutputs[i];
        if (o.channel < channels && outputs[o.channel])
            hostaudio::samplesOut(outputs[o.channel] + offset + o.at, o.samples, o.frames);
        written[o.channel] += o.frames;
    }
    finishSubBlock(outputs, n, offset, blank, written, channels);
}

template void CAudioWrapper::runBlock<float>(float**, float**, int32_t, uint32_t, bool);
template void CAudioWrapper::runBlock<double>(double**, double**, int32_t, uint32_t, bool);

} // namespace mqd
