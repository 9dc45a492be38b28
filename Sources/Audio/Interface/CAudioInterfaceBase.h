// The audio side's end of the message protocol (tag "audio:interface-base"), one per plug-in
// instance, and the instance's undo history. Client messages arrive through the base connector and
// run the handler of their name under the connector lock and the dispatch lock, on the editor's
// thread; replies and updates leave through the connector, to one client (the upper 16 bits of a
// listener id, or the index a request carries) or to every client (-1).
//
// Message families: channel counts and sample rate; parameter listening, changes and resets;
// undo records and the history; registry listening and preset operations; preset and bank
// requests; visualisation listening, data and export slot names.
//
// Locks, in the order they are taken: connector lock, dispatch lock, undo lock (which also guards
// the listener maps and the pending undo records), a parameter's lock, the collectors' and bridge
// bases' locks, the binding's client registry lock, a client connector's queue lock. Registry
// operations run outside the undo lock: a registry takes the undo lock inside its own lock, so
// holding the undo lock while entering a registry would close a cycle. The registry listener map
// has its own leaf lock for that reason.
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioParamUndo.h"
#include "Core/CBridge.h"
#include "Core/CLock.h"
#include "Core/CMemoryReader.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CAudioInterfaceBaseConnector;
class CAudioInterfaceMessage;
class CAudioParam;
class CAudioParamInfo;
class CAudioParamRegistry;
class CAudioVizCollector;
class CAudioWrapperLink;
struct CAudioParamChange;
struct CAudioVizItem;

class CAudioInterfaceBase : public CAudioParamUndo {
public:
    // Forwards every change of one parameter to one client listener.
    class CParamListener : public CBridge {
    public:
        void notify(const void* record) override;
        CAudioInterfaceBase* base = nullptr;
        CAudioParam* param = nullptr;
        int32_t listenerId = 0;
    };
    // Forwards every change a registry reports to one client listener.
    class CRegistryListener : public CBridge {
    public:
        void notify(const void* record) override;
        CAudioInterfaceBase* base = nullptr;
        CAudioParamRegistry* registry = nullptr;
        int32_t listenerId = 0;
    };
    // Tells every client when the export slot names change.
    class CExportSlotNameListener : public COwnedBridge<CAudioInterfaceBase> {
    public:
        void notify(const void* record) override;
    };
    struct VizListener {
        int32_t slot = -1; // -1: an item of this instance
        CString name;      // export listeners only
        CAudioVizItem* item = nullptr;
        int32_t listenerId = 0;
    };

    static CObject* create(CObjectClassRecord* record);
    static void setupClass(CObjectClassRecord* record);
    ~CAudioInterfaceBase() override;

    CError* init() override;
    void release() override;

    // Links the instance and registers with the base connector: client messages reach the
    // handlers from now on.
    void attachWrapper(CAudioWrapperLink* wrapper);

    // Broadcasts and sends of the audio side.
    void sendClearClient();
    void sendStartViz(int32_t clientIndex);
    void sendStopViz(int32_t clientIndex);
    void sendIoChannelCounts(int32_t clientIndex);
    void sendSampleRate(int32_t clientIndex);
    void sendUndoHistory(int32_t clientIndex);
    void onUndoHistoryChanged() override;

    // Runs the handler of the message the reader stands at (with the dispatch lock held).
    CError* dispatchMessage(CMemoryReader& reader);
    CLock& dispatchLock() { return m_dispatchLock; }

    // --- Message handlers (each reads its payload from the current message) -----------------
    CError* onCreateUndoData();
    CError* onRemoveUndoData();
    CError* onSubmitUndoData();
    CError* onRequestUndoHistory();
    CError* onSetUndoHistoryPos();
    CError* onListenParam();
    CError* onUnlistenParam();
    CError* onChangeParam();
    CError* onResetParam();
    CError* onListenRegistry();
    CError* onUnlistenRegistry();
    CError* onSetCurrentProgram();
    CError* onRenamePreset();
    CError* onActivateFactoryPreset();
    CError* onActivatePreset();
    CError* onRequestPreset();
    CError* onRequestBank();
    CError* onSetDefaultPreset();
    CError* onActivateDefaultPreset();
    CError* onExchangeShadowPreset();
    CError* onUpdateShadowPreset();
    CError* onListenViz();
    CError* onUnlistenViz();
    CError* onRequestVizData();
    CError* onRequestExportSlotNames();
    CError* onRequestInternalChannelCount();
    CError* onRequestGroupCount();
    CError* onRequestIoChannelCounts();
    CError* onRequestSampleRate();
    CError* onImportChannelLabels();

    // The registry a registry listener watches.
    CError* getRegistry(int32_t listenerId, CAudioParamRegistry*& registry);
    void sendParamInfo(int32_t listenerId, const CAudioParamInfo& info, const CAudioParamChange* change);
    void sendRegistryUpdate(int32_t listenerId, CAudioParamRegistry* registry, bool factory);
    // Ends the host edits a pending record opened and forgets them (a second call ends nothing).
    void endUndoEdits(CAudioParamUndoData* record);

    // --- For callers and tests --------------------------------------------------------------
    CAudioInterfaceBaseConnector* baseConnector() const { return m_baseConnector; }
    CAudioVizCollector* vizCollector() const { return m_vizCollector; }
    CAudioWrapperLink* wrapper() const { return m_wrapper; }
    int32_t sampleRateSerial() const { return m_sampleRateSerial; }
    int32_t paramListenerCount();
    int32_t registryListenerCount();
    int32_t vizListenerCount();
    int32_t pendingUndoCount();
    CAudioParamUndoData* pendingUndo(int32_t undoId);

private:
    // Handles a request that carries only the client index to answer.
    CError* answerRequest(void (CAudioInterfaceBase::*sender)(int32_t));
    // Sends a built message to one client or to all.
    void send(int32_t clientIndex, CAudioInterfaceMessage& message);
    // Groups a preset operation may address: -1 or 0 .. the instance's group count - 1.
    bool isValidGroup(int32_t group);
    // Begins the host edits of a change under a pending record: those of the elements a host
    // parameter maps, each once per record.
    void beginUndoEdits(CAudioParamUndoData* record, CAudioParam* param, const CAudioParamChange& change);
    CError* readRegistryHeader(CAudioParamRegistry*& registry);
    // A registry message without payload: the registry of its listener id runs the operation,
    // which changes the saved state.
    CError* runOnRegistry(void (CAudioParamRegistry::*operation)());
    // Whether the instance's saved state holds the parameter (stored or persistent); under its lock.
    static bool savesWithState(CAudioParam* param);
    // An editor's change of the saved state, told to the instance when it ends.
    class CStateChange;

    CAudioInterfaceBaseConnector* m_baseConnector = nullptr;
    CAudioWrapperLink* m_wrapper = nullptr;
    CSortedMap<int32_t, CAudioParamUndoData*> m_pendingUndo;
    CAudioVizCollector* m_vizCollector = nullptr;
    int32_t m_sampleRateSerial = 0;
    CLock m_dispatchLock;
    CMemoryReader m_reader;
    CSortedMap<int32_t, CParamListener*> m_paramListeners;
    CLock m_registryListenerLock;
    CSortedMap<int32_t, CRegistryListener*> m_registryListeners;
    CSortedMap<int32_t, VizListener> m_vizListeners;
    CExportSlotNameListener* m_exportSlotNameListener = nullptr;
};

} // namespace mqd
