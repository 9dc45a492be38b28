/*
 * Carries meter records from the interface client to the registered listeners. A timer tick asks
 * the client for data, and the reply reaches onVizData, which delivers what is due and parks later
 * records in a map sorted by time that the next reply drains first. deliverRecord applies the
 * filters and restarts the silence count that onTimer advances, so the two together decide when a
 * listener is reset. The registrations hold bare listener pointers, so a listener has to
 * unregister before it is destroyed.
 */
#include "UI/Meters/CVizExchange.h"

#include <cmath>

#include "Audio/Interface/CAudioVizData.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"

namespace mqd {

// The entry owns its record: releaseDue only lends it to deliverRecord and does not delete it
// itself.
CNamedObjectEntry::~CNamedObjectEntry() {
    delete record;
}

CObject* CVizExchange::create(CObjectClassRecord* record) {
    auto* o = new CVizExchange();
    o->setClassRecord(record);
    return o;
}

void CVizExchange::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    // init uses the same handler name when it listens to the timer's tick, so the two texts must
    // stay equal.
    record->addEventHandler(CString("on-timer"), &namedEventThunk<CVizExchange, &CVizExchange::onTimer>);
}

CVizExchange::~CVizExchange() {
    clearPending();
}

CAudioInterfaceClient* CVizExchange::client() {
    return m_client.get();
}

// --- Set-up and tear-down -------------------------------------------------------------------------

CError* CVizExchange::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_client.bind(this, CString("interface-client"), true);
    m_client.setRequired(true);
    vizActive = true;
    const double fps = getAttributeDouble(CString("viz-fps"));
    // A rate that is not finite or not above 1 becomes 1 fps. The timeout below is then
    // floor(0.75) = 0 ticks, which resets a listener on the first tick after its last record.
    vizFps = std::isfinite(fps) && fps > 1.0 ? fps : 1.0;
    if (CAudioInterfaceClient* c = client()) c->setVizProcessor(this);
    // A quarter of a second of ticks, halves away from zero: 30 fps gives 8.
    m_timeoutTicks = int32_t(std::floor(0.25 * vizFps + 0.5));
    CAttrMap attributes;
    attributes.setDouble("fps", vizFps);
    CObject* timer = nullptr;
    if (CError* e = createChild(timer, getAttributeString(CString("timer-tag")), CString("timer"), true,
                                nullptr, &attributes))
        return MQD_ANNOTATE(e, fullName());
    listenObject(timer->fullName(), CString("tick"), CString("on-timer"));
    // The names come back through onExportSlotNames, which is why the processor is set on the
    // client earlier.
    if (CAudioInterfaceClient* c = client()) c->requestExportSlotNames();
    return nullptr;
}

void CVizExchange::release() {
    // Takes this object off the client first, then withdraws each listener id it was given, all
    // before the base class releases the object.
    if (CAudioInterfaceClient* c = m_client.resolve()) {
        c->setVizProcessor(nullptr);
        for (auto names = m_listeners.first(); names; ++names)
            for (auto it = names.value().first(); it; ++it)
                c->unlistenViz(it.value().listenerId);
    }
    CObject::release();
}

// --- Registrations ----------------------------------------------------------------------------------

void CVizExchange::registerListener(CVizListener* listener, const CString& name, int32_t exportSlot,
                                    int32_t group, int32_t channel) {
    if (listener == nullptr) return;
    Entries& entries = m_listeners.findOrInsert(name)->value;
    bool inserted = false;
    CVizListenerEntry& entry = entries.findOrInsert(listener, &inserted)->value;
    // A listener already known under this name keeps its first filters and id. To change them it
    // has to unregister and register again.
    if (!inserted) return;
    entry.listener = listener;
    CAudioInterfaceClient* c = client();
    entry.listenerId = c ? c->listenViz(exportSlot, name) : -1;
    entry.exportSlot = exportSlot;
    entry.group = group;
    entry.channel = channel;
    entry.silentTicks = 0;
    // Starting idle means that the timer does not reset a listener that has not yet received a
    // record.
    entry.isIdle = true;
}

// An unknown name or listener is ignored. The same listener may be registered under several names,
// and only the given one is removed.
void CVizExchange::unregisterListener(CVizListener* listener, const CString& name) {
    auto* names = m_listeners.find(name);
    if (names == nullptr) return;
    auto* n = names->value.find(listener);
    if (n == nullptr) return;
    if (CAudioInterfaceClient* c = client()) c->unlistenViz(n->value.listenerId);
    names->value.erase(n);
    if (names->value.isEmpty()) m_listeners.erase(names);
}

// --- Timer and state messages -----------------------------------------------------------------------

CError* CVizExchange::onTimer() {
    if (vizActive) {
        for (auto names = m_listeners.first(); names; ++names)
            for (auto it = names.value().first(); it; ++it) {
                CVizListenerEntry& entry = it.value();
                // The count stops at the timeout instead of growing on. With 8 ticks, a record
                // sets it to 0, the next eight ticks raise it to 8, and the ninth calls
                // onVizReset.
                if (entry.silentTicks != m_timeoutTicks) {
                    entry.silentTicks++;
                } else if (!entry.isIdle) {
                    // Marks the silence as reported, so the reset is not repeated on each later
                    // tick. The next record that passes the filters clears the mark.
                    entry.isIdle = true;
                    entry.listener->onVizReset();
                }
            }
    }
    if (CAudioInterfaceClient* c = client()) c->requestVizData();
    return nullptr;
}

void CVizExchange::onStartViz() {
    vizActive = true;
}

void CVizExchange::onStopViz() {
    vizActive = false;
}

void CVizExchange::onClearClient() {
    // Waiting records go first, otherwise data from before the clear would reach the listeners
    // after their reset.
    clearPending();
    for (auto names = m_listeners.first(); names; ++names)
        for (auto it = names.value().first(); it; ++it) {
            // Every listener is reset here, idle or not. Setting the mark keeps the timer from
            // resetting it again for the same silence.
            it.value().isIdle = true;
            it.value().listener->onVizReset();
        }
}

void CVizExchange::clearPending() {
    m_pendingRecords.clear();
    // The count is the total length of the lists under all time stamps, so it has to change
    // together with the map.
    m_pendingCount = 0;
}

// --- Packets ----------------------------------------------------------------------------------------

void CVizExchange::releaseDue(double now) {
    for (;;) {
        // The first entry is looked up anew in each round, because a delivery may have emptied the
        // map.
        auto first = m_pendingRecords.first();
        // The negated comparison also stops the loop when now is NaN.
        if (!first || !(first.key() <= now)) return;
        // The list leaves the map before its records are delivered: a consumer may clear the
        // exchange meanwhile.
        CVizExchangeList due(static_cast<CVizExchangeList&&>(first.value()));
        m_pendingRecords.eraseKey(first.key());
        // Lowered before the deliveries. If a consumer clears the exchange during one, the count
        // is already 0 and nothing is subtracted afterwards.
        m_pendingCount -= due.count();
        for (CNamedObjectEntry* entry : due)
            deliverRecord(entry->name, *entry->record);
    }
}

// A reply is its time, then blocks of a record count, a stream name and that many records, closed
// by a count of 0. A read error ends the reply at that point, but records already delivered or
// parked stay so.
CError* CVizExchange::onVizData(CInputStream& stream) {
    double now = 0.0;
    if (CError* e = stream.readDouble(now)) return MQD_ANNOTATE(e, fullName());
    // Parked records go out before the new ones are read, since they were stamped no later than
    // this reply and came in earlier.
    releaseDue(now);
    for (;;) {
        int32_t count = 0;
        if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, fullName());
        if (count == 0) return nullptr;
        CString name;
        if (CError* e = stream.readString(name)) return MQD_ANNOTATE(e, fullName());
        for (int32_t i = 0; i < count; i++) {
            CAudioVizData* record = nullptr;
            if (CError* e = CAudioVizData::createFromStream(stream, record)) {
                // A failed read may leave a partly built record behind, and deleting null does
                // nothing.
                delete record;
                return MQD_ANNOTATE(e, fullName());
            }
            if (record == nullptr) continue;
            // Written as a negation so that a NaN time is delivered at once and can never become a
            // key of the sorted map.
            if (!(record->time > now)) {
                deliverRecord(name, *record);
                delete record;
                continue;
            }
            // Held back for a later reply, unless it is too far ahead or the queue is full.
            if (!(record->time - now <= kMaxAhead) || m_pendingCount >= kMaxPending) {
                delete record;
                continue;
            }
            // With now = 10.0, a record stamped 10.4 is parked under 10.4 and leaves with the
            // first reply timed 10.4 or later, while one stamped 11.5 has been dropped above.
            // Records with equal stamps share a list in arrival order.
            CNamedObjectEntry* entry = m_pendingRecords.findOrInsert(record->time)->value.appendNew();
            entry->name = name;
            entry->record = record;
            m_pendingCount++;
        }
    }
}

void CVizExchange::deliverRecord(const CString& name, const CAudioVizData& record) {
    auto* names = m_listeners.find(name);
    if (names == nullptr) return;
    const int32_t slot = record.exportSlot;
    const int32_t group = int32_t(record.group);
    const int32_t channel = int32_t(record.channel);
    // Entries are collected first: a consumer may register or unregister while it is called.
    CArray<CVizListener*, 4> passing;
    for (auto it = names->value.first(); it; ++it) {
        CVizListenerEntry& entry = it.value();
        if (slot != entry.exportSlot) continue;
        // The group filter counts only for records with a negative export slot; for the others the
        // slot match is enough.
        if (entry.group != -1 && entry.group != group && slot < 0) continue;
        // A record with channel -1 passes any channel filter. An entry for channel 0 thus takes
        // records of channel 0 and of channel -1.
        if (entry.channel != -1 && entry.channel != channel && channel != -1) continue;
        entry.silentTicks = 0;
        entry.isIdle = false;
        passing.append(entry.listener);
    }
    for (CVizListener* listener : passing) {
        // Looked up again for each listener, because an earlier one may have unregistered this one
        // or removed the whole name.
        auto* again = m_listeners.find(name);
        if (again == nullptr || !again->value.contains(listener)) continue;
        listener->onVizRecord(name, record);
    }
}

CError* CVizExchange::onExportSlotNames(CInputStream& stream) {
    int32_t count = 0;
    if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, fullName());
    // The old names are dropped once the count has been read. An error further on leaves the table
    // partly filled and fires no event.
    m_exportSlotNames.clear();
    for (int32_t i = 0; i < count; i++) {
        int32_t slot = 0;
        if (CError* e = stream.readInt(slot)) return MQD_ANNOTATE(e, fullName());
        CString text;
        if (CError* e = stream.readString(text)) return MQD_ANNOTATE(e, fullName());
        m_exportSlotNames.findOrInsert(slot)->value = text;
    }
    if (CError* e = fireEvent(CString("export-slot-names-changed"), false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
