/*
 * Relays editor commands to the audio interface client and keeps a copy of the stored default
 * preset to send there. init() loads the preset before it registers with the registry, so
 * onRegistryListen() can find one to send. initChilds() then attaches the store bridge, whose
 * notifications become posted events that load and send the preset again. The commands need the
 * listener id and do nothing while it is -1.
 */
#include "UI/Params/CPluginControl.h"

#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CPermanent.h"

namespace mqd {

namespace {

// The record's key; the store takes keys as the address of their text.
const CString& defaultPresetKey() {
    // The key has to be one long-lived object: initChilds() hands its address to the bridge, and
    // the address of a temporary would soon be stale.
    static CPermanent<const CString> keyHeld("default-preset");
    const CString& key = *keyHeld;
    return key;
}

// Turns a member function chosen at compile time into a plain function that can be registered as a
// handler, with no state to store.
template <CError* (CPluginControl::*Method)()> CError* eventEntry(CObject* o) {
    if (CError* e = (static_cast<CPluginControl*>(o)->*Method)())
        return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace

void CPluginControlDefPresetBridge::notify(const void*) {
    CPluginControl* control = owner;
    if (control == nullptr) return;
    // Called on the writing thread under the store's lock: the work runs later on the editor's.
    CAttrMap list;
    CObject::runEventBridged(control, control->fullName(), CString("default-preset-update"), list);
}

CObject* CPluginControl::create(CObjectClassRecord* record) {
    auto* o = new CPluginControl();
    o->setClassRecord(record);
    return o;
}

void CPluginControl::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addEventHandler(CString("on-ab"), &eventEntry<&CPluginControl::onAB>);
    record->addEventHandler(CString("on-copy"), &eventEntry<&CPluginControl::onCopy>);
    record->addEventHandler(CString("on-reset"), &eventEntry<&CPluginControl::onReset>);
    record->addEventHandler(CString("default-preset-update"),
                            &eventEntry<&CPluginControl::onDefaultPresetUpdate>);
}

CPluginControl::CPluginControl() {
    m_bridge.owner = this;
}

CPluginControl::~CPluginControl() {
    // Detaches here as well as in release(), which covers a control that is destroyed without
    // having been released.
    CBridge::attach(&m_bridge, nullptr, 0);
}

CError* CPluginControl::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_client.bind(this, CString("interface-client"), true);
    m_client.setRequired(true);
    // Starts with an empty preset, so defaultPreset() is not null after init() even if nothing is
    // stored; m_defaultPresetLoaded tells the two cases apart.
    m_defaultPreset = std::make_unique<CAudioPreset>();
    m_defaultPresetLoaded = false;
    loadDefaultPreset();
    const CString registry(getAttributeString(CString("param-registry")));
    if (registry.isEmpty()) return nullptr;
    if (CAudioInterfaceClient* client = m_client.get()) client->listenRegistry(registry, this, m_listenerId);
    return nullptr;
}

CError* CPluginControl::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    CBridge::attach(&m_bridge, CApplicationData::localStore(),
                    static_cast<int64_t>(reinterpret_cast<intptr_t>(&defaultPresetKey())));
    return nullptr;
}

void CPluginControl::release() {
    // The bridge is detached first, so store changes stop posting events before the rest is torn
    // down.
    CBridge::attach(&m_bridge, nullptr, 0);
    if (m_listenerId != -1)
        if (CAudioInterfaceClient* client = m_client.get()) client->unlistenRegistry(m_listenerId);
    CObject::release();
}

void CPluginControl::loadDefaultPreset() {
    CApplicationData* store = CApplicationData::localStore();
    if (store == nullptr) return;
    CByteBuffer data;
    store->read(defaultPresetKey(), data, CAudioPreset::kContainerId, false);
    if (data.isEmpty()) return;
    // Reads into a fresh preset, so a record that fails halfway does not damage the one in use.
    // The error is deleted because it is not passed on to a caller.
    auto preset = std::make_unique<CAudioPreset>();
    CMemoryReader reader(data.data(), data.size());
    if (CError* e = preset->read(reader)) {
        delete e;
        return;
    }
    m_defaultPreset = std::move(preset);
    m_defaultPresetLoaded = true;
}

void CPluginControl::sendDefaultPreset() {
    if (m_listenerId == -1 || !m_defaultPresetLoaded) return;
    if (CAudioInterfaceClient* client = m_client.get())
        client->setDefaultPreset(m_listenerId, *m_defaultPreset);
}

void CPluginControl::onRegistryListen() {
    sendDefaultPreset();
}

// If the new record is empty or unreadable, the load changes nothing and a preset loaded earlier
// is sent again.
CError* CPluginControl::onDefaultPresetUpdate() {
    loadDefaultPreset();
    sendDefaultPreset();
    return nullptr;
}

CError* CPluginControl::onAB() {
    if (m_listenerId == -1) return nullptr;
    if (CAudioInterfaceClient* client = m_client.get()) client->exchangeShadowPreset(m_listenerId);
    return nullptr;
}

CError* CPluginControl::onCopy() {
    if (m_listenerId == -1) return nullptr;
    if (CAudioInterfaceClient* client = m_client.get()) client->updateShadowPreset(m_listenerId);
    return nullptr;
}

CError* CPluginControl::onReset() {
    if (m_listenerId == -1) return nullptr;
    if (CAudioInterfaceClient* client = m_client.get()) client->activateDefaultPreset(m_listenerId);
    return nullptr;
}

} // namespace mqd
