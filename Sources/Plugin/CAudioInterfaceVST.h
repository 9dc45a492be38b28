// Connectors of the audio/editor interface for the VST binding, where the instance and its
// editors share one process. The base connector sits beside the interface base in the instance's
// tree and keeps the registered client connectors (indexes from 1, never reused); the client
// connector sits in an editor's tree and finds its base connector through the root variable
// "PluginRootPtrVar" (the address of the editor's pointer to the instance's root) and its attribute
// "base-connector". Client messages are processed at once on the caller's thread; base messages
// are queued per client and drained on the editor's thread.
#pragma once

#include "Audio/Interface/CAudioInterfaceBaseConnector.h"
#include "Audio/Interface/CAudioInterfaceClientConnector.h"
#include "Audio/Interface/CAudioInterfaceClientRegistry.h"
#include "Core/CObjectClassRecord.h"

namespace mqd {

class CAudioInterfaceBaseConnectorVST : public CAudioInterfaceBaseConnector {
public:
    static constexpr const char* kTag = "audio:interface-base-connector-vst";
    static CObject* create(CObjectClassRecord* record);

    void send(int32_t clientIndex, CByteBuffer& message) override;

    // Registration of a client connector (its new index) and its removal.
    int32_t addClient(CAudioInterfaceClientConnector* client) { return m_clients.add(client); }
    void removeClient(int32_t index) { m_clients.remove(index); }
    int32_t clientCount() { return m_clients.count(); }

private:
    CAudioInterfaceClientRegistry m_clients{1};
};

class CAudioInterfaceClientConnectorVST : public CAudioInterfaceClientConnector {
public:
    static constexpr const char* kTag = "audio:interface-client-connector-vst";
    static CObject* create(CObjectClassRecord* record);

    CError* init() override;
    void detachFromParent() override;
    bool send(CByteBuffer& message) override;

    CAudioInterfaceBaseConnectorVST* baseConnector() const { return m_baseConnector; }

private:
    CAudioInterfaceBaseConnectorVST* m_baseConnector = nullptr;
    bool m_registered = false;
};

// Creator rows of the binding's classes.
const CCreatorRow* vstCreatorRows();

} // namespace mqd
