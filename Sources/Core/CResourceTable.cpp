#include "Core/CResourceTable.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"

namespace mqd {

namespace {

using ResourceMap = CSortedMap<CString, SResourceEntry>;

// Filled at start-up before any reader runs and unchanged afterwards, so readers use it without
// a lock.
ResourceMap& resourceMap() {
    static ResourceMap map;
    return map;
}

uint32_t payloadSize(const unsigned char* block) {
    return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
           static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

} // namespace

CError* CResourceTable::registerTable(const SResourceRow* rows) {
    if (rows == nullptr) return nullptr;
    // Every row is checked before any is registered: a size word must not claim bytes beyond its
    // own block.
    for (const SResourceRow* row = rows; row->data != nullptr; ++row) {
        const CString name(row->name);
        if (row->name == nullptr || row->blockSize < 4)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CResourceTable_registerTable_BadRow Embedded resource '%1' has no name "
                             "or no size.",
                             name);
        const uint32_t size = payloadSize(row->data);
        if (size > row->blockSize - 4)
            return MQD_ERROR(CString::emptyString,
                             "@mqdstr_CResourceTable_registerTable_BadSize Embedded resource '%1' claims %2 "
                             "bytes but holds %3.",
                             name, CInputStream::numberText(size),
                             CInputStream::numberText(row->blockSize - 4));
    }
    ResourceMap& map = resourceMap();
    for (const SResourceRow* row = rows; row->data != nullptr; ++row) {
        auto* node = map.findOrInsert(CString(row->name));
        node->value = SResourceEntry{row->data + 4, payloadSize(row->data)};
    }
    return nullptr;
}

bool CResourceTable::find(const CString& name, SResourceEntry& entry) {
    auto* node = resourceMap().find(name);
    if (node == nullptr) return false;
    entry = node->value;
    return true;
}

int32_t CResourceTable::count() {
    return resourceMap().count();
}

void CResourceTable::clear() {
    resourceMap().clear();
}

} // namespace mqd
