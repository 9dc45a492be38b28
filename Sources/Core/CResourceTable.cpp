#include "Core/CResourceTable.h"

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CPermanent.h"
#include "Core/CSortedMap.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Platform/AddressSpace.h"
#include "Platform/Lock.h"

#include <algorithm>
#include <cstddef>

namespace mqd {

namespace {

using ResourceMap = CSortedMap<CString, SResourceEntry>;

// Filled at start-up before any reader runs and unchanged afterwards, so readers use it without
// a lock.
ResourceMap& resourceMap() {
    static CPermanent<ResourceMap> map;
    return *map;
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

void CResourceTable::forEachPayload(void (*fn)(const uint8_t* payload, uint32_t size, void* context),
                                    void* context) {
    for (const auto& node : resourceMap())
        fn(node.value.payload, node.value.size, context);
}

void CResourceTable::clear() {
    resourceMap().clear();
}

namespace {

struct Payload {
    const uint8_t* from;
    const uint8_t* to;
};

struct PageRelease {
    platform::Lock lock;
    bool held = false;
    CArray<Payload, 64> pending;
};

PageRelease& pageRelease() {
    static CPermanent<PageRelease> release;
    return *release;
}

} // namespace

void CResourceTable::releasePages(const uint8_t* payload, uint32_t size) {
    PageRelease& r = pageRelease();
    platform::LockGuard guard(r.lock);
    if (r.held)
        r.pending.append({payload, payload + size});
    else
        platform::releaseReadOnlyPages(payload, size);
}

void CResourceTable::holdPageRelease(bool hold) {
    PageRelease& r = pageRelease();
    platform::LockGuard guard(r.lock);
    r.held = hold;
    if (hold || r.pending.isEmpty()) return;
    // Payloads that follow one another in the library's data are handed back in one range; only
    // pages wholly inside the range go, so nothing but payloads is released.
    // Between two payloads lie at most the next block's size word and its alignment.
    constexpr ptrdiff_t kGap = 64;
    std::sort(r.pending.begin(), r.pending.end(),
              [](const Payload& a, const Payload& b) { return a.from < b.from; });
    const uint8_t* from = r.pending[0].from;
    const uint8_t* to = r.pending[0].to;
    for (int32_t i = 1; i <= r.pending.count(); i++) {
        if (i < r.pending.count() && r.pending[i].from - to <= kGap) {
            to = std::max(to, r.pending[i].to);
            continue;
        }
        platform::releaseReadOnlyPages(from, size_t(to - from));
        if (i < r.pending.count()) {
            from = r.pending[i].from;
            to = r.pending[i].to;
        }
    }
    r.pending.clear();
}

} // namespace mqd
