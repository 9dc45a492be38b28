// The user banks in the application-data store: the whole collection is written after every
// change and read back by every manager on the key.
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "UI/Presets/CPresetManager.h"

namespace mqd {

namespace {

constexpr uint32_t kBankListId = containerId("alst");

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
    CApplicationData* target = store();
    if (target == nullptr) return nullptr;
    if (CError* e = target->writeChecked(key, bytes, this, kBankListId)) {
        // The banks stay as shown until the plug-in is closed (every reader gets them from the
        // store's memory), but the file has not taken them (a full disk, a folder that cannot be
        // written): the user is told, as for a stored list that could not be read.
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
        return runErrorCommand("error-bank-store-write");
    }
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
