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

// Host samples are bounded to +-1000 (60 dB above full scale, which no real signal reaches) as
// they enter, and a NaN sample enters as 0: one absurd sample would otherwise drive the stages
// whose output grows with the square of their input out of range for seconds. Finite samples
// inside the bound pass bit for bit.
constexpr double kSampleBound = 1000.0;

// A normalised value as the host is to see it: within 0..1. The value a converter gives for a
// parameter's value lies outside 0..1 where that value lies outside its range (kept from a wider
// range, or written without clamping), and hosts take such a value as damage. A NaN reads 0.
float hostNormalized(double x) {
    return x >= 0.0 ? (x <= 1.0 ? float(x) : 1.0f) : 0.0f;
}

double boundSample(double x) {
    return x >= -kSampleBound ? (x <= kSampleBound ? x : kSampleBound)
                              : (x < -kSampleBound ? -kSampleBound : 0.0);
}

__m128 boundSamples(__m128 x) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x)); // NaN -> 0
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(float(-kSampleBound))), _mm_set1_ps(float(kSampleBound)));
}

__m128d boundSamples(__m128d x) {
    x = _mm_and_pd(x, _mm_cmpord_pd(x, x)); // NaN -> 0
    return _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-kSampleBound)), _mm_set1_pd(kSampleBound));
}

// Host samples to the graph's doubles and back, eight at a time: 32-bit samples in 256-bit vectors
// where the kernels run their AVX forms, else (and 64-bit samples) in 128-bit ones. The packed
// conversions round exactly like their scalar forms (widening is exact; narrowing follows the
// rounding mode), and both widths do the same operations on each sample, so the result is the one
// the plain loops give.
__attribute__((target("avx"))) void samplesInWide(double* out, const float* in, int32_t n) {
    const __m256 low = _mm256_set1_ps(float(-kSampleBound)), high = _mm256_set1_ps(float(kSampleBound));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 x = _mm256_loadu_ps(in + i);
        x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q)); // NaN -> 0
        x = _mm256_min_ps(_mm256_max_ps(x, low), high);
        _mm256_storeu_pd(out + i, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
        _mm256_storeu_pd(out + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
    }
    for (; i < n; i++)
        out[i] = boundSample(double(in[i]));
}

__attribute__((target("avx"))) void samplesOutWide(float* out, const double* in, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_loadu_pd(in + i)));
        _mm_storeu_ps(out + i + 4, _mm256_cvtpd_ps(_mm256_loadu_pd(in + i + 4)));
    }
    for (; i < n; i++)
        out[i] = float(in[i]);
}

void samplesIn(double* out, const float* in, int32_t n) {
    if (n >= 8 && ZOFRAWideFormsActive()) {
        samplesInWide(out, in, n);
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = boundSamples(_mm_loadu_ps(in + i));
        const __m128 b = boundSamples(_mm_loadu_ps(in + i + 4));
        _mm_storeu_pd(out + i, _mm_cvtps_pd(a));
        _mm_storeu_pd(out + i + 2, _mm_cvtps_pd(_mm_movehl_ps(a, a)));
        _mm_storeu_pd(out + i + 4, _mm_cvtps_pd(b));
        _mm_storeu_pd(out + i + 6, _mm_cvtps_pd(_mm_movehl_ps(b, b)));
    }
    for (; i < n; i++)
        out[i] = boundSample(double(in[i]));
}

void samplesIn(double* out, const double* in, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_pd(out + i, boundSamples(_mm_loadu_pd(in + i)));
        _mm_storeu_pd(out + i + 2, boundSamples(_mm_loadu_pd(in + i + 2)));
        _mm_storeu_pd(out + i + 4, boundSamples(_mm_loadu_pd(in + i + 4)));
        _mm_storeu_pd(out + i + 6, boundSamples(_mm_loadu_pd(in + i + 6)));
    }
    for (; i < n; i++)
        out[i] = boundSample(in[i]);
}

void samplesOut(float* out, const double* in, int32_t n) {
    if (n >= 8 && ZOFRAWideFormsActive()) {
        samplesOutWide(out, in, n);
        return;
    }
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(in + i)), _mm_cvtpd_ps(_mm_loadu_pd(in + i + 2)));
        const __m128 b =
            _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(in + i + 4)), _mm_cvtpd_ps(_mm_loadu_pd(in + i + 6)));
        _mm_storeu_ps(out + i, a);
        _mm_storeu_ps(out + i + 4, b);
    }
    for (; i < n; i++)
        out[i] = float(in[i]);
}

void samplesOut(double* out, const double* in, int32_t n) {
    std::memcpy(out, in, size_t(n) * sizeof(double));
}

// Zeros n samples (the C library's clearing runs at the widest vector width the processor has).
template <typename Sample> void clearSamples(Sample* out, int32_t n) {
    if (n > 0) std::memset(out, 0, size_t(n) * sizeof(Sample));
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
    applyHandovers();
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

bool CAudioWrapperVST::findInputReaders(CAudioProcess* main) {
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
uint32_t CAudioWrapperVST::unreadInputs() {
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
            if (outputs[c]) clearSamples(outputs[c], frames);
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
    markAudioThread(true);
    const uint32_t hostCalls = m_processGate.hostCalls();
    // What the last block took out of the graph is put away now, before anything else runs.
    const bool parked = !m_parkLater.isEmpty();
    if (parked) m_parkLater.finish();
    checkOffline();
    const VstInt32 request = (m_useHostTempo ? kVstTempoValid : 0) | (m_useHostRecording ? 0xE : 0);
    if (request) {
        if (VstTimeInfo* info = getTimeInfo(request)) {
            if (info->flags & kVstTempoValid) setHostTempo(info->tempo);
            if (m_useHostRecording) setHostRecording((info->flags & kVstTransportRecording) != 0);
        }
    }
    const int32_t latency = m_env->m_latency;
    m_vizCollector->processBlock(true);
    const uint32_t serial = m_paramCollector->blockSerial();
    m_paramCollector->dispatchChanges(m_env->m_runningTime);
    const uint32_t dispatched = m_paramCollector->blockSerial();
    const bool quiet = serial == dispatched;
    const uint32_t unread = unreadInputs();
    const uint32_t failures = m_kernelContext->failures();
    bool exhausted = false;
    // A block that finds nothing changed since the block its plan was recorded in runs the plan
    // (no parameter dispatched or set on the audio thread, no host call through the gate, nothing
    // parked); a block that walks the graph records its calls as the next plan. A recording that
    // some part refuses stops noting at the refusal, and what refuses one (the first block of a
    // fade, a fade that ends within the block) is mostly over by the next block, so every walk
    // records.
    if (m_planValid && m_runPlans && !parked && hostCalls == m_planHostCalls &&
        planFits(inputs, frames, unread) && m_kernelContext->planMoversFit()) {
        // A block with parameter changes runs from the plan too where every process they reach
        // takes them first without changing what its block does (a stage's new tables written
        // over its old ones); otherwise it walks the graph, which finds what was taken taken.
        const bool ahead = !quiet && serial == m_planSerial && m_kernelContext->takeChangesAheadOfPlan() == 1;
        if (ahead || (quiet && serial == m_planSerial)) {
            runPlan(inputs, outputs, frames);
            m_kernelContext->planMoversRan();
            if (ahead) {
                m_planSerial = dispatched;
                m_planRunsWithChanges++;
            }
            m_planRuns++;
            finishBlock(frames, latency);
            return;
        }
    }
    m_planValid = false;
    // A block with changes records too: a process that takes changes other than in place (or
    // later than the block's first frame) makes the recording unusable.
    const bool record = !parked && frames > 0 && frames <= kPieceFrames;
    uint32_t nullInputs = 0;
    const uint64_t builds = CAudioProcessDefBase::audioThreadBuilds();
    if (record) {
        m_kernelContext->startPlan();
        m_planOutputCount = 0;
        m_planOutputsFull = false;
    }
    // Outputs that nothing has written in this block's pieces so far; cleared once at the end.
    bool blank[kAudioMaxChannels];
    for (int32_t c = 0; c < kAudioMaxChannels; c++)
        blank[c] = true;
    for (VstInt32 offset = 0; offset < frames;) {
        const VstInt32 n = frames - offset < kPieceFrames ? frames - offset : kPieceFrames;
        // Inputs that are absent or that nothing reads share one silent buffer.
        ZOFRABufferHandle silent = ZOFRA_NO_BUFFER;
        for (int32_t c = 0; c < m_inputChannelCount; c++) {
            const Sample* src = c < m_numInputChannels ? inputs[c] : nullptr;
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
                clearSamples(d, n);
                silent = h;
                continue;
            }
            samplesIn(d, src + offset, n);
            m_kernelContext->releaseBuffer(h);
        }
        if (silent != ZOFRA_NO_BUFFER) m_kernelContext->releaseBuffer(silent);
        m_inputFeed->m_runningTime += n / m_env->m_sampleRate;
        m_mainProcess->process();
        processSubBlock(m_outputProcess, outputs, n, offset, blank);
        offset += n;
    }
    clearBlankOutputs(outputs, frames, blank);
    if (frames > 0 && (exhausted || m_kernelContext->failures() != failures)) {
        // The pool ran dry: the block's output is not trustworthy, so the host hears silence.
        for (VstInt32 c = 0; c < m_numOutputChannels; c++) {
            if (!outputs[c]) continue;
            std::memset(outputs[c], 0, size_t(frames) * sizeof(Sample));
        }
        if (!m_poolFailureLogged) {
            m_poolFailureLogged = true;
            writeDebugLog(CString("Buffer pool exhausted: output silenced."));
        }
    }
    if (record) {
        const bool planned = m_kernelContext->finishPlan();
        m_planValid = planned && !m_planOutputsFull && !exhausted && m_env->m_latency == latency &&
                      m_parkLater.isEmpty() && dispatched == m_paramCollector->blockSerial() &&
                      m_inputChannelCount <= kAudioMaxChannels &&
                      builds == CAudioProcessDefBase::audioThreadBuilds();
        m_planFrames = frames;
        m_planSampleBytes = uint8_t(sizeof(Sample));
        m_planSerial = dispatched;
        m_planHostCalls = hostCalls;
        m_planUnread = unread;
        m_planNullInputs = nullInputs;
        m_planLatency = latency;
        m_planMain = m_mainProcess;
    }
    finishBlock(frames, latency);
}

void CAudioWrapperVST::finishBlock(VstInt32 frames, int32_t latency) {
    // A meter to be switched on in the next block has its parts built now, after this block ran:
    // the next block only links them. What the build takes from the buffer pool may be what the
    // plan's calls name, so the plan is recorded again.
    if (const void* param = m_vizCollector->takeBuildAhead())
        if (m_mainProcess && m_mainProcess->buildAheadFor(param) > 0) m_planValid = false;
    m_env->m_runningTime += frames / m_env->m_sampleRate;
    if (m_env->m_latency != latency) onLatencyChanged();
    if (m_latencyChanged) {
        m_latencyChanged = 0;
        // The record holds the new latency before the host hears of the change: hosts read it
        // when they are told, or whenever they recompute their delays.
        setInitialDelay(m_env->m_latency);
        ioChanged();
    }
}

template <typename Sample>
void CAudioWrapperVST::processSubBlock(CAudioProcessBase* output, Sample** outputs, VstInt32 frames,
                                       VstInt32 offset, bool* blank) {
    int32_t written[kAudioMaxChannels] = {};
    // The output module holds the channel count the host asked for at the last resume or precision
    // change; the host's arrays never hold more than the declared channels.
    const int32_t formatCount = m_output->m_hostOutputCount;
    const int32_t channels = formatCount < m_numOutputChannels ? formatCount : m_numOutputChannels;
    if (output) {
        drainOutput(
            [&](int32_t c, const double* samples, int32_t m, int32_t at) {
                if (m_kernelContext->m_planRecording) {
                    if (m_planOutputCount < int32_t(sizeof m_planOutputs / sizeof m_planOutputs[0]))
                        m_planOutputs[m_planOutputCount++] = PlanOutput{c, samples, m, at};
                    else
                        m_planOutputsFull = true;
                }
                if (c >= channels || !outputs[c]) return;
                samplesOut(outputs[c] + offset + at, samples, m);
            },
            frames, written);
    }
    finishSubBlock(outputs, frames, offset, blank, written, channels);
}

template <typename Sample>
void CAudioWrapperVST::clearBlankOutputs(Sample** outputs, VstInt32 frames, const bool* blank) {
    for (VstInt32 c = 0; c < m_numOutputChannels && frames > 0; c++)
        if (outputs[c] && (c >= kAudioMaxChannels || blank[c])) clearSamples(outputs[c], frames);
}

template <typename Sample>
void CAudioWrapperVST::finishSubBlock(Sample** outputs, VstInt32 frames, VstInt32 offset, bool* blank,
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
            clearSamples(outputs[c], offset);
            blank[c] = false;
        }
        if (from < frames) clearSamples(outputs[c] + offset + from, frames - from);
    }
}

template <typename Sample>
bool CAudioWrapperVST::planFits(Sample** inputs, VstInt32 frames, uint32_t unread) const {
    if (frames != m_planFrames || sizeof(Sample) != m_planSampleBytes || unread != m_planUnread ||
        m_mainProcess != m_planMain || m_env->m_latency != m_planLatency || !m_parkLater.isEmpty())
        return false;
    uint32_t nullInputs = 0;
    for (int32_t c = 0; c < m_inputChannelCount && c < 32; c++)
        if (c >= m_numInputChannels || inputs[c] == nullptr) nullInputs |= 1u << c;
    return nullInputs == m_planNullInputs;
}

template <typename Sample>
void CAudioWrapperVST::runPlan(Sample** inputs, Sample** outputs, VstInt32 frames) {
    const VstInt32 n = frames;
    for (int32_t c = 0; c < m_inputChannelCount; c++) {
        const PlanInput& in = m_planInputs[c];
        if (in.kind == 1)
            samplesIn(in.data, inputs[c], n);
        else if (in.kind == 2)
            clearSamples(in.data, n);
    }
    m_inputFeed->m_runningTime += n / m_env->m_sampleRate;
    m_kernelContext->runPlan();
    bool blank[kAudioMaxChannels];
    for (int32_t c = 0; c < kAudioMaxChannels; c++)
        blank[c] = true;
    int32_t written[kAudioMaxChannels] = {};
    const int32_t formatCount = m_output->m_hostOutputCount;
    const int32_t channels = formatCount < m_numOutputChannels ? formatCount : m_numOutputChannels;
    for (int32_t i = 0; i < m_planOutputCount; i++) {
        const PlanOutput& o = m_planOutputs[i];
        if (o.channel < channels && outputs[o.channel])
            samplesOut(outputs[o.channel] + o.at, o.samples, o.frames);
        written[o.channel] += o.frames;
    }
    finishSubBlock(outputs, n, 0, blank, written, channels);
    clearBlankOutputs(outputs, frames, blank);
}
