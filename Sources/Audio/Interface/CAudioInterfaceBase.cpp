/*
 * Answers an editor's messages about parameters, undo, presets and visualisation, and pushes later
 * changes back to it. dispatchMessage reads a message's name and runs the handler that the table
 * gives for it; the handler reads the remaining fields from m_reader in their fixed order and
 * replies through send. Ids sent by the client key the maps of listeners and of pending undo
 * records. lock() guards the parameter, viz and undo maps, while the registry listeners have a
 * lock of their own. init has to find the connector and collectors before attachWrapper is called,
 * and release closes open host edits while the wrapper can still report them.
 */
#include "Audio/Interface/CAudioInterfaceBase.h"

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Interface/CAudioInterfaceBaseConnector.h"
#include "Audio/Interface/CAudioInterfaceMessage.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Audio/Interface/CAudioWrapperLink.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/CError.h"

namespace mqd {

namespace {

using Base = CAudioInterfaceBase;

// Each row ties a message name to the method that reads that message's fields. The names are the
// protocol with the editor, so a new message needs both a row and a handler, and a renamed row no
// longer answers senders of the old name.
const CEventHandlerRow kHandlers[] = {
    {"create-undo-data", &namedEventThunk<Base, &Base::onCreateUndoData>},
    {"remove-undo-data", &namedEventThunk<Base, &Base::onRemoveUndoData>},
    {"submit-undo-data", &namedEventThunk<Base, &Base::onSubmitUndoData>},
    {"request-undo-history", &namedEventThunk<Base, &Base::onRequestUndoHistory>},
    {"set-undo-history-pos", &namedEventThunk<Base, &Base::onSetUndoHistoryPos>},
    {"listen-param", &namedEventThunk<Base, &Base::onListenParam>},
    {"unlisten-param", &namedEventThunk<Base, &Base::onUnlistenParam>},
    {"change-param", &namedEventThunk<Base, &Base::onChangeParam>},
    {"reset-param", &namedEventThunk<Base, &Base::onResetParam>},
    {"listen-registry", &namedEventThunk<Base, &Base::onListenRegistry>},
    {"unlisten-registry", &namedEventThunk<Base, &Base::onUnlistenRegistry>},
    {"set-current-program", &namedEventThunk<Base, &Base::onSetCurrentProgram>},
    {"rename-preset", &namedEventThunk<Base, &Base::onRenamePreset>},
    {"activate-factory-preset", &namedEventThunk<Base, &Base::onActivateFactoryPreset>},
    {"activate-preset", &namedEventThunk<Base, &Base::onActivatePreset>},
    {"request-preset", &namedEventThunk<Base, &Base::onRequestPreset>},
    {"request-bank", &namedEventThunk<Base, &Base::onRequestBank>},
    {"set-default-preset", &namedEventThunk<Base, &Base::onSetDefaultPreset>},
    {"activate-default-preset", &namedEventThunk<Base, &Base::onActivateDefaultPreset>},
    {"exchange-shadow-preset", &namedEventThunk<Base, &Base::onExchangeShadowPreset>},
    {"update-shadow-preset", &namedEventThunk<Base, &Base::onUpdateShadowPreset>},
    {"listen-viz", &namedEventThunk<Base, &Base::onListenViz>},
    {"unlisten-viz", &namedEventThunk<Base, &Base::onUnlistenViz>},
    {"request-viz-data", &namedEventThunk<Base, &Base::onRequestVizData>},
    {"request-export-slot-names", &namedEventThunk<Base, &Base::onRequestExportSlotNames>},
    {"request-internal-channel-count", &namedEventThunk<Base, &Base::onRequestInternalChannelCount>},
    {"request-group-count", &namedEventThunk<Base, &Base::onRequestGroupCount>},
    {"request-io-channel-counts", &namedEventThunk<Base, &Base::onRequestIoChannelCounts>},
    {"request-sample-rate", &namedEventThunk<Base, &Base::onRequestSampleRate>},
    {"import-channel-labels", &namedEventThunk<Base, &Base::onImportChannelLabels>},
};

// Client index that a listener or undo id addresses.
int32_t clientOf(int32_t id) {
    // The upper 16 bits hold the client and the lower 16 are left for the client's own numbering:
    // id 196613 is 3 * 65536 + 5, so its updates go to client 3.
    return id >> 16;
}

// The group count beyond which no group of a preset operation or reset exists.
constexpr int32_t kMaxChannelGroups = 8;
// How far beyond the elements a parameter holds (or its defaults name) a change may start or a
// reset may reach: the elements in between are filled one by one, which a damaged message must
// not be able to stretch to millions.
constexpr int32_t kMaxFillElements = 1024;

// The first element index a change or reset of the group may not reach.
int32_t elementReach(CAudioParam* p, int32_t group) {
    // Takes the largest of the fixed 1024, the group's present element count and the two default
    // counts. A group that already holds 3000 elements can thus be edited over its whole length,
    // while a small one stays at 1024. A negative group leaves out the counts of a single group.
    // The callers hold the parameter's lock, so the counts cannot move meanwhile.
    int32_t reach = kMaxFillElements;
    const CAudioParamStorage& values = p->values();
    if (group >= 0 && values.elementCount(group) > reach) reach = values.elementCount(group);
    if (values.defaultElementCount() > reach) reach = values.defaultElementCount();
    if (group >= 0 && p->defaults().elementCount(group) > reach) reach = p->defaults().elementCount(group);
    return reach;
}

} // namespace

CObject* CAudioInterfaceBase::create(CObjectClassRecord* record) {
    auto* o = new CAudioInterfaceBase();
    o->setClassRecord(record);
    return o;
}

void CAudioInterfaceBase::setupClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    addEventHandlers(record, kHandlers);
}

// Frees what release leaves behind: release detaches the parameter and registry bridges but keeps
// them in their maps. Pending undo records still found here are deleted without closing host
// edits, which is the work of release.
CAudioInterfaceBase::~CAudioInterfaceBase() {
    delete m_exportSlotNameListener;
    m_vizListeners.clear();
    for (auto it = m_registryListeners.first(); it; ++it)
        delete it.value();
    m_registryListeners.clear();
    for (auto it = m_paramListeners.first(); it; ++it)
        delete it.value();
    m_paramListeners.clear();
    for (auto it = m_pendingUndo.first(); it; ++it)
        delete it.value();
    m_pendingUndo.clear();
}

CError* CAudioInterfaceBase::init() {
    // The base class is set up first, then each lookup in turn; the first failure ends init with
    // the error annotated with this object's name, and the later members stay as they were.
    if (CError* e = CAudioParamUndo::init()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = findObjectByAttr(m_baseConnector, CString("base-connector"), true))
        return MQD_ANNOTATE(e, fullName());
    CAudioParamCollector* collector = nullptr;
    if (CError* e = findObjectByAttr(collector, CString("param-collector"), true))
        return MQD_ANNOTATE(e, fullName());
    setCollector(collector);
    if (CError* e = findObjectByAttr(m_vizCollector, CString("viz-collector"), true))
        return MQD_ANNOTATE(e, fullName());
    // A second init replaces the listener instead of leaking the first one. The owner is set
    // before the attach, because a notification reads it as soon as the listener is attached.
    delete m_exportSlotNameListener;
    m_exportSlotNameListener = new CExportSlotNameListener();
    m_exportSlotNameListener->owner = this;
    CBridge::attach(m_exportSlotNameListener, m_vizCollector, 0);
    return nullptr;
}

void CAudioInterfaceBase::release() {
    if (m_exportSlotNameListener) CBridge::attach(m_exportSlotNameListener, nullptr, 0);
    {
        platform::LockGuard guard(lock());
        // The bridges are detached here but stay in the map; the destructor deletes them.
        for (auto it = m_paramListeners.first(); it; ++it)
            CBridge::attach(it.value(), nullptr, 0);
        // Undoes what onListenViz registered, by the same distinction: slot -1 was registered by
        // item, an export slot by slot and name. Without a collector there is nothing to undo, and
        // the loop ends at once.
        for (auto it = m_vizListeners.first(); it; ++it) {
            const VizListener& v = it.value();
            if (m_vizCollector == nullptr) break;
            if (v.slot == -1)
                m_vizCollector->removeListener(v.item);
            else
                m_vizCollector->removeSlotItemListener(v.slot, v.name);
        }
        m_vizListeners.clear();
        // Host edits still open under pending records are closed now, while the instance that
        // reports them to the host still exists; the records go with them.
        for (auto it = m_pendingUndo.first(); it; ++it) {
            // Has to come before the delete, since the record is the only place that lists which
            // edits are open.
            endUndoEdits(it.value());
            delete it.value();
        }
        m_pendingUndo.clear();
    }
    {
        CLockGuard guard(m_registryListenerLock);
        for (auto it = m_registryListeners.first(); it; ++it)
            CBridge::attach(it.value(), nullptr, 0);
    }
    // The connector was given this object only in attachWrapper, so it is told to forget it only
    // when there is a wrapper. The base class is released last, after the connector and the
    // listeners have been let go.
    if (m_baseConnector && m_wrapper) m_baseConnector->setBase(nullptr);
    CAudioParamUndo::release();
}

// The wrapper is stored before the connector learns of this object, so a message that arrives
// through the connector already finds it. Called before init there is no connector yet, and
// nothing would be registered with it.
void CAudioInterfaceBase::attachWrapper(CAudioWrapperLink* wrapper) {
    m_wrapper = wrapper;
    if (m_baseConnector) m_baseConnector->setBase(this);
}

// --- Transport -----------------------------------------------------------------------------------

void CAudioInterfaceBase::send(int32_t clientIndex, CAudioInterfaceMessage& message) {
    // Without a connector the message is dropped and the caller is not told, so the send methods
    // need no test of their own. Index -1 is used for messages that answer no particular client,
    // such as clear-client.
    if (m_baseConnector == nullptr) return;
    CByteBuffer bytes;
    message.take(bytes);
    m_baseConnector->send(clientIndex, bytes);
}

// Copies the unread part of the caller's message into m_reader: with size 40 and position 12, a
// reader over the last 28 bytes. The handlers take no arguments, so this member is how they get
// their fields. Reading the name first leaves m_reader at the first field. A second dispatch
// replaces m_reader, so one message has to be finished before the next begins.
CError* CAudioInterfaceBase::dispatchMessage(CMemoryReader& reader) {
    const uint8_t* rest = reader.getDataPointer();
    const int32_t left = reader.size() - reader.position();
    m_reader = CMemoryReader(rest, rest ? left : 0);
    CString name;
    if (CError* e = m_reader.readString(name)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = runEvent(name)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CAudioInterfaceBase::sendClearClient() {
    CAudioInterfaceMessage m("clear-client");
    send(-1, m);
}

void CAudioInterfaceBase::sendStartViz(int32_t clientIndex) {
    CAudioInterfaceMessage m("start-viz");
    send(clientIndex, m);
}

void CAudioInterfaceBase::sendStopViz(int32_t clientIndex) {
    CAudioInterfaceMessage m("stop-viz");
    send(clientIndex, m);
}

// Shared by the requests whose only field is the index of the client that wants the answer; the
// sender passed in builds and sends the reply. The same senders can then also be used without a
// request, as onUndoHistoryChanged does.
CError* CAudioInterfaceBase::answerRequest(void (CAudioInterfaceBase::*sender)(int32_t)) {
    int32_t index = 0;
    if (CError* e = readMessageInts(m_reader, {&index}, fullName())) return e;
    (this->*sender)(index);
    return nullptr;
}

// --- Channel counts and sample rate -------------------------------------------------------------

void CAudioInterfaceBase::sendIoChannelCounts(int32_t clientIndex) {
    CAudioInterfaceMessage m("update-io-channel-counts");
    CAudioEnv* env = m_wrapper ? m_wrapper->audioEnv() : nullptr;
    // The receiver tells the three numbers apart by position alone: inputs, outputs, sidechain.
    // Without a wrapper each is sent as 0, so the message keeps its length.
    int32_t (CAudioWrapperLink::*readers[])() = {&CAudioWrapperLink::inputChannelCount,
                                                 &CAudioWrapperLink::outputChannelCount,
                                                 &CAudioWrapperLink::sidechainChannelCount};
    for (auto reader : readers) {
        int32_t v = 0;
        if (m_wrapper) {
            if (env) env->m_lock.lock();
            v = (m_wrapper->*reader)();
            if (env) env->m_lock.unlock();
        }
        m.putInt(v);
    }
    send(clientIndex, m);
}

void CAudioInterfaceBase::sendSampleRate(int32_t clientIndex) {
    // The lock covers both the new serial and the send, so two threads cannot send their updates
    // in the opposite order of their serials. The larger serial therefore belongs to the later
    // rate.
    CLockGuard guard(m_dispatchLock);
    m_sampleRateSerial++;
    CAudioInterfaceMessage m("update-sample-rate");
    m.putInt(m_sampleRateSerial);
    // Sent when there is no wrapper or no audio environment to ask.
    double rate = 44100.0;
    if (CAudioEnv* env = m_wrapper ? m_wrapper->audioEnv() : nullptr) {
        // Held only for the read of the rate and released before the message goes out.
        platform::LockGuard envGuard(env->m_lock);
        rate = env->m_sampleRate;
    }
    m.putDouble(rate);
    send(clientIndex, m);
}

// An editor's change of the saved state, from its start to its end. With `run` the values of host
// parameters it changes reach the host at its end, each as one whole edit. The host is told that
// the state changed (once per editor turn, by the binding) only when no value of the change
// reached it as automation, which tells it already.
class CAudioInterfaceBase::CStateChange {
public:
    CStateChange(CAudioWrapperLink* wrapper, bool run) : m_wrapper(wrapper), m_run(run) {
        if (m_wrapper == nullptr) return;
        if (m_run) m_wrapper->beginHostEditRun();
        m_before = m_wrapper->hostAutomationCount();
    }
    ~CStateChange() {
        if (m_wrapper == nullptr) return;
        // The run has to end before the counts are compared, because values held back during the
        // run reach the host only now. If the count was 10 before and is 12 after, automation has
        // told the host; if it is still 10, noteStateChange does.
        if (m_run) m_wrapper->endHostEditRun();
        if (m_changed && m_wrapper->hostAutomationCount() == m_before) m_wrapper->noteStateChange();
    }
    CStateChange(const CStateChange&) = delete;
    CStateChange& operator=(const CStateChange&) = delete;
    void setChanged(bool changed) { m_changed = changed; }

private:
    CAudioWrapperLink* m_wrapper;
    bool m_run;
    // Starts as true, so a handler that cannot tell whether anything changed reports a change.
    // Handlers that can tell call setChanged before the object goes out of scope.
    bool m_changed = true;
    uint64_t m_before = 0;
};

CError* CAudioInterfaceBase::onRequestInternalChannelCount() {
    int32_t index = 0;
    if (CError* e = readMessageInts(m_reader, {&index}, fullName())) return e;
    CAudioInterfaceMessage m("update-internal-channel-count");
    m.putInt(m_wrapper ? m_wrapper->internalChannelCount() : 0);
    send(index, m);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestGroupCount() {
    int32_t index = 0;
    if (CError* e = readMessageInts(m_reader, {&index}, fullName())) return e;
    CAudioInterfaceMessage m("update-group-count");
    m.putInt(m_wrapper ? m_wrapper->channelGroupCount() : 0);
    send(index, m);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestIoChannelCounts() {
    return answerRequest(&CAudioInterfaceBase::sendIoChannelCounts);
}

CError* CAudioInterfaceBase::onRequestSampleRate() {
    return answerRequest(&CAudioInterfaceBase::sendSampleRate);
}

CError* CAudioInterfaceBase::onImportChannelLabels() {
    // Lives until the return, so the host is told of the new state after the labels have been
    // imported.
    CStateChange change(m_wrapper, false);
    if (m_wrapper) m_wrapper->importChannelLabels();
    return nullptr;
}

// --- Parameters ---------------------------------------------------------------------------------

namespace {

// The change that carries a parameter's default row (group 9999) or, with group >= 0, the
// values of one group.
CAudioParamChange storageChange(const CAudioParamStorage& s, const void* sender) {
    CAudioParamChange c;
    c.group = CAudioParamChange::kAllGroups;
    c.startElement = 0;
    c.elementCount = s.defaultElementCount();
    c.truncate = true;
    c.sender = sender;
    c.format = s.format();
    // The change borrows from the storage instead of copying it, so it may be used only while the
    // storage stays as it is. onListenParam keeps the parameter's lock until the last message has
    // been written.
    c.values = c.elementCount > 0 ? s.defaultRow().data() : nullptr;
    c.data = &s.data();
    return c;
}

} // namespace

void CAudioInterfaceBase::sendParamInfo(int32_t listenerId, const CAudioParamInfo& info,
                                        const CAudioParamChange* change) {
    CAudioInterfaceMessage m("update-param-info");
    m.putInt(listenerId);
    m.check(info.write(m.stream()));
    // The flag tells the receiver whether a change follows: 1 with the change behind it, 0 with
    // nothing more.
    m.putInt(change ? 1 : 0);
    if (change) m.check(change->write(m.stream()));
    send(clientOf(listenerId), m);
}

// Registers a listener and sends it the parameter's present state: first the info with the default
// row, then one message for each group. For two groups with 3 and 0 elements that makes one
// update-param-info and two update-param messages, the second with a count of 0.
CError* CAudioInterfaceBase::onListenParam() {
    CString name;
    int32_t id = 0;
    if (CError* e = m_reader.readString(name)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    platform::LockGuard guard(lock());
    // An id already in use keeps its first listener, and nothing is sent again.
    if (m_paramListeners.contains(id) || collector() == nullptr) return nullptr;
    auto* bridge = new CParamListener();
    bridge->base = this;
    bridge->param = collector()->getParam(name);
    bridge->listenerId = id;
    m_paramListeners.set(id, bridge);
    CAudioParam* p = bridge->param;
    // Held from before the attach until the last value is written, so the parameter cannot change
    // between the groups that are sent. It is taken after the base's lock, the same order as in
    // onChangeParam and onResetParam.
    platform::LockGuard paramGuard(p->lock());
    // The bridge hangs on the collector under the parameter's key, not on the parameter itself.
    CBridge::attach(bridge, collector(), p->bridgeKey());
    // An undefined parameter has no values to send yet. The bridge stays attached, so later
    // notices for it still reach the client.
    if (!p->info().m_defined) {
        sendParamInfo(id, p->info(), nullptr);
        return nullptr;
    }
    const CAudioParamStorage& values = p->values();
    CAudioParamChange change = storageChange(values, this);
    sendParamInfo(id, p->info(), &change);
    for (int32_t g = 0; g < values.groupCount(); g++) {
        // The change built for the default row is reused: only group, count and values differ from
        // message to message. An empty or unset group is sent too, with count 0 and no values, so
        // that the client does not keep older ones.
        change.group = g;
        const int32_t n = values.isSet() ? values.elementCount(g) : 0;
        change.elementCount = n > 0 ? n : 0;
        change.values = n > 0 ? values.groupValues(g) : nullptr;
        CAudioInterfaceMessage m("update-param");
        m.putInt(id);
        m.check(change.write(m.stream()));
        send(clientOf(id), m);
    }
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenParam() {
    int32_t id = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    platform::LockGuard guard(lock());
    auto* n = m_paramListeners.find(id);
    if (n == nullptr) return nullptr;
    CParamListener* bridge = n->value;
    // Detached before it leaves the map and is deleted, so that the collector holds no pointer to
    // a freed bridge.
    CBridge::attach(bridge, nullptr, 0);
    m_paramListeners.erase(n);
    delete bridge;
    return nullptr;
}

void CAudioInterfaceBase::CParamListener::notify(const void* record) {
    const auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
    if (notice == nullptr || notice->change == nullptr) return;
    const CAudioParamChange& change = *notice->change;
    // A change of all groups may come with a changed description, so it is sent with the info, and
    // the parameter's lock is needed to read that. A change of one group carries all it needs in
    // the notice and takes no lock here.
    if (change.group == CAudioParamChange::kAllGroups) {
        platform::LockGuard guard(param->lock());
        base->sendParamInfo(listenerId, param->info(), &change);
        return;
    }
    CAudioInterfaceMessage m("update-param");
    m.putInt(listenerId);
    m.check(change.write(m.stream()));
    base->send(clientOf(listenerId), m);
}

void CAudioInterfaceBase::beginUndoEdits(CAudioParamUndoData* record, CAudioParam* param,
                                         const CAudioParamChange& change) {
    // The parameter gets its entry in the record even when there is no wrapper and so no host edit
    // to open.
    auto& slot = record->params().findOrInsert(param->name())->value;
    if (!slot) slot.reset(new CAudioParamUndoData::ParamRecord());
    if (m_wrapper == nullptr) return;
    // A change of every group opens the edits of every group a host parameter maps.
    int32_t firstGroup = change.group, endGroup = change.group + 1;
    if (change.group == CAudioParamChange::kAllGroups) {
        firstGroup = 0;
        endGroup = param->values().groupCount();
        // The larger of the two counts wins: with values for 1 group and a wrapper of 2 groups,
        // groups 0 and 1 are searched, so a mapped group that holds no values yet gets its edit as
        // well.
        if (m_wrapper->channelGroupCount() > endGroup) endGroup = m_wrapper->channelGroupCount();
    }
    // Only the elements a host parameter maps have an edit to open and keep: a change of a whole
    // group or list (thousands of elements) leaves no entry for each of its elements.
    const int32_t endElement = change.startElement + change.elementCount;
    for (int32_t g = firstGroup; g < endGroup; g++)
        for (int32_t e = change.startElement; e < endElement; e++) {
            if (!m_wrapper->isHostMapped(param, g, e)) continue;
            bool inserted = false;
            slot->hostEdits.findOrInsert(CAudioParamUndoData::hostEditKey(g, e), &inserted)->value = param;
            // Only a new key opens an edit. A drag that changes the same element three times under
            // one record therefore makes one begin, which endUndoEdits matches with one end.
            if (inserted) m_wrapper->beginParamEdit(param, g, e);
        }
}

// Closes each host edit that beginUndoEdits opened under the record, taking group and element back
// out of the key. Because the entries are cleared, a second call for the same record closes
// nothing twice. A null record is accepted and ignored.
void CAudioInterfaceBase::endUndoEdits(CAudioParamUndoData* record) {
    if (record == nullptr) return;
    for (auto it = record->params().first(); it; ++it) {
        if (!it.value()) continue;
        CSortedMap<int64_t, CAudioParam*>& edits = it.value()->hostEdits;
        if (m_wrapper)
            for (auto e = edits.first(); e; ++e)
                m_wrapper->endParamEdit(e.value(), CAudioParamUndoData::hostEditGroup(e.key()),
                                        CAudioParamUndoData::hostEditElement(e.key()));
        // The edits are closed: the record keeps no entry of them in the history.
        edits.clear();
    }
}

// Applies an editor's change to the parameter behind a listener id. An unknown listener id or a
// change that fails the checks is dropped without an error. If the undo id names no pending
// record, the change is still applied, but with no record and no host edits opened here.
CError* CAudioInterfaceBase::onChangeParam() {
    int32_t id = 0, undoId = 0;
    CAudioParamChangeBuffer holder;
    CAudioParamChange change;
    if (CError* e = readMessageInts(m_reader, {&id, &undoId}, fullName())) return e;
    if (CError* e = CAudioParamChange::read(holder, m_reader, change)) return MQD_ANNOTATE(e, fullName());
    platform::LockGuard guard(lock());
    auto* n = m_paramListeners.find(id);
    if (n == nullptr) return nullptr;
    CAudioParam* p = n->value->param;
    CAudioParamLock paramLock;
    paramLock.enter(p->lock(), nullptr);
    const CAudioParamStorage& values = p->values();
    const bool allGroups = change.group == CAudioParamChange::kAllGroups;
    // The change must address a channel group, and its elements must lie within reach: the gap
    // before its first element is filled from the default row.
    int32_t groups = values.groupCount();
    // A group the wrapper has may be addressed before it holds any values: with 1 group of values
    // and 2 wrapper groups, group 1 is accepted and group 2 is not. Without a wrapper the bound is
    // 8 groups, or the parameter's own count if that is larger.
    const int32_t limit = m_wrapper ? m_wrapper->channelGroupCount() : kMaxChannelGroups;
    if (limit > groups) groups = limit;
    const int32_t reach = elementReach(p, allGroups ? -1 : change.group);
    // The start may equal the reach, which lets a change append directly behind the last element:
    // with 3000 elements held, 3000 is accepted and 3001 is refused. The format has to match too,
    // as the values are stored in the parameter's own format.
    const bool valid = p->info().m_defined && change.format == values.format() && change.startElement >= 0 &&
                       change.elementCount >= 0 && change.startElement <= reach &&
                       change.elementCount <= CAudioParamStorage::kMaxElements &&
                       (allGroups || (change.group >= 0 && change.group < groups));
    if (!valid) {
        paramLock.release();
        return nullptr;
    }
    CStateChange stateChange(m_wrapper, false);
    stateChange.setChanged(savesWithState(p));
    CAudioParamUndoData* record = pendingUndo(undoId);
    // The edits are opened before setValues, so that a value which reaches the host arrives inside
    // its edit. They stay open after this message, until the record is submitted, removed or
    // replaced.
    if (record) beginUndoEdits(record, p, change);
    // The linked names are given the same undo record as the values.
    if (p->info().m_storable) p->setLinkedNamesToUser(change.group, record);
    CAudioParamChangeContext context;
    context.undo = record;
    p->setValues(change, &paramLock, context);
    // Released by hand, so that stateChange, whose destructor may call the wrapper, is destroyed
    // when the parameter's lock is no longer held.
    paramLock.release();
    return nullptr;
}

// Sets one element, one group or everything back to the defaults; -1 for element or group stands
// for all of them. Anything out of range is ignored without an error.
CError* CAudioInterfaceBase::onResetParam() {
    int32_t id = 0, group = 0, element = 0, undoId = 0, firstElement = 0;
    if (CError* e = readMessageInts(m_reader, {&id, &group, &element, &undoId, &firstElement}, fullName()))
        return e;
    platform::LockGuard guard(lock());
    auto* n = m_paramListeners.find(id);
    if (n == nullptr) return nullptr;
    CAudioParam* p = n->value->param;
    CStateChange stateChange(m_wrapper, false);
    // Starts as unchanged and is set only after a reset has really run, so a refused or needless
    // one does not reach the host as a change of state.
    stateChange.setChanged(false);
    CAudioParamLock paramLock;
    paramLock.enter(p->lock(), nullptr);
    if (p->info().m_defined) {
        // Unlike the start of a change, a reset must name an element below the reach: with a reach
        // of 1024, 1023 is the last one accepted. The group must be one the parameter has values
        // for, since a reset does not add groups.
        const bool elementOk = element == -1 || (element >= 0 && element < elementReach(p, group));
        const bool groupOk = group == -1 || (group >= 0 && group < p->values().groupCount());
        // A reset that changes nothing records nothing and tells the host nothing.
        if (elementOk && groupOk && !p->isAtDefaults(group, element, firstElement != 0)) {
            CAudioParamUndoData* record = pendingUndo(undoId);
            CAudioParamChangeContext context;
            context.undo = record;
            // Under a record the reset opens the host edits of what it changes, as a change does:
            // hosts that record automation in touch mode take a value only inside an edit. The
            // record's submission closes them, after the values reached the host.
            if (record != nullptr) beginUndoEdits(record, p, p->resetRange(group, element));
            p->resetToDefaults(group, element, &paramLock, context, firstElement != 0);
            stateChange.setChanged(savesWithState(p));
        }
    }
    paramLock.release();
    return nullptr;
}

bool CAudioInterfaceBase::savesWithState(CAudioParam* param) {
    // Either flag is enough. For a parameter with neither, the edit is applied but not reported as
    // a change of the saved state.
    return param->info().m_storable || param->info().m_persistent;
}

// --- Undo ---------------------------------------------------------------------------------------

CAudioParamUndoData* CAudioInterfaceBase::pendingUndo(int32_t undoId) {
    // onChangeParam and onResetParam call this with the lock already held, so the lock has to be
    // one that its owner can take again. The record returned may be used only while the caller
    // keeps that lock, as a submit or remove would take it away. An unknown id gives null.
    platform::LockGuard guard(lock());
    auto* n = m_pendingUndo.find(undoId);
    return n ? n->value : nullptr;
}

int32_t CAudioInterfaceBase::pendingUndoCount() {
    platform::LockGuard guard(lock());
    return m_pendingUndo.count();
}

// Opens a record under an id chosen by the client. Later changes and resets name that id and
// collect in the record until it is submitted or removed.
CError* CAudioInterfaceBase::onCreateUndoData() {
    int32_t id = 0, merge = 0, mergeKey = 0;
    CString label;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    if (CError* e = m_reader.readString(label)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = readMessageInts(m_reader, {&merge, &mergeKey}, fullName())) return e;
    platform::LockGuard guard(lock());
    auto* n = m_pendingUndo.findOrInsert(id);
    if (n->value) {
        // A record replaced before it was submitted still closes the host edits it opened.
        endUndoEdits(n->value);
        delete n->value;
    }
    n->value = new CAudioParamUndoData(label, merge != 0, mergeKey);
    return nullptr;
}

// Discards a record without adding it to the history. Its host edits are closed first; the values
// changed under it are not put back here.
CError* CAudioInterfaceBase::onRemoveUndoData() {
    int32_t id = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    platform::LockGuard guard(lock());
    auto* n = m_pendingUndo.find(id);
    if (n == nullptr) return nullptr;
    CAudioParamUndoData* record = n->value;
    m_pendingUndo.erase(n);
    endUndoEdits(record);
    delete record;
    return nullptr;
}

CError* CAudioInterfaceBase::onSubmitUndoData() {
    int32_t id = 0;
    CString label;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    if (CError* e = m_reader.readString(label)) return MQD_ANNOTATE(e, fullName());
    platform::LockGuard guard(lock());
    auto* n = m_pendingUndo.find(id);
    if (n == nullptr) return nullptr;
    CAudioParamUndoData* record = n->value;
    // Taken out of the map before it is handed on: from addUndoPoint the record belongs to the
    // history, and release or the destructor must not find and delete it here as well.
    m_pendingUndo.erase(n);
    endUndoEdits(record);
    // An empty label keeps the title the record was created with.
    if (!label.isEmpty()) record->setTitle(label);
    addUndoPoint(record, &lock());
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestUndoHistory() {
    return answerRequest(&CAudioInterfaceBase::sendUndoHistory);
}

CError* CAudioInterfaceBase::onSetUndoHistoryPos() {
    int32_t position = 0;
    if (CError* e = readMessageInts(m_reader, {&position}, fullName())) return e;
    // Built before the move and destroyed after it, so the values that the undo step changes go to
    // the host together at the end of the run.
    CStateChange stateChange(m_wrapper, true);
    const int32_t before = CAudioParamUndo::position();
    setHistoryPos(position, true);
    // A request that leaves the position where it was, for example a move to the current one, is
    // not reported as a change.
    stateChange.setChanged(CAudioParamUndo::position() != before);
    return nullptr;
}

void CAudioInterfaceBase::sendUndoHistory(int32_t clientIndex) {
    CStringArray labels;
    int32_t position = 0;
    getHistory(labels, position);
    CAudioInterfaceMessage m("update-undo-history");
    m.putInt(position);
    // The count goes ahead of the labels so that the receiver knows how many strings to read.
    m.putInt(labels.count());
    for (const CString* label : labels)
        m.putString(*label);
    send(clientIndex, m);
}

void CAudioInterfaceBase::onUndoHistoryChanged() {
    // The history belongs to the instance and not to one client, so the update is sent with index
    // -1 where a request names its client.
    sendUndoHistory(-1);
}

// --- Registries ---------------------------------------------------------------------------------

void CAudioInterfaceBase::sendRegistryUpdate(int32_t listenerId, CAudioParamRegistry* registry,
                                             bool factory) {
    // Factory presets are listed only for a master registry; for others the call sends nothing, so
    // onListenRegistry can ask for both lists without checking.
    if (registry == nullptr || (factory && !registry->isMaster())) return;
    CStringArray names;
    // Sent as -1 unless getPresetNames sets a current preset.
    int32_t current = -1;
    registry->getPresetNames(factory, names, current);
    CAudioInterfaceMessage m("update-registry");
    m.putInt(listenerId);
    m.putInt(factory ? 1 : 0);
    m.putString(registry->id());
    m.putInt(current);
    m.putInt(names.count());
    for (const CString* name : names)
        m.putString(*name);
    send(clientOf(listenerId), m);
}

// Only the list of the registry's own presets is sent again on a notice; the factory list goes out
// once, when the listening starts.
void CAudioInterfaceBase::CRegistryListener::notify(const void*) {
    // The bridge carries its own id and registry, so the notification needs no map lookup and no
    // lock of the base: it may run on a host thread inside the registry's lock.
    base->sendRegistryUpdate(listenerId, registry, false);
}

CError* CAudioInterfaceBase::onListenRegistry() {
    CString path;
    int32_t id = 0;
    if (CError* e = m_reader.readString(path)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    CAudioParamRegistry* registry = nullptr;
    // Stays null when the path leads to nothing or to an object of another class. The listener is
    // still stored under its id, so the id counts as taken and later operations on it get the
    // error of getRegistry.
    if (collector()) registry = dynamic_cast<CAudioParamRegistry*>(collector()->findRegistry(path));
    CRegistryListener* bridge;
    {
        CLockGuard guard(m_registryListenerLock);
        if (m_registryListeners.contains(id)) return nullptr;
        bridge = new CRegistryListener();
        bridge->base = this;
        bridge->registry = registry;
        bridge->listenerId = id;
        m_registryListeners.set(id, bridge);
    }
    // The bridge is attached and the lists sent outside every lock of the base: listing the
    // presets takes the registry's lock. Only the editor's thread adds and removes registry
    // listeners, so the bridge cannot go away meanwhile.
    if (registry == nullptr) return nullptr;
    // Attached before the lists are sent: a change that comes in between makes its own update, so
    // the client cannot miss it, though it may get the same list twice.
    CBridge::attach(bridge, registry, 0);
    sendRegistryUpdate(id, registry, false);
    sendRegistryUpdate(id, registry, true);
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenRegistry() {
    int32_t id = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    CRegistryListener* bridge = nullptr;
    {
        CLockGuard guard(m_registryListenerLock);
        auto* n = m_registryListeners.find(id);
        if (n == nullptr) return nullptr;
        bridge = n->value;
        // Only the map needs the lock. The bridge is detached and deleted after the lock is let
        // go, so that the registry is not called while it is held.
        m_registryListeners.erase(n);
    }
    CBridge::attach(bridge, nullptr, 0);
    delete bridge;
    return nullptr;
}

CError* CAudioInterfaceBase::getRegistry(int32_t listenerId, CAudioParamRegistry*& registry) {
    CLockGuard guard(m_registryListenerLock);
    auto* n = m_registryListeners.find(listenerId);
    // An unknown id and an id whose path named no registry end in the same error, which carries
    // the listener id.
    if (n && n->value->registry) {
        registry = n->value->registry;
        return nullptr;
    }
    return MQD_ERROR(fullName(),
                     "@mqdstr_CAudioInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' "
                     "found.",
                     CString::fromInt(listenerId));
}

// Registry operations start with a listener id instead of the registry's path, so the editor has
// to listen to a registry before it can operate on it. This has to be read first; the caller then
// goes on with its own fields.
CError* CAudioInterfaceBase::readRegistryHeader(CAudioParamRegistry*& registry) {
    int32_t id = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    if (CError* e = getRegistry(id, registry)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Runs a registry operation that needs no field beyond the header. The state change spans the
// call, so the host values it changes are sent when the operation has finished.
CError* CAudioInterfaceBase::runOnRegistry(void (CAudioParamRegistry::*operation)()) {
    CAudioParamRegistry* r = nullptr;
    if (CError* e = readRegistryHeader(r)) return e;
    CStateChange stateChange(m_wrapper, true);
    (r->*operation)();
    return nullptr;
}

bool CAudioInterfaceBase::isValidGroup(int32_t group) {
    const int32_t limit = m_wrapper ? m_wrapper->channelGroupCount() : kMaxChannelGroups;
    // Group -1 addresses no single group and passes. Otherwise both bounds apply: a wrapper with 2
    // groups allows 0 and 1, one with 16 groups allows 0 to 7.
    return group == -1 || (group >= 0 && group < limit && group < kMaxChannelGroups);
}

CError* CAudioInterfaceBase::onSetCurrentProgram() {
    CAudioParamRegistry* r = nullptr;
    int32_t program = 0;
    if (CError* e = readRegistryHeader(r)) return e;
    if (CError* e = readMessageInts(m_reader, {&program}, fullName())) return e;
    // Built only after the fields have been read, so a message that ends too early returns its
    // error without reporting a change. The other registry operations keep the same order.
    CStateChange stateChange(m_wrapper, true);
    r->setCurrentProgram(program, this);
    return nullptr;
}

CError* CAudioInterfaceBase::onRenamePreset() {
    CAudioParamRegistry* r = nullptr;
    int32_t index = 0;
    CString name;
    if (CError* e = readRegistryHeader(r)) return e;
    if (CError* e = readMessageInts(m_reader, {&index}, fullName())) return e;
    if (CError* e = m_reader.readString(name)) return MQD_ANNOTATE(e, fullName());
    // No edit run is asked for, since a new name changes no parameter value that would have to
    // reach the host.
    CStateChange stateChange(m_wrapper, false);
    r->renamePreset(index, name, this);
    return nullptr;
}

CError* CAudioInterfaceBase::onActivateFactoryPreset() {
    CAudioParamRegistry* r = nullptr;
    int32_t index = 0;
    if (CError* e = readRegistryHeader(r)) return e;
    if (CError* e = readMessageInts(m_reader, {&index}, fullName())) return e;
    CStateChange stateChange(m_wrapper, true);
    r->activateFactoryPreset(index);
    return nullptr;
}

CError* CAudioInterfaceBase::onActivatePreset() {
    CAudioParamRegistry* r = nullptr;
    int32_t group = 0;
    if (CError* e = readRegistryHeader(r)) return e;
    if (CError* e = readMessageInts(m_reader, {&group}, fullName())) return e;
    if (!isValidGroup(group))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioInterfaceBase_onActivatePreset_GroupError Invalid channel "
                         "group %1 specified.",
                         CString::fromInt(group));
    CStateChange stateChange(m_wrapper, true);
    // The preset itself follows the group in the same message, so the registry reads on from
    // m_reader. That is why the group is checked before the reader is handed over.
    if (CError* e = r->activatePreset(m_reader, false, group)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CAudioInterfaceBase::onSetDefaultPreset() {
    CAudioParamRegistry* r = nullptr;
    if (CError* e = readRegistryHeader(r)) return e;
    // The rest of the message is the preset, read by the registry itself. No CStateChange is made
    // here, so this handler does not report a change of state to the host.
    r->setDefaultPreset(m_reader);
    return nullptr;
}

CError* CAudioInterfaceBase::onActivateDefaultPreset() {
    return runOnRegistry(&CAudioParamRegistry::activateDefaultPreset);
}

CError* CAudioInterfaceBase::onExchangeShadowPreset() {
    return runOnRegistry(&CAudioParamRegistry::exchangeShadowPreset);
}

CError* CAudioInterfaceBase::onUpdateShadowPreset() {
    return runOnRegistry(&CAudioParamRegistry::updateShadowPreset);
}

// Sends one preset back to the client that the listener id belongs to. The reply is built
// completely before it is sent, so on an error the client gets no half-filled message and the
// error goes to the caller.
CError* CAudioInterfaceBase::onRequestPreset() {
    int32_t id = 0, tag = 0, factory = 0, index = 0, group = 0;
    if (CError* e = readMessageInts(m_reader, {&id, &tag, &factory, &index, &group}, fullName())) return e;
    CAudioParamRegistry* r = nullptr;
    if (CError* e = getRegistry(id, r)) return MQD_ANNOTATE(e, fullName());
    if (!isValidGroup(group))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioInterfaceBase_onRequestPreset_GroupError Invalid channel "
                         "group %1 specified.",
                         CString::fromInt(group));
    CAudioInterfaceMessage m("registry-data");
    if (CError* e = m.takeNameError()) return MQD_ANNOTATE(e, fullName());
    m.putInt(id);
    // The tag comes back unchanged, which lets the client match the answer to its request. The 1
    // behind it marks a single preset; onRequestBank writes 0 in that place.
    m.putInt(tag);
    m.putInt(1);
    if (CError* e = r->acquirePreset(factory != 0, index, group, m.stream()))
        return MQD_ANNOTATE(e, fullName());
    send(clientOf(id), m);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestBank() {
    int32_t id = 0, tag = 0, factory = 0;
    if (CError* e = readMessageInts(m_reader, {&id, &tag, &factory}, fullName())) return e;
    CAudioParamRegistry* r = nullptr;
    if (CError* e = getRegistry(id, r)) return MQD_ANNOTATE(e, fullName());
    CAudioInterfaceMessage m("registry-data");
    if (CError* e = m.takeNameError()) return MQD_ANNOTATE(e, fullName());
    m.putInt(id);
    m.putInt(tag);
    m.putInt(0);
    // Nothing is sent if this fails; the error goes to the caller instead.
    if (CError* e = r->acquireBank(factory != 0, m.stream())) return MQD_ANNOTATE(e, fullName());
    send(clientOf(id), m);
    return nullptr;
}

// --- Visualisation ------------------------------------------------------------------------------

CError* CAudioInterfaceBase::onListenViz() {
    int32_t slot = 0, id = 0;
    CString name;
    if (CError* e = readMessageInts(m_reader, {&slot}, fullName())) return e;
    if (CError* e = m_reader.readString(name)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    // Only this instance (-1) and the 48 export slots exist.
    if (slot < -1 || slot > 47 || m_vizCollector == nullptr) return nullptr;
    platform::LockGuard guard(lock());
    bool inserted = false;
    auto* n = m_vizListeners.findOrInsert(id, &inserted);
    // A second request under the same id changes nothing, so each entry stands for exactly one
    // registration with the collector.
    if (!inserted) return nullptr;
    VizListener& v = n->value;
    // Slot, item and name are kept because onUnlistenViz and release need the same values to take
    // the registration back.
    v.slot = slot;
    v.listenerId = id;
    if (slot == -1) {
        v.item = m_vizCollector->registerVizItem(name);
        m_vizCollector->addListener(v.item);
    } else {
        v.name = name;
        m_vizCollector->addSlotItemListener(slot, name);
    }
    return nullptr;
}

CError* CAudioInterfaceBase::onUnlistenViz() {
    int32_t id = 0;
    if (CError* e = readMessageInts(m_reader, {&id}, fullName())) return e;
    platform::LockGuard guard(lock());
    auto* n = m_vizListeners.find(id);
    if (n == nullptr) return nullptr;
    if (m_vizCollector) {
        // The mirror of onListenViz: the stored slot decides whether the registration is taken
        // back by item or by slot and name.
        if (n->value.slot == -1)
            m_vizCollector->removeListener(n->value.item);
        else
            m_vizCollector->removeSlotItemListener(n->value.slot, n->value.name);
    }
    m_vizListeners.erase(n);
    return nullptr;
}

CError* CAudioInterfaceBase::onRequestVizData() {
    int32_t index = 0;
    if (CError* e = readMessageInts(m_reader, {&index}, fullName())) return e;
    CAudioInterfaceMessage m("viz-data");
    if (CError* e = m.takeNameError()) return MQD_ANNOTATE(e, fullName());
    if (m_vizCollector) {
        if (CError* e = m_vizCollector->encodeVizData(m.stream())) return MQD_ANNOTATE(e, fullName());
    } else {
        // Without a collector a zero double and a zero count stand in for its data, so the client
        // still gets an answer to its request.
        m.putDouble(0.0);
        m.putInt(0);
    }
    send(index, m);
    return nullptr;
}

namespace {

// Shared by the answer to a request and by the notification, so that both messages have the same
// layout; without a collector a count of 0 stands for an empty list.
void putSlotNames(CAudioInterfaceMessage& m, CAudioVizCollector* collector) {
    if (collector)
        m.check(collector->encodeExportSlotNames(m.stream()));
    else
        m.putInt(0);
}

} // namespace

CError* CAudioInterfaceBase::onRequestExportSlotNames() {
    int32_t index = 0;
    if (CError* e = readMessageInts(m_reader, {&index}, fullName())) return e;
    CAudioInterfaceMessage m("export-slot-names");
    putSlotNames(m, m_vizCollector);
    send(index, m);
    return nullptr;
}

void CAudioInterfaceBase::CExportSlotNameListener::notify(const void*) {
    CAudioInterfaceMessage m("export-slot-names");
    putSlotNames(m, owner->m_vizCollector);
    // A change of the names goes out with index -1, while onRequestExportSlotNames answers the one
    // client that asked.
    owner->send(-1, m);
}

// --- Counts for tests ---------------------------------------------------------------------------

int32_t CAudioInterfaceBase::paramListenerCount() {
    platform::LockGuard guard(lock());
    return m_paramListeners.count();
}

int32_t CAudioInterfaceBase::registryListenerCount() {
    CLockGuard guard(m_registryListenerLock);
    // Includes listeners whose path named no registry, as they keep their entry in the map.
    return m_registryListeners.count();
}

int32_t CAudioInterfaceBase::vizListenerCount() {
    platform::LockGuard guard(lock());
    return m_vizListeners.count();
}

} // namespace mqd
