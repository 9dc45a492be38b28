/*
 * Keeps two name lists taken from bank 0 of the stored preset lists and turns a popup row or a
 * step into a preset choice. initChilds and onSharedBanksUpdate fill banks and names through
 * readPresetList; loadList, getCurrentItem and getItemAttributes must then agree on one row
 * layout: shared names, a separator, user names. A choice travels as "selected-list" and
 * "selected-index" to onPopupResult, which looks the preset up in the banks again. The title
 * parameter links both directions, since its text gives the title, the current row and the
 * starting point of a step.
 */
#include "UI/Presets/CQuickPresetSelector.h"

#include "Audio/Params/CAudioPreset.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamText.h"
#include "UI/Presets/PresetListRecord.h"

namespace mqd {

namespace {

CError* onSharedBanksUpdateEntry(CObject* o) {
    auto* s = static_cast<CQuickPresetSelector*>(o);
    if (CError* e = s->onSharedBanksUpdate()) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

// Makes one plain function per handler method, as the class record takes function pointers. The
// call through the member pointer stays virtual, so an override in a derived class is reached
// without registering it again.
template <CError* (CQuickPresetSelector::*Method)(CAttrValue&)>
CError* attrEntry(CObject* o, CAttrValue& value) {
    auto* s = static_cast<CQuickPresetSelector*>(o);
    if (CError* e = (s->*Method)(value)) return MQD_ANNOTATE(e, s->fullName());
    return nullptr;
}

} // namespace

CObject* CQuickPresetSelector::create(CObjectClassRecord* record) {
    auto* v = new CQuickPresetSelector();
    v->setClassRecord(record);
    return v;
}

void CQuickPresetSelector::initClass(CObjectClassRecord* r) {
    CButton::initClass(r);
    r->addAttributeHandler(CString("forced-title"), &attrEntry<&CQuickPresetSelector::attrForcedTitle>);
    r->addAttributeHandler(CString("forced-title-filter"),
                           &attrEntry<&CQuickPresetSelector::attrForcedTitleFilter>);
    r->addEventHandler(CString("shared-banks-update"), &onSharedBanksUpdateEntry);
}

// The bridges need their owner before initChilds attaches them to a store.
CQuickPresetSelector::CQuickPresetSelector() {
    sharedListBridge.owner = this;
    userListBridge.owner = this;
}

// Detaches here as well as in release(), so that this also happens for an object that was not
// released. It has to be done in the body: m_sharedKey and m_userKey are declared after the
// bridges and so are destroyed before them, while the store still points to their text.
CQuickPresetSelector::~CQuickPresetSelector() {
    CBridge::attach(&userListBridge, nullptr, 0);
    CBridge::attach(&sharedListBridge, nullptr, 0);
}

CError* CQuickPresetSelector::init() {
    if (CError* e = CButton::init()) return MQD_ANNOTATE(e, fullName());
    interfaceClient.bind(this, CString("interface-client"), true);
    interfaceClient.setRequired(true);
    // A title parameter that is not bound leaves the button usable; the title is then forced.
    m_unboundAllowed = true;
    // The id is kept to find the parameter again in titleParam() and to recognise its changes in
    // onRegisteredUIParamChanged().
    titleParamId = registerUIParam(CString(".ui-param-title"), 1);
    isGlobalData = getAttributeBool(CString("is-global-data"));
    isChosenByTitleParam = getAttributeBool(CString("is-chosen-by-title-param"));
    return nullptr;
}

CError* CQuickPresetSelector::initChilds() {
    if (CError* e = CButton::initChilds()) return MQD_ANNOTATE(e, fullName());
    const CString& registry = getAttributeString(CString("param-registry"));
    if (!registry.isEmpty()) {
        CAudioInterfaceClient* client = interfaceClient.get();
        // Without a client nothing can be activated; the lists are still shown.
        if (client != nullptr) client->listenRegistry(registry, this, registryListenerId);
    }
    CApplicationData* store = isGlobalData ? CApplicationData::globalStore() : CApplicationData::localStore();
    // Both keys are set before the bridges are attached, because the bridges are given the
    // addresses of these members. An empty key leaves its bridge detached, and readPresetList
    // skips it too.
    m_sharedKey = getAttributeString(CString("store-name"));
    m_userKey = getAttributeString(CString("store-name-user"));
    if (!m_sharedKey.isEmpty())
        CBridge::attach(&sharedListBridge, store,
                        static_cast<int64_t>(reinterpret_cast<intptr_t>(&m_sharedKey)));
    if (!m_userKey.isEmpty())
        CBridge::attach(&userListBridge, store, static_cast<int64_t>(reinterpret_cast<intptr_t>(&m_userKey)));
    // An unreadable list is logged and not returned, so it stops neither the other list nor the
    // button. This first read is forced to go to the file; the later ones in onSharedBanksUpdate
    // accept the copy the store holds.
    if (CError* e = readPresetList(m_sharedKey, List::Shared, true)) CError::logAndDelete(e);
    if (CError* e = readPresetList(m_userKey, List::User, true)) CError::logAndDelete(e);
    return nullptr;
}

// Detaches the bridges and ends the registry listening before the base class releases its part.
// The id goes back to -1, which makes onPopupResult ignore later choices and a second release()
// skip the unlisten call.
void CQuickPresetSelector::release() {
    CBridge::attach(&sharedListBridge, nullptr, 0);
    CBridge::attach(&userListBridge, nullptr, 0);
    if (registryListenerId != -1)
        if (CAudioInterfaceClient* client = interfaceClient.resolve())
            client->unlistenRegistry(registryListenerId);
    registryListenerId = -1;
    CButton::release();
}

CError* CQuickPresetSelector::onSharedBanksUpdate() {
    if (CError* e = readPresetList(getAttributeString(CString("store-name")), List::Shared, false))
        CError::logAndDelete(e);
    if (CError* e = readPresetList(getAttributeString(CString("store-name-user")), List::User, false))
        CError::logAndDelete(e);
    return nullptr;
}

// Replaces the banks and the shown names of one list together, so that index i in the names is
// preset i of bank 0. Further banks in the record are read but not shown.
CError* CQuickPresetSelector::readPresetList(const CString& key, List which, bool force) {
    if (key.isEmpty()) return nullptr;
    CApplicationData* store = isGlobalData ? CApplicationData::globalStore() : CApplicationData::localStore();
    CPresetBankList& target = which == List::Shared ? sharedBanks : userBanks;
    CStringArray& names = which == List::Shared ? sharedNames : userNames;
    // A damaged record leaves banks and names as they were.
    bool found = false;
    if (CError* e = readPresetBankList(store, key, force, target, found)) return MQD_ANNOTATE(e, fullName());
    // A key without stored bytes is no error: the list shown before stays, and no event is fired.
    if (!found) return nullptr;
    // A record without banks empties the names too, so that every name shown can be activated.
    names.clear();
    if (CAudioPresetBank* first = target.valueAt(0, nullptr))
        for (int32_t p = 0; p < first->presetCount(); p++)
            names.appendNew(presetShownName(first->preset(p)->name()));
    // Item states belong to the old rows, so they are dropped before listeners of the event ask
    // for the new ones.
    clearItemStates();
    CAttrMap none;
    if (CError* e = fireEvent(CString("dynamic-list-updated"), none, false))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Callers ask for the parameter each time instead of keeping the pointer, since it is null
// whenever the parameters are not registered or not active.
CUIParam* CQuickPresetSelector::titleParam() {
    if (!isRegisteredMode() || !isUIParamsActive()) return nullptr;
    return registeredUIParam(titleParamId);
}

// Starts from the forced title and lets the parameter's text replace it unless that text matches
// the filter. With forced title "Presets" and filter "Init*", the text "Init 1" shows "Presets"
// and "Bass" shows "Bass". Without a usable parameter the forced title stands, even when it is
// empty.
CError* CQuickPresetSelector::updateTitle() {
    const CString forced(getAttributeString(CString("forced-title")));
    const CString filter(getAttributeString(CString("forced-title-filter")));
    CString title(forced);
    if (CUIParam* param = titleParam()) {
        CString text;
        param->getValueText(0, text);
        if (forced.isEmpty() || !text.matchesWildcard(filter, 0, 0)) title = text;
    }
    if (CError* e = setAttribute(CString("title"), title, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CQuickPresetSelector::attrForcedTitle(CAttrValue&) {
    return updateTitle();
}

CError* CQuickPresetSelector::attrForcedTitleFilter(CAttrValue&) {
    return updateTitle();
}

CError* CQuickPresetSelector::onRegisteredUIParamChanged(const CUIParamChangeInfo& info) {
    if (CError* e = CButton::onRegisteredUIParamChanged(info)) return MQD_ANNOTATE(e, fullName());
    if (info.registrationId == titleParamId) return updateTitle();
    return nullptr;
}

// Only key 0 has rows. With 3 shared and 2 user names the rows are 0 to 2, the separator at 3, and
// 4 to 5. Without user names there is no separator.
void CQuickPresetSelector::loadList(int32_t key, CStringArray& out) {
    if (key != 0) return;
    for (const CString* name : sharedNames)
        out.appendNew(*name);
    if (userNames.isEmpty()) return;
    out.appendNew(CString(kSeparatorRow));
    for (const CString* name : userNames)
        out.appendNew(*name);
}

int32_t CQuickPresetSelector::getCurrentItem(int32_t key) {
    CUIParam* param = titleParam();
    if (key != 0 || param == nullptr) return -1;
    CString text;
    param->getValueText(0, text);
    // The shared list is searched first, so a name found in both lists gives the shared row.
    for (int32_t i = 0; i < sharedNames.count(); i++)
        if (*sharedNames[i] == text) return i;
    // The added 1 steps over the separator: user name 0 after 3 shared names is row 4.
    for (int32_t i = 0; i < userNames.count(); i++)
        if (*userNames[i] == text) return sharedNames.count() + 1 + i;
    return -1;
}

// Reverses the row layout of loadList. With 3 shared names, row 4 becomes index 0 of the user
// list. The separator, row 3, becomes user index -1, which onPopupResult turns down.
CError* CQuickPresetSelector::getItemAttributes(int32_t key, int32_t row, CAttrMap& out) {
    out.clear();
    if (key != 0 || row < 0) return nullptr;
    const int32_t s = sharedNames.count();
    const bool shared = row < s;
    out.get("selected-list").setText(CString(shared ? "preset-list" : "preset-list-user"));
    out.get("selected-index").setText(CString::fromInt(shared ? row : row - s - 1));
    return nullptr;
}

// Serves both the popup and selectNextItem. A missing title parameter is an error; a registry that
// is not listened to, an empty list, or an index that is no number or out of range ends quietly
// without a choice.
CError* CQuickPresetSelector::onPopupResult(CAttrMap& attributes) {
    if (CError* e = CButton::onPopupResult(attributes)) return MQD_ANNOTATE(e, fullName());
    CUIParam* param = titleParam();
    if (param == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CQuickPresetSelector_onPopupResult_NoParam No 'title' parameter.");
    const bool user = attributes.get("selected-list").asString() == "preset-list-user";
    CArray<CAudioPresetBank*, 4, true>& banks = user ? userBanks : sharedBanks;
    if (registryListenerId == -1 || banks.isEmpty()) return nullptr;
    int32_t index = -1;
    if (!parseIntText(attributes.get("selected-index").asString(), index)) return nullptr;
    // The names come from bank 0 only, so the index counts within that bank.
    CAudioPresetBank* bank = banks[0];
    if (index < 0 || index >= bank->presetCount()) return nullptr;
    // A title parameter that selects the shared list's presets by number (the registry applies the
    // preset of its value) is set to the row instead: the parameter, the host and the sound then
    // name the same preset. Presets of the user's list have no number and are activated.
    if (!user && isChosenByTitleParam) {
        CUIParamValue value;
        value[0] = double(index);
        param->beginEdit(0, 0, nullptr);
        param->setValue(0, value);
        param->endEdit();
        return nullptr;
    }
    // Group -1 is passed when the active parameter's bridge reports a single group; otherwise the
    // preset goes to the parameter's current group.
    CParamBridge* bridge = param->getBridge();
    const int32_t group =
        param->isActive() && bridge != nullptr && bridge->isSingleGroup() ? -1 : param->currentGroup();
    CAudioInterfaceClient* client = interfaceClient.get();
    if (client == nullptr) return nullptr; // the null access is in the log
    client->activatePreset(registryListenerId, *bank->preset(index), group);
    return nullptr;
}

// Steps through both lists as one ring without the separator, so stepIndex is not a popup row. The
// choice is sent as a "popup-result" event with the same two attributes that a popup row supplies.
CError* CQuickPresetSelector::selectNextItem(int32_t step, bool combine) {
    CStringArray combined;
    for (const CString* name : sharedNames)
        combined.appendNew(*name);
    for (const CString* name : userNames)
        combined.appendNew(*name);
    const int32_t n = combined.count(), s = sharedNames.count();
    CUIParam* param = titleParam();
    if (param == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CQuickPresetSelector_selectNextItem_NoParam No 'title' parameter.");
    CString text;
    param->getValueText(0, text);
    int32_t base = 0;
    // The last stepped position is kept while it still carries the title's text. This matters for
    // equal names: in A, B, B, C a search from the start would find index 1 each time, and
    // stepping forward would never get past index 2.
    if (stepIndex >= 0 && stepIndex < n && *combined[stepIndex] == text) {
        base = stepIndex;
    } else {
        for (int32_t i = 0; i < n; i++)
            if (*combined[i] == text) {
                base = i;
                break;
            }
    }
    // Running off either end wraps to the other. With 5 names, 4 + 1 gives 0 and 0 - 1 gives 4. An
    // overshoot by a larger step lands on the end name too, not on a remainder.
    int32_t p = base + step;
    if (p < 0) p = n - 1;
    stepIndex = p < n ? p : 0;
    CAttrMap attributes;
    attributes.setInt("index", stepIndex);
    attributes.setInt("combine-changes", combine ? 1 : 0);
    if (stepIndex < s) {
        attributes.get("selected-list").setText(CString("preset-list"));
        attributes.setInt("selected-index", stepIndex);
    } else {
        attributes.get("selected-list").setText(CString("preset-list-user"));
        attributes.setInt("selected-index", stepIndex - s);
    }
    if (CError* e = runEvent(CString("popup-result"), attributes)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
