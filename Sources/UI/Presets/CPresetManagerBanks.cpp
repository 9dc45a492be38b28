// The bank operations of the preset manager: add (appended or inserted), delete and rename user
// banks. The Session Bank and the Factory ROM are never changed here.
#include "Core/CError.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Text/CTextView.h"

namespace mqd {

CError* CPresetManager::onBankAdd(CAttrMap& a) {
    if (bankListView == nullptr) return nullptr;
    auto* bank = new CAudioPresetBank();
    bank->setName(getAttributeString(CString("defbankname")));
    int32_t position = userBanks.count();
    if (a.getBool("is-insert")) {
        position = selectedBankRow() - kFirstUserRow;
        if (position < 0) position = 0;
        if (position > userBanks.count()) position = userBanks.count();
    }
    userBanks.insertAt(position, bank);
    // Asked before the row is revealed: the list update that the reveal sets off, whenever it
    // runs, is the one that opens the rename box.
    renameNewBank = true;
    if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    revealRow(bankListView, position + kFirstUserRow);
    return nullptr;
}

CError* CPresetManager::onBankCanRename() {
    if (bankListView == nullptr || selectedBankRow() < kFirstUserRow) return nullptr;
    if (CError* e = bankListView->beginParagraphEdit(-1, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CPresetManager::onBankDelete() {
    if (bankListView == nullptr) return nullptr;
    const int32_t b = selectedUserBank();
    if (b < 0 || b >= userBanks.count()) return nullptr;
    userBanks.removeAt(b);
    if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    return nullptr;
}

CError* CPresetManager::onBankRename() {
    if (bankListView == nullptr) return nullptr;
    const int32_t b = selectedUserBank();
    if (b < 0 || b >= userBanks.count()) return nullptr;
    // The row's text unchanged: no trimming, and "007" stays text.
    userBanks[b]->setName(CString(bankListView->wrapper->getParagraph(b + kFirstUserRow).text));
    if (CError* e = storeUserBanks()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    return nullptr;
}

} // namespace mqd
