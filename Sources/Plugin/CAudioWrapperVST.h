// CAudioWrapperVST: the VST 2.4 face of one plug-in instance. The effect object (AudioEffectX)
// joined to the host-independent instance (CAudioWrapper): set-up from the shared description,
// the dispatcher surface (parameters, programs, state chunks, texts, arrangements, precision,
// vendor calls), the audio processing in pieces of at most 512 frames, and the host calls the
// instance makes. Every entry from the host runs under the floating-point guard.
#pragma once

#include <atomic>

#include "Audio/CAudioWrapper.h"
#include "Plugin/CProcessGate.h"
#include "Plugin/sdk/AudioEffectX.h"
#include "Core/CByteBuffer.h"
#include "Core/CLock.h"
#include "Core/CString.h"

class CAudioWrapperVSTEditor;
namespace mqd {
class CAudioExtParam;
class CAudioProcess;
class CModRouter;
} // namespace mqd

class CAudioWrapperVST : public AudioEffectX, public mqd::CAudioWrapper {
public:
    // Piece length of the processing call (the instance's).
    static constexpr VstInt32 kPieceFrames = mqd::CAudioWrapper::kPieceFrames;

    explicit CAudioWrapperVST(audioMasterCallback master);
    ~CAudioWrapperVST() override;

    // --- Set-up ---------------------------------------------------------------------------------
    mqd::CError* init() override;

    // --- AudioEffect / AudioEffectX ---------------------------------------------------------------
    // Host entries. "Audio thread" is the thread of the processing calls; every other entry may come
    // on any of the host's threads, the audio thread among them. Only the processing calls are
    // bound by the audio-thread rule (docs/architecture.md): no C heap, no lock another thread may
    // hold while it allocates or waits, no I/O, no system call that maps memory.

    // Any host thread, also while the audio thread processes: the opcodes; may allocate, lock and
    // build, and writes the global settings the audio thread changed.
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    // Host's thread, usually while suspended; each waits for a processing call in progress (at
    // most one block) and keeps the next ones silent until it returns.
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 size) override;
    // Host thread (effMainsChanged 0): stops processing; may allocate and lock.
    void suspend() override;
    // Host thread (effMainsChanged 1): primes the graph and the audio reserve; may allocate and lock.
    void resume() override;
    // One host block on the host's audio thread, 32-bit and 64-bit samples: takes memory only from
    // the block allocator's pools and its audio reserve, frees nothing to the C heap, takes no lock a
    // host thread holds while it allocates, waits for no other thread; it only tries the process
    // gate and is silent for a block that meets a host call rebuilding the graph. A block that
    // nothing changed since the last one runs that block's kernel calls from its plan. With the
    // function lock (m_funcSyncLock) it waits for a suspend or resume in progress instead, and
    // processes the block with the set-up that call left. Once the library's shut-down has begun,
    // every block is silence and touches nothing but the host's output buffers.
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 frames) override;
    // Any thread, the audio thread too (host automation). On a host thread: queues the change for
    // the next block under the collector's lock that only threads making changes take. On the audio
    // thread: only hands the value over (a record from the audio reserve, no lock) to the worker,
    // which queues it a few blocks later, after what was handed over before.
    void setParameter(VstInt32 index, float value) override;
    // Any thread: the host value, also one just set on the audio thread; no lock, allocates nothing.
    float getParameter(VstInt32 index) override;
    // Any thread: the program chosen last (one handed over from the audio thread at once).
    VstInt32 getProgram() override;
    // Any thread. On a host thread: applies the program's values as one batch of queued changes.
    // On the audio thread (hosts that apply MIDI program changes between blocks): only records the
    // program and hands it to the worker, which loads its values; no lock, no C heap.
    void setProgram(VstInt32 program) override;
    // Host thread: renames the current program (stored state); may allocate and lock.
    void setProgramName(char* name) override;
    // Host thread: texts within the host's limits; may allocate and lock.
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    // Host thread: writes or reads the state chunk; may allocate, lock and build. setChunk on the
    // audio thread copies the bytes into the audio reserve and hands them to the worker (refused
    // with 0 when the reserve cannot hold them); their damage is found when they load.
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    // Host thread, while suspended: the host's channel format and sample width; may allocate.
    // All three hold the process gate: a resume or a processing call on another thread reads what
    // they write, and a concurrent setSpeakerArrangement replaces the records that
    // getSpeakerArrangement hands out.
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;
    bool setProcessPrecision(VstInt32 precision) override;
    // Any thread: events are accepted and ignored.
    VstInt32 processEvents(VstEvents* events) override;
    // Host thread: fixed texts and answers; no lock.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    // Host thread (the editor's wheel, value texts): may allocate and lock.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 canDo(char* text) override;
    VstPlugCategory getPlugCategory() override;

    // --- Host interface of the instance -----------------------------------------------------------
    void sendHostAutomation(int32_t hostIndex, double normalized) override;
    void requestDisplayUpdate() override;
    void notifyEditBegin(int32_t hostIndex) override;
    void notifyEditEnd(int32_t hostIndex) override;
    int32_t requestWindowResize(int32_t width, int32_t height) override;
    // The record holds the new latency before the host hears of the change: hosts read it when
    // they are told, or whenever they recompute their delays.
    void reportLatency(int32_t frames) override;

    // Deletes a function lock and clears the pointer.
    static void destroyFunctionSync(mqd::CLock*& lock);

    // Fields (read by the tests and the editor).
    // The function lock: present when the global setting "vst-func-sync" is "1" or "true", or the
    // host's product text names one of the hosts that need it (set at init). Where present it
    // serialises suspend, resume and the processing call: a processing call waits for a suspend or
    // resume in progress, and they wait for a block in progress. Nothing else takes it.
    mqd::CLock* m_funcSyncLock = nullptr;
    // Processing calls waiting for the function lock right now (read by tests).
    std::atomic<int32_t> m_funcSyncWaiting{0};
    // Keeps processing and the host calls that rebuild the graph apart, for every host: a block
    // that meets one of them is silence (with the function lock, suspend and resume are waited for
    // instead, before the gate is tried).
    CProcessGate m_processGate;
    mqd::CByteBuffer m_chunkBuffer;
    VstSpeakerArrangement* m_inputArrangement = nullptr;
    VstSpeakerArrangement* m_outputArrangement = nullptr;
    uint8_t m_use64BitSamples = 0;
    mqd::CString m_hostProductString;
    mqd::CString m_hostVendorString;
    uint8_t m_hostOffline = 0;
    VstInt32 m_numInputChannels = 0;
    VstInt32 m_numOutputChannels = 0;
    VstInt32 m_hostVersion = 0;

private:
    // The body behind both processing entries, one per sample width: each entry takes the
    // buffers of its own width, whatever precision the host announced.
    template <typename Sample> void processBlock(Sample** inputs, Sample** outputs, VstInt32 frames);
    // Sample layout and channel counts from the host's format (resume, precision).
    void applyHostFormat(int32_t inputs, int32_t outputs);
    // The host's process level, and the offline switch it implies.
    void checkOffline();
    // hostChannelNames from the stored input arrangement or "IN1", "IN2", ...
    void fillHostChannelNames();
    mqd::CAudioParamRegistry* registry() { return m_registry; }
    mqd::CAudioExtParam* hostParam(VstInt32 index);
};
