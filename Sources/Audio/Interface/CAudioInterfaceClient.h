// The editor's end of the message protocol (tag "audio:interface-client"), one per opening of the
// editor. Editor objects use it to listen to parameters, registries and visualisation items, to
// change parameters, to record undo steps and to request presets; it receives the audio side's
// messages through its client connector, on the editor's thread, and hands them to the listeners
// the editor objects registered. It also keeps the instance's channel counts, sample rate, undo
// history and channel group names for the editor.
//
// Ids: a listener or undo id is the client index times 65536 plus a running count per family
// (parameters, registries, visualisation, undo records), from 1. A family whose count has used up
// the 16 bits registers nothing more (listen operations return -1, createUndoData the id of no
// record), so an id never spills into the client index.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CLock.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"

namespace mqd {

class CAudioInterfaceClientConnector;
class CAudioInterfaceMessage;
class CAudioPreset;

class CAudioInterfaceClient : public CObject {
public:
    static constexpr uint32_t kNoUndo = 0xFFFFFFFFu;
    static constexpr int32_t kMaxIdCount = 0xFFFF;

    struct ParamEntry {
        CString name;
        CAudioInterfaceParamListener* listener = nullptr;
    };
    struct RegistryEntry {
        CString path;
        CAudioInterfaceRegistryListener* listener = nullptr;
    };
    struct VizEntry {
        int32_t slot = -1;
        CString name;
    };

    class CGroupNamesParamListener : public CAudioInterfaceParamListener {
    public:
        CError* onParamInfo(CInputStream& stream) override;
        void onParamUpdate(const CAudioParamChange& change) override;
        CAudioInterfaceClient* client = nullptr;
    };

    static CObject* create(CObjectClassRecord* record);
    static void setupClass(CObjectClassRecord* record);
    ~CAudioInterfaceClient() override;

    CError* init() override;
    void release() override;

    // Runs the handler of the message the reader stands at (with the dispatch lock held).
    CError* dispatchMessage(CMemoryReader& reader);
    CLock& dispatchLock() { return m_dispatchLock; }

    // --- Parameters -------------------------------------------------------------------------
    int32_t listenParam(const CString& name, CAudioInterfaceParamListener* listener);
    void sendListenParam(const CString& name, int32_t id);
    void unlistenParam(int32_t id);
    void changeParam(int32_t id, const CAudioParamChange& change, uint32_t undoId);
    void resetParam(int32_t id, int32_t group, int32_t element, uint32_t undoId, bool useFirstElement);
    // --- Undo -------------------------------------------------------------------------------
    uint32_t createUndoData(const CString& label, bool merge, uint32_t mergeKey);
    void removeUndoData(uint32_t undoId);
    void submitUndoData(uint32_t undoId, const CString& label);
    void setUndoHistoryPos(uint32_t position);
    // --- Registries -------------------------------------------------------------------------
    void listenRegistry(const CString& path, CAudioInterfaceRegistryListener* listener, int32_t& id);
    void unlistenRegistry(int32_t id);
    void sendUnlistenRegistry(int32_t id);
    void setCurrentProgram(int32_t id, int32_t program);
    void renamePreset(int32_t id, int32_t index, const CString& name);
    void activateFactoryPreset(int32_t id, int32_t index);
    bool activatePreset(int32_t id, const CAudioPreset& preset, int32_t group);
    void setDefaultPreset(int32_t id, const CAudioPreset& preset);
    void activateDefaultPreset(int32_t id);
    void exchangeShadowPreset(int32_t id);
    void updateShadowPreset(int32_t id);
    void requestPreset(int32_t id, uint32_t tag, bool factory, int32_t index, int32_t group);
    void requestBank(int32_t id, uint32_t tag, bool factory);
    // --- Visualisation ----------------------------------------------------------------------
    int32_t listenViz(int32_t slot, const CString& name);
    void unlistenViz(int32_t id);
    void requestVizData();
    void requestExportSlotNames();
    void setVizProcessor(CAudioInterfaceVizProcessor* processor) { m_vizProcessor = processor; }

    // The display name of a channel group (its group-names text, or its number from 1).
    CString& getGroupName(CString& text, int32_t group);

    // --- Handlers ---------------------------------------------------------------------------
    CError* onUpdateUndoHistory();
    CError* onUpdateParamInfo();
    CError* onUpdateParam();
    CError* onUpdateRegistry();
    CError* onClearClient();
    CError* onStartViz();
    CError* onStopViz();
    CError* onUpdateInternalChannelCount();
    CError* onUpdateGroupCount();
    CError* onUpdateIoChannelCounts();
    CError* onUpdateSampleRate();
    CError* onRegistryData();
    CError* onVizData();
    CError* onExportSlotNames();
    CError* onImportChannelLabels();

    // --- State for editor objects -------------------------------------------------------------
    int32_t clientIndex() const { return m_clientIndex; }
    CAudioInterfaceClientConnector* clientConnector() const { return m_clientConnector; }
    const CStringArray& undoHistoryLabels() const { return m_undoHistoryLabels; }
    int32_t undoHistoryPos() const { return m_undoHistoryPos; }
    int32_t internalChannelCount() const { return m_internalChannelCount; }
    int32_t groupCount() const { return m_groupCount; }
    int32_t inputChannelCount() const { return m_inputChannelCount; }
    int32_t outputChannelCount() const { return m_outputChannelCount; }
    int32_t sidechainChannelCount() const { return m_sidechainChannelCount; }
    double sampleRate() const { return m_sampleRate; }
    int32_t sampleRateSerial() const { return m_sampleRateSerial; }
    const CSortedMap<int32_t, ParamEntry>& paramListeners() const { return m_paramListeners; }
    const CSortedMap<int32_t, RegistryEntry>& registryListeners() const { return m_registryListeners; }
    const CSortedMap<int32_t, VizEntry>& vizListeners() const { return m_vizListeners; }
    const CAudioParamInfo& groupNamesInfo() const { return m_groupNamesInfo; }

private:
    // The next id of a family, or -1 when its count is used up.
    int32_t nextId(int32_t& counter);
    bool sendMessage(CAudioInterfaceMessage& message);
    void sendIdOnly(const char* name, int32_t id);

    int32_t m_clientIndex = 0;
    CAudioInterfaceClientConnector* m_clientConnector = nullptr;
    CStringArray m_undoHistoryLabels;
    int32_t m_undoHistoryPos = 0;
    CLock m_dispatchLock;
    CMemoryReader m_reader;
    int32_t m_undoRecordCounter = 0;
    int32_t m_sampleRateSerial = 0;
    int32_t m_paramListenerCounter = 0;
    CSortedMap<int32_t, ParamEntry> m_paramListeners;
    int32_t m_registryListenerCounter = 0;
    CSortedMap<int32_t, RegistryEntry> m_registryListeners;
    int32_t m_vizListenerCounter = 0;
    CSortedMap<int32_t, VizEntry> m_vizListeners;
    CAudioInterfaceVizProcessor* m_vizProcessor = nullptr;
    int32_t m_internalChannelCount = 2;
    int32_t m_groupCount = 2;
    int32_t m_inputChannelCount = 2;
    int32_t m_outputChannelCount = 2;
    int32_t m_sidechainChannelCount = 0;
    double m_sampleRate = 44100.0;
    CAudioParamInfo m_groupNamesInfo;
    CAudioParamStorage m_groupNamesValues;
    CGroupNamesParamListener m_groupNamesListener;
};

} // namespace mqd
