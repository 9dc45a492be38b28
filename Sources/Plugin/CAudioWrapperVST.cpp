#include "Plugin/CAudioWrapperVST.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessDef.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessLinkDef.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/HostSamples.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Core/Application.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CNumberFormat.h"
#include "Core/CObject.h"
#include "Platform/FpControl.h"
#include "kernels/ZOFRACompressorBlocks.h"

using namespace mqd;

namespace {

// Copies a text into a host buffer of `bytes` bytes (terminator included), as 8-bit characters.
void copyText(char* out, const CString& text, int32_t bytes) {
    if (!out || bytes <= 0) return;
    CString t = text;
    if (t.isWide()) t.toNarrow();
    const int32_t n = t.length() < bytes - 1 ? t.length() : bytes - 1;
    if (n > 0) std::memcpy(out, t.narrowText(), size_t(n));
    out[n] = 0;
}

// The text a host handed in, read within `bytes` bytes.
CString hostText(const char* text, int32_t bytes) {
    if (!text) return CString();
    int32_t n = 0;
    while (n < bytes && text[n])
        n++;
    return CString(text, n);
}

// A normalised value as the host is to see it: within 0..1. The value a converter gives for a
// parameter's value lies outside 0..1 where that value lies outside its range (kept from a wider
// range, or written without clamping), and hosts take such a value as damage. A NaN reads 0.
float hostNormalized(double x) {
    return x >= 0.0 ? (x <= 1.0 ? float(x) : 1.0f) : 0.0f;
}

// Holds the function lock, when there is one, for a suspend or a resume.
struct FuncSync {
    explicit FuncSync(CLock* lock) : m_lock(lock) {
        if (m_lock) m_lock->enter();
    }
    ~FuncSync() {
        if (m_lock) m_lock->leave();
    }
    FuncSync(const FuncSync&) = delete;
    FuncSync& operator=(const FuncSync&) = delete;
    CLock* m_lock;
};

// Hosts that run suspend, resume and processing on threads of their own at once: the function
// lock is on for them whatever the setting says.
const char* const kFuncSyncHosts[] = {"*WaveLab*", "*Samplitude*", "*Tracktion*"};

struct CategoryRow {
    const char* name;
    VstPlugCategory value;
};

const CategoryRow kCategories[] = {
    {"kPlugCategUnknown", kPlugCategUnknown},
    {"kPlugCategEffect", kPlugCategEffect},
    {"kPlugCategSynth", kPlugCategSynth},
    {"kPlugCategAnalysis", kPlugCategAnalysis},
    {"kPlugCategMastering", kPlugCategMastering},
    {"kPlugCategSpacializer", kPlugCategSpacializer},
    {"kPlugCategRoomFx", kPlugCategRoomFx},
    {"kPlugSurroundFx", kPlugSurroundFx},
    {"kPlugCategRestoration", kPlugCategRestoration},
    {"kPlugCategOfflineProcess", kPlugCategOfflineProcess},
    {"kPlugCategShell", kPlugCategShell},
    {"kPlugCategGenerator", kPlugCategGenerator},
};

} // namespace

CAudioWrapperVST::CAudioWrapperVST(audioMasterCallback master) : AudioEffectX(master, 1, 1) {}

CAudioWrapperVST::~CAudioWrapperVST() {
    if (editor) editor->close();
    deallocateArrangement(&m_inputArrangement);
    deallocateArrangement(&m_outputArrangement);
    destroyFunctionSync(m_funcSyncLock);
    // The editor goes before the instance's tree does, and the tree while this binding is whole:
    // edits left open by an editor are ended with the host as the tree is released.
    delete editor;
    setEditor(nullptr);
    destroyInstance();
}

void CAudioWrapperVST::destroyFunctionSync(CLock*& lock) {
    delete lock;
    lock = nullptr;
}

CError* CAudioWrapperVST::init() {
    if (CError* e = CAudioWrapper::init()) return MQD_ANNOTATE(e, CString::emptyString);
    m_hostVersion = getMasterVersion();
    char text[65] = {};
    if (getHostProductString(text)) m_hostProductString = hostText(text, 64);
    std::memset(text, 0, sizeof text);
    if (getHostVendorString(text)) m_hostVendorString = hostText(text, 64);
    m_use64BitSamples = 0;

    if (m_hostVersion < 2300 || m_force2Ch || m_hostProductString == CString("Sony ACID Pro"))
        m_internalChannelCount = 2;

    // The function lock: from the all-users setting (exactly "1" or "true"; an unreadable record
    // reads as the default), or for the hosts that need it.
    const CString sync =
        CApplicationData::readString(CApplicationData::globalStore(), CString("vst-func-sync"), CString("0"));
    bool funcSync = sync == CString("1") || sync == CString("true");
    for (const char* pattern : kFuncSyncHosts)
        if (m_hostProductString.matchesWildcard(CString(pattern))) funcSync = true;
    if (funcSync) {
        destroyFunctionSync(m_funcSyncLock);
        m_funcSyncLock = new CLock();
    }

    setUniqueID(VstInt32(m_pluginCode));
    // The record carries the same version as the vendor-version call, so that a host shows the
    // plug-in's own version whichever of the two it reads.
    setVersion(getVendorVersion());
    setNumPrograms(m_registry ? m_registry->getFactoryPresetCount() : 1);
    setNumParams(m_extParamList ? m_extParamList->count() : 0);
    programsAreChunks(true);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    m_numInputChannels = m_internalChannelCount;
    m_numOutputChannels = m_internalChannelCount;
    m_hostInputPins = m_numInputChannels;
    m_hostOutputPins = m_numOutputChannels;
    setNumInputs(m_numInputChannels);
    setNumOutputs(m_numOutputChannels);
    fillHostChannelNames();

    completeInit();
    setEditor(new CAudioWrapperVSTEditor(this, m_root, m_windowWidth, m_windowHeight));
    return nullptr;
}

void CAudioWrapperVST::fillHostChannelNames() {
    m_lock.lock();
    m_hostChannelNames.clear(); // the list owns its names
    const int32_t n = m_inputArrangement ? m_inputArrangement->numChannels : m_numInputChannels;
    for (int32_t k = 0; k < n; k++) {
        if (m_inputArrangement)
            m_hostChannelNames.append(
                new CString(hostText((&m_inputArrangement->speakers[0] + k)->name, kVstMaxNameLen)));
        else {
            char name[16];
            std::snprintf(name, sizeof name, "IN%d", int(k + 1));
            m_hostChannelNames.append(new CString(name));
        }
    }
    m_lock.unlock();
}

// --- Dispatcher and parameters -------------------------------------------------------------------

VstIntPtr CAudioWrapperVST::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                       float opt) {
    platform::FpGuard guard;
    // effClose deletes this object: nothing of it may be touched afterwards.
    if (opcode == effClose) return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    // A capability answer is a 32-bit pattern (0xBEEF0000 among them): it reaches a 64-bit host
    // zero-extended, never sign-extended.
    const VstIntPtr answer = opcode == effCanDo
                                 ? VstIntPtr(ptr ? uint32_t(canDo(static_cast<char*>(ptr))) : 0u)
                                 : AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    // Global settings changed on the audio thread are written here, off that thread.
    flushGlobalParams();
    // The editor runs in these calls on the host's user-interface thread; what it changed in the
    // saved state (a key-filter band, routing, a label, a parameter of a group the host does not
    // see) is told to the host once per call, so that the host knows its project is modified.
    if (opcode == effEditIdle || opcode == effEditOpen || opcode == effEditClose ||
        opcode == effEditKeyDown || opcode == effEditKeyUp)
        flushStateChange();
    return answer;
}

CAudioExtParam* CAudioWrapperVST::hostParam(VstInt32 index) {
    if (!m_extParamList || index < 0 || index >= m_extParamList->count()) return nullptr;
    return m_extParamList->entry(index);
}

void CAudioWrapperVST::setParameter(VstInt32 index, float value) {
    platform::FpGuard guard;
    CAudioExtParam* p = hostParam(index);
    // A host value outside the normalised range is clamped; a NaN is dropped.
    if (!p || std::isnan(value)) return;
    const double v = value < 0.0f ? 0.0 : (value > 1.0f ? 1.0 : double(value));
    if (onAudioThread()) {
        handOverParameter(p, v);
        return;
    }
    // What the audio thread handed over comes first, in the host's order.
    applyHandovers();
    p->setNormalized(v);
}

float CAudioWrapperVST::getParameter(VstInt32 index) {
    platform::FpGuard guard;
    CAudioExtParam* p = hostParam(index);
    return p ? hostNormalized(p->currentValue()) : 0.0f;
}

void CAudioWrapperVST::getParameterLabel(VstInt32 index, char* label) {
    CAudioExtParam* p = hostParam(index);
    copyText(label, p ? p->getLabel() : CString(), kVstMaxParamStrLen);
}

void CAudioWrapperVST::getParameterDisplay(VstInt32 index, char* text) {
    CAudioExtParam* p = hostParam(index);
    copyText(text, p ? p->getDisplayText() : CString(), kVstMaxParamStrLen);
}

void CAudioWrapperVST::getParameterName(VstInt32 index, char* text) {
    CAudioExtParam* p = hostParam(index);
    copyText(text, p ? p->externalName() : CString(), kVstMaxParamStrLen);
}

// --- Programs ------------------------------------------------------------------------------------

VstInt32 CAudioWrapperVST::getProgram() {
    const int32_t asked = programAsked();
    if (asked >= 0) return asked;
    return m_registry ? m_registry->getCurrentProgram() : 0;
}

void CAudioWrapperVST::setProgram(VstInt32 program) {
    if (!m_registry || program < 0 || program >= numPrograms) return;
    if (onAudioThread()) {
        handOverProgram(program);
        return;
    }
    applyHandovers();
    m_registry->setCurrentProgram(program, hostOrigin());
}

void CAudioWrapperVST::getProgramName(char* name) {
    CString id, part;
    const int32_t asked = programAsked();
    if (m_registry)
        splitPresetName(asked >= 0 ? m_registry->getProgramName(asked) : m_registry->getCurrentProgramName(),
                        id, part);
    copyText(name, part, kVstMaxProgNameLen);
}

bool CAudioWrapperVST::getProgramNameIndexed(VstInt32, VstInt32 index, char* text) {
    CString id, part;
    if (m_registry && index >= 0 && index < numPrograms)
        splitPresetName(m_registry->getProgramName(index), id, part);
    copyText(text, part, kVstMaxProgNameLen);
    return true;
}

void CAudioWrapperVST::setProgramName(char* name) {
    if (!m_registry || !name) return;
    // The name goes to the program the host chose last.
    applyHandovers();
    CString full = m_registry->getAttributeString(CString("id"));
    full.append(CString(":"));
    full.append(hostText(name, kVstMaxProgNameLen));
    m_registry->lockRegistry();
    m_registry->setPresetName(full, true, true, true, hostOrigin(), nullptr, 0);
    m_registry->unlockRegistry();
}

// --- State chunk ---------------------------------------------------------------------------------

VstInt32 CAudioWrapperVST::getChunk(void** data, bool isPreset) {
    if (!data) return 0;
    *data = nullptr;
    // The state holds what the host set on its audio thread.
    awaitHandovers();
    CError* e = saveState(m_chunkBuffer, isPreset, true);
    if (e) {
        delete e;
        m_chunkBuffer.clear();
        return 0;
    }
    *data = m_chunkBuffer.data();
    return m_chunkBuffer.size();
}

VstInt32 CAudioWrapperVST::setChunk(void* data, VstInt32 byteSize, bool isPreset) {
    // A chunk without bytes or with a negative size is refused, never taken as an empty one.
    if (!data || byteSize < 0) return 0;
    if (onAudioThread()) return handOverChunk(data, byteSize, isPreset) ? 1 : 0;
    applyHandovers();
    CError* e = loadState(static_cast<const uint8_t*>(data), byteSize, isPreset, true);
    if (!e) return 1;
    delete e;
    return 0;
}

// --- Arrangements and precision ------------------------------------------------------------------

bool CAudioWrapperVST::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) {
    if (!input || !output) return false;
    CProcessGate::HostGuard gate(m_processGate);
    const VstInt32 in = input->numChannels, out = output->numChannels;
    if (in < 0 || out < 0 || in > m_numInputChannels || out > m_numOutputChannels) return false;
    if (!(out == in || out == 1 || out == 2)) return false;
    if (!matchArrangement(&m_inputArrangement, input)) return false;
    if (!matchArrangement(&m_outputArrangement, output)) return false;
    fillHostChannelNames();
    return true;
}

bool CAudioWrapperVST::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
    if (!input || !output) return false;
    CProcessGate::HostGuard gate(m_processGate);
    if (m_inputArrangement && m_outputArrangement) {
        *input = m_inputArrangement;
        *output = m_outputArrangement;
        return true;
    }
    *input = nullptr;
    *output = nullptr;
    return false;
}

void CAudioWrapperVST::applyHostFormat(int32_t inputs, int32_t outputs) {
    m_sampleLayout.input64 = m_use64BitSamples;
    m_sampleLayout.inputInterleaved = 0;
    m_sampleLayout.sidechain64 = 0;
    m_sampleLayout.sidechainInterleaved = 0;
    if (inputs != m_inputChannelCount || m_sidechainChannelCount != 0) {
        m_env->m_lock.lock();
        m_inputChannelCount = inputs;
        m_sidechainChannelCount = 0;
        m_ioChanged = 1;
        m_env->m_lock.unlock();
    }
    m_sampleLayout.output64 = m_use64BitSamples;
    m_sampleLayout.outputInterleaved = 0;
    if (outputs != m_outputChannelCount) {
        m_env->m_lock.lock();
        m_outputChannelCount = outputs;
        m_ioChanged = 1;
        m_env->m_lock.unlock();
    }
    m_output->m_doubleOutput = m_sampleLayout.output64;
    m_output->m_interleavedOutput = m_sampleLayout.outputInterleaved;
    m_output->m_hostOutputCount = m_outputChannelCount;
}

bool CAudioWrapperVST::setProcessPrecision(VstInt32 precision) {
    if (precision != kVstProcessPrecision32 && precision != kVstProcessPrecision64) return false;
    // The width is written under the gate: a resume on another thread reads it there.
    CProcessGate::HostGuard gate(m_processGate);
    m_use64BitSamples = precision == kVstProcessPrecision64 ? 1 : 0;
    applyHostFormat(m_inputChannelCount, m_outputChannelCount);
    return true;
}

VstInt32 CAudioWrapperVST::processEvents(VstEvents*) {
    return 1;
}

// --- Texts, vendor calls, capabilities -----------------------------------------------------------

bool CAudioWrapperVST::getEffectName(char* name) {
    copyText(name, m_appName, kVstMaxEffectNameLen);
    return true;
}

bool CAudioWrapperVST::getVendorString(char* text) {
    copyText(text, m_vendorName, kVstMaxVendorStrLen);
    return true;
}

bool CAudioWrapperVST::getProductString(char* text) {
    CString product = m_vendorName;
    product.append(CString(" "));
    product.append(m_appName);
    copyText(text, product, kVstMaxProductStrLen);
    return true;
}

VstInt32 CAudioWrapperVST::getVendorVersion() {
    auto part = [](int32_t v) { return VstInt32(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    return (part(m_versionMajor) << 16) | (part(m_versionMinor) << 8) | part(m_versionPatch);
}

VstIntPtr CAudioWrapperVST::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (index == VstInt32(0x73744341)) { // 'stCA'
        if (value == VstIntPtr(0x57686565) && editor) return editor->onWheel(opt) ? 1 : 0;
        return 0;
    }
    if (index == 27 || index == 7) {
        if (!ptr) return 0;
        char* text = static_cast<char*>(ptr);
        CAudioExtParam* p = (value >= 0 && value <= 0x7FFFFFFF) ? hostParam(VstInt32(value)) : nullptr;
        if (!p) {
            text[0] = 0;
            return 0xBEEF;
        }
        if (index == 27) {
            // The host's text is read within the 8 bytes the call gives and the answer fits them.
            // Written with a decimal point whatever locale the host runs in.
            const double x = hostNormalized(p->textToNormalized(hostText(text, kVstMaxParamStrLen)));
            copyText(text, CNumberFormat::format(CString("%f"), x), kVstMaxParamStrLen);
        } else {
            copyText(text, p->normalizedToText(double(opt)), kVstMaxParamStrLen);
        }
        return 0xBEEF;
    }
    return 0;
}

VstInt32 CAudioWrapperVST::canDo(char* text) {
    if (!text) return 0;
    if (std::strcmp(text, "hasCockosExtensions") == 0) return VstInt32(0xBEEF0000);
    if (std::strcmp(text, "receiveVstMidiEvent") == 0) return 1;
    if (std::strcmp(text, "receiveVstTimeInfo") == 0) return 1;
    return 0;
}

VstPlugCategory CAudioWrapperVST::getPlugCategory() {
    if (!m_project) return kPlugCategUnknown;
    const CString& name = m_project->getAttributeString(CString("plugin-category-vst"));
    for (const CategoryRow& row : kCategories)
        if (name == CString(row.name)) return row.value;
    return kPlugCategUnknown;
}

// --- Calls to the host ---------------------------------------------------------------------------

void CAudioWrapperVST::sendHostAutomation(int32_t hostIndex, double normalized) {
    if (!m_isInitialized || !audioMaster) return;
    audioMaster(&cEffect, audioMasterAutomate, hostIndex, 0, nullptr, hostNormalized(normalized));
}

void CAudioWrapperVST::requestDisplayUpdate() {
    if (m_isInitialized) updateDisplay();
}

void CAudioWrapperVST::notifyEditBegin(int32_t hostIndex) {
    if (m_isInitialized) beginEdit(hostIndex);
}

void CAudioWrapperVST::notifyEditEnd(int32_t hostIndex) {
    if (m_isInitialized) endEdit(hostIndex);
}

int32_t CAudioWrapperVST::requestWindowResize(int32_t width, int32_t height) {
    auto* e = static_cast<CAudioWrapperVSTEditor*>(editor);
    if (!e) return 1;
    e->setSize(width, height);
    return sizeWindow(e->width(), e->height()) ? 1 : 0;
}

// --- Processing ----------------------------------------------------------------------------------

void CAudioWrapperVST::checkOffline() {
    const uint8_t offline = getCurrentProcessLevel() == kVstProcessLevelOffline;
    if (offline != m_hostOffline) {
        m_hostOffline = offline;
        setOffline(offline);
    }
}

void CAudioWrapperVST::setSampleRate(float rate) {
    CProcessGate::HostGuard gate(m_processGate);
    AudioEffectX::setSampleRate(rate);
}

void CAudioWrapperVST::setBlockSize(VstInt32 size) {
    CProcessGate::HostGuard gate(m_processGate);
    AudioEffectX::setBlockSize(size);
}

void CAudioWrapperVST::suspend() {
    // The function lock first, then the gate: a processing call takes them in the same order.
    FuncSync sync(m_funcSyncLock);
    CProcessGate::HostGuard gate(m_processGate);
    stopProcessing();
}

void CAudioWrapperVST::resume() {
    FuncSync sync(m_funcSyncLock);
    CProcessGate::HostGuard gate(m_processGate);
    m_inputReaderCount = -1;
    m_env->m_blockSize = blockSize;
    CAudioWrapper::setSampleRate(double(sampleRate));
    checkOffline();
    const int32_t in = m_inputArrangement ? m_inputArrangement->numChannels : m_numInputChannels;
    const int32_t out = m_outputArrangement ? m_outputArrangement->numChannels : m_numOutputChannels;
    applyHostFormat(in, out);
    startProcessing();
    setInitialDelay(m_env->m_latency);
    clearLatencyChange();
}

void CAudioWrapperVST::processReplacing(float** inputs, float** outputs, VstInt32 frames) {
    processBlock(inputs, outputs, frames);
}

void CAudioWrapperVST::processDoubleReplacing(double** inputs, double** outputs, VstInt32 frames) {
    processBlock(inputs, outputs, frames);
}

template <typename Sample>
void CAudioWrapperVST::processBlock(Sample** inputs, Sample** outputs, VstInt32 frames) {
    // A negative count, or frames without buffers: nothing to do and nothing to touch. A block of
    // 0 frames still runs the work of a block around the pieces (offline check, time information,
    // visualisation, parameter dispatch): hosts send one to deliver parameter changes while stopped.
    if (frames < 0 || (frames > 0 && (!inputs || !outputs))) return;
    auto silence = [&] {
        for (VstInt32 c = 0; c < m_numOutputChannels && frames > 0; c++)
            if (outputs[c]) hostaudio::clearSamples(outputs[c], frames);
    };
    // A host that exits while its audio thread processes: once the library's shut-down has begun,
    // the block is silence and touches nothing the shut-down releases (this object itself lives
    // on the C heap and stays; the host never closed it).
    if (!enterProcessingCall()) {
        silence();
        return;
    }
    struct LeaveCall {
        ~LeaveCall() { leaveProcessingCall(); }
    } leaveCall;
    platform::FpGuard guard;
    // Under the function lock a suspend or resume in progress is waited for, and the block runs
    // with the set-up it leaves. The lock is taken before the gate, as suspend and resume take them.
    struct Sync {
        CLock* lock = nullptr;
        ~Sync() {
            if (lock) lock->leave();
        }
    } sync;
    if (m_funcSyncLock) {
        if (!m_funcSyncLock->tryEnter()) {
            m_funcSyncWaiting.fetch_add(1);
            m_funcSyncLock->enter();
            m_funcSyncWaiting.fetch_sub(1);
        }
        sync.lock = m_funcSyncLock;
    }
    // A host call that rebuilds the graph (a new rate or block size, an arrangement, a precision;
    // suspend and resume where there is no function lock) holds the gate: this block is silence
    // rather than a wait for it.
    if (!m_processGate.tryEnterProcessing()) {
        silence();
        return;
    }
    struct Leave {
        CProcessGate& gate;
        ~Leave() { gate.leaveProcessing(); }
    } leave{m_processGate};
    const uint32_t setUpCalls = m_processGate.hostCalls();
    const bool parked = beginBlock();
    checkOffline();
    const VstInt32 request = (m_useHostTempo ? kVstTempoValid : 0) | (m_useHostRecording ? 0xE : 0);
    if (request) {
        if (VstTimeInfo* info = getTimeInfo(request)) {
            if (info->flags & kVstTempoValid) setHostTempo(info->tempo);
            if (m_useHostRecording) setHostRecording((info->flags & kVstTransportRecording) != 0);
        }
    }
    runBlock(inputs, outputs, frames, setUpCalls, parked);
}

void CAudioWrapperVST::reportLatency(int32_t frames) {
    setInitialDelay(frames);
    ioChanged();
}
