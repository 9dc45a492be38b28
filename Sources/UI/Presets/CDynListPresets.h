// CDynListPresets ("ui:dynlist-presets"): the dynamic list behind the editor's preset menus. It
// lists the presets of one parameter registry of the audio side ("param-registry": the Session
// Bank and the Factory ROM, whose names arrive as registry updates) and the user banks stored as an
// "alst" record under "store-name", and activates the preset chosen in the menu
// ("activate-preset" with the popup's "list-id" and "index").
//
// Keys with "is-show-banks": 0 the banks ("Session Bank", "Factory ROM", the user banks), 1 the
// Session Bank, 2 the Factory ROM, 3 + k user bank k. Without it key 0 lists the first user bank.
// With "is-check-routing-compatibility" presets that the channel setup ("is-mid-side",
// "is-sidechain") cannot use are shown as "(n/a) " and are not available.
//
// The stored banks are replaced only by a complete read: a damaged record leaves the list as it
// was. A write of the record posts "shared-banks-update", upon which the banks are read again.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Params/CDynList.h"
#include "UI/Presets/CPresetListBridge.h"

namespace mqd {

class CDynListPresets;
using CDynListPresetsListBridge = CPresetListBridge<CDynListPresets>;

class CDynListPresets : public CDynListObject, public CAudioInterfaceRegistryListener {
public:
    using CDynListObject::operator new;
    using CDynListObject::operator delete;
    static constexpr const char* kTag = "ui:dynlist-presets";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    CDynListPresets();
    ~CDynListPresets() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;
    virtual CError* onActivatePreset(CAttrMap& attributes);
    virtual CError* onSharedBanksUpdate();

    int32_t getCurrentItem(int32_t key) override;
    int32_t getSubListKey(int32_t parentKey, int32_t parentIndex) override;
    void loadList(int32_t key, CStringArray& out) override;

    void onRegistryListen() override {}
    void onRegistryUpdate(bool factory, const CString& registryId, const CStringArray& names,
                          int32_t current) override;

    CError* readUserBanks(bool force);

    int32_t registryListenerId = -1;
    int32_t currentProgram = -1;
    CStringArray factoryPresetNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isCheckRoutingCompatibility = false;
    bool isGlobalData = false;
    bool isMidSide = false;
    bool isSidechain = false;
    bool isShowBanks = false;
    CStringArray sessionPresetNames;
    CArray<CAudioPresetBank*, 4, true> userBanks;
    CDynListPresetsListBridge listBridge;

private:
    void listBank(int32_t key, const CAudioPresetBank* bank, CStringArray& out);
    CString m_storeKey; // the text the bridge is attached under
};

} // namespace mqd
