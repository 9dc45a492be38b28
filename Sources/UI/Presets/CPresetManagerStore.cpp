// The user banks in the application-data store: the whole collection is written after every
// change and read back by every manager on the key.
#include <string>

#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/AppDataFolders.h"
#include "UI/Presets/CPresetManager.h"

namespace mqd {

namespace {

constexpr uint32_t kBankListId = containerId("alst");

// A path as the user knows it: one below the home folder begins with "~/".
CString shownPath(const CString& path) {
    std::string home;
    const std::string native = fileSystemPath(path);
    if (!platform::homeFolder(home) || home.size() < 2 || native.compare(0, home.size(), home) != 0)
        return path;
    const std::string shown = "~/" + native.substr(home.size());
    return CString::fromUtf8(reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
}

} // namespace

CError* CPresetManager::serializeBanks(const CArray<CAudioPresetBank*, 4, true>& banks, CByteBuffer& out) {
    CMemoryWriteBuffer buffer(CMemoryWriteBuffer::kDefaultBlockSize);
    if (CError* e = buffer.writeInt(uint32_t(banks.count()))) return MQD_ANNOTATE(e, CString::emptyString);
    for (const CAudioPresetBank* bank : banks)
        if (CError* e = bank->write(buffer)) return MQD_ANNOTATE(e, CString::emptyString);
    buffer.takeData(out, true);
    return nullptr;
}

CError* CPresetManager::parseBanks(const CByteBuffer& bytes, CArray<CAudioPresetBank*, 4, true>& banks) {
    CMemoryReader reader(bytes.data(), bytes.size());
    int32_t count = 0;
    if (CError* e = reader.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
    // A count with the top bit set reads as negative: no banks.
    for (int32_t i = 0; i < count; i++) {
        // Every bank record holds at least its name's length and its preset count.
        if (reader.size() - reader.position() < 8)
            return MQD_ERROR(
                CString::emptyString,
                "@mqdstr_CPresetManager_readUserBanks_Truncated The stored banks end after %1 of %2 banks.",
                CString::fromInt(i), CString::fromInt(count));
        CAudioPresetBank* bank = banks.appendNew();
        if (CError* e = bank->read(reader)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

CError* CPresetManager::storeUserBanks() {
    const CString key(getAttributeString(CString("store-name")));
    if (key.isEmpty()) return nullptr;
    CByteBuffer bytes;
    if (CError* e = serializeBanks(userBanks, bytes)) return MQD_ANNOTATE(e, fullName());
    storeRecord(key, bytes, kBankListId);
    return nullptr;
}

void CPresetManager::storeRecord(const CString& key, const CByteBuffer& bytes, uint32_t containerId) {
    CApplicationData* target = store();
    if (target == nullptr) return;
    CStoreWriteFailure failure;
    CError* e = target->writeChecked(key, bytes, this, containerId, &failure);
    if (e == nullptr) {
        // Stored at last: what an earlier failure said is no longer so.
        if (isStoreFailureShown)
            if (CError* h = onStoreNoticeClose()) CError::logAndDelete(MQD_ANNOTATE(h, fullName()));
        return;
    }
    // The change stays as shown until the plug-in is closed (every reader gets it from the store's
    // memory), but the file has not taken it (a full disk, a folder that cannot be written): the
    // user is told now, with why and where.
    CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    CString text;
    switch (failure.kind) {
    case CStoreWriteFailure::Kind::diskFull:
        text.assignText("The changes could not be stored: the disk is full.");
        break;
    case CStoreWriteFailure::Kind::notWritable:
        text.assignText("The changes could not be stored: the folder may not be written.");
        break;
    case CStoreWriteFailure::Kind::noFolder:
        text.assignText("The changes could not be stored: the folder cannot be made.");
        break;
    case CStoreWriteFailure::Kind::notKeptAside:
        text.assignText("The changes could not be stored: a damaged file in their place could not be "
                        "kept aside.");
        break;
    default:
        text.assignText("The changes could not be stored (error ");
        text.append(CString::fromInt(failure.code));
        text.appendText(").");
        break;
    }
    text.appendText(" They last until the plug-in is closed. File: ");
    text.append(shownPath(failure.path));
    if (CError* n = showStoreNotice(text, true)) CError::logAndDelete(MQD_ANNOTATE(n, fullName()));
}

CError* CPresetManager::onKeptAsideNotice() {
    CStringArray kept;
    for (CApplicationData* source : {CApplicationData::localStore(), CApplicationData::globalStore()})
        if (source != nullptr) {
            CStringArray paths = source->takeKeptAsideUntold();
            for (const CString* path : paths)
                kept.appendNew(*path);
        }
    if (kept.count() == 0) return nullptr;
    CString text(kept.count() == 1 ? "A damaged store was kept aside as "
                                   : "Damaged stores were kept aside as ");
    for (int32_t i = 0; i < kept.count(); i++) {
        if (i > 0) text.appendText(", ");
        text.appendText("\"");
        text.append(shownPath(*kept[i]));
        text.appendText("\"");
    }
    text.appendText(".");
    return showStoreNotice(text, false);
}

CError* CPresetManager::showStoreNotice(const CString& text, bool failure) {
    isStoreFailureShown = failure;
    if (CError* e = setAttribute(CString("store-notice"), text, true)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttributeBool(CString("is-store-notice-hidden"), false, true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CPresetManager::onStoreNoticeClose() {
    isStoreFailureShown = false;
    if (CError* e = setAttributeBool(CString("is-store-notice-hidden"), true, true))
        return MQD_ANNOTATE(e, fullName());
    if (CError* e = setAttribute(CString("store-notice"), CString(), true))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CPresetManager::readUserBanks(bool force) {
    const CString key(getAttributeString(CString("store-name")));
    if (key.isEmpty()) return nullptr;
    CApplicationData* source = store();
    if (source == nullptr) return nullptr;
    CByteBuffer bytes;
    source->read(key, bytes, kBankListId, force);
    if (bytes.isEmpty()) return nullptr;
    // Parsed aside: damaged data never replaces the banks shown, so it is never written back; the
    // store keeps its file aside before the next change is stored over it.
    CArray<CAudioPresetBank*, 4, true> banks;
    if (CError* e = parseBanks(bytes, banks)) {
        source->markDamaged(key);
        return MQD_ANNOTATE(e, fullName());
    }
    userBanks = std::move(banks);
    if (CError* e = onPresetUpdate()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CPresetManager::onBanksUnreadable() {
    return runErrorCommand("error-bank-store");
}

CError* CPresetManager::onSharedBanksUpdate() {
    if (CError* e = readUserBanks(false)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
    return nullptr;
}

} // namespace mqd
