// The stored preset lists: records of an application-data store in a compressed container "alst"
// holding a u32 bank count and then the banks, one after the other in the bank format. The preset
// manager writes them; the preset menus and the quick preset selector read them.
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

class CApplicationData;
class CError;

using CPresetBankList = CArray<CAudioPresetBank*, 4, true>;

// The container id of a stored preset list.
constexpr uint32_t kPresetListContainer = containerId("alst");

// Reads the record under `key` (force: from its file even when the store holds a copy) into
// `banks`, which it replaces only when the whole record was read. `found` tells whether the store
// had any bytes for the key (none: nothing is read and nothing changes). A damaged record returns
// its error and leaves `banks` as it was.
CError* readPresetBankList(CApplicationData* store, const CString& key, bool force, CPresetBankList& banks,
                           bool& found);

// The name a preset menu shows: the text after the first ':' of the stored name (the part before it
// groups the preset), or the whole name when it holds none.
CString presetShownName(const CString& full);

} // namespace mqd
