/*
 * Turns an editor's calls into named messages, and the messages that come back into listener calls
 * and events. Outgoing calls write their fields in a fixed order and hand the bytes to the client
 * connector; incoming ones are matched by name to a handler, which reads its fields from a shared
 * reader member. Ids tie the two directions together: a listen call stores its id in a map before
 * sending, and an update whose id isn't in the map is dropped. init must link the connector before
 * anything can be sent, and release unlistens while that link still stands.
 */
#include "Audio/Interface/CAudioInterfaceClient.h"

#include "Audio/Interface/CAudioInterfaceClientConnector.h"
#include "Audio/Interface/CAudioInterfaceMessage.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CError.h"

namespace mqd {

namespace {

using Client = CAudioInterfaceClient;

// Handlers get no payload argument: they continue reading m_reader, which dispatchMessage has left
// just behind the message name. A handler must therefore read the fields in the order the audio
// side wrote them.
const CEventHandlerRow kHandlers[] = {
    {"update-undo-history", &namedEventThunk<Client, &Client::onUpdateUndoHistory>},
    {"update-param-info", &namedEventThunk<Client, &Client::onUpdateParamInfo>},
    {"update-param", &namedEventThunk<Client, &Client::onUpdateParam>},
    {"update-registry", &namedEventThunk<Client, &Client::onUpdateRegistry>},
    {"clear-client", &namedEventThunk<Client, &Client::onClearClient>},
    {"start-viz", &namedEventThunk<Client, &Client::onStartViz>},
    {"stop-viz", &namedEventThunk<Client, &Client::onStopViz>},
    {"update-internal-channel-count", &namedEventThunk<Client, &Client::onUpdateInternalChannelCount>},
    {"update-group-count", &namedEventThunk<Client, &Client::onUpdateGroupCount>},
    {"update-io-channel-counts", &namedEventThunk<Client, &Client::onUpdateIoChannelCounts>},
    {"update-sample-rate", &namedEventThunk<Client, &Client::onUpdateSampleRate>},
    {"registry-data", &namedEventThunk<Client, &Client::onRegistryData>},
    {"viz-data", &namedEventThunk<Client, &Client::onVizData>},
    {"export-slot-names", &namedEventThunk<Client, &Client::onExportSlotNames>},
    {"import-channel-labels", &namedEventThunk<Client, &Client::onImportChannelLabels>},
};

} // namespace

CObject* CAudioInterfaceClient::create(CObjectClassRecord* record) {
    auto* o = new CAudioInterfaceClient();
    o->setClassRecord(record);
    return o;
}

void CAudioInterfaceClient::setupClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    addEventHandlers(record, kHandlers);
}

CAudioInterfaceClient::~CAudioInterfaceClient() {
    m_undoHistoryLabels.clear();
}

// --- Life cycle ---------------------------------------------------------------------------------

CError* CAudioInterfaceClient::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    // A failure here ends init before anything is sent, so the lines below can use the connector
    // without a null check.
    if (CError* e = findObjectByAttr(m_clientConnector, CString("client-connector"), true))
        return MQD_ANNOTATE(e, fullName());
    {
        // The client index is needed before the first request or id: it forms the upper half of
        // the ids nextId makes and tells the audio side which client to answer.
        CLockGuard guard(m_clientConnector->linkLock());
        m_clientConnector->setClient(this);
        m_clientIndex = m_clientConnector->clientIndex();
    }
    // The defaults stand before the requests: their answers may be handled while they are sent.
    m_sampleRate = 44100.0;
    m_internalChannelCount = m_groupCount = m_inputChannelCount = m_outputChannelCount = 2;
    m_sidechainChannelCount = 0;
    // These requests carry the client index because no listener stands behind them; the answers
    // arrive in the matching onUpdate handlers, which replace the defaults.
    for (const char* request : {"request-internal-channel-count", "request-group-count",
                                "request-io-channel-counts", "request-sample-rate", "request-undo-history"})
        sendIdOnly(request, m_clientIndex);
    const CString groupNames = getAttributeString(CString("group-names-param"));
    // The parameter is optional. Without it no names are loaded and getGroupName answers with
    // plain numbers.
    if (!groupNames.isEmpty()) {
        m_groupNamesListener.client = this;
        const int32_t id = nextId(m_paramListenerCounter);
        if (id != -1) {
            // The entry has to stand before the message goes out: the answer may be handled during
            // the send, and onUpdateParamInfo drops an id it doesn't find.
            ParamEntry& entry = m_paramListeners.findOrInsert(id)->value;
            entry.name = groupNames;
            entry.listener = &m_groupNamesListener;
            sendListenParam(groupNames, id);
        }
    }
    return nullptr;
}

// Unlistening comes before the unlink because sendMessage needs the connector. If init failed to
// find one, the null checks here and in sendMessage still let release run to its end.
void CAudioInterfaceClient::release() {
    for (auto it = m_paramListeners.first(); it; ++it)
        sendIdOnly("unlisten-param", it.key());
    for (auto it = m_registryListeners.first(); it; ++it)
        sendUnlistenRegistry(it.key());
    m_registryListeners.clear();
    for (auto it = m_vizListeners.first(); it; ++it)
        sendIdOnly("unlisten-viz", it.key());
    if (m_clientConnector) m_clientConnector->setClient(nullptr);
    CObject::release();
}

// --- Transport ----------------------------------------------------------------------------------

CError* CAudioInterfaceClient::dispatchMessage(CMemoryReader& reader) {
    // m_reader starts where the given reader stands and covers only what is left: 40 bytes at
    // position 8 give a reader of 32. A null data pointer gives length 0, whatever the position
    // says. Setting it anew for each message also means that a handler may return early and leave
    // fields unread without disturbing the next message.
    const uint8_t* rest = reader.getDataPointer();
    const int32_t left = reader.size() - reader.position();
    m_reader = CMemoryReader(rest, rest ? left : 0);
    CString name;
    if (CError* e = m_reader.readString(name)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = runEvent(name)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// False means there is no connector or the connector's send refused the bytes. Of the senders here
// only activatePreset passes this on; the others give their caller no sign of a lost message.
bool CAudioInterfaceClient::sendMessage(CAudioInterfaceMessage& message) {
    if (m_clientConnector == nullptr) return false;
    CByteBuffer bytes;
    message.take(bytes);
    return m_clientConnector->send(bytes);
}

// What the number means depends on the message name: a listener id, the client index for requests,
// an undo id or a history position.
void CAudioInterfaceClient::sendIdOnly(const char* name, int32_t id) {
    CAudioInterfaceMessage m(name);
    m.putInt(id);
    sendMessage(m);
}

// The client index fills the upper 16 bits and the running number, from 1, the lower ones: client
// 3 gets 196609 first (3 * 65536 + 1), then 196610. The running number must stay below 65536 or it
// would spill into the index. It never goes back, so a late update for an ended listener can't
// reach a newer one. At the limit the result is -1 and the counter stays put. Parameters,
// registries, undo records and visualisation count separately, so equal ids may occur in different
// families.
int32_t CAudioInterfaceClient::nextId(int32_t& counter) {
    if (counter >= kMaxIdCount) return -1;
    const int32_t id = int32_t(uint32_t(m_clientIndex) << 16) + counter + 1;
    counter++;
    return id;
}

// --- Parameters ---------------------------------------------------------------------------------

int32_t CAudioInterfaceClient::listenParam(const CString& name, CAudioInterfaceParamListener* listener) {
    // With no id left, nothing is stored or sent, and the caller must treat -1 as not listening.
    const int32_t id = nextId(m_paramListenerCounter);
    if (id == -1) return -1;
    ParamEntry& entry = m_paramListeners.findOrInsert(id)->value;
    entry.name = name;
    // The map keeps a plain pointer and update messages call through it, so the listener must stay
    // alive until unlistenParam removes the entry.
    entry.listener = listener;
    sendListenParam(name, id);
    return id;
}

void CAudioInterfaceClient::sendListenParam(const CString& name, int32_t id) {
    CAudioInterfaceMessage m("listen-param");
    m.putString(name);
    m.putInt(id);
    sendMessage(m);
}

// An unknown id is ignored, so a second call sends nothing. Once the entry is gone, updates
// already on their way are dropped by the lookup in the handlers.
void CAudioInterfaceClient::unlistenParam(int32_t id) {
    auto* n = m_paramListeners.find(id);
    if (n == nullptr) return;
    sendIdOnly("unlisten-param", id);
    m_paramListeners.eraseKey(id);
}

// undoId is the value createUndoData returned, which links the change to that pending record on
// the audio side. It travels ahead of the change, whose own data ends the message.
void CAudioInterfaceClient::changeParam(int32_t id, const CAudioParamChange& change, uint32_t undoId) {
    CAudioInterfaceMessage m("change-param");
    m.putInt(id);
    m.putUInt(undoId);
    m.check(change.write(m.stream()));
    sendMessage(m);
}

void CAudioInterfaceClient::resetParam(int32_t id, int32_t group, int32_t element, uint32_t undoId,
                                       bool useFirstElement) {
    CAudioInterfaceMessage m("reset-param");
    m.putInt(id);
    m.putInt(group);
    m.putInt(element);
    m.putUInt(undoId);
    m.putInt(useFirstElement ? 1 : 0);
    sendMessage(m);
}

CError* CAudioInterfaceClient::onUpdateParamInfo() {
    int32_t id = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    auto* n = m_paramListeners.find(id);
    // Not an error: an update can cross with the unlisten message, and then its listener is simply
    // gone.
    if (n == nullptr || n->value.listener == nullptr) return nullptr;
    CAudioInterfaceParamListener* listener = n->value.listener;
    // The listener reads the parameter info straight from the message and must consume exactly
    // that part. The change flag is read from the same reader right after it, so reading too
    // little or too much would garble the rest.
    if (CError* e = listener->onParamInfo(m_reader)) return MQD_ANNOTATE(e, fullName());
    int32_t hasChange = 0;
    if (CError* e = readMessageInts(m_reader, {&hasChange}, fullName())) return e;
    if (hasChange == 0) return nullptr;
    // Both objects last only for this call. A listener that needs the values later has to apply or
    // copy them before it returns, as the group names listener does with applyChange.
    CAudioParamChangeBuffer holder;
    CAudioParamChange change;
    if (CError* e = CAudioParamChange::read(holder, m_reader, change)) return MQD_ANNOTATE(e, fullName());
    listener->onParamUpdate(change);
    return nullptr;
}

// This message brings a change without the parameter info, so the listener must already know the
// format from an earlier onParamInfo call.
CError* CAudioInterfaceClient::onUpdateParam() {
    int32_t id = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    auto* n = m_paramListeners.find(id);
    if (n == nullptr || n->value.listener == nullptr) return nullptr;
    CAudioParamChangeBuffer holder;
    CAudioParamChange change;
    if (CError* e = CAudioParamChange::read(holder, m_reader, change)) return MQD_ANNOTATE(e, fullName());
    n->value.listener->onParamUpdate(change);
    return nullptr;
}

CError* CAudioInterfaceClient::CGroupNamesParamListener::onParamInfo(CInputStream& stream) {
    if (CError* e = client->m_groupNamesInfo.load(stream)) return MQD_ANNOTATE(e, client->fullName());
    return nullptr;
}

void CAudioInterfaceClient::CGroupNamesParamListener::onParamUpdate(const CAudioParamChange& change) {
    const CAudioParamInfo& info = client->m_groupNamesInfo;
    // Values are of use only once the info is loaded, and only in the format it names.
    // onUpdateParamInfo keeps that order by passing the info before the change.
    if (!info.m_defined || change.format != info.m_format) return;
    // The names are one group of one text per channel group: a change of another group, or one
    // reaching far beyond, is not a name update and must not make the editor fill thousands.
    constexpr int64_t kMaxNames = 1024;
    if (change.group != 0 && change.group != CAudioParamChange::kAllGroups) return;
    // The sum is formed in 64 bits so that a large start element can't wrap around and slip under
    // the limit. Start 1020 with 4 elements reaches 1024 and is taken; with 5 it is refused.
    if (int64_t(change.startElement) + change.elementCount > kMaxNames) return;
    client->m_groupNamesValues.applyChange(change);
}

// Looks for the name first in the stored values of group 0, where the channel group serves as
// element index, then in the default row. The result is written to the caller's string, and the
// returned reference is that same string.
CString& CAudioInterfaceClient::getGroupName(CString& text, int32_t group) {
    const CAudioParamInfo& info = m_groupNamesInfo;
    const CAudioParamStorage& v = m_groupNamesValues;
    CAudioParamConverter* cvt = info.converter(0);
    // Numbers per element, held at 1 or more so that the index below still moves from name to name
    // when the format gives no size.
    const int32_t es = v.format().elementSize > 0 ? v.format().elementSize : 1;
    const bool haveValues = v.isSet() && (v.groupCount() > 0 || v.defaultRow().count() > 0);
    // The fallback counts from 1 while group counts from 0, so group 0 reads "1" and group 7 reads
    // "8". A negative group ends here too, before it could be used as an index.
    if (!info.m_defined || cvt == nullptr || !haveValues || group < 0) {
        text = CString::fromInt(group + 1);
        return text;
    }
    double value;
    // Elements lie one behind the other, so with an element size of 2 the name of group 3 starts
    // at index 6. If neither the stored elements nor the default row reach that far, the first
    // default value stands in for the missing name.
    if (v.groupCount() >= 1 && v.elementCount(0) > group)
        value = v.groupValues(0)[int64_t(group) * es];
    else if (v.defaultElementCount() > group)
        value = v.defaultRow()[group * es];
    else
        value = v.defaultRow()[0];
    text = cvt->valueToText(info, 0, value, &v.data(), 0);
    return text;
}

// --- Undo ---------------------------------------------------------------------------------------

uint32_t CAudioInterfaceClient::createUndoData(const CString& label, bool merge, uint32_t mergeKey) {
    // The client picks the id itself, so changes can carry it at once without waiting for an
    // answer. The order is create, then changes and resets with the id, then either submit or
    // remove. With no id left the result is kNoUndo and no record is opened.
    const int32_t id = nextId(m_undoRecordCounter);
    if (id == -1) return kNoUndo;
    CAudioInterfaceMessage m("create-undo-data");
    m.putInt(id);
    m.putString(label);
    m.putInt(merge ? 1 : 0);
    m.putUInt(mergeKey);
    sendMessage(m);
    return uint32_t(id);
}

void CAudioInterfaceClient::removeUndoData(uint32_t undoId) {
    sendIdOnly("remove-undo-data", int32_t(undoId));
}

void CAudioInterfaceClient::submitUndoData(uint32_t undoId, const CString& label) {
    CAudioInterfaceMessage m("submit-undo-data");
    m.putUInt(undoId);
    m.putString(label);
    sendMessage(m);
}

// The local position stays as it is here; it moves only when onUpdateUndoHistory receives the new
// state from the audio side.
void CAudioInterfaceClient::setUndoHistoryPos(uint32_t position) {
    sendIdOnly("set-undo-history-pos", int32_t(position));
}

CError* CAudioInterfaceClient::onUpdateUndoHistory() {
    m_undoHistoryLabels.clear();
    int32_t position = 0, count = 0;
    if (CError* e = readMessageInts(m_reader, {&position}, fullName())) return e;
    m_undoHistoryPos = position;
    if (CError* e = readMessageInts(m_reader, {&count}, fullName())) return e;
    // A count of 0 leaves the list empty, which is how an empty history arrives. The event follows
    // after the last label, so its handlers see a position and labels from the same message.
    for (int32_t i = 0; i < count; i++) {
        CString* label = m_undoHistoryLabels.appendNew();
        if (CError* e = m_reader.readString(*label)) return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = fireEvent(CString("undo-history-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Registries ---------------------------------------------------------------------------------

void CAudioInterfaceClient::listenRegistry(const CString& path, CAudioInterfaceRegistryListener* listener,
                                           int32_t& id) {
    // The id is written to the caller's variable before anything is sent, so a listener that
    // passes its own field can already use it in a callback run during the send or in
    // onRegistryListen.
    id = nextId(m_registryListenerCounter);
    if (id == -1) return;
    RegistryEntry& entry = m_registryListeners.findOrInsert(id)->value;
    entry.path = path;
    entry.listener = listener;
    CAudioInterfaceMessage m("listen-registry");
    m.putString(path);
    m.putInt(id);
    sendMessage(m);
    // Called after the listen message has gone out, so requests the listener makes from here reach
    // the audio side when it already knows the id.
    if (listener) listener->onRegistryListen();
}

void CAudioInterfaceClient::unlistenRegistry(int32_t id) {
    if (!m_registryListeners.contains(id)) return;
    sendUnlistenRegistry(id);
    m_registryListeners.eraseKey(id);
}

void CAudioInterfaceClient::sendUnlistenRegistry(int32_t id) {
    sendIdOnly("unlisten-registry", id);
}

// In this and the following preset calls the listener id stands for the registry: the audio side
// acts on the one that listener watches. The id isn't checked against the map here, so it must
// come from listenRegistry and still be listening.
void CAudioInterfaceClient::setCurrentProgram(int32_t id, int32_t program) {
    CAudioInterfaceMessage m("set-current-program");
    m.putInt(id);
    m.putInt(program);
    sendMessage(m);
}

void CAudioInterfaceClient::renamePreset(int32_t id, int32_t index, const CString& name) {
    CAudioInterfaceMessage m("rename-preset");
    m.putInt(id);
    m.putInt(index);
    m.putString(name);
    sendMessage(m);
}

void CAudioInterfaceClient::activateFactoryPreset(int32_t id, int32_t index) {
    CAudioInterfaceMessage m("activate-factory-preset");
    m.putInt(id);
    m.putInt(index);
    sendMessage(m);
}

// True says only that the connector accepted the message, not that the preset has been applied.
bool CAudioInterfaceClient::activatePreset(int32_t id, const CAudioPreset& preset, int32_t group) {
    CAudioInterfaceMessage m("activate-preset");
    m.putInt(id);
    m.putInt(group);
    m.check(preset.write(m.stream()));
    return sendMessage(m);
}

void CAudioInterfaceClient::setDefaultPreset(int32_t id, const CAudioPreset& preset) {
    CAudioInterfaceMessage m("set-default-preset");
    m.putInt(id);
    m.check(preset.write(m.stream()));
    sendMessage(m);
}

void CAudioInterfaceClient::activateDefaultPreset(int32_t id) {
    sendIdOnly("activate-default-preset", id);
}

void CAudioInterfaceClient::exchangeShadowPreset(int32_t id) {
    sendIdOnly("exchange-shadow-preset", id);
}

void CAudioInterfaceClient::updateShadowPreset(int32_t id) {
    sendIdOnly("update-shadow-preset", id);
}

// The data arrives later in onRegistryData together with a tag, by which the listener can tell
// which of several open requests is being answered.
void CAudioInterfaceClient::requestPreset(int32_t id, uint32_t tag, bool factory, int32_t index,
                                          int32_t group) {
    CAudioInterfaceMessage m("request-preset");
    m.putInt(id);
    m.putUInt(tag);
    m.putInt(factory ? 1 : 0);
    m.putInt(index);
    m.putInt(group);
    sendMessage(m);
}

void CAudioInterfaceClient::requestBank(int32_t id, uint32_t tag, bool factory) {
    CAudioInterfaceMessage m("request-bank");
    m.putInt(id);
    m.putUInt(tag);
    m.putInt(factory ? 1 : 0);
    sendMessage(m);
}

CError* CAudioInterfaceClient::onUpdateRegistry() {
    int32_t id = 0, factory = 0, current = 0, count = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    auto* n = m_registryListeners.find(id);
    // Looked up before the rest is read, so an ended listener costs no parsing.
    if (n == nullptr) return nullptr;
    CString registryId;
    CStringArray names;
    if (CError* e = readMessageInts(m_reader, {&factory}, fullName())) return e;
    if (CError* e = m_reader.readString(registryId)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = readMessageInts(m_reader, {&current, &count}, fullName())) return e;
    for (int32_t i = 0; i < count; i++) {
        CString* name = names.appendNew();
        if (CError* e = m_reader.readString(*name)) return MQD_ANNOTATE(e, fullName());
    }
    // The listener is called only after the whole list has been read; a message that breaks off
    // among the names returns an error and never shows it a partial list.
    if (n->value.listener) n->value.listener->onRegistryUpdate(factory != 0, registryId, names, current);
    return nullptr;
}

CError* CAudioInterfaceClient::onRegistryData() {
    int32_t id = 0, tag = 0, kind = 0;
    if (CError* e = readMessageInts(m_reader, {&id, &tag, &kind}, fullName())) return e;
    auto* n = m_registryListeners.find(id);
    if (n == nullptr) return nullptr;
    CAudioInterfaceRegistryListener* listener = n->value.listener;
    // The kind decides how the remaining bytes are read: nonzero means a single preset, 0 a whole
    // bank. The object is local to its branch, so the listener must copy what it wants to keep.
    if (kind != 0) {
        CAudioPreset preset;
        if (CError* e = preset.read(m_reader)) return MQD_ANNOTATE(e, fullName());
        if (listener) listener->onPresetData(uint32_t(tag), preset);
    } else {
        CAudioPresetBank bank;
        if (CError* e = bank.read(m_reader)) return MQD_ANNOTATE(e, fullName());
        if (listener) listener->onBankData(uint32_t(tag), bank);
    }
    return nullptr;
}

// --- Visualisation ------------------------------------------------------------------------------

int32_t CAudioInterfaceClient::listenViz(int32_t slot, const CString& name) {
    // No listener pointer is taken: visualisation data goes to the one m_vizProcessor. The stored
    // id lets unlistenViz recognise it and release end it.
    const int32_t id = nextId(m_vizListenerCounter);
    if (id == -1) return -1;
    VizEntry& entry = m_vizListeners.findOrInsert(id)->value;
    entry.slot = slot;
    entry.name = name;
    CAudioInterfaceMessage m("listen-viz");
    m.putInt(slot);
    m.putString(name);
    m.putInt(id);
    sendMessage(m);
    return id;
}

void CAudioInterfaceClient::unlistenViz(int32_t id) {
    if (!m_vizListeners.contains(id)) return;
    sendIdOnly("unlisten-viz", id);
    m_vizListeners.eraseKey(id);
}

// Sends the client index rather than a listener id, so the request speaks for the client as a
// whole; the answer comes in through onVizData.
void CAudioInterfaceClient::requestVizData() {
    sendIdOnly("request-viz-data", m_clientIndex);
}

void CAudioInterfaceClient::requestExportSlotNames() {
    sendIdOnly("request-export-slot-names", m_clientIndex);
}

CError* CAudioInterfaceClient::onClearClient() {
    // Without a processor the message is dropped and counts as handled. The four handlers below do
    // the same.
    if (m_vizProcessor) m_vizProcessor->onClearClient();
    return nullptr;
}

CError* CAudioInterfaceClient::onStartViz() {
    if (m_vizProcessor) m_vizProcessor->onStartViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onStopViz() {
    if (m_vizProcessor) m_vizProcessor->onStopViz();
    return nullptr;
}

CError* CAudioInterfaceClient::onVizData() {
    if (m_vizProcessor == nullptr) return nullptr;
    // The processor reads the payload directly from m_reader and so must know its layout; nothing
    // has been taken from it here but the message name.
    if (CError* e = m_vizProcessor->onVizData(m_reader)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioInterfaceClient::onExportSlotNames() {
    if (m_vizProcessor == nullptr) return nullptr;
    if (CError* e = m_vizProcessor->onExportSlotNames(m_reader)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Channel counts and sample rate -------------------------------------------------------------

CError* CAudioInterfaceClient::onUpdateInternalChannelCount() {
    int32_t v = 0;
    if (CError* e = readMessageInts(m_reader, {&v}, fullName())) return e;
    // Stored before the event fires, so its handlers already find the new count. The event fires
    // for each message that could be read, even when the number hasn't changed.
    m_internalChannelCount = v;
    if (CError* e = fireEvent(CString("update-internal-channel-count"), false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateGroupCount() {
    int32_t v = 0;
    if (CError* e = readMessageInts(m_reader, {&v}, fullName())) return e;
    m_groupCount = v;
    if (CError* e = fireEvent(CString("update-group-count"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateIoChannelCounts() {
    int32_t in = 0, out = 0, side = 0;
    // All three are read before any member is set, so a message that is too short leaves the old
    // counts together instead of a mixture of old and new.
    if (CError* e = readMessageInts(m_reader, {&in, &out, &side}, fullName())) return e;
    m_inputChannelCount = in;
    m_outputChannelCount = out;
    m_sidechainChannelCount = side;
    if (CError* e = fireEvent(CString("update-io-channel-counts"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioInterfaceClient::onUpdateSampleRate() {
    int32_t serial = 0;
    double rate = 0.0;
    if (CError* e = readMessageInts(m_reader, {&serial}, fullName())) return e;
    if (CError* e = m_reader.readDouble(rate)) return MQD_ANNOTATE(e, fullName());
    // Drops a rate that has been overtaken by a newer one: with serial 5 stored, 4 is ignored
    // while 5 and 6 are taken. Equal serials must pass, because the audio side counts from 0 and
    // may repeat its current rate in answer to a request.
    if (serial < m_sampleRateSerial) return nullptr;
    m_sampleRateSerial = serial;
    m_sampleRate = rate;
    if (CError* e = fireEvent(CString("update-sample-rate"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioInterfaceClient::onImportChannelLabels() {
    CAudioInterfaceMessage m("import-channel-labels");
    // A handler can return an error, so one from writing the message name is reported here and
    // nothing is sent. The message carries no payload beyond that name.
    if (CError* e = m.takeNameError()) return MQD_ANNOTATE(e, fullName());
    sendMessage(m);
    return nullptr;
}

} // namespace mqd
