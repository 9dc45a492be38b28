#include "Audio/CAudioWrapper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "Audio/CAudioWorker.h"
#include "Audio/CZOFRAContextObject.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/FactoryStageTables.h"
#include "Audio/Graph/CAudioBypassLine.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioRecordPool.h"
#include "Audio/Interface/CAudioInterfaceBase.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamLock.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CApplicationData.h"
#include "Core/CBlockAllocator.h"
#include "Core/CBridgeBase.h"
#include "Core/CByteBuffer.h"
#include "Core/CInputStream.h"
#include "Core/CLibraryPages.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Filters/CAudioFilterFIRLPGen.h"
#include "Filters/CAudioFilterGenArray.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAConvolver.h"

namespace mqd {

namespace {

// Instances of the process between start and stop of processing: the audio reserve grows with them.
std::atomic<int32_t> g_processingInstances{0};

constexpr uint32_t kPresetChunkId = 0x73727061; // "aprs" as little-endian bytes
constexpr uint32_t kBankChunkId = 0x6B6E6261;   // "abnk"

struct EnvGuard {
    explicit EnvGuard(CAudioEnv* env) : m_env(env) {
        if (m_env) m_env->m_lock.lock();
    }
    ~EnvGuard() {
        if (m_env) m_env->m_lock.unlock();
    }
    CAudioEnv* m_env;
};

} // namespace

CAudioWrapper::CAudioWrapper() = default;

CAudioWrapper::~CAudioWrapper() {
    destroyInstance();
}

void CAudioWrapper::destroyInstance() {
    if (m_instanceDestroyed) return;
    m_instanceDestroyed = true;
    // The worker does nothing more for this instance (a pass in progress ends first); what the
    // audio thread handed over and nobody did yet goes unwritten.
    if (m_attached) CAudioWorker::detach(this);
    m_attached = false;
    for (CHandover* h = m_handovers.exchange(nullptr, std::memory_order_acquire); h;) {
        CHandover* next = h->next;
        releaseHandover(h);
        m_handoversWaiting.fetch_sub(1, std::memory_order_acq_rel);
        h = next;
    }
    delete[] m_paramHandovers;
    m_paramHandovers = nullptr;
    m_paramHandoverCount = 0;
    m_flushAsked.store(false, std::memory_order_release);
    // A host that exits, or removes the plug-in while it plays, may close an instance without
    // suspending it first. It stops counting among the processing instances here: the reserve for
    // the audio threads is sized by that count, and would otherwise grow with every such close.
    bool wasProcessing = false;
    {
        EnvGuard guard(m_env);
        if (m_env && m_env->m_processing) {
            m_env->m_processing = 0;
            wasProcessing = true;
        }
    }
    if (wasProcessing) g_processingInstances.fetch_sub(1, std::memory_order_relaxed);
    if (m_kernelContext) m_kernelContext->runQueue();
    CBridge::attach(&m_programChangeBridge, nullptr, 0);
    if (m_winSizeListener) CBridge::attach(m_winSizeListener, nullptr, 0);
    if (m_inputFeed) m_inputFeed->disconnectLinks();
    if (m_mainProcess) m_mainProcess->disconnectLinks();
    delete m_inputFeed;
    m_inputFeed = nullptr;
    CAudioProcessBase* main = m_mainProcess;
    m_mainProcess = nullptr;
    delete main;
    CAudioProcessBase* output = m_outputProcess;
    m_outputProcess = nullptr;
    m_output = nullptr;
    delete output;
    // The global parameters and the listener leave the collector's bridge base before the tree
    // (and the collector with it) goes.
    for (int32_t i = m_globalParams.count() - 1; i >= 0; i--)
        delete m_globalParams[i];
    m_globalParams.clear();
    delete m_winSizeListener;
    m_winSizeListener = nullptr;
    if (m_root) CObject::destroyTree(m_root);
    m_root = nullptr;
    for (auto& node : m_hostParamMap)
        delete node.value;
    m_hostParamMap.clear();
}

int32_t CAudioWrapper::requestWindowResize(int32_t, int32_t) {
    return 0;
}

// --- Parsing ------------------------------------------------------------------------------------

bool CAudioWrapper::parseIntRule(const CString& text, int64_t& value) {
    const CString t = text;
    int32_t i = 0;
    const int32_t n = t.length();
    bool negative = false;
    if (i < n && t.charAt(i) == '-') {
        negative = true;
        i++;
    }
    int32_t radix = 10;
    if (i + 1 < n && t.charAt(i) == '0' && (t.charAt(i + 1) == 'x' || t.charAt(i + 1) == 'X')) {
        radix = 16;
        i += 2;
    } else if (i < n && (t.charAt(i) == '#' || t.charAt(i) == '$')) {
        radix = 16;
        i++;
    }
    if (i >= n) return false;
    int64_t v = 0;
    for (; i < n; i++) {
        const uint32_t c = t.charAt(i);
        int32_t d;
        if (c >= '0' && c <= '9')
            d = int32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = int32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = int32_t(c - 'A' + 10);
        else
            return false;
        if (d >= radix) return false;
        v = v * radix + d;
        if (v > 0x7FFFFFFFLL) return false;
    }
    value = negative ? -v : v;
    return true;
}

CError* CAudioWrapper::parsePluginCode(const CString& text, uint32_t& code) {
    bool ok = text.length() == 4;
    uint32_t v = 0;
    for (int32_t i = 0; ok && i < 4; i++) {
        const uint32_t c = text.charAt(i);
        // The host shows the code as four characters: only printable ASCII makes sense there.
        if (c < 0x20 || c > 0x7E) ok = false;
        v = (v << 8) | (c & 0xFF);
    }
    if (!ok)
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string '%1'.",
            text);
    code = v;
    return nullptr;
}

CError* CAudioWrapper::parseVersionText(const CString& text, int32_t& major, int32_t& minor, int32_t& patch) {
    CStringArray pieces;
    text.split(pieces, '.', true);
    int64_t v[3] = {-1, -1, 0};
    bool ok = pieces.count() == 2 || pieces.count() == 3;
    for (int32_t i = 0; ok && i < pieces.count(); i++) {
        int64_t x = -1;
        if (!parseIntRule(*pieces.at(i), x)) x = -1;
        v[i] = x;
    }
    if (!ok || v[0] < 0 || v[1] < 0 || v[2] < 0)
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in string '%1'.",
            text);
    major = int32_t(v[0]);
    minor = int32_t(v[1]);
    patch = int32_t(v[2]);
    return nullptr;
}

int32_t CAudioWrapper::offlineOversamplingMode(int32_t level, double rate) {
    int32_t m = rate < 72000.0 ? level + 1 : (rate < 144000.0 ? level : level - 1);
    return m < 0 ? 0 : (m > 3 ? 3 : m);
}

// --- Initialisation -----------------------------------------------------------------------------

CError* CAudioWrapper::init() {
    if (!CApplication::exists())
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioWrapper_init_NoApp No application object created.");
    if (CError* e = CApplication::initRootObject(m_root, CString::emptyString))
        return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = createPlugin()) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = readProjectSettings()) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = findTreeObjects()) return MQD_ANNOTATE(e, CString::emptyString);
    m_kernelContext = m_contextObject->context();
    m_processContext = CAudioGraphContext{m_env, m_kernelContext, m_paramCollector, &m_parkLater};
    m_blockPlan.setContext(m_kernelContext);
    m_processContext.plan = &m_blockPlan;
    findHostParams();
    if (CError* e = buildProcesses()) return MQD_ANNOTATE(e, CString::emptyString);
    setUpWindowSize();
    bindGlobalParams();

    m_inputFeed = new CInputFeed();
    m_inputFeed->configure(m_kernelContext, 1, m_env->m_sampleRate);
    m_inputFeed->addLink(m_mainProcess, 0, 0);
    m_mainProcess->addLink(m_outputProcess, 0, 0);

    bindExtParams();
    m_inputChannelCount = 1;
    m_outputChannelCount = 1;
    m_sidechainChannelCount = 0;
    m_ioChanged = 1;
    readStoredSettings();

    const int32_t mode = m_autoOversamplingRtMode - 1;
    if (mode != m_oversamplingMode) {
        m_oversamplingMode = mode;
        setScalarParam(m_paramOversamplingMode, mode, true, m_env->m_runningTime, nullptr);
    }
    return nullptr;
}

// The plug-in object named by the audio description's "plugin-tag", made in the instance's tree.
CError* CAudioWrapper::createPlugin() {
    CObject* audio = nullptr;
    if (CError* e = m_root->findObjectChecked(audio, CString("shared::audio")))
        return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = m_root->createChild(m_plugin, audio->getAttributeString(CString("plugin-tag")),
                                        CString("plugin"), true))
        return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = m_root->findObjectChecked(m_plugin, CString("plugin")))
        return MQD_ANNOTATE(e, CString::emptyString);
    m_hasSidechain = m_plugin->getAttributeBool(CString("sidechain"));
    return nullptr;
}

// The project's names, channel and group counts, plug-in code and version, checked.
CError* CAudioWrapper::readProjectSettings() {
    if (CError* e = m_root->findObjectChecked(m_project, CString("shared::project")))
        return MQD_ANNOTATE(e, CString::emptyString);
    m_appName = m_project->getAttributeString(CString("app-name"));
    m_vendorName = m_project->getAttributeString(CString("app-vendor"));
    if (m_appName.isEmpty())
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.");
    if (m_vendorName.isEmpty())
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.");
    m_internalChannelCount = m_project->getAttributeInt(CString("plugin-intchannel-count"));
    if (m_internalChannelCount < 1 || m_internalChannelCount > 32)
        return MQD_ERROR(CString::emptyString, "@mqdstr_CAudioWrapper_init_InvalidIntChannelCount Invalid "
                                               "'plugin-intchannel-count' attribute value.");
    m_groupCount = m_project->getAttributeInt(CString("plugin-group-count"));
    if (m_groupCount < 1 || m_groupCount > 8)
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute value.");
    if (CError* e = parsePluginCode(m_project->getAttributeString(CString("plugin-code")), m_pluginCode))
        return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = parseVersionText(m_project->getAttributeString(CString("app-version")), m_versionMajor,
                                     m_versionMinor, m_versionPatch))
        return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

namespace {

// An object of the instance's tree that the instance keeps a pointer to: the member that holds it
// and the object's name.
template <class T> struct TreeLink {
    T*& member;
    const char* path;
};
template <class T> TreeLink<T> treeLink(T*& member, const char* path) {
    return {member, path};
}

// Finds every linked object in the tree and checks its type; the first that is missing or of the
// wrong type ends the search with its error.
template <class... T> CError* findTreeLinks(CObject* root, TreeLink<T>... links) {
    CError* error = nullptr;
    auto find = [&](const auto& link) {
        if (error == nullptr) error = root->findObjectChecked(link.member, CString(link.path));
    };
    (find(links), ...);
    return error;
}

} // namespace

// The plug-in's parts in the tree and the definitions of the main and output processes.
CError* CAudioWrapper::findTreeObjects() {
    return findTreeLinks(
        m_root, treeLink(m_contextObject, "plugin.zofra-context"), treeLink(m_env, "plugin.audio-env"),
        treeLink(m_paramCollector, "plugin.param-collector"),
        treeLink(m_vizCollector, "plugin.viz-collector"), treeLink(m_interfaceBase, "plugin.interface-base"),
        treeLink(m_extParamList, "plugin.ext-param-list"), treeLink(m_ccTable, "plugin.cctable"),
        treeLink(m_registry, "plugin.param-registry"), treeLink(m_mainDef, "shared::audio.modMain"),
        treeLink(m_outputDef, "shared::audio.modOutput"));
}

// The main process's parameters that the host's state drives (oversampling, offline rendering,
// latency changes, bypass, tempo and recording when the project asks for them), and the project's
// choices about them.
void CAudioWrapper::findHostParams() {
    m_paramOversamplingMode = m_paramCollector->getParam(CString("plugin.modMain.host-oversampling-mode"));
    m_paramOffline = m_paramCollector->getParam(CString("plugin.modMain.host-offline"));
    m_paramLatencyChange = m_paramCollector->getParam(CString("plugin.modMain.host-latency-change"));
    m_paramBypass = m_paramCollector->getParam(CString("plugin.modMain.modBypass.enable"));
    m_autoOversamplingRtMode = m_project->getAttributeInt(CString("auto-oversampling-rtmode"));
    m_vizAlwaysActive = m_project->getAttributeBool(CString("is-viz-always-active"));
    m_useHostTempo = m_project->getAttributeBool(CString("use-host-bpm"));
    if (m_useHostTempo) {
        m_hostTempo = -1.0;
        m_paramBpm = m_paramCollector->getParam(CString("plugin.modMain.host-bpm"));
    }
    m_useHostRecording = m_project->getAttributeBool(CString("use-host-recording"));
    if (m_useHostRecording) {
        m_hostRecording = 0;
        m_paramRec = m_paramCollector->getParam(CString("plugin.modMain.host-rec"));
    }
}

// The main and the output process, built from their definitions.
CError* CAudioWrapper::buildProcesses() {
    m_mainProcessName = CString("plugin.modMain");
    if (CError* e = m_mainDef->buildProcess(m_mainProcess, &m_mainProcessName, &m_processContext, 0.0, 0, 0,
                                            false, false, false))
        return MQD_ANNOTATE(e, CString::emptyString);
    m_outputProcessName = CString("plugin.modOutput");
    if (CError* e = m_outputDef->buildProcess(m_outputProcess, &m_outputProcessName, &m_processContext, 0.0,
                                              0, 0, false, false, false))
        return MQD_ANNOTATE(e, CString::emptyString);
    // The output process carries the host's output format, so it must be an output module.
    m_output = dynamic_cast<CModOutput*>(m_outputProcess);
    if (!m_output)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioWrapper_init_InvalidOutProcessType Output process object "
                         "'shared::audio.modOutput' is not of required 'CModOutput' type.");
    return nullptr;
}

// The editor's window size at the UI scale, and the parameter that resizes it when the project
// allows resizing.
void CAudioWrapper::setUpWindowSize() {
    const double scale = uiScale() > 0.0 ? uiScale() : 1.0;
    auto clampSize = [](double v) {
        const double r = std::round(v);
        return r < 1.0 ? 1 : (r > 32767.0 ? 32767 : int32_t(r));
    };
    m_windowWidth = clampSize(scale * m_project->getAttributeInt(CString("window-width")));
    m_windowHeight = clampSize(scale * m_project->getAttributeInt(CString("window-height")));
    m_useWindowResizing = m_project->getAttributeBool(CString("use-window-resizing"));
    if (m_useWindowResizing) {
        m_paramWindowSize = m_paramCollector->getParam(CString("plugin.modMain.main-window-size"));
        syncWindowSize();
        delete m_winSizeListener;
        m_winSizeListener = new CWinSizeParamListener(this);
        CBridge::attach(m_winSizeListener, m_paramCollector,
                        m_paramWindowSize ? m_paramWindowSize->bridgeKey() : 0);
    }
}

// The parameters kept in the application data rather than in presets: the user's own (local) and
// the machine's (global).
void CAudioWrapper::bindGlobalParams() {
    struct GlobalRow {
        const char* param;
        bool local;
        const char* key;
    };
    static const GlobalRow kGlobals[] = {
        {"plugin.modMain.lp-oversampling-enable", true, "lp-oversampling-enable"},
        {"plugin.modMain.meter-rmstime", true, "integration-time"},
        {"plugin.modMain.meter-releasetime", true, "release-time"},
        {"plugin.modMain.meter-peaktime", true, "peak-level-hold-time"},
        {"plugin.modMain.denorm-enable", false, "denorm-enable"},
    };
    for (const GlobalRow& row : kGlobals)
        appendGlobalParam()->bind(
            m_paramCollector, CString(row.param),
            row.local ? CApplicationData::localStore() : CApplicationData::globalStore(), CString(row.key));
}

// A host parameter and the host's bypass are the parameters the graph reads under their names:
// the bypass module's "enable" is remapped to "bypass-enable", which the editor shows too, so the
// host, the editor and the audio share one bypass.
void CAudioWrapper::bindExtParams() {
    m_paramBypass = m_paramCollector->getParam(
        m_mainDef->remappedParamName(m_mainProcessName, CString("plugin.modMain.modBypass.enable")));
    if (m_paramHandovers == nullptr && m_extParamList->count() > 0) {
        m_paramHandoverCount = m_extParamList->count();
        m_paramHandovers = new CParamHandover[size_t(m_paramHandoverCount)];
        for (int32_t i = 0; i < m_paramHandoverCount; i++)
            m_paramHandovers[i].record.own = true;
    }
    for (int32_t i = 0; i < m_extParamList->count(); i++) {
        CAudioExtParam* ext = m_extParamList->entry(i);
        if (!ext) continue;
        ext->rebind(
            m_paramCollector->getParam(m_mainDef->remappedParamName(m_mainProcessName, ext->paramName())));
        ext->setHost(this, i);
        if (!ext->param()) continue;
        auto* node = m_hostParamMap.findOrInsert(ext->param());
        if (!node->value) node->value = new CSortedMap<int32_t, int32_t>();
        node->value->set(ext->elementIndex() * 256 + ext->group(), i);
    }
}

// The machine's oversampling level and whether to force two channels, from the application data.
void CAudioWrapper::readStoredSettings() {
    int64_t level = 1;
    if (!parseIntRule(CApplicationData::readString(CApplicationData::globalStore(),
                                                   CString("oversampling-level"), CString("1")),
                      level))
        level = 1;
    m_oversamplingLevel = int32_t(level);
    const CString force =
        CApplicationData::readString(CApplicationData::globalStore(), CString("force-2ch"), CString("0"));
    m_force2Ch = force == CString("1") || force == CString("true");
}

void CAudioWrapper::completeInit() {
    if (m_interfaceBase) m_interfaceBase->attachWrapper(this);
    CBridge::attach(&m_programChangeBridge, m_registry, 0);
    if (m_paramCollector) m_paramCollector->assignRegistries();
    startProcessing();
    stopProcessing();
    m_isInitialized = 1;
    // From here on the worker does what the audio thread hands over.
    CAudioWorker::attach(this);
    m_attached = true;
}

void CAudioWrapper::flushStateChange() {
    if (m_stateChanged.exchange(false, std::memory_order_acq_rel)) requestDisplayUpdate();
}

void CAudioWrapper::notifyHostParam(int32_t hostIndex, double normalized) {
    if (m_editRunThread.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        for (int32_t i = 0; i < m_heldCount; i++)
            if (m_held[i].index == hostIndex) {
                m_held[i].value = normalized;
                return;
            }
        if (m_heldCount < kMaxHeldAutomations) {
            m_held[m_heldCount++] = {hostIndex, normalized};
            return;
        }
    }
    m_hostAutomations.fetch_add(1, std::memory_order_acq_rel);
    sendHostAutomation(hostIndex, normalized);
}

void CAudioWrapper::beginHostEditRun() {
    if (m_editRunDepth++ == 0) {
        m_heldCount = 0;
        m_editRunThread.store(std::this_thread::get_id(), std::memory_order_release);
    }
}

void CAudioWrapper::endHostEditRun() {
    if (m_editRunDepth <= 0 || --m_editRunDepth > 0) return;
    m_editRunThread.store(std::thread::id(), std::memory_order_release);
    // Hosts that record automation in touch mode take a value only inside an edit.
    const int32_t count = m_heldCount;
    m_heldCount = 0;
    for (int32_t i = 0; i < count; i++) {
        const CHeldAutomation held = m_held[i];
        notifyEditBegin(held.index);
        m_hostAutomations.fetch_add(1, std::memory_order_acq_rel);
        sendHostAutomation(held.index, held.value);
        notifyEditEnd(held.index);
    }
}

void CAudioWrapper::CProgramChangeBridge::notify(const void* record) {
    const auto* notice = static_cast<const CAudioParamRegistryNotice*>(record);
    if (notice && notice->source == m_owner->hostOrigin()) return;
    m_owner->requestDisplayUpdate();
}

// --- Global parameters and window size ----------------------------------------------------------

namespace {
constexpr uint32_t kStringRecordId = containerId("dstr");
} // namespace

// The allocator's flag of a thread that processes audio is the mark: whatever this thread makes
// from now on comes from the allocator's reserve, never the C heap.
void CAudioWrapper::markAudioThread(bool on) {
    CBlockAllocator::setRealtimeThread(on);
}
bool CAudioWrapper::onAudioThread() {
    return CBlockAllocator::realtimeThread();
}
int32_t CAudioWrapper::processingInstances() {
    return g_processingInstances.load(std::memory_order_relaxed);
}

CAudioWrapper::CGlobalParam* CAudioWrapper::appendGlobalParam() {
    auto* g = new CGlobalParam(this);
    m_globalParams.append(g);
    return g;
}

void CAudioWrapper::flushGlobalParams() {
    keepAudioReserve();
    if (onAudioThread()) {
        // A host's dispatcher call on its audio thread: the parameters' own values and the records
        // are written by the worker (they take locks, and the records are files).
        const bool changes = m_paramCollector && m_paramCollector->hasAudioThreadChanges();
        if ((changes || m_globalParamsPending.load(std::memory_order_acquire)) &&
            !m_flushAsked.exchange(true, std::memory_order_acq_rel))
            CAudioWorker::wake();
        return;
    }
    applyHandovers();
    m_flushAsked.store(false, std::memory_order_release);
    // Meters' enable parameters the audio thread asked for; a host calling from its audio thread
    // leaves them to a later call from another.
    if (m_vizCollector && m_vizCollector->wantsEnableParams()) m_vizCollector->defineEnableParams();
    writeAudioThreadChanges();
}

void CAudioWrapper::writeAudioThreadChanges() {
    if (m_paramCollector && m_paramCollector->hasAudioThreadChanges())
        m_paramCollector->flushAudioThreadChanges();
    if (!m_globalParamsPending.exchange(false)) return;
    for (int32_t i = 0; i < m_globalParams.count(); i++)
        if (m_globalParams[i]->m_pending.exchange(false)) m_globalParams[i]->writeRecord();
}

// --- Hand-overs from the audio thread -----------------------------------------------------------

void CAudioWrapper::pushHandover(CHandover* h) {
    m_handoversWaiting.fetch_add(1, std::memory_order_acq_rel);
    h->next = m_handovers.load(std::memory_order_relaxed);
    while (!m_handovers.compare_exchange_weak(h->next, h, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
    CAudioWorker::wake();
}

void CAudioWrapper::handOverProgram(int32_t program) {
    // The host reads it at once; the record itself is small and comes from the reserve's pools.
    m_programAsked.store(program, std::memory_order_release);
    auto* h = new CHandover();
    h->kind = CHandover::kProgram;
    h->index = program;
    pushHandover(h);
}

bool CAudioWrapper::handOverChunk(const void* bytes, int32_t size, bool preset) {
    if (size < 0 || (size > 0 && bytes == nullptr)) return false;
    // The copy from the reserve alone: a chunk larger than it can give is refused.
    auto* copy = static_cast<uint8_t*>(CBlockAllocator::tryAllocate(uint64_t(size)));
    if (copy == nullptr) return false;
    void* record = CBlockAllocator::tryAllocate(sizeof(CHandover));
    if (record == nullptr) {
        CBlockAllocator::free(copy);
        return false;
    }
    if (size > 0) std::memcpy(copy, bytes, size_t(size));
    auto* h = ::new (record) CHandover();
    h->kind = CHandover::kChunk;
    h->preset = preset;
    h->index = size;
    h->bytes = copy;
    pushHandover(h);
    return true;
}

void CAudioWrapper::handOverParameter(CAudioExtParam* param, double normalized) {
    if (param == nullptr) return;
    param->holdNormalized(normalized);
    const int32_t index = param->hostIndex();
    CHandover* h = nullptr;
    if (index >= 0 && index < m_paramHandoverCount) {
        CHandover* own = &m_paramHandovers[index].record;
        if (!own->queued.exchange(true, std::memory_order_acquire)) h = own;
    }
    if (h == nullptr) h = new CHandover();
    h->kind = CHandover::kParameter;
    h->param = param;
    h->value = normalized;
    pushHandover(h);
}

void CAudioWrapper::releaseHandover(CHandover* h) {
    if (h->kind == CHandover::kParameter && h->param) h->param->dropHeld();
    CBlockAllocator::free(h->bytes);
    if (!h->own) {
        delete h;
        return;
    }
    h->param = nullptr;
    h->bytes = nullptr;
    h->queued.store(false, std::memory_order_release);
}

void CAudioWrapper::applyHandovers() {
    // Never on the audio thread (awaitHandovers lets the worker do them there). The count, not the
    // list, says whether any are left: the worker takes the whole list before it loads the first,
    // and a host thread that found the list empty then would read a state half changed; the lock
    // waits for that pass instead.
    if (m_handoversWaiting.load(std::memory_order_acquire) == 0 || onAudioThread()) return;
    platform::LockGuard guard(m_handoverLock);
    // Oldest first.
    CHandover* ordered = nullptr;
    for (CHandover* h = m_handovers.exchange(nullptr, std::memory_order_acquire); h;) {
        CHandover* next = h->next;
        h->next = ordered;
        ordered = h;
        h = next;
    }
    // A program followed by another before any chunk is replaced by it, with the parameter values
    // set after it (they were the replaced program's).
    bool dropping = false;
    for (CHandover* h = ordered; h;) {
        CHandover* next = h->next;
        if (h->kind == CHandover::kProgram) {
            dropping = false;
            for (const CHandover* later = next; later && later->kind != CHandover::kChunk;
                 later = later->next)
                if (later->kind == CHandover::kProgram) {
                    dropping = true;
                    break;
                }
        }
        if (!dropping) {
            if (h->kind == CHandover::kProgram) {
                if (m_registry) m_registry->setCurrentProgram(h->index, hostOrigin());
                int32_t asked = h->index;
                m_programAsked.compare_exchange_strong(asked, -1, std::memory_order_acq_rel);
            } else if (h->kind == CHandover::kChunk) {
                if (CError* e = loadState(h->bytes, h->index, h->preset, true))
                    CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
            } else if (h->param) {
                h->param->setHeldNormalized(h->value);
                h->param = nullptr; // its hold went with the write
            }
        }
        releaseHandover(h);
        m_handoversWaiting.fetch_sub(1, std::memory_order_acq_rel);
        h = next;
    }
}

void CAudioWrapper::awaitHandovers() {
    if (!onAudioThread()) {
        applyHandovers();
        return;
    }
    // A thread that processes audio, between its blocks: what it handed over itself (a program, a
    // chunk) is loaded by the worker, and what the host reads now (its chunk) holds it. The wait
    // is the worker's pass, a millisecond or so; a worker that is gone, or a load that has not ended
    // within two seconds (the reader is never held longer), leaves the state as it is.
    for (int naps = 0;
         naps < 20000 && m_handoversWaiting.load(std::memory_order_acquire) > 0 && CAudioWorker::running();
         naps++) {
        CAudioWorker::wake();
        timespec pause{0, 100 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void CAudioWrapper::runHandovers() {
    applyHandovers();
    if (m_flushAsked.exchange(false, std::memory_order_acq_rel)) writeAudioThreadChanges();
}

CAudioWrapper::CGlobalParam::~CGlobalParam() {
    CBridge::attach(&m_dataBridge, nullptr, 0);
    CBridge::attach(this, nullptr, 0);
}

void CAudioWrapper::CGlobalParam::bind(CAudioParamCollector* collector, const CString& name,
                                       CApplicationData* store, const CString& key) {
    m_store = store;
    m_key = key;
    m_param = collector ? collector->getParam(name) : nullptr;
    if (!m_param) return;
    {
        CAudioParamLock own;
        own.enter(m_param->lock(), nullptr);
        const CAudioParamInfo& info = m_param->info();
        CAudioParamConverter* cvt = info.converter(0);
        if (info.m_defined && cvt)
            m_defaultText = cvt->valueToText(info, 0, m_param->values().defaultValue(0, 0),
                                             &m_param->values().data(), CAudioParamConverter::kFormFull);
        own.release();
    }
    CBridge::attach(this, collector, m_param->bridgeKey());
    readRecord();
    if (m_store) CBridge::attach(&m_dataBridge, m_store, reinterpret_cast<intptr_t>(&m_key));
}

CString CAudioWrapper::CGlobalParam::recordText() {
    if (!m_store) return m_defaultText;
    CByteBuffer bytes;
    m_store->read(m_key, bytes, kStringRecordId, false);
    if (bytes.isEmpty()) return m_defaultText;
    CMemoryReader reader(bytes.data(), bytes.size());
    CString text;
    if (CError* e = reader.readString(text)) {
        CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
        return m_defaultText;
    }
    return text;
}

void CAudioWrapper::CGlobalParam::readRecord() {
    if (!m_param) return;
    const CString text = recordText();
    // The linear-phase oversampling turned on: its filters are designed here, on the thread that
    // wrote the setting (or that reads it at creation), before the change reaches the audio
    // thread, whose processing call then copies them instead of designing them.
    if (m_key == CString("lp-oversampling-enable") && !text.isEmpty() && !(text == CString("0")))
        m_owner->prepareFilterDesigns();
    CAudioParamLock own;
    own.enter(m_param->lock(), nullptr);
    const CAudioParamInfo& info = m_param->info();
    CAudioParamConverter* cvt = info.converter(0);
    if (info.m_defined && cvt && m_param->values().format().dataType == CAudioParamFormat::kNumeric) {
        bool ok = false;
        double value = cvt->textToValue(info, 0, text, &ok);
        if (ok) {
            CAudioParamChange change;
            change.elementCount = 1;
            change.truncate = true;
            change.sender = this;
            change.format = m_param->values().format();
            change.values = &value;
            m_param->setValues(change, &own, CAudioParamChangeContext{});
        }
    }
    own.release();
}

void CAudioWrapper::CGlobalParam::notify(const void* record) {
    const auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
    if (notice && notice->sender == static_cast<const void*>(this)) return;
    // Never a file write on the audio thread: the dispatcher or the editor writes it later.
    if (onAudioThread()) {
        m_pending = true;
        m_owner->m_globalParamsPending = true;
        return;
    }
    writeRecord();
}

void CAudioWrapper::CGlobalParam::writeRecord() {
    if (!m_param || !m_store) return;
    CString text;
    bool have = false;
    {
        CAudioParamLock own;
        own.enter(m_param->lock(), nullptr);
        const CAudioParamInfo& info = m_param->info();
        CAudioParamConverter* cvt = info.converter(0);
        const CAudioParamStorage& values = m_param->values();
        if (info.m_defined && cvt && values.groupCount() > 0 && values.elementCount(0) > 0) {
            text = cvt->valueToText(info, 0, values.value(0, 0, 0), &values.data(),
                                    CAudioParamConverter::kFormFull);
            have = true;
        }
        own.release();
    }
    if (!have) return;
    CMemoryWriteBuffer buffer;
    if (CError* e = buffer.writeString(text)) {
        CError::logAndDelete(MQD_ANNOTATE(e, CString::emptyString));
        return;
    }
    CByteBuffer bytes;
    buffer.takeData(bytes, true);
    m_store->write(m_key, bytes, this, kStringRecordId);
}

void CAudioWrapper::CGlobalParam::CDataBridge::notify(const void* record) {
    const auto* notice = static_cast<const CBridgeNotification*>(record);
    if (notice && notice->origin == static_cast<void*>(m_owner)) return;
    m_owner->readRecord();
}

int32_t CAudioWrapper::syncWindowSize() {
    if (!m_useWindowResizing || !m_paramWindowSize) return 0;
    CAudioParamLock own;
    own.enter(m_paramWindowSize->lock(), nullptr);
    const CAudioParamInfo& info = m_paramWindowSize->info();
    if (!info.m_defined) {
        own.release();
        return 0;
    }
    const CAudioParamStorage& v = m_paramWindowSize->values();
    const int32_t n = v.groupCount() > 0 ? v.elementCount(0) : 0;
    const double w = n > 0 ? v.value(0, 0, 0) : v.defaultValue(0, 0);
    const double h = n > 1 ? v.value(0, 1, 0) : v.defaultValue(1, 0);
    own.release();
    const double scale = uiScale() > 0.0 ? uiScale() : 1.0;
    auto size = [scale](double x) {
        const double r = std::round(x * scale);
        return r < 1.0 ? 1 : (r > 32767.0 ? 32767 : int32_t(r));
    };
    const int32_t width = size(w), height = size(h);
    if (width == m_windowWidth && height == m_windowHeight) return 1;
    m_windowWidth = width;
    m_windowHeight = height;
    // The host is asked after the parameter's lock is left, so a host that calls back in (to
    // read or change a parameter) cannot wait on it.
    return m_isInitialized ? requestWindowResize(width, height) : 1;
}

// --- Parameters ---------------------------------------------------------------------------------

void CAudioWrapper::setScalarParam(CAudioParam* param, double value, bool immediate, double time,
                                   const void* origin) {
    if (!param) return;
    if (CBlockAllocator::realtimeThread() && m_paramCollector) {
        // On the audio thread (the host's offline state and the oversampling mode it implies, a
        // latency change seen after a block): the audio side takes the value at once, the
        // parameter's own values when a host or editor thread flushes, and the audio thread
        // takes no lock. The parameters are defined when the tree is loaded.
        const CAudioParamInfo& info = param->info();
        const CAudioParamFormat& format = info.m_format;
        if (!info.m_defined || format.dataType != CAudioParamFormat::kNumeric) return;
        m_paramCollector->changeFromAudioThread(
            param, CAudioParamChange::scalar(format, &value, origin ? origin : param),
            immediate || !m_env ? time : m_env->m_runningTime.load());
        return;
    }
    // Changes the audio thread made come first, in their order.
    if (m_paramCollector) m_paramCollector->flushAudioThreadChanges();
    CAudioParamLock own;
    own.enter(param->lock(), nullptr);
    const CAudioParamInfo& info = param->info();
    const CAudioParamFormat format = param->values().format();
    if (info.m_defined && format.dataType == CAudioParamFormat::kNumeric) {
        const CAudioParamChange change = CAudioParamChange::scalar(format, &value, origin ? origin : param);
        CAudioParamChangeContext context;
        context.immediate = immediate ? 1 : 0;
        context.time = time;
        param->setValues(change, &own, context);
    }
    own.release();
}

bool CAudioWrapper::isHostMapped(CAudioParam* param, int32_t group, int32_t element) {
    auto* node = m_hostParamMap.find(param);
    return node && node->value && node->value->contains(element * 256 + group);
}

void CAudioWrapper::notifyParamEdit(CAudioParam* param, int32_t group, int32_t element, bool begin) {
    auto* node = m_hostParamMap.find(param);
    if (!node || !node->value) return;
    auto* entry = node->value->find(element * 256 + group);
    if (!entry) return;
    const int32_t index = entry->value;
    if (begin)
        notifyEditBegin(index);
    else
        notifyEditEnd(index);
}

void CAudioWrapper::beginParamEdit(CAudioParam* param, int32_t group, int32_t element) {
    notifyParamEdit(param, group, element, true);
}

void CAudioWrapper::endParamEdit(CAudioParam* param, int32_t group, int32_t element) {
    notifyParamEdit(param, group, element, false);
}

void CAudioWrapper::importChannelLabels() {
    if (!m_paramCollector) return;
    CAudioParam* param = m_paramCollector->getParam(CString("plugin.modMain.io-params.in-channel-names"));
    if (!param) return;
    CAudioParamLock own;
    own.enter(param->lock(), nullptr);
    m_lock.lock();
    const int32_t n = m_hostChannelNames.count();
    bool same = true;
    for (int32_t i = 0; i < n && same; i++)
        same = param->getText(0, i) == *m_hostChannelNames.at(i);
    if (n == 0 || same) {
        m_lock.unlock();
        own.release();
        return;
    }
    CAudioParamData data;
    CArray<double, 32> ids;
    for (int32_t i = 0; i < n; i++)
        ids.append(double(data.addString(*m_hostChannelNames.at(i))));
    m_lock.unlock();
    const CAudioParamFormat format = param->values().format();
    if (format.elementSize == 1 && format.dataType == CAudioParamFormat::kString && m_interfaceBase) {
        auto* record = new CAudioParamUndoData(CString("Channel label import"), false, 0);
        CAudioParamChange change;
        change.group = 0;
        change.startElement = 0;
        change.elementCount = n;
        change.truncate = true;
        change.sender = this;
        change.format = format;
        change.values = ids.data();
        change.data = &data;
        CAudioParamChangeContext context;
        context.undo = record;
        param->setValues(change, &own, context);
        m_interfaceBase->addUndoPoint(record, nullptr);
    }
    own.release();
}

// --- Host-driven state --------------------------------------------------------------------------

void CAudioWrapper::startProcessing() {
    {
        EnvGuard guard(m_env);
        if (!m_env || m_env->m_processing) return;
        m_env->m_processing = 1;
    }
    g_processingInstances.fetch_add(1, std::memory_order_relaxed);
    // The library's code and data get their places in the page tables, once per process: a
    // change while processing runs code and reads tables that nothing in the process has used
    // before, on the audio thread.
    CLibraryPages::populateOnce();
    if (m_interfaceBase) {
        m_interfaceBase->sendStartViz(-1);
        if (!m_vizAlwaysActive) m_interfaceBase->sendClearClient();
    }
    primeGraph();
    // An instance that exports its meters' readings has their enable parameters defined here,
    // off the audio thread, so that listeners in other instances can switch them on from there.
    if (m_vizCollector && (m_vizCollector->boundSlotCount() > 0 || m_vizCollector->wantsEnableParams()))
        m_vizCollector->defineEnableParams();
    // Parts that a likely change would build in its processing call are made now and parked, and
    // their parking finished here, off the audio thread.
    m_processContext.hostInputs = m_inputChannelCount;
    if (m_mainProcess) m_mainProcess->prepareAhead(0);
    if (!m_parkLater.isEmpty()) m_parkLater.finish();
    // Not for the start that completes the set-up: the host has not given its rate yet, and sets
    // made for another rate would take room in the store (and time) for nothing.
    if (m_isInitialized) {
        prepareStageTables();
        prepareFadeTables();
    }
    // The buffer slots that the first changes while processing take get their pages now, off the
    // audio thread (a context touches its slot table only as far as it is used).
    if (m_kernelContext) {
        m_kernelContext->prefaultUnusedSlots(kPrefaultedSlots);
        m_blockPlan.prefault();
        // One more area of the process's scratch for the plans' joined calls, up to one a processor.
        m_kernelContext->reserveScratch();
    }
    if (m_isInitialized) keepAudioReserve(true);
}

void CAudioWrapper::prepareStageTables() {
    // The compressor stages make their tables from their settings and the rate they run at, two to
    // three hundred cosines and logarithms a set. A change of the oversampling factor while audio
    // runs would make them in its processing call; here, off the audio thread, the sets of the
    // settings met lately are made for every factor, and that call copies them.
    if (!m_env) return;
    static constexpr double kFactors[] = {1.0, 2.0, 4.0, 8.0};
    for (const ZOFRABrakkTableKey& key : m_env->m_stageKeys)
        for (double f : kFactors)
            ZOFRABrakkKeepTables(key, m_env->m_sampleRate * f);
    // Likewise the sets of the factory programs at the factor each runs at, so that the first
    // switch into one while audio runs copies them too. They are made only while the store keeps
    // room for the settings that users' own programs bring (automated settings keep no set).
    for (const FactoryStageSet& set : kFactoryStageSets)
        ZOFRABrakkKeepTables(set.key, m_env->m_sampleRate * set.factor, kStageTablesLeftFree);
    // The entries that settings met while audio runs will take get their pages here.
    ZOFRABrakkWriteKeptAhead(kStageTablesLeftFree);
    // The tube shaper's calibrations of the factory modes and programs (at any rate), likewise.
    for (const FactoryTubeSetting& t : kFactoryTubeSettings) {
        ZOFRATubeState s{};
        s.cutoff = t.cutoff;
        s.bias = t.bias;
        s.curvature = t.curvature;
        s.drive = t.drive;
        ZOFRATubeKeepCalibration(s);
    }
}

void CAudioWrapper::prepareFadeTables() {
    // A cross-fade's weights follow an oscillator, one dependent step per sample. The values of the
    // fades the graph was set up with lately (this start's among them), and of a bypass switch, are
    // made here, off the audio thread, and the fades read them.
    if (!m_env) return;
    for (int32_t frames : m_env->m_fadeLengths)
        ZOFRAKeepFadeTable(frames);
    ZOFRAKeepFadeTable(CAudioBypassLine::kFadeFrames);
}

void CAudioWrapper::prepareFilterDesigns() {
    // Turning the linear-phase oversampling on (a setting every instance follows) builds the FIR
    // filter modules of the resampler in a processing call, and their first build designs the
    // filters there. Those that run at a fixed rate design the same filters whatever the host's
    // rate, from the values their definitions give: the definitions (the resampler's filter
    // switches among the shared audio prototypes, and the modules in them) are read here and the
    // generator designs and keeps those filters (a later call finds them kept). The convolution's
    // plan of each filter at the module's block, with its partitions' transforms (and the transform
    // set-ups they use), is kept too, so that the call copies those instead of computing them.
    CObject* audio = m_project ? m_project->findObject(CString("shared::audio")) : nullptr;
    if (audio == nullptr) return;
    auto prepare = [](CObject* o) {
        if (!(o->tag() == "audio:modFilterFIR")) return;
        // The values of the module's own parameters, by name.
        double fixsr = 0.0, length = 0.0, freq = 0.0, power = 0.0, latency = 7.0;
        bool hasLength = false, hasFreq = false, hasPower = false;
        for (int32_t i = 0; i < o->childCount(); i++) {
            auto* p = dynamic_cast<CAudioParamDef*>(o->child(i));
            const CAudioParamInfo::Row* row = p ? p->info().row(0) : nullptr;
            if (row == nullptr || row->isEmpty()) continue;
            const CString& name = p->name();
            const double v = (*row)[0];
            if (name.equals("fixsr")) {
                fixsr = v;
            } else if (name.equals("length")) {
                length = v;
                hasLength = true;
            } else if (name.equals("freq")) {
                freq = v;
                hasFreq = true;
            } else if (name.equals("latency")) {
                latency = v;
            } else if (name.equals("power")) {
                power = v;
                hasPower = true;
            }
        }
        if (fixsr < 0.5 || !hasLength || !hasFreq) return;
        const CString& path = o->getAttributeString(CString("gen-array"));
        auto* generators =
            path.isEmpty() ? nullptr : dynamic_cast<CAudioFilterGenArray*>(o->findObject(path));
        if (generators == nullptr) return;
        // The block the module convolves with, as it rounds and bounds its "latency".
        const int32_t block = 1 << std::clamp(roundHalfAway(latency), 5, 14);
        for (int32_t k = 0; k < generators->slotCount(); k++)
            if (auto* lowPass = dynamic_cast<CAudioFilterFIRLPGen*>(generators->getGenerator(k)))
                if (const CArray<double, 4>* taps =
                        lowPass->keepAhead(CModFilterFIR::kFixedRate, length, freq, hasPower, power))
                    CZOFRAConvolver::keepAhead(block, taps->data(), taps->count());
    };
    for (int32_t i = 0; i < audio->childCount(); i++) {
        CObject* c = audio->child(i);
        if (c == nullptr) continue;
        prepare(c);
        for (int32_t j = 0; j < c->childCount(); j++)
            if (CObject* m = c->child(j)) prepare(m);
    }
}

void CAudioWrapper::keepAudioReserve(bool starting) {
    // What a change of settings needs on the audio thread (workers, parts of the graph, records,
    // larger buffers) is made there when the change comes, from the allocator's reserve for the
    // threads that process audio; here, off those threads, the reserve is kept large enough and
    // its next part given memory ahead. Hosts run instances on a few threads at a time, so one
    // reserve serves every instance of the process. From then on the library's worker keeps it so
    // whenever the audio threads run it low, also for hosts that only process and automate and
    // never call the dispatcher. A dispatcher call (not a resume) asks for no larger figures, so
    // the allocator leaves its top-up to the worker and only wakes it. On a thread that processes
    // audio (a host may start an instance from one) the allocator only takes the figures and leaves
    // the work to the worker.
    const int32_t n = g_processingInstances.load(std::memory_order_relaxed);
    const uint64_t further = n > 1 ? uint64_t(n - 1) : 0;
    // A burst of cuts comes with instances starting beside others that process (a session
    // opening, many instances rebuilt at once): the allocator gives the first blocks of all of them
    // their pages ahead here, where the host waits for the resume, rather than on a host thread's
    // later call or under the audio threads. One instance starting alone has the base part given
    // ahead, and its audio thread still raises a burst if it cuts into that part.
    uint64_t firstBlocks = 0;
    if (starting && n > 1) {
        const int32_t frames = m_env ? std::clamp(m_env->m_blockSize, int32_t(1), kAudioMaxStartFrames) : 512;
        firstBlocks = uint64_t(kAudioStartBuffers) * (uint64_t(frames) * sizeof(double) + 16);
    }
    CBlockAllocator::keepRealtimeReserveAhead(kAudioReserveRoom + further * kAudioReserveRoomPerInstance,
                                              kAudioReserveReady + further * kAudioReserveReadyPerInstance,
                                              firstBlocks);
}

void CAudioWrapper::stopProcessing() {
    {
        EnvGuard guard(m_env);
        if (!m_env || !m_env->m_processing) return;
        m_env->m_processing = 0;
    }
    g_processingInstances.fetch_sub(1, std::memory_order_relaxed);
    primeGraph();
    if (m_mainProcess) m_mainProcess->reset();
    if (m_outputProcess) m_outputProcess->reset();
    if (m_interfaceBase && !m_vizAlwaysActive) m_interfaceBase->sendStopViz(-1);
    if (m_vizCollector) m_vizCollector->clearVizData();
    if (m_interfaceBase && m_vizAlwaysActive) m_interfaceBase->sendClearClient();
    if (m_kernelContext) m_kernelContext->runQueue();
}

void CAudioWrapper::CInputFeed::configure(CZOFRAContext* context, int32_t channels, double rate) {
    m_context = context;
    m_sampleRate = rate;
    m_outputSampleRate = rate;
    m_secondsPerFrame = 1.0 / rate;
    CAudioChannelInfo infos[kAudioMaxChannels];
    const int32_t n = channels < 0 ? 0 : (channels > kAudioMaxChannels ? kAudioMaxChannels : channels);
    for (int32_t i = 0; i < n; i++)
        infos[i] = CAudioChannelInfo{i, 0, 0};
    setOutputChannels(infos, n);
}

void CAudioWrapper::CInputFeed::push(int32_t channel, ZOFRABufferHandle handle, int32_t frames) {
    if (channel >= 0 && channel < m_outChannelCount) handOn(m_outChannels[channel].key, handle, frames);
}

bool CAudioWrapper::CInputFeed::takeBuffer(int32_t frames, ZOFRABufferHandle& handle, double*& samples) {
    const uint32_t failures = m_context->failures();
    handle = m_context->takeBuffer(frames * 8);
    samples = m_context->bufferSamples(handle);
    if (samples && m_context->failures() == failures) return true;
    if (samples) m_context->releaseBuffer(handle);
    return false;
}

void CAudioWrapper::primeGraph() {
    if (!m_env) return;
    if (m_ioChanged) {
        m_ioChanged = 0;
        if (m_interfaceBase) m_interfaceBase->sendIoChannelCounts(-1);
        if (m_inputFeed && m_mainProcess) {
            // The feed's link is made again so that the main process sees the new channel table.
            m_inputFeed->removeLink(m_mainProcess, 0, 0);
            m_inputFeed->configure(m_kernelContext, m_inputChannelCount, m_env->m_sampleRate);
            m_inputFeed->addLink(m_mainProcess, 0, 0);
        }
    }
    if (m_vizCollector) m_vizCollector->processBlock();
    if (m_paramCollector) m_paramCollector->dispatchChanges(m_env->m_runningTime);
    if (m_inputFeed) {
        for (int32_t c = 0; c < m_inputChannelCount; c++) {
            ZOFRABufferHandle h;
            double* d = nullptr;
            if (!m_inputFeed->takeBuffer(1, h, d)) continue;
            d[0] = 0.0;
            m_inputFeed->push(c, h, 1);
            m_kernelContext->releaseBuffer(h);
        }
        m_inputFeed->m_runningTime += 1.0 / m_env->m_sampleRate;
    }
    const int32_t latency = m_env->m_latency;
    if (m_mainProcess) m_mainProcess->process();
    int32_t written[kAudioMaxChannels] = {};
    drainOutput([](int32_t, const double*, int32_t, int32_t) {}, 0x7FFFFFFF, written);
    m_env->m_runningTime += 1.0 / m_env->m_sampleRate;
    if (m_env->m_latency != latency) onLatencyChanged();
}

void CAudioWrapper::setSampleRate(double rate) {
    // A rate the graph cannot run at (zero, negative, not finite, or above kMaxSampleRate) is
    // ignored: the instance keeps the rate it had.
    if (!m_env || !std::isfinite(rate) || rate <= 0.0 || rate > kMaxSampleRate) return;
    if (rate == m_env->m_sampleRate) return;
    {
        EnvGuard guard(m_env);
        m_env->m_sampleRate = rate;
        m_ioChanged = 1;
    }
    if (m_interfaceBase) m_interfaceBase->sendSampleRate(-1);
}

void CAudioWrapper::setOffline(bool offline) {
    const double time = m_env ? m_env->m_runningTime.load() : 0.0;
    if (uint8_t(offline) != m_offline) {
        m_offline = offline;
        setScalarParam(m_paramOffline, offline ? 1.0 : 0.0, true, time, nullptr);
    }
    const int32_t mode =
        offline ? offlineOversamplingMode(m_oversamplingLevel, m_env ? m_env->m_sampleRate : 44100.0)
                : m_autoOversamplingRtMode - 1;
    if (mode != m_oversamplingMode) {
        m_oversamplingMode = mode;
        setScalarParam(m_paramOversamplingMode, mode, true, time, nullptr);
    }
}

void CAudioWrapper::setHostTempo(double tempo) {
    if (!m_useHostTempo || tempo == m_hostTempo) return;
    m_hostTempo = tempo;
    setScalarParam(m_paramBpm, tempo, true, m_env ? m_env->m_runningTime.load() : 0.0, nullptr);
}

void CAudioWrapper::setHostRecording(bool recording) {
    if (!m_useHostRecording || uint8_t(recording) == m_hostRecording) return;
    m_hostRecording = recording;
    setScalarParam(m_paramRec, recording ? 1.0 : 0.0, true, m_env ? m_env->m_runningTime.load() : 0.0,
                   nullptr);
}

void CAudioWrapper::onLatencyChanged() {
    m_latencyChanged = 1;
    m_latencyChangeCleared = 0;
    setScalarParam(m_paramLatencyChange, 1.0, false, 0.0, nullptr);
}

void CAudioWrapper::clearLatencyChange() {
    if (m_latencyChangeCleared) return;
    m_latencyChanged = 0;
    m_latencyChangeCleared = 1;
    setScalarParam(m_paramLatencyChange, 0.0, false, 0.0, nullptr);
}

// --- Host state chunk ---------------------------------------------------------------------------

CError* CAudioWrapper::saveState(CByteBuffer& out, bool preset, bool header) {
    if (!m_registry)
        return MQD_ERROR(CString::emptyString, "@mqdstr_CAudioWrapper_saveState_NoRegistry No registry.");
    CMemoryWriteBuffer stream;
    CError* e =
        preset ? m_registry->acquirePreset(false, -1, -1, stream) : m_registry->acquireBank(false, stream);
    if (e) return MQD_ANNOTATE(e, CString::emptyString);
    CByteBuffer record;
    stream.takeData(record, true);
    if (header) {
        for (int i = 0; i < 4; i++)
            if ((e = stream.writeInt(uint32_t(0)))) return MQD_ANNOTATE(e, CString::emptyString);
    }
    if ((e = stream.writeCompressedData(record, preset ? kPresetChunkId : kBankChunkId))) {
        out = std::move(record);
        return MQD_ANNOTATE(e, CString::emptyString);
    }
    stream.takeData(out, true);
    return nullptr;
}

CError* CAudioWrapper::loadState(const uint8_t* bytes, int32_t size, bool preset, bool header) {
    if (!m_registry)
        return MQD_ERROR(CString::emptyString, "@mqdstr_CAudioWrapper_loadState_NoRegistry No registry.");
    // A negative size or missing bytes are damage, not an empty chunk.
    if (size < 0 || (size > 0 && bytes == nullptr))
        return MQD_ERROR(CString::emptyString, "@mqdstr_CAudioWrapper_loadState_BadChunk Invalid chunk.");
    if (header) {
        if (size < 17) return nullptr;
        bytes += 16;
        size -= 16;
    }
    CMemoryReader reader(bytes, size);
    CByteBuffer data;
    if (CError* e = reader.readCompressedData(data, preset ? kPresetChunkId : kBankChunkId))
        return MQD_ANNOTATE(e, CString::emptyString);
    CMemoryReader records(data.data(), data.size());
    CError* e = preset ? m_registry->activatePreset(records, true, -1, hostOrigin())
                       : m_registry->activateBank(records, true, hostOrigin());
    return e ? MQD_ANNOTATE(e, CString::emptyString) : nullptr;
}

} // namespace mqd
