// CAudioWrapper: one plug-in instance, independent of any host protocol. It owns the instance's
// root object (made from the "audio:plugin" run-time template), the main and output processes of
// the graph, the map from internal parameters to host parameter indices, and the state the host
// drives: channel counts, sample layout, offline and oversampling state, tempo, recording and
// latency. A binding derives from it, runs init, its own set-up, then completeInit, and implements
// the host interface (the pure operations) towards its host.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "Audio/Graph/CAudioBlockPlan.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Interface/CAudioWrapperLink.h"
#include "Audio/Params/CAudioExtParamHostBridge.h"
#include "Core/CArray.h"
#include "Core/CBlockAllocator.h"
#include "Core/CBridge.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Platform/Lock.h"
#include "kernels/CZOFRAContext.h"

class CZOFRAContext;

namespace mqd {

class CAudioCCTable;
class CAudioEnv;
class CAudioExtParam;
class CAudioExtParamList;
class CAudioInterfaceBase;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamRegistry;
class CAudioProcess;
class CAudioProcessDefBase;
class CModOutput;
class CAudioVizCollector;
class CApplicationData;
class CByteBuffer;
class CError;
class CObject;
class CZOFRAContextObject;
class CModRouter;

class CAudioWrapper : public CAudioExtParamHostBridge, public CAudioWrapperLink {
public:
    CAudioWrapper();
    ~CAudioWrapper() override;

    // --- Host interface -----------------------------------------------------------------------
    virtual CError* init();
    virtual void requestDisplayUpdate() = 0;
    virtual void notifyEditBegin(int32_t hostIndex) = 0;
    virtual void notifyEditEnd(int32_t hostIndex) = 0;
    virtual int32_t requestWindowResize(int32_t width, int32_t height);
    // The instance's latency changed in a block: the binding tells its host (from the audio thread,
    // after the block).
    virtual void reportLatency(int32_t frames) = 0;

    // Called once by the binding at the end of its own set-up.
    void completeInit();
    // Tears the instance down: processes, global parameters and the instance's tree. The binding
    // calls it from its own destructor, so that what the tree's release still reports to the host
    // (the end of edits an editor left open) reaches a whole binding; the destructor calls it
    // again, which then does nothing.
    void destroyInstance();

    // --- Host-driven state ------------------------------------------------------------------
    void startProcessing();
    void stopProcessing();
    // The highest host rate taken: twice the highest rate audio interfaces run at. The graph turns
    // seconds into frame counts of 32 bits at up to eight times the host's rate (cross-fades,
    // delays, latencies), which an absurd rate from a host would overflow.
    static constexpr double kMaxSampleRate = 1536000.0;
    void setSampleRate(double rate);
    void setOffline(bool offline);
    void setHostTempo(double tempo);
    void setHostRecording(bool recording);
    void onLatencyChanged();
    void clearLatencyChange();

    // --- The processing call ----------------------------------------------------------------------
    // Piece length of the processing call: a host block runs through the graph in pieces of at
    // most this many frames.
    static constexpr int32_t kPieceFrames = 512;
    // The start of a processing call, once the binding has passed its gate: marks the audio thread
    // and parks what the last block took out of the graph; true when it parked something.
    bool beginBlock();
    // The rest of it, after the binding took what its host tells of the block (offline state,
    // tempo, recording): the parameters' dispatch, the block's pieces through the graph (or the
    // steady block's plan) into the host's buffers (m_hostInputPins inputs, m_hostOutputPins
    // outputs; a null pin is silence in and left alone out), the running time, and a latency
    // change reported. `setUpCalls`: the binding's count of set-up calls made so far (a block
    // runs from the plan only where none came since it was recorded); `parked`: beginBlock's
    // answer. Takes memory only from the block allocator, takes no lock, waits for nothing.
    template <typename Sample>
    void runBlock(Sample** inputs, Sample** outputs, int32_t frames, uint32_t setUpCalls, bool parked);

    // --- Host state chunk ---------------------------------------------------------------------
    // The current preset ("aprs") or the Session Bank ("abnk") in the compressed container,
    // after 16 zero bytes when `header`.
    CError* saveState(CByteBuffer& out, bool preset, bool header);
    CError* loadState(const uint8_t* bytes, int32_t size, bool preset, bool header);

    // The originator of the changes the host makes itself (its program choice, its chunks): the
    // host bridge that the host-exposed parameters report to, so neither they nor the program
    // change bridge report such a change back to the host.
    const void* hostOrigin() const { return static_cast<const CAudioExtParamHostBridge*>(this); }

    // Sets a numeric parameter's element 0 of group 0 (flag 1: at once, with time stamp `time`).
    void setScalarParam(CAudioParam* param, double value, bool immediate, double time, const void* origin);

    // --- Hand-overs from the audio thread ---------------------------------------------------------
    // What a host asks for on its audio thread that loads values (a program, a chunk, a parameter's
    // value) is recorded there and done off it, by the library's worker (CAudioWorker) or by the
    // next host thread that changes this instance's state first, in the order the host made it. A
    // later program replaces one still waiting, and the parameter values set after that one (no
    // chunk between). So the change is heard a few blocks later (the worker's wake-up and its load
    // of the values, well within 10 ms at 48 kHz). Recording takes no lock and nothing from the C
    // heap (its records come from the allocator's reserve) and wakes the worker without waiting.
    // The program the host reads (programAsked) and a parameter's host value answer at once.
    void handOverProgram(int32_t program);
    // A copy of the chunk's bytes from the reserve; false (nothing recorded) when the reserve cannot
    // hold it. Its damage is found when it loads: logged, and nothing changes.
    bool handOverChunk(const void* bytes, int32_t size, bool preset);
    void handOverParameter(CAudioExtParam* param, double normalized);
    // The program handed over and not yet loaded, -1 for none.
    int32_t programAsked() const { return m_programAsked.load(std::memory_order_acquire); }
    // Whether hand-overs wait or are being done (any thread): false once every one made so far is
    // done, and what it changed is then seen by the thread that found it so.
    bool hasHandovers() const {
        return m_handoversWaiting.load(std::memory_order_acquire) > 0 ||
               m_flushAsked.load(std::memory_order_acquire);
    }
    // Does the waiting hand-overs, in their order: off the audio thread (the worker, and the host
    // threads before they change this instance's state themselves). One thread at a time.
    void applyHandovers();
    // applyHandovers on a host thread; on a thread that processes audio (between its blocks) a
    // wait until the worker has done what was handed over so far, so that a state read there
    // (the chunk a host saves) holds the thread's own earlier calls.
    void awaitHandovers();
    // The worker's pass over this instance: the hand-overs, then what the audio thread's dispatcher
    // calls left to write (its parameters' own values, the global settings' records).
    void runHandovers();

    // --- Pieces of init, public for their own checks -------------------------------------------
    // "plugin-code": exactly four printable ASCII characters, first one in the top byte.
    static CError* parsePluginCode(const CString& text, uint32_t& code);
    // "app-version": two or three numbers separated by dots (empty pieces skipped).
    static CError* parseVersionText(const CString& text, int32_t& major, int32_t& minor, int32_t& patch);
    // The framework's integer rule ("-", "0x"/"0X"/"#"/"$"); false for an invalid text.
    static bool parseIntRule(const CString& text, int64_t& value);
    // Oversampling mode for offline rendering at `rate` with `level`.
    static int32_t offlineOversamplingMode(int32_t level, double rate);

    // --- CAudioWrapperLink ----------------------------------------------------------------------
    int32_t internalChannelCount() override { return m_internalChannelCount; }
    int32_t channelGroupCount() override { return m_groupCount; }
    int32_t inputChannelCount() override { return m_inputChannelCount; }
    int32_t outputChannelCount() override { return m_outputChannelCount; }
    int32_t sidechainChannelCount() override { return m_sidechainChannelCount; }
    CAudioEnv* audioEnv() override { return m_env; }
    bool isHostMapped(CAudioParam* param, int32_t group, int32_t element) override;
    void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void endParamEdit(CAudioParam* param, int32_t group, int32_t element) override;
    void importChannelLabels() override;
    // Marks the saved state changed; flushStateChange tells the host.
    void noteStateChange() override { m_stateChanged.store(true, std::memory_order_release); }
    uint64_t hostAutomationCount() override { return m_hostAutomations.load(std::memory_order_acquire); }
    void beginHostEditRun() override;
    void endHostEditRun() override;

    // --- CAudioExtParamHostBridge ----------------------------------------------------------------
    // A host parameter's value for the host: held while an edit run is open on this thread (a
    // newer value of the same parameter replaces the held one), else sent at once.
    void notifyHostParam(int32_t hostIndex, double normalized) override;
    // Sends one value to the host as automation (the binding's call to its host).
    virtual void sendHostAutomation(int32_t hostIndex, double normalized) = 0;
    // Asks the host to refresh (which hosts take as "the plug-in's state changed") once for every
    // run of state changes since the last call; the binding calls it after the editor's turns on
    // the host's user-interface thread, never from the audio thread.
    void flushStateChange();

    // Asks the host to refresh when the registry's presets change.
    class CProgramChangeBridge : public CBridge {
    public:
        explicit CProgramChangeBridge(CAudioWrapper* owner) : m_owner(owner) {}
        void notify(const void* origin) override;

    private:
        CAudioWrapper* m_owner;
    };

    // Carries host audio into input port 0 of the main process: a process without a graph peer
    // whose output channels are the instance's input channels (keys 0 .. count - 1).
    class CInputFeed : public CAudioProcessBase {
    public:
        // One output channel per internal input channel, at the environment's sample rate.
        void configure(CZOFRAContext* context, int32_t channels, double rate);
        // Hands `frames` samples of channel `c` (in `handle`) to the main process.
        void push(int32_t channel, ZOFRABufferHandle handle, int32_t frames);
        // Takes a pooled buffer of `frames` samples, or returns false when the pool is exhausted.
        bool takeBuffer(int32_t frames, ZOFRABufferHandle& handle, double*& samples);
    };

    // Keeps one parameter and one application-data record ("dstr", a stored string) in step in
    // both directions. A change made on the audio thread is not written there: it is marked and
    // written by the next flushGlobalParams on the dispatcher or editor thread.
    class CGlobalParam : public CBridge {
    public:
        explicit CGlobalParam(CAudioWrapper* owner) : m_owner(owner), m_dataBridge(this) {}
        ~CGlobalParam() override;
        void bind(CAudioParamCollector* collector, const CString& name, CApplicationData* store,
                  const CString& key);
        void notify(const void* record) override;
        // Writes the parameter's value to the store (not on the audio thread).
        void writeRecord();
        // Reads the store's record (or the default text) into the parameter.
        void readRecord();
        CAudioParam* param() const { return m_param; }
        std::atomic<bool> m_pending{false};

    private:
        class CDataBridge : public CBridge {
        public:
            explicit CDataBridge(CGlobalParam* owner) : m_owner(owner) {}
            void notify(const void* record) override;
            CGlobalParam* m_owner;
        };
        CString recordText();
        CAudioWrapper* m_owner;
        CDataBridge m_dataBridge;
        CAudioParam* m_param = nullptr;
        CApplicationData* m_store = nullptr;
        CString m_key;
        CString m_defaultText;
    };

    // Follows the window-size parameter and asks the host to resize the editor.
    class CWinSizeParamListener : public CBridge {
    public:
        explicit CWinSizeParamListener(CAudioWrapper* owner) : m_owner(owner) {}
        void notify(const void*) override { m_owner->syncWindowSize(); }

    private:
        CAudioWrapper* m_owner;
    };

    CGlobalParam* appendGlobalParam();
    // Does the waiting hand-overs, writes the global parameters changed on the audio thread, and
    // keeps the allocator's reserve for audio threads; the binding calls it from its dispatcher (and
    // the editor's idle time). On the audio thread (a host's dispatcher call there) it only raises
    // the reserve's figures and leaves the writing to the worker: no lock, no file.
    void flushGlobalParams();
    // Applies the window-size parameter to windowWidth/windowHeight; asks the host (after the
    // parameter's lock is left) once initialised. 0: resizing off or no parameter; 1: nothing
    // asked; otherwise requestWindowResize's answer.
    int32_t syncWindowSize();
    // The processing call marks its thread: changes made there are not written to files.
    static void markAudioThread(bool on);
    static bool onAudioThread();
    // Instances of the process that are resumed (between start and stop of processing).
    static int32_t processingInstances();

    // --- Fields (the binding reads and writes them directly) -------------------------------------
    uint8_t m_isInitialized = 0;
    bool m_instanceDestroyed = false;
    CObject* m_root = nullptr;
    CObject* m_project = nullptr;
    CObject* m_plugin = nullptr;
    CAudioExtParamList* m_extParamList = nullptr;
    CAudioParamRegistry* m_registry = nullptr;
    uint32_t m_pluginCode = 0;
    int32_t m_internalChannelCount = 0;
    int32_t m_groupCount = 0;
    int32_t m_versionMajor = 0, m_versionMinor = 0, m_versionPatch = 0;
    uint8_t m_force2Ch = 0;
    uint8_t m_latencyChanged = 1;
    uint8_t m_hasSidechain = 0;
    uint8_t m_vizAlwaysActive = 0;
    CZOFRAContext* m_kernelContext = nullptr;
    CInputFeed* m_inputFeed = nullptr;
    int32_t m_inputChannelCount = 1;
    int32_t m_outputChannelCount = 1;
    uint8_t m_ioChanged = 1;
    int32_t m_sidechainChannelCount = 0;
    CArray<CString*, 4, true> m_hostChannelNames;
    platform::Lock m_lock;
    CAudioEnv* m_env = nullptr;
    CAudioInterfaceBase* m_interfaceBase = nullptr;
    CZOFRAContextObject* m_contextObject = nullptr;
    CAudioGraphContext m_processContext;
    // Processes taken out of the graph during a block, parked at the start of the next one.
    CAudioParkList m_parkLater;
    CAudioParamCollector* m_paramCollector = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    CString m_appName;
    CString m_vendorName;
    CAudioProcessDefBase* m_mainDef = nullptr;
    CString m_mainProcessName;
    CAudioProcessBase* m_mainProcess = nullptr;
    CAudioProcessDefBase* m_outputDef = nullptr;
    CString m_outputProcessName;
    CAudioProcessBase* m_outputProcess = nullptr;
    CModOutput* m_output = nullptr; // m_outputProcess as the output module
    CAudioCCTable* m_ccTable = nullptr;
    // Host parameter of (parameter, element × 256 + group).
    CSortedMap<const CAudioParam*, CSortedMap<int32_t, int32_t>*> m_hostParamMap;
    struct SampleLayout {
        uint8_t input64 = 0, inputInterleaved = 0, output64 = 0, outputInterleaved = 0;
        uint8_t sidechain64 = 0, sidechainInterleaved = 0;
    } m_sampleLayout;
    uint8_t m_latencyChangeCleared = 0;
    int32_t m_autoOversamplingRtMode = 0;
    int32_t m_oversamplingLevel = 1;
    int32_t m_oversamplingMode = 0;
    double m_hostTempo = 0.0;
    uint8_t m_hostRecording = 0;
    uint8_t m_useHostTempo = 0;
    uint8_t m_useHostRecording = 0;
    uint8_t m_offline = 0;
    CAudioParam* m_paramOversamplingMode = nullptr;
    CAudioParam* m_paramOffline = nullptr;
    CAudioParam* m_paramLatencyChange = nullptr;
    CAudioParam* m_paramBpm = nullptr;
    CAudioParam* m_paramRec = nullptr;
    CAudioParam* m_paramBypass = nullptr;
    CAudioParam* m_paramWindowSize = nullptr;
    int32_t m_windowWidth = 0, m_windowHeight = 0;
    uint8_t m_useWindowResizing = 0;
    CProgramChangeBridge m_programChangeBridge{this};
    CWinSizeParamListener* m_winSizeListener = nullptr;
    CArray<CGlobalParam*, 8> m_globalParams;
    std::atomic<bool> m_globalParamsPending{false};
    std::atomic<bool> m_stateChanged{false};
    std::atomic<uint64_t> m_hostAutomations{0};
    // The open edit run: its thread (none when closed), its depth and the values it holds, in the
    // order their parameters first changed. Only the run's thread touches depth and values.
    struct CHeldAutomation {
        int32_t index;
        double value;
    };
    static constexpr int32_t kMaxHeldAutomations = 64;
    std::atomic<std::thread::id> m_editRunThread{};
    // The host's pins as the binding declared them: a processing call's arrays hold this many.
    int32_t m_hostInputPins = 0;
    int32_t m_hostOutputPins = 0;
    // Whether a steady block may run from its plan (tests turn it off for a reference render), and
    // how many blocks did so far.
    bool m_runPlans = true;
    // Whether the last block was quiet (every piece found its plan as recorded): meters being
    // switched on are built and re-wired after such blocks. A reference that never runs plans can
    // only guess that from its own recordings, which its buffer slots' history refuses at other
    // blocks than the instance it is compared with (a slot grown in one, not in the other): tests
    // point it at that instance, whose verdict of the same block it then takes.
    bool m_lastBlockQuiet = false;
    const CAudioWrapper* m_quietAs = nullptr;
    uint64_t m_planRuns = 0;
    // Of those, the blocks whose parameter changes the parts took before the plan ran.
    uint64_t m_planRunsWithChanges = 0;
    // The plan (tests take its processes' waiting flags before the graph is built).
    CAudioBlockPlan& blockPlan() { return m_blockPlan; }
    // The input routers that read the main process's input; -1: to be looked up again (at
    // resume, and once the main process's children are put in order anew, which changes can do:
    // the count of its orderings when they were looked up).
    static constexpr int32_t kMaxInputReaders = 4;
    const CModRouter* m_inputReaders[kMaxInputReaders] = {};
    int32_t m_inputReaderCount = -1;
    uint32_t m_inputReadersSequence = 0;
    int32_t m_editRunDepth = 0;
    int32_t m_heldCount = 0;
    CHeldAutomation m_held[kMaxHeldAutomations] = {};

private:
    // One hand-over from the audio thread: a record from the allocator's reserve, on a list of the
    // instance's, newest first (pushed with one exchange, taken whole by the thread that does them).
    struct CHandover : CBlockAllocated {
        enum Kind : uint8_t { kProgram, kChunk, kParameter };
        Kind kind = kProgram;
        bool preset = false;
        int32_t index = 0; // the program; the chunk's size
        double value = 0.0;
        CAudioExtParam* param = nullptr;
        uint8_t* bytes = nullptr;
        CHandover* next = nullptr;
        // A host parameter's own record (m_paramHandovers), made with the instance and used again:
        // set while it is on the list, and given back, not deleted, when it is done or dropped.
        bool own = false;
        std::atomic<bool> queued{false};
    };
    // Each host parameter's own hand-over record, a cache line each: a host automating a parameter
    // on its audio thread hands a value over before every block, and the record it takes then is
    // the line the block writes anyway rather than a fresh one from the allocator (and its code).
    // A second value of the parameter before the worker did the first takes a record from the
    // reserve as before.
    struct alignas(64) CParamHandover {
        CHandover record;
    };
    void pushHandover(CHandover* h);
    // Lets a hand-over go (its chunk bytes, a parameter's hold), done or dropped.
    static void releaseHandover(CHandover* h);
    // The writing flushGlobalParams does off the audio thread.
    void writeAudioThreadChanges();
    std::atomic<CHandover*> m_handovers{nullptr};
    // Pushed and not yet done or dropped.
    std::atomic<int32_t> m_handoversWaiting{0};
    CParamHandover* m_paramHandovers = nullptr;
    int32_t m_paramHandoverCount = 0;
    std::atomic<int32_t> m_programAsked{-1};
    std::atomic<bool> m_flushAsked{false};
    // Held while hand-overs are done (the audio thread never takes it).
    platform::Lock m_handoverLock;
    bool m_attached = false;

public:
protected:
    // One frame of silence through the graph (start and stop share it).
    void primeGraph();
    // Makes the compressor stages' tables for every oversampling factor ahead of the audio thread.
    void prepareStageTables();
    // Makes the values of the cross-fades the graph met lately ahead of the audio thread.
    void prepareFadeTables();
    // Designs the linear-phase oversampling filters of a fixed rate ahead, on a thread that does
    // not process audio (the generator keeps them).
    void prepareFilterDesigns();
    // The entries of each kind of the process-wide store of stages' tables that the factory
    // programs' sets made ahead leave free, and that each resume writes ahead for the stages.
    static constexpr int32_t kStageTablesLeftFree = 16;
    // The room the allocator's reserve for audio threads keeps (address space only), and how much
    // of it is given memory ahead: what an instance's changes cut there before the worker, woken
    // once a quarter of it is cut, gives the next part (64 instances switching through every program
    // cut about half a megabyte each in all; bursts raise the part given ahead for their time).
    static constexpr uint64_t kAudioReserveRoom = uint64_t(32) << 20;
    static constexpr uint64_t kAudioReserveReady = uint64_t(1) << 20;
    // What each further processing instance of the process adds to them: its first blocks at the
    // host's block size and its changes, when many instances start or change on a few threads at once.
    static constexpr uint64_t kAudioReserveRoomPerInstance = uint64_t(1) << 20;
    static constexpr uint64_t kAudioReserveReadyPerInstance = uint64_t(32) << 10;
    // What an instance's first blocks cut from the reserve: the kernel buffers of the host's block
    // size that its first programs' parts take (some 46 at 512 frames, about 190 KB, in stereo and
    // with 32 pins), a block size beyond kAudioMaxStartFrames counted as that.
    static constexpr int32_t kAudioStartBuffers = 48;
    static constexpr int32_t kAudioMaxStartFrames = 8192;
    // Buffer slots of the kernel context beyond those resume used whose pages are given memory at
    // resume (some 40 KB): what the parts of further programs and settings take.
    static constexpr int32_t kPrefaultedSlots = 1024;
    // Keeps the allocator's reserve for audio threads (at resume, and from the dispatcher and the
    // editor's idle time); nothing on an audio thread.
    void keepAudioReserve(bool starting = false);

    // Reads every frame that reached the output process's inputs, hands channel c's samples to
    // `write` (channel, samples, count, position in the piece) and returns the written count per
    // channel in `written` (32 entries).
    template <class W> void drainOutput(W&& write, int32_t limit, int32_t* written);

private:
    // --- The processing call's pieces (CAudioWrapperBlock.cpp) ------------------------------------
    // Drains the output process into the host buffers for one piece; `blank` marks the outputs
    // that no earlier piece of the block wrote (their clearing is left to the end of the block).
    template <typename Sample>
    void processSubBlock(CAudioProcessBase* output, Sample** outputs, int32_t frames, int32_t offset,
                         bool* blank);
    // Host inputs (bit c for input c) that nothing in the graph reads during this block, 0 when
    // that is not known.
    uint32_t unreadInputs();
    // Finds the children of the main process that read its input; false when one of them is not
    // an input router (every input then counts as read).
    bool findInputReaders(CAudioProcess* main);
    // The end of every block: the running time, and a latency change told to the host.
    // The end of a block; `quiet`: every piece of it found its plan as recorded (planIsQuiet).
    void finishBlock(int32_t frames, int32_t latency, bool quiet);
    // Clears the outputs that no piece of the block wrote (and those past the channels it knows).
    template <typename Sample> void clearBlankOutputs(Sample** outputs, int32_t frames, const bool* blank);
    // Clears what a piece left unwritten (see processSubBlock).
    template <typename Sample>
    void finishSubBlock(Sample** outputs, int32_t frames, int32_t offset, bool* blank, const int32_t* written,
                        int32_t channels);
    // Whether the plan can run for this piece: its length and the host's null input pins are those
    // of the recorded piece.
    template <typename Sample> bool planFits(Sample** inputs, int32_t frames) const;
    // Runs the plan for the piece of `frames` at `offset`, where it fits and nothing changed since
    // it was recorded (or the changes delivered since are taken ahead of it); false, with nothing
    // done, where not.
    template <typename Sample>
    bool runPieceFromPlan(Sample** inputs, Sample** outputs, int32_t offset, int32_t frames,
                          uint32_t setUpCalls, bool* blank);
    // Whether the plan fits the piece and nothing changed since it was recorded (no parameter
    // delivered, no host call through the gate), whether or not plans run.
    template <typename Sample> bool planIsQuiet(Sample** inputs, int32_t frames, uint32_t setUpCalls) const;
    // Walks the graph for the piece, recording it as the next plan.
    template <typename Sample>
    void walkPiece(Sample** inputs, Sample** outputs, int32_t offset, int32_t frames, uint32_t setUpCalls,
                   bool parked, uint32_t unread, bool* blank, bool& exhausted);
    // Runs the plan for a piece that it fits.
    template <typename Sample>
    void runPlan(Sample** inputs, Sample** outputs, int32_t offset, int32_t frames, bool* blank);

    bool m_poolFailureLogged = false;
    // The main process as a container: looked up again only when the main process is another
    // (it is built at init and lives as long as the instance).
    const CAudioProcessBase* m_mainSeen = nullptr;
    CAudioProcess* m_mainAsProcess = nullptr;
    // The steady block's plan: the kernel calls the kernel context keeps of the last block that
    // nothing changed, what the graph keeps beside them (m_blockPlan), and where that block wrote
    // the host's inputs and read its outputs. A block that finds nothing changed since runs the
    // plan instead of the graph.
    CAudioBlockPlan m_blockPlan;
    struct PlanInput {
        double* data;
        uint8_t kind; // 0: shares the silent buffer, 1: the host's samples, 2: cleared
    };
    struct PlanOutput {
        int32_t channel;
        const double* samples;
        int32_t frames;
        int32_t at;
    };
    PlanInput m_planInputs[kAudioMaxChannels] = {};
    PlanOutput m_planOutputs[kAudioMaxChannels * 2] = {};
    int32_t m_planOutputCount = 0;
    bool m_planValid = false;
    int32_t m_planFrames = 0;
    uint32_t m_planHostCalls = 0;
    // The parameter collector's count of deliveries that the plan's parts have taken: at the
    // recorded piece, or at the last piece that took changes ahead of the plan.
    uint32_t m_planSerial = 0;
    uint32_t m_planNullInputs = 0;

    void notifyParamEdit(CAudioParam* param, int32_t group, int32_t element, bool begin);
    // The steps of init, in the order it takes them.
    CError* createPlugin();
    CError* readProjectSettings();
    CError* findTreeObjects();
    void findHostParams();
    CError* buildProcesses();
    void setUpWindowSize();
    void bindGlobalParams();
    void bindExtParams();
    void readStoredSettings();
};

template <class W> void CAudioWrapper::drainOutput(W&& write, int32_t limit, int32_t* written) {
    CAudioProcessBase* p = m_outputProcess;
    if (!p || !p->getInputFrameCount()) return;
    for (;;) {
        if (m_kernelContext) m_kernelContext->runQueue();
        const int32_t k = p->m_blockFrames;
        CAudioPortRecord* port = p->m_input;
        for (int32_t i = 0; port && i < port->m_channelCount; i++) {
            const int32_t c = port->m_channels[i].key;
            if (c < 0 || c >= kAudioMaxChannels) continue;
            const int32_t m = limit - written[c] < k ? limit - written[c] : k;
            if (m > 0) write(c, p->m_context->bufferSamples(port->m_slots[i]->handle), m, written[c]);
            written[c] += m > 0 ? m : 0;
        }
        p->m_runningTime += k / p->m_sampleRate;
        p->notePlanTime(k);
        if (p->advanceBuffers()) return;
        if (!p->getInputFrameCount()) return;
    }
}

} // namespace mqd
