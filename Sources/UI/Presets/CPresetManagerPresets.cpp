// The preset operations of the preset manager: activate, add, replace, delete, rename and set as
// default, on the selected bank and preset.
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Text/CTextView.h"

namespace mqd {

namespace {

// The preset at (bank, row) of the user banks, or null.
CAudioPreset* userPreset(const CArray<CAudioPresetBank*, 4, true>& banks, int32_t bank, int32_t row) {
    if (bank < 0 || bank >= banks.count()) return nullptr;
    // A row of -1, meaning no selection, gives null like a row past the end, so callers need only
    // the null check.
    return row >= 0 && row < banks[bank]->presetCount() ? banks[bank]->preset(row) : nullptr;
}

} // namespace

CError* CPresetManager::onPresetActivate() {
    if (registryListenerId == -1) return nullptr;
    CAudioInterfaceClient* client = interfaceClient.get();
    if (client == nullptr) return nullptr;
    const int32_t bankRow = selectedBankRow();
    const int32_t row = selectedPresetRow();
    // Each kind of bank has its own call: a factory preset is named by its row, a Session Bank row
    // is made the current program, and a user preset, which the audio side does not hold, is sent
    // whole with the selected group.
    if (bankListView != nullptr && bankRow == 1) {
        client->activateFactoryPreset(registryListenerId, row);
    } else if (bankListView != nullptr && bankRow < kFirstUserRow) {
        client->setCurrentProgram(registryListenerId, row);
    } else if (const CAudioPreset* preset = userPreset(userBanks, selectedUserBank(), row)) {
        client->activatePreset(registryListenerId, *preset, selectedGroup());
    }
    return nullptr;
}

// Add and replace: the current state is asked for and stored in the selected user bank when the
// reply comes.
static CError* requestIntoBank(CPresetManager& m, bool insert, bool replace) {
    // The registry id must be known before the request is made, because onRegistryPresetData
    // builds the name of an added preset from it.
    if (m.registryListenerId == -1 || m.registryId.isEmpty()) return nullptr;
    if (m.bankListView != nullptr && m.selectedBankRow() < CPresetManager::kFirstUserRow) return nullptr;
    // A manager without a bank list may have no bank yet, so an empty one is made to hold the
    // preset. It is not stored here; that happens with the reply.
    if (m.userBanks.isEmpty()) m.userBanks.appendNew();
    const int32_t b = m.selectedUserBank();
    if (b < 0 || b >= m.userBanks.count()) return nullptr;
    CPresetRequest request;
    request.storeInBank = true;
    request.insert = insert;
    request.replace = replace;
    // The bank is fixed now, while the row inside it is looked up only when the reply comes.
    request.bankIndex = b;
    m.requestRegistryPreset(request, false, -1, m.selectedGroup());
    return nullptr;
}

CError* CPresetManager::onPresetAdd(CAttrMap& a) {
    return requestIntoBank(*this, a.getBool("is-insert"), false);
}

CError* CPresetManager::onPresetReplace() {
    return requestIntoBank(*this, false, true);
}

CError* CPresetManager::onPresetDelete() {
    if (bankListView != nullptr && selectedBankRow() < kFirstUserRow) return nullptr;
    const int32_t b = selectedUserBank();
    const int32_t row = selectedPresetRow();
    // This covers both indexes, so userBanks[b] below is only reached with a bank and a row that
    // exist.
    if (userPreset(userBanks, b, row) == nullptr) return nullptr;
    userBanks[b]->removePreset(row);
    if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    if (bankListView != nullptr)
        if (CError* e = bankListView->validateSelection(true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CPresetManager::onPresetCanRename() {
    // Only the Factory ROM is refused: Session Bank presets can be renamed too, through the
    // registry in onPresetRename.
    if (bankListView != nullptr && selectedBankRow() == 1) return nullptr;
    if (CError* e = presetListView->beginParagraphEdit(-1, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CPresetManager::onPresetRename() {
    const int32_t row = selectedPresetRow();
    if (row < 0) return nullptr;
    // The row's text as typed: a name such as "007" stays text.
    const CString text(presetListView->wrapper->getParagraph(row).text);
    const int32_t bankRow = selectedBankRow();
    if (bankListView != nullptr && bankRow < kFirstUserRow) {
        // On this path the new name goes to the audio side, and neither the user banks nor their
        // stored record change.
        if (bankRow == 1 || registryListenerId == -1) return nullptr;
        if (CAudioInterfaceClient* client = interfaceClient.get())
            client->renamePreset(registryListenerId, row, text);
        return nullptr;
    }
    CAudioPreset* preset = userPreset(userBanks, selectedUserBank(), row);
    if (preset == nullptr) return nullptr;
    CString prefix, name;
    // The row shows the name without its registry, so the registry is taken from the old name and
    // put back: "abc:Old" with "Lead" typed becomes "abc:Lead". Without it the preset would fail
    // the registry check when loaded from a file.
    splitPresetName(preset->name(), prefix, name);
    prefix.appendText(":");
    prefix.append(text);
    preset->setName(prefix);
    if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    return nullptr;
}

CError* CPresetManager::onPresetSetDefault() {
    const int32_t row = selectedPresetRow();
    if (row < 0) return nullptr;
    const int32_t bankRow = selectedBankRow();
    if (bankListView != nullptr && bankRow < kFirstUserRow) {
        // The preset has to be asked for first, so the default record is written in
        // onRegistryPresetData, not here. A user preset is at hand and is stored at once below.
        CPresetRequest request;
        request.setDefault = true;
        requestRegistryPreset(request, bankRow == 1, row, -1);
        return nullptr;
    }
    const CAudioPreset* preset = userPreset(userBanks, selectedUserBank(), row);
    if (preset == nullptr) return nullptr;
    CMemoryWriteBuffer buffer(CMemoryWriteBuffer::kDefaultBlockSize);
    if (CError* e = preset->write(buffer)) {
        // A preset that does not serialise replaces no stored default.
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        return nullptr;
    }
    CByteBuffer bytes;
    buffer.takeData(bytes, true);
    // Writes a copy of the preset's data, so later changes to the bank do not alter the default.
    storeRecord(CString("default-preset"), bytes, CAudioPreset::kContainerId);
    return nullptr;
}

} // namespace mqd
