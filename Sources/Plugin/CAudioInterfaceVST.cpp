/*
 * Joins an editor's client connector to the instance's base connector by direct calls. The
 * client's init() looks up the base and registers with it, which yields the index that send() on
 * the base takes to address that client; detachFromParent() undoes the registration. In the other
 * direction a client's send() runs the base's processClientData() before it returns.
 */
#include "Plugin/CAudioInterfaceVST.h"

#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace mqd {

CObject* CAudioInterfaceBaseConnectorVST::create(CObjectClassRecord* record) {
    auto* o = new CAudioInterfaceBaseConnectorVST();
    o->setClassRecord(record);
    return o;
}

void CAudioInterfaceBaseConnectorVST::send(int32_t clientIndex, CByteBuffer& message) {
    m_clients.send(clientIndex, message);
}

CObject* CAudioInterfaceClientConnectorVST::create(CObjectClassRecord* record) {
    auto* o = new CAudioInterfaceClientConnectorVST();
    o->setClassRecord(record);
    return o;
}

CError* CAudioInterfaceClientConnectorVST::init() {
    if (CError* e = CAudioInterfaceClientConnector::init()) return MQD_ANNOTATE(e, fullName());
    auto* rootPtr = static_cast<CObject**>(getRootVariable(CString("PluginRootPtrVar")));
    // Two levels can be empty: the variable itself, or the root pointer it addresses.
    if (rootPtr == nullptr || *rootPtr == nullptr)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioInterfaceClientConnectorVST_init_NoVar 'PluginRootPtrVar' variable not defined!");
    const CString& path = getAttributeString(CString("base-connector"));
    // An empty path skips the lookup, and the cast below turns null or an object of another class
    // into null, so all these cases end in the same error.
    CObject* found = path.isEmpty() ? nullptr : (*rootPtr)->findObject(path);
    m_baseConnector = dynamic_cast<CAudioInterfaceBaseConnectorVST*>(found);
    if (m_baseConnector == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioInterfaceClientConnectorVST_init_InvalidConnector Invalid base "
                         "connector '%1' specified.",
                         path);
    setClientIndex(m_baseConnector->addClient(this));
    m_registered = true;
    return nullptr;
}

void CAudioInterfaceClientConnectorVST::detachFromParent() {
    // The flag is set only after addClient(), so a client whose init() failed removes nothing, and
    // a repeated detach doesn't remove its index twice.
    if (m_baseConnector && m_registered) {
        m_baseConnector->removeClient(clientIndex());
        m_registered = false;
    }
    CAudioInterfaceClientConnector::detachFromParent();
}

bool CAudioInterfaceClientConnectorVST::send(CByteBuffer& message) {
    if (m_baseConnector == nullptr) return false;
    CMemoryReader reader(message.data(), message.size());
    CError* e = m_baseConnector->processClientData(reader);
    if (!e) return true;
    // The error ends here; the caller learns only that sending failed.
    delete e;
    return false;
}

namespace {

// The null row marks the end, as vstCreatorRows() returns a bare pointer without a count.
const CCreatorRow kVstCreators[] = {
    {CAudioInterfaceBaseConnectorVST::kTag, &CAudioInterfaceBaseConnectorVST::create, nullptr},
    {CAudioInterfaceClientConnectorVST::kTag, &CAudioInterfaceClientConnectorVST::create,
     &CAudioInterfaceClientConnector::setupClass},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* vstCreatorRows() {
    return kVstCreators;
}

} // namespace mqd
