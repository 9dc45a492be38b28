#include "UI/Presets/PresetListRecord.h"

#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace mqd {

CError* readPresetBankList(CApplicationData* store, const CString& key, bool force, CPresetBankList& banks,
                           bool& found) {
    found = false;
    if (store == nullptr || key.isEmpty()) return nullptr;
    CByteBuffer bytes;
    store->read(key, bytes, kPresetListContainer, force);
    if (bytes.size() == 0) return nullptr;
    found = true;
    CMemoryReader reader(bytes.data(), bytes.size());
    uint32_t count = 0;
    if (CError* e = reader.readInt(count)) return e;
    // Each bank reader refuses a preset count that the remaining bytes cannot hold, so a claimed
    // count only costs the banks that are really there.
    CPresetBankList read;
    for (int32_t i = 0; i < static_cast<int32_t>(count); i++) {
        auto* bank = new CAudioPresetBank();
        read.append(bank);
        if (CError* e = bank->read(reader)) return e;
    }
    banks = std::move(read);
    return nullptr;
}

CString presetShownName(const CString& full) {
    if (full.find(':') < 0) return full;
    CString group, name;
    splitPresetName(full, group, name);
    return name;
}

} // namespace mqd
