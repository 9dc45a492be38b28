// Compiled object trees: string table, nodes, attributes, templates and their bodies, loaded into
// a root of plain objects. Loading the bytes in place and loading a copy of them come to the same
// outcome; every damage is an error, never a read outside the bytes.
#include <cstring>

#include "Core/CError.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectClassRecord.h"
#include "Core/CResourceTable.h"
#include "Core/CString.h"
#include "FuzzSupport.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

// Drops the trace lines that unknown tags write.
class QuietLog : public CDebugLogHook {
public:
    void onLogText(const CString&) override {}
};

const uint8_t kFixture[] = {
#include "testsupport/tree_fixture.inc"
};

std::vector<Bytes> seeds() {
    std::vector<Bytes> out = {Bytes(kFixture, kFixture + sizeof kFixture)};
    // The shared tree the plug-in loads, as the tree compiler wrote it.
    drop(CResourceTable::registerTable(embeddedResources));
    SResourceEntry entry{};
    if (CResourceTable::find(CString("SharedData.xml"), entry))
        out.emplace_back(entry.payload, entry.payload + entry.size);
    return out;
}

struct Outcome {
    bool failed;
    int32_t children;
};

Outcome load(const uint8_t* data, size_t size, bool inPlace) {
    CObject* root = new CObject();
    root->makeRoot();
    root->setNotifyServer(new CNotifyServer());
    CError* e = CObject::loadTreeData(root, data, size, inPlace, true);
    Outcome o{e != nullptr, e ? 0 : int32_t(root->children().count())};
    delete e;
    CObject::destroyTree(root);
    return o;
}

// Made once, before the first input.
void setUp() {
    static const CCreatorRow rows[] = {
        {"core:object", &CObject::create, nullptr},
        {nullptr, nullptr, nullptr},
    };
    drop(CObject::registerCreatorTable(rows));
    static QuietLog quiet;
    setDebugLogHook(&quiet);
}

void readInput(const uint8_t* data, size_t size) {
    // An exact copy on the heap, so that a read past the end is seen by the sanitizer.
    Bytes copy(data, data + size);
    const Outcome inPlace = load(copy.data(), copy.size(), true);
    const Outcome copied = load(copy.data(), copy.size(), false);
    fuzzCheck(inPlace.failed == copied.failed && inPlace.children == copied.children,
              "loading in place and loading a copy differ");
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 0, 1u << 20, readInput)
