// CQuickPresetSelector ("ui:quick-preset-selector"): the editor's preset button for one parameter
// registry of the audio side ("param-registry"). Its title is the text of its child parameter
// ".ui-param-title" (the current preset's name), replaced by "forced-title" while that text
// matches the wildcard "forced-title-filter". Its popup lists the presets of bank 0 of two stored
// preset lists: the shared one ("store-name") and, after a separator row, the user one
// ("store-name-user"), both "alst" records of the per-user store (the all-users one with
// "is-global-data"). A chosen row, or a step with the side mouse buttons, activates that preset on
// the audio side ("activate-preset"), or, with "is-chosen-by-title-param", sets the title parameter
// to the chosen preset's number when that parameter selects the shared list's presets by number.
//
// A write of either record posts "shared-banks-update", upon which both lists are read again. A
// list is replaced only by a complete read; a damaged record leaves the shown list as it was.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/Controls/CButton.h"
#include "UI/Params/CDynList.h"
#include "UI/Presets/CPresetListBridge.h"

namespace mqd {

class CQuickPresetSelector;
using CQuickPresetSelectorListBridge = CPresetListBridge<CQuickPresetSelector>;

class CQuickPresetSelector : public CButton, public CDynList, public CAudioInterfaceRegistryListener {
public:
    using CButton::operator new;
    using CButton::operator delete;
    static constexpr const char* kTag = "ui:quick-preset-selector";
    // The separator row between the shared and the user presets.
    static constexpr const char* kSeparatorRow = "[IMG=is.button#HR:Action]";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    CQuickPresetSelector();
    ~CQuickPresetSelector() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;
    CError* onPopupResult(CAttrMap& attributes) override;
    CError* selectNextItem(int32_t step, bool combine) override;
    virtual CError* onSharedBanksUpdate();
    virtual CError* attrForcedTitle(CAttrValue& value);
    virtual CError* attrForcedTitleFilter(CAttrValue& value);

    CError* onRegisteredUIParamChanged(const CUIParamChangeInfo& info) override;
    // The row of the preset the title names (the popup shows it chosen); -1 for none.
    int32_t getCurrentItem(int32_t key) override;
    CError* getItemAttributes(int32_t key, int32_t index, CAttrMap& out) override;
    void loadList(int32_t key, CStringArray& out) override;
    void onRegistryListen() override {}

    enum class List { Shared, User };
    CError* readPresetList(const CString& key, List list, bool force);
    CError* updateTitle();
    // The title parameter while it can be used, else null.
    CUIParam* titleParam();

    int32_t registryListenerId = -1;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isGlobalData = false;
    // "is-chosen-by-title-param": a shared preset is chosen by setting the title parameter to its
    // number rather than by activating it.
    bool isChosenByTitleParam = false;
    CStringArray sharedNames;
    CStringArray userNames;
    CArray<CAudioPresetBank*, 4, true> sharedBanks;
    CArray<CAudioPresetBank*, 4, true> userBanks;
    CQuickPresetSelectorListBridge sharedListBridge;
    CQuickPresetSelectorListBridge userListBridge;
    int32_t titleParamId = -1;
    int32_t stepIndex = -1;

private:
    // The keys the bridges are attached under (the store keeps a pointer to the text).
    CString m_sharedKey;
    CString m_userKey;
};

} // namespace mqd
