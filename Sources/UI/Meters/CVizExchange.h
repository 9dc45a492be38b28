// CVizExchange ("ui:viz-exchange", "ui.viz-exchange" in the editor's tree): the editor's end of the
// visualisation data. Consumers register under a viz name; the exchange announces each
// registration to the audio side ("listen-viz"), asks for data on every tick of its timer
// ("request-viz-data", "viz-fps" ticks per second), hands every record of a "viz-data" reply to
// the consumers of its name in time order, and resets a consumer whose stream has been silent
// for timeoutTicks ticks (a quarter of a second).
//
// It is the interface client's visualisation processor: "start-viz", "stop-viz", "clear-client",
// "viz-data" and "export-slot-names" reach it through the client on the editor's thread. While
// stopped ("stop-viz") silence counts freeze; requests go on.
//
// A reply's records stamped later than the reply's own time wait for a later reply; records more
// than a second ahead are dropped, and at most kMaxPending records wait, so a damaged or hostile
// time stamp can neither hold records forever nor grow the queue without end.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Meters/CVizListener.h"

namespace mqd {

class CAudioVizData;

// One registration: a consumer under one viz name with its filters and silence count.
struct CVizListenerEntry {
    CVizListener* listener = nullptr;
    int32_t listenerId = -1;
    int32_t exportSlot = -1;
    int32_t group = -1;
    int32_t channel = -1;
    int32_t silentTicks = 0;
    bool isIdle = true;
};

// A record waiting for its time, with the name of the stream it came in.
struct CNamedObjectEntry {
    ~CNamedObjectEntry();
    CString name;
    CAudioVizData* record = nullptr;
};
using CVizExchangeList = CArray<CNamedObjectEntry*, 2, true>;

class CVizExchange : public CObject, public CAudioInterfaceVizProcessor {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:viz-exchange";
    // Records stamped further ahead of a reply's time than this are dropped.
    static constexpr double kMaxAhead = 1.0;
    // Records that may wait for their time at once; later ones are dropped.
    static constexpr int32_t kMaxPending = 1024;

    using Entries = CSortedMap<CVizListener*, CVizListenerEntry>;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CVizExchange() override;

    CError* init() override;
    void release() override;
    // One tick of the timer: silence counts, then "request-viz-data".
    virtual CError* onTimer();

    void registerListener(CVizListener* listener, const CString& name, int32_t exportSlot, int32_t group,
                          int32_t channel);
    void unregisterListener(CVizListener* listener, const CString& name);
    bool isVizActive() const { return vizActive; }

    // --- The interface client's visualisation processor ---------------------------------------
    void onStartViz() override;
    void onStopViz() override;
    void onClearClient() override;
    CError* onVizData(CInputStream& stream) override;
    CError* onExportSlotNames(CInputStream& stream) override;
    double getFrameRate() override { return vizFps; }

    // Hands a record to every entry of the name whose filters it passes.
    void deliverRecord(const CString& name, const CAudioVizData& record);

    // --- For tests ------------------------------------------------------------------------------
    const CSortedMap<CString, Entries>& listeners() const { return m_listeners; }
    const CSortedMap<int32_t, CString>& exportSlotNames() const { return m_exportSlotNames; }
    int32_t pendingCount() const { return m_pendingCount; }
    int32_t timeoutTicks() const { return m_timeoutTicks; }

    bool vizActive = false;
    double vizFps = 1.0;

private:
    void clearPending();
    // Delivers and removes every waiting record due at `now`, earliest first.
    void releaseDue(double now);
    CAudioInterfaceClient* client();

    CTarget<CAudioInterfaceClient*> m_client;
    CSortedMap<int32_t, CString> m_exportSlotNames;
    CSortedMap<CString, Entries> m_listeners;
    int32_t m_timeoutTicks = 0;
    CSortedMap<double, CVizExchangeList> m_pendingRecords;
    int32_t m_pendingCount = 0;
};

} // namespace mqd
