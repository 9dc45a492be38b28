/*
 * Serves preset names as a list, or as a two-level tree of banks and presets, and activates the
 * preset picked from it. The session and factory names arrive through a registry subscription at
 * the interface client, the user banks from an application data store; either update replaces the
 * held data and then announces the list as changed. List keys connect the methods: 0 is the top
 * list, 1 the session bank, 2 the factory bank, and 3 onwards the user banks. loadList,
 * getSubListKey, getCurrentItem and onActivatePreset must agree on this numbering.
 */
#include "UI/Presets/CDynListPresets.h"

#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetRouting.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "UI/Presets/PresetListRecord.h"

namespace mqd {

namespace {

CError* onActivatePresetEntry(CObject* o, CAttrMap& attributes) {
    auto* l = static_cast<CDynListPresets*>(o);
    if (CError* e = l->onActivatePreset(attributes)) return MQD_ANNOTATE(e, l->fullName());
    return nullptr;
}

CError* onSharedBanksUpdateEntry(CObject* o) {
    auto* l = static_cast<CDynListPresets*>(o);
    if (CError* e = l->onSharedBanksUpdate()) return MQD_ANNOTATE(e, l->fullName());
    return nullptr;
}

} // namespace

CObject* CDynListPresets::create(CObjectClassRecord* record) {
    auto* o = new CDynListPresets();
    o->setClassRecord(record);
    return o;
}

void CDynListPresets::initClass(CObjectClassRecord* r) {
    r->addBaseHandler();
    r->addEventHandler(CString("activate-preset"), &onActivatePresetEntry);
    r->addEventHandler(CString("shared-banks-update"), &onSharedBanksUpdateEntry);
}

CDynListPresets::CDynListPresets() {
    listBridge.owner = this;
}

CDynListPresets::~CDynListPresets() {
    // Detaches here as well as in release, so that the store is not left attached to a bridge
    // whose memory goes away with this object.
    CBridge::attach(&listBridge, nullptr, 0);
}

CError* CDynListPresets::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    interfaceClient.bind(this, CString("interface-client"), true);
    interfaceClient.setRequired(true);
    // The flags are read once into members, before initChilds, which already needs isGlobalData to
    // choose the store.
    isCheckRoutingCompatibility = getAttributeBool(CString("is-check-routing-compatibility"));
    isGlobalData = getAttributeBool(CString("is-global-data"));
    isMidSide = getAttributeBool(CString("is-mid-side"));
    isSidechain = getAttributeBool(CString("is-sidechain"));
    isShowBanks = getAttributeBool(CString("is-show-banks"));
    return nullptr;
}

CError* CDynListPresets::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    const CString& registry = getAttributeString(CString("param-registry"));
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = interfaceClient.get())
            client->listenRegistry(registry, this, registryListenerId);
    // Set before the attach below, which passes this member's address as an integer. It has to be
    // a member: a local string would leave the bridge with a dangling address.
    m_storeKey = getAttributeString(CString("store-name"));
    if (!m_storeKey.isEmpty()) {
        // Must be the same choice as in readUserBanks, otherwise the bridge would watch one store
        // while the banks come from the other.
        CApplicationData* store =
            isGlobalData ? CApplicationData::globalStore() : CApplicationData::localStore();
        CBridge::attach(&listBridge, store, static_cast<int64_t>(reinterpret_cast<intptr_t>(&m_storeKey)));
    }
    // A failed read is logged and does not stop the object from starting.
    if (CError* e = readUserBanks(true)) CError::logAndDelete(e);
    return nullptr;
}

void CDynListPresets::release() {
    CBridge::attach(&listBridge, nullptr, 0);
    if (interfaceClient.owner() != nullptr && registryListenerId != -1)
        if (CAudioInterfaceClient* client = interfaceClient.get())
            client->unlistenRegistry(registryListenerId);
    // -1 means not subscribed: a second release skips the unlisten, and loadList and
    // onActivatePreset stop using the registry.
    registryListenerId = -1;
    CObject::release();
}

// Without a store name there is nothing to read, which is no error. The list is announced as
// changed only when a record was found.
CError* CDynListPresets::readUserBanks(bool force) {
    const CString key(getAttributeString(CString("store-name")));
    if (key.isEmpty()) return nullptr;
    CApplicationData* store = isGlobalData ? CApplicationData::globalStore() : CApplicationData::localStore();
    // The shown banks are replaced only by a complete record.
    bool found = false;
    if (CError* e = readPresetBankList(store, key, force, userBanks, found))
        return MQD_ANNOTATE(e, fullName());
    if (!found) return nullptr;
    if (CError* e = notifyListUpdated()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CDynListPresets::onSharedBanksUpdate() {
    if (CError* e = readUserBanks(false)) CError::logAndDelete(e);
    return nullptr;
}

// Copies the names into the factory or the session list. A null name becomes an empty text instead
// of being skipped, so that each row keeps the index the registry knows it by. The current program
// is taken over only with the session names.
void CDynListPresets::onRegistryUpdate(bool factory, const CString&, const CStringArray& names,
                                       int32_t current) {
    CStringArray& target = factory ? factoryPresetNames : sessionPresetNames;
    target.clear();
    for (const CString* name : names)
        target.appendNew(name != nullptr ? *name : CString());
    if (!factory) currentProgram = current;
    if (CError* e = notifyListUpdated()) CError::logAndDelete(e);
}

// Adds one row per preset, incompatible ones included, because onActivatePreset uses the row index
// directly as the preset index.
void CDynListPresets::listBank(int32_t key, const CAudioPresetBank* bank, CStringArray& out) {
    for (int32_t p = 0; p < bank->presetCount(); p++) {
        const CAudioPreset* preset = bank->preset(p);
        CString text = presetShownName(preset->name());
        if (isCheckRoutingCompatibility &&
            !CAudioPresetRouting::isCompatible(*preset, isMidSide, isSidechain)) {
            // The state is set before the row is appended, so out.count() is the index the row is
            // about to get: with two rows present, the state goes to index 2.
            setItemState(key, out.count(), 1);
            CString marked("(n/a) ");
            marked.append(text);
            text = marked;
        }
        out.appendNew(text);
    }
}

void CDynListPresets::loadList(int32_t key, CStringArray& out) {
    if (!isShowBanks) {
        // Without banks there is a single flat list, the first user bank, under key 0.
        if (key == 0)
            if (CAudioPresetBank* bank = userBanks.valueAt(0, nullptr)) listBank(key, bank, out);
        return;
    }
    if (key == 0) {
        // The order of these rows fixes the keys: getSubListKey adds 1 to the row, so row 0 opens
        // key 1, row 1 key 2, and the first user bank in row 2 key 3.
        out.appendNew(CString("Session Bank"));
        out.appendNew(CString("Factory ROM"));
        for (const CAudioPresetBank* bank : userBanks)
            out.appendNew(bank->name());
        return;
    }
    if (key == 1 || key == 2) {
        if (registryListenerId == -1) return;
        for (const CString* name : key == 1 ? sessionPresetNames : factoryPresetNames)
            out.appendNew(presetShownName(*name));
        return;
    }
    // Key 3 is user bank 0. A key past the last bank falls through to the message row below.
    if (CAudioPresetBank* bank = key >= 3 ? userBanks.valueAt(key - 3, nullptr) : nullptr) {
        listBank(key, bank, out);
        return;
    }
    CString text("Invalid list identifier ");
    text.append(CString::fromInt(key));
    setItemState(key, out.count(), 1);
    out.appendNew(text);
}

int32_t CDynListPresets::getCurrentItem(int32_t key) {
    // Only the session bank has a current program; -1 stands for no current item.
    return isShowBanks && key == 1 ? currentProgram : -1;
}

int32_t CDynListPresets::getSubListKey(int32_t parentKey, int32_t parentIndex) {
    // Parent key -1 asks for the top list. Rows below the bank level get -1, since presets open no
    // further list.
    if (parentKey == -1) return 0;
    if (isShowBanks && parentKey == 0) return parentIndex + 1;
    return -1;
}

CError* CDynListPresets::onActivatePreset(CAttrMap& attributes) {
    if (registryListenerId == -1) return nullptr;
    // Shifts the key down by one: session 0, factory 1, user banks from 2. Without banks, -1 leads
    // to the last branch.
    const int32_t a = isShowBanks ? attributes.getInt("list-id") - 1 : -1;
    const int32_t index = attributes.getInt("index");
    CAudioInterfaceClient* client = interfaceClient.get();
    if (client == nullptr) return nullptr;
    if (a == 0) {
        client->setCurrentProgram(registryListenerId, index);
    } else if (a == 1) {
        client->activateFactoryPreset(registryListenerId, index);
    } else {
        // List 4 gives a = 3 and k = 1, the second user bank.
        const int32_t k = isShowBanks ? a - 2 : 0;
        CAudioPresetBank* bank = userBanks.valueAt(k, nullptr);
        // The list may have been drawn before the banks were replaced, so bank and index are
        // checked against what is held now.
        if (bank != nullptr && index >= 0 && index < bank->presetCount())
            client->activatePreset(registryListenerId, *bank->preset(index), -1);
    }
    return nullptr;
}

} // namespace mqd
