// CPluginControl (tag "ui:plugin-control", the object "ui.plugin-control"): plug-in level commands
// of the editor. It listens to the parameter registry named by "param-registry" through the
// interface client (the listener id addresses every command) and sends, on its events, the A/B
// exchange ("on-ab"), the copy to the other slot ("on-copy") and the reset of all parameters
// ("on-reset"). It keeps the audio side's default preset equal to the user's stored one: sent
// when it starts listening and whenever the stored record "default-preset" changes. The store's
// notification arrives on the writing thread; the control posts itself "default-preset-update",
// so the record is read and sent on the editor's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Params/CAudioPreset.h"
#include "Core/CBridge.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace mqd {

class CPluginControl;

class CPluginControlDefPresetBridge : public CApplicationDataBridge<CPluginControl> {
public:
    void notify(const void* record) override;
};

class CPluginControl : public CObject, public CAudioInterfaceRegistryListener {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:plugin-control";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    CPluginControl();
    ~CPluginControl() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    virtual CError* onAB();
    virtual CError* onCopy();
    virtual CError* onReset();
    virtual CError* onDefaultPresetUpdate();

    void onRegistryListen() override;

    // Reads the stored default preset; a record that does not read keeps the previous one.
    void loadDefaultPreset();

    int32_t registryListenerId() const { return m_listenerId; }
    bool isDefaultPresetLoaded() const { return m_defaultPresetLoaded; }
    const CAudioPreset* defaultPreset() const { return m_defaultPreset.get(); }

private:
    void sendDefaultPreset();

    int32_t m_listenerId = -1;
    CTarget<CAudioInterfaceClient*> m_client;
    CPluginControlDefPresetBridge m_bridge;
    std::unique_ptr<CAudioPreset> m_defaultPreset;
    bool m_defaultPresetLoaded = false;
};

} // namespace mqd
