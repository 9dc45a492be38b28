// The preset manager's two lists, its button states and the registry's replies.
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioPresetRouting.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CValueList.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Text/CTextView.h"

namespace mqd {

namespace {

// Rows show the name without its registry: "abc:Lead" is listed as "Lead".
CString namePart(const CString& full) {
    CString prefix, name;
    splitPresetName(full, prefix, name);
    return name;
}

// Writes the rows into the list's value list (which fires "values-changed": the view rebuilds at
// once) and brings its selection back into range without an event.
CError* showRows(CTextView* list, const CStringArray& rows) {
    // The rows go in first, because the selection can only be checked against the new number of
    // rows.
    if (CError* e = list->valueSource->setValues(rows)) return MQD_ANNOTATE(e, list->valueSource->fullName());
    if (CError* e = list->validateSelection(false)) return MQD_ANNOTATE(e, list->fullName());
    return nullptr;
}

// A button that is absent is passed over, so a window need not have all of them.
CError* disableButton(CView* button, bool disabled) {
    if (button == nullptr) return nullptr;
    return button->setDisabled(disabled);
}

} // namespace

// Rebuilds everything from the manager's state, in a fixed order: the bank list, whose checked
// selection decides the preset rows, then the preset list, then the buttons, which depend on both
// selections, and last a rename box that was asked for. Without a usable preset list nothing is
// done, not even for the banks.
CError* CPresetManager::onPresetUpdate() {
    if (presetListView == nullptr || presetListView->valueSource == nullptr) return nullptr;
    // The mark is cleared on each update and set again only for the Session Bank; otherwise it
    // would stay on a row of another bank.
    presetListView->wrapper->setMarkedParagraph(-1);
    CStringArray rows;
    bool markCurrent = false;
    const bool usableBankList = bankListView != nullptr && bankListView->valueSource != nullptr;
    if (usableBankList) {
        // The two fixed rows come first, so user bank i stands at row i + kFirstUserRow. The other
        // methods turn rows into bank indexes by that rule, so the order here must not change.
        CStringArray banks;
        banks.append(new CString("Session Bank"));
        banks.append(new CString("Factory ROM"));
        for (CAudioPresetBank* bank : userBanks)
            banks.append(new CString(bank->name()));
        if (CError* e = showRows(bankListView, banks)) return MQD_ANNOTATE(e, fullName());
        // Read after showRows, which may have moved the selection, for instance when the last bank
        // was deleted.
        const int32_t s = bankListView->wrapper->selectedParagraph;
        if (s >= kFirstUserRow)
            listUserBankPresets(s - kFirstUserRow, rows);
        else if (registryListenerId == -1)
            ;
        else if (s == 1)
            for (const CString* n : factoryPresetNames)
                rows.append(new CString(namePart(*n)));
        else {
            // This branch also serves a bank list without a selection (-1), which therefore shows
            // the Session Bank's presets.
            for (const CString* n : sessionPresetNames)
                rows.append(new CString(namePart(*n)));
            markCurrent = true;
        }
    } else {
        listUserBankPresets(0, rows);
    }
    if (CError* e = showRows(presetListView, rows)) return MQD_ANNOTATE(e, fullName());
    if (markCurrent) presetListView->wrapper->setMarkedParagraph(currentProgram);

    const int32_t bankRow = usableBankList ? bankListView->wrapper->selectedParagraph : kFirstUserRow;
    const bool isUser = bankListView == nullptr || bankRow >= kFirstUserRow;
    const bool isFactory = bankListView != nullptr && bankRow == 1;
    // The row count is needed beside the selection, because an empty list can still have its one
    // paragraph selected.
    const bool hasPreset = presetRowCount() > 0 && presetListView->wrapper->selectedParagraph != -1;
    // Loading a preset is the mixed case: a user bank allows it even when empty, the Session Bank
    // only with a preset selected, and the Factory ROM not at all. For the Session Bank with a
    // selection, !isUser is true but the bracket is false, so the button is enabled.
    const struct {
        CView* button;
        bool disabled;
    } states[] = {
        {bankAddButton, false},
        {bankLoadButton, false},
        {bankSaveButton, false},
        {bankDeleteButton, !isUser},
        {presetAddButton, !isUser},
        {presetDeleteButton, !(isUser && hasPreset)},
        {presetReplaceButton, !(isUser && hasPreset)},
        {presetLoadButton, !isUser && (!hasPreset || isFactory)},
        {presetSaveButton, !hasPreset},
        {presetActivateButton, !hasPreset},
        {presetSetDefaultButton, !hasPreset},
    };
    for (const auto& s : states)
        if (CError* e = disableButton(s.button, s.disabled)) return MQD_ANNOTATE(e, fullName());

    if (renameNewBank) {
        // Cleared before the edit begins, so that a further update opens no second box.
        renameNewBank = false;
        if (bankListView != nullptr)
            if (CError* e = bankListView->beginParagraphEdit(-1, true)) return MQD_ANNOTATE(e, fullName());
    }
    if (renameNewPreset) {
        renameNewPreset = false;
        if (CError* e = presetListView->beginParagraphEdit(-1, true)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

int32_t CPresetManager::presetRowCount() const {
    // The view keeps one paragraph for an empty list (its no-items title, or an empty line): the
    // rows are those of its value list.
    if (presetListView == nullptr || presetListView->valueSource == nullptr || presetListView->isNoItemsShown)
        return 0;
    presetListView->wrapper->updateLayout();
    const int32_t shown = presetListView->wrapper->paragraphCount();
    const int32_t listed = presetListView->valueSource->count();
    // The smaller count wins: an empty list has one paragraph in the view and no values, which
    // gives 0.
    return shown < listed ? shown : listed;
}

void CPresetManager::listUserBankPresets(int32_t b, CStringArray& rows) {
    // An index outside the banks adds no rows, so a manager without banks shows an empty list.
    if (b < 0 || b >= userBanks.count()) return;
    const CAudioPresetBank& bank = *userBanks[b];
    for (int32_t i = 0; i < bank.presetCount(); i++) {
        const CAudioPreset& preset = *bank.preset(i);
        CString row;
        // An incompatible preset is marked rather than left out, so that the row number stays the
        // preset's index in the bank.
        if (isCheckRoutingCompatibility && !CAudioPresetRouting::isCompatible(preset, isMidSide, isSidechain))
            row.appendText("[N/A](n/a) ");
        row.append(namePart(preset.name()));
        rows.append(new CString(row));
    }
}

void CPresetManager::onRegistryUpdate(bool factory, const CString& id, const CStringArray& names,
                                      int32_t current) {
    registryId = id;
    if (factory) {
        // A factory report leaves currentProgram alone; its current argument is not used.
        factoryPresetNames.copyStrings(names);
    } else {
        sessionPresetNames.copyStrings(names);
        currentProgram = current;
    }
    if (CError* e = onPresetUpdate()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    // The first Session Bank report of a window that shows the Session Bank selects the current
    // program; later reports leave the user's selection alone (the marker follows the program).
    const bool sessionShown = bankListView != nullptr && bankListView->wrapper != nullptr &&
                              bankListView->wrapper->selectedParagraph <= 0;
    // The flag is set only when a row is really revealed. A first report with current -1, or with
    // a current beyond the names, leaves the reveal to a later one. No selection in the bank list
    // counts as the Session Bank here, as in onPresetUpdate.
    if (!factory && !isCurrentProgramRevealed && sessionShown && current >= 0 && current < names.count()) {
        isCurrentProgramRevealed = true;
        revealRow(presetListView, current);
        // Run again because the button states depend on the selection that the reveal has just
        // changed.
        if (CError* e = onPresetUpdate()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    }
}

void CPresetManager::onPresetData(uint32_t tag, const CAudioPreset& preset) {
    // The tag is the request id, turned back from the unsigned form in which it was sent.
    onRegistryPresetData(static_cast<int32_t>(tag), preset);
}

void CPresetManager::onBankData(uint32_t tag, const CAudioPresetBank& bank) {
    onRegistryBankData(static_cast<int32_t>(tag), bank);
}

// One reply serves one filed request, whose flags tell what to do with the preset: store it in a
// user bank, write it to a file or keep it as the default. Replies with an unknown id are dropped.
void CPresetManager::onRegistryPresetData(int32_t requestId, const CAudioPreset& received) {
    auto* node = pendingRequests.find(requestId);
    if (node == nullptr) return;
    const CPresetRequest request = node->value;
    pendingRequests.eraseKey(requestId);

    if (request.storeInBank) {
        // Checked again here, since banks can be deleted between the request and its reply.
        if (request.bankIndex < 0 || request.bankIndex >= userBanks.count()) return;
        CAudioPresetBank& bank = *userBanks[request.bankIndex];
        const int32_t n = bank.presetCount();
        const int32_t sel = selectedPresetRow();
        const bool onSelection = sel >= 0 && sel < n;
        if (request.replace && !onSelection) return;
        // The row is taken from the selection at the time of the reply. In a bank of five with row
        // 2 selected, a replace or an insert targets 2 and a plain add targets 5. Without a
        // selection an insert also goes to the end, and a replace has already been given up above.
        int32_t target = n;
        CString name;
        if (request.replace) {
            target = sel;
            // The target keeps its name, also an empty one.
            name = bank.preset(target)->name();
        } else {
            if (request.insert && onSelection) target = sel;
            bank.insertPreset(target, new CAudioPreset());
            // The name gets the registry in front, in the form that the check in
            // onPerformPresetLoad expects: "abc" and "New" give "abc:New".
            name = registryId;
            name.appendText(":");
            name.append(getAttributeString(CString("defpresetname")));
        }
        CAudioPreset& preset = *bank.preset(target);
        preset.assign(received);
        // Set after assign, so that the name chosen above stands whatever name came with the
        // received preset.
        preset.setName(name);
        // Asked before the row is revealed: the list update that the reveal sets off, whenever it
        // runs, is the one that opens the rename box.
        if (!request.replace) renameNewPreset = true;
        if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        revealRow(presetListView, target);
        return;
    }

    if (!request.savePresetFile && !request.setDefault) return;
    CMemoryWriteBuffer buffer(CMemoryWriteBuffer::kDefaultBlockSize);
    if (CError* e = received.write(buffer)) {
        // Nothing half-written is stored or saved.
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        if (request.savePresetFile)
            if (CError* c = runErrorCommand("error-preset-save")) CError::logAndDelete(c);
        return;
    }
    CByteBuffer bytes;
    buffer.takeData(bytes, true);
    if (request.savePresetFile) {
        if (CError* e = writePresetFile(request.path, bytes))
            CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    } else {
        // The same key and container id as in onPresetSetDefault: both routes write the one
        // default record.
        storeRecord(CString("default-preset"), bytes, CAudioPreset::kContainerId);
    }
}

} // namespace mqd
