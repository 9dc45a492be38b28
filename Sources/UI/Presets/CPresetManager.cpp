/*
 * Sets up the preset manager, takes it down again and holds the small helpers its operations
 * share. initClass ties event names to member functions, init reads the attributes, and initChilds
 * finds the views, subscribes to them, registers with the audio side, attaches the bridge to the
 * store and reads the banks. From then on work arrives as events, including the one the bridge
 * posts after a store write. init has to run before initChilds, because store() and the
 * registration depend on what it sets.
 */
#include "UI/Presets/CPresetManager.h"

#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Text/CTextView.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

// The member function is a template argument, so each instance is a plain function that can be
// registered as a handler. The cast is unchecked, so these handlers may be registered only for
// CPresetManager objects. An error gets the object's full name added on its way out.
template <CError* (CPresetManager::*Method)()> CError* plainEntry(CObject* o) {
    if (CError* e = (static_cast<CPresetManager*>(o)->*Method)()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

template <CError* (CPresetManager::*Method)(CAttrMap&)> CError* listEntry(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CPresetManager*>(o)->*Method)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// Gives null for an empty path, for an object that is not found and for one of another type, so
// callers need a single null test.
template <class T> T* findAs(CObject* from, const CString& path) {
    return path.isEmpty() ? nullptr : dynamic_cast<T*>(from->findObject(path));
}

// "." + the attribute's path (+ "." + child when given).
CString relativePath(CObject* o, const char* attribute, const char* child = nullptr) {
    // With the attribute "main" and the child "add" this gives ".main.add", and without a child
    // ".main". An empty attribute still gives ".", which findAs does not treat as empty, so
    // callers test the attribute first.
    CString path(".");
    path.append(o->getAttributeString(CString(attribute)));
    if (child != nullptr) {
        path.appendText(".");
        path.appendText(child);
    }
    return path;
}

} // namespace

void CPresetManagerListBridge::notify(const void*) {
    // A null owner means that the manager is not yet set up or already released, and the
    // notification is dropped.
    CPresetManager* manager = owner;
    if (manager == nullptr) return;
    CAttrMap none;
    CObject::runEventBridged(manager, manager->fullName(), CString("shared-banks-update"), none);
}

CObject* CPresetManager::create(CObjectClassRecord* record) {
    auto* v = new CPresetManager();
    v->setClassRecord(record);
    return v;
}

void CPresetManager::initClass(CObjectClassRecord* r) {
    CView::initClass(r);
    r->addEventHandler(CString("bank-add"), &listEntry<&CPresetManager::onBankAdd>);
    r->addEventHandler(CString("banks-unreadable"), &plainEntry<&CPresetManager::onBanksUnreadable>);
    r->addEventHandler(CString("kept-aside-notice"), &plainEntry<&CPresetManager::onKeptAsideNotice>);
    r->addEventHandler(CString("store-notice-close"), &plainEntry<&CPresetManager::onStoreNoticeClose>);
    r->addEventHandler(CString("bank-can-rename"), &plainEntry<&CPresetManager::onBankCanRename>);
    r->addEventHandler(CString("bank-delete"), &plainEntry<&CPresetManager::onBankDelete>);
    r->addEventHandler(CString("bank-load"), &plainEntry<&CPresetManager::onBankLoad>);
    r->addEventHandler(CString("bank-rename"), &plainEntry<&CPresetManager::onBankRename>);
    r->addEventHandler(CString("bank-save"), &plainEntry<&CPresetManager::onBankSave>);
    r->addEventHandler(CString("perform-bank-load"), &listEntry<&CPresetManager::onPerformBankLoad>);
    r->addEventHandler(CString("perform-bank-save"), &listEntry<&CPresetManager::onPerformBankSave>);
    r->addEventHandler(CString("perform-preset-load"), &listEntry<&CPresetManager::onPerformPresetLoad>);
    r->addEventHandler(CString("perform-preset-save"), &listEntry<&CPresetManager::onPerformPresetSave>);
    r->addEventHandler(CString("preset-activate"), &plainEntry<&CPresetManager::onPresetActivate>);
    r->addEventHandler(CString("preset-add"), &listEntry<&CPresetManager::onPresetAdd>);
    r->addEventHandler(CString("preset-can-rename"), &plainEntry<&CPresetManager::onPresetCanRename>);
    r->addEventHandler(CString("preset-delete"), &plainEntry<&CPresetManager::onPresetDelete>);
    r->addEventHandler(CString("preset-load"), &plainEntry<&CPresetManager::onPresetLoad>);
    r->addEventHandler(CString("preset-rename"), &plainEntry<&CPresetManager::onPresetRename>);
    r->addEventHandler(CString("preset-replace"), &plainEntry<&CPresetManager::onPresetReplace>);
    r->addEventHandler(CString("preset-save"), &plainEntry<&CPresetManager::onPresetSave>);
    r->addEventHandler(CString("preset-set-default"), &plainEntry<&CPresetManager::onPresetSetDefault>);
    r->addEventHandler(CString("preset-update"), &plainEntry<&CPresetManager::onPresetUpdate>);
    r->addEventHandler(CString("shared-banks-update"), &plainEntry<&CPresetManager::onSharedBanksUpdate>);
}

CPresetManager::CPresetManager() {
    // Until initChilds sets the owner, a notification through the bridge does nothing.
    listBridge.owner = nullptr;
}

CPresetManager::~CPresetManager() {
    // Covers a manager destroyed without release(). It has to happen in the destructor body,
    // because the members go afterwards, storeKey before listBridge, and the bridge is attached
    // under the address of storeKey.
    CBridge::attach(&listBridge, nullptr, 0);
}

CError* CPresetManager::init() {
    if (CError* e = CWinDrag::init()) return MQD_ANNOTATE(e, fullName());
    isCheckRoutingCompatibility = getAttributeBool(CString("is-check-routing-compatibility"));
    isMidSide = getAttributeBool(CString("is-mid-side"));
    isSidechain = getAttributeBool(CString("is-sidechain"));
    // Binding the target does not promise a client: get() can still give null, so it is tested at
    // each use.
    interfaceClient.bind(this, CString("interface-client"), true);
    interfaceClient.setRequired(true);
    if (CError* e = findObjectByAttr(groupSelector, CString("group-selector"), false))
        return MQD_ANNOTATE(e, fullName());
    isGlobalData = getAttributeBool(CString("is-global-data"));
    const CString self(fullName());
    // Turns the manager's own "on-…" events into the "perform-…" events that initClass has
    // registered handlers for.
    listenObject(self, CString("on-bank-load"), CString("perform-bank-load"));
    listenObject(self, CString("on-bank-save"), CString("perform-bank-save"));
    listenObject(self, CString("on-preset-load"), CString("perform-preset-load"));
    listenObject(self, CString("on-preset-save"), CString("perform-preset-save"));
    return nullptr;
}

CError* CPresetManager::initChilds() {
    if (CError* e = CView::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Without a bank list the manager still works, on user bank 0 alone. The preset list below is
    // the one view it cannot do without.
    bankListView = getAttributeString(CString("bank-list-path")).isEmpty()
                       ? nullptr
                       : findAs<CTextView>(this, relativePath(this, "bank-list-path"));
    presetListView = getAttributeString(CString("preset-list-path")).isEmpty()
                         ? nullptr
                         : findAs<CTextView>(this, relativePath(this, "preset-list-path"));
    // Returns before the registration and the bridge are made, so this failure leaves neither
    // behind.
    if (presetListView == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CPresetManager_initChilds_NoPresetList No preset list view found.");

    if (bankListView != nullptr) {
        // What the preset list shows depends on the selected bank, so a change of bank runs the
        // same update as a change of preset.
        listenObject(bankListView->fullName(), CString("selected-paragraph-changed"),
                     CString("preset-update"));
        listenObject(bankListView->fullName(), CString("paragraph-text-changed"), CString("bank-rename"));
    }
    listenObject(presetListView->fullName(), CString("paragraph-dbl-clicked"), CString("preset-activate"));
    listenObject(presetListView->fullName(), CString("selected-paragraph-changed"), CString("preset-update"));
    listenObject(presetListView->fullName(), CString("paragraph-text-changed"), CString("preset-rename"));

    // Button rows are optional: with no path, or no such child, the pointer stays null, and code
    // using a button must allow for that.
    const bool hasBankButtons = !getAttributeString(CString("bank-buttons-path")).isEmpty();
    auto bankButton = [&](const char* name) {
        return hasBankButtons ? findAs<CView>(this, relativePath(this, "bank-buttons-path", name)) : nullptr;
    };
    bankAddButton = bankButton("add");
    bankDeleteButton = bankButton("delete");
    bankLoadButton = bankButton("load");
    bankSaveButton = bankButton("save");
    const bool hasPresetButtons = !getAttributeString(CString("preset-buttons-path")).isEmpty();
    auto presetButton = [&](const char* name) {
        return hasPresetButtons ? findAs<CView>(this, relativePath(this, "preset-buttons-path", name))
                                : nullptr;
    };
    presetAddButton = presetButton("add");
    presetDeleteButton = presetButton("delete");
    presetReplaceButton = presetButton("replace");
    presetLoadButton = presetButton("load");
    presetSaveButton = presetButton("save");
    presetActivateButton = presetButton("activate");
    presetSetDefaultButton = presetButton("set-default");

    const CString registry(getAttributeString(CString("param-registry")));
    if (!registry.isEmpty()) {
        // Without a client no registration can be made; the target has reported it.
        if (CAudioInterfaceClient* client = interfaceClient.get())
            client->listenRegistry(registry, this, registryListenerId);
    }
    storeKey = getAttributeString(CString("store-name"));
    if (!storeKey.isEmpty()) {
        // The owner is set before attaching, so a notification that comes at once already finds
        // its manager. The address of storeKey serves as the key, so the member must neither move
        // nor change its text while the bridge is attached.
        listBridge.owner = this;
        CBridge::attach(&listBridge, store(), static_cast<int64_t>(reinterpret_cast<intptr_t>(&storeKey)));
    }
    // Read after attaching, so a write by another window in between still posts an update. A
    // failure is only logged, since the window can open without user banks.
    if (CError* e = readUserBanks(true)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    // A stored collection that is there but could not be read is reported once the window shows.
    if (!storeKey.isEmpty() && store()->isDamaged(storeKey)) {
        CAttrMap none;
        CObject::runEventBridged(this, fullName(), CString("banks-unreadable"), none);
    }
    // So do the damaged stores that an earlier session kept aside, in a manager that is its
    // window (where its notice shows).
    if (!storeKey.isEmpty() && rootView == this) {
        CAttrMap none;
        CObject::runEventBridged(this, fullName(), CString("kept-aside-notice"), none);
    }
    // Comes last, when the views, the buttons and the user banks it may need are in place.
    if (CError* e = onPresetUpdate()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CPresetManager::release() {
    // Detached first, then the owner is cleared, so no later store write can reach a manager that
    // is being released.
    CBridge::attach(&listBridge, nullptr, 0);
    listBridge.owner = nullptr;
    // An id of -1 means that no registration was made. Resetting it afterwards keeps a second
    // release() from unregistering twice and stops requestRegistryPreset from sending.
    if (interfaceClient.owner() != nullptr && registryListenerId != -1)
        if (CAudioInterfaceClient* client = interfaceClient.get())
            client->unlistenRegistry(registryListenerId);
    registryListenerId = -1;
    CWinDrag::release();
}

// --- Selection helpers -------------------------------------------------------------------------------

int32_t CPresetManager::selectedBankRow() const {
    // Standing in for user bank 0, this row lets selectedUserBank() give 0 without a case of its
    // own.
    if (bankListView == nullptr) return kFirstUserRow;
    return bankListView->wrapper != nullptr ? bankListView->wrapper->selectedParagraph : -1;
}

int32_t CPresetManager::selectedPresetRow() const {
    return presetListView != nullptr && presetListView->wrapper != nullptr
               ? presetListView->wrapper->selectedParagraph
               : -1;
}

int32_t CPresetManager::selectedUserBank() const {
    const int32_t row = selectedBankRow();
    // Rows 0 and 1 and the "none" value -1 all give -1; row 2 gives bank 0 and row 5 gives bank 3.
    return row >= kFirstUserRow ? row - kFirstUserRow : -1;
}

CApplicationData* CPresetManager::store() const {
    // Decided by an attribute read in init(). The bridge stays with the store chosen when it was
    // attached, so changing the flag later would separate reads and writes from the notifications.
    return isGlobalData ? CApplicationData::globalStore() : CApplicationData::localStore();
}

int32_t CPresetManager::fileRequest(const CPresetRequest& request) {
    // The counter starts at -1, so the first request gets id 0. Ids are not reused while the
    // counter runs up, which keeps replies apart even when several are awaited.
    lastRequestId++;
    pendingRequests.findOrInsert(lastRequestId)->value = request;
    return lastRequestId;
}

void CPresetManager::requestRegistryPreset(const CPresetRequest& request, bool factory, int32_t index,
                                           int32_t group) {
    // Both tests come before filing, so a request that cannot be sent leaves no entry waiting for
    // a reply.
    if (registryListenerId == -1) return;
    CAudioInterfaceClient* client = interfaceClient.get();
    if (client == nullptr) return;
    // Filed before it is sent, so the entry is there however soon the reply comes. The id travels
    // as the tag that leads back to it.
    const int32_t id = fileRequest(request);
    client->requestPreset(registryListenerId, uint32_t(id), factory, index, group);
}

int32_t CPresetManager::selectedGroup() const {
    return groupSelector != nullptr ? groupSelector->getGroupIndex() : -1;
}

void CPresetManager::revealRow(CTextView* list, int32_t row) {
    if (list == nullptr || list->wrapper == nullptr) return;
    list->wrapper->setSelectedParagraph(row);
    // A deadline rather than a single scroll: set at clock 12.5, it holds until 13.5, so the row
    // is still followed when the layout requested below moves it.
    list->scrollToSelectionUntil = uiClock() + 1.0;
    if (list->area != nullptr) list->area->requestLayout();
}

CError* CPresetManager::runErrorCommand(const char* name) {
    if (CError* e = runCommand(CString(name), nullptr)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
