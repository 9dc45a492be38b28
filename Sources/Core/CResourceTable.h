#pragma once
// The table of resources compiled into the library, and the process-wide map
// in which they are registered by name.
//
// Every embedded block is a little-endian u32 payload size followed by the
// payload. The table is an array of rows ended by a row with a null block
// pointer; tools/embed generates it from Data/resources.txt as
// `mqd::embeddedResources`.
#include <cstdint>

namespace mqd {

class CError;
class CString;

struct SResourceRow {
    const unsigned char* data; // the block: size word, then payload
    const char* name;          // 8-bit name, matched exactly
    uint32_t blockSize;        // bytes at data, size word included
};

// Generated table (library mqd_resources).
extern const SResourceRow embeddedResources[];

// A registered resource: the payload in the library's own data.
struct SResourceEntry {
    const uint8_t* payload;
    uint32_t size;
};

class CResourceTable {
public:
    // Registers every row up to the terminating one. A later row with the name
    // of an earlier one (or of a resource registered before) replaces it. The
    // rows are checked first: a row whose size word claims more payload than
    // its block holds fails the whole call and nothing is registered.
    static CError* registerTable(const SResourceRow* rows);

    // Exact, case-sensitive lookup by character codes.
    static bool find(const CString& name, SResourceEntry& entry);

    static int32_t count();
    // Calls fn(payload, size, context) for every registered resource, in the order of their names.
    static void forEachPayload(void (*fn)(const uint8_t* payload, uint32_t size, void* context),
                               void* context);

    // Forgets every registered resource (library unload, tests).
    static void clear();

    // Hands the resident pages of a payload that has been read for good back to the system, which
    // reads them again from the library's file should anything read them later. While the
    // release is held (the application's start-up reads dozens of payloads), the payloads are
    // collected and handed back together when it ends: each release costs the processors a flush
    // of their address caches.
    static void releasePages(const uint8_t* payload, uint32_t size);
    static void holdPageRelease(bool hold);
};

} // namespace mqd
