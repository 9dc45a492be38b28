// Application-data store: the four places a record is read from, caching, atomic rewriting, keys
// that cannot leave the folder, and the process-wide stores' folders.
#include "Core/CApplicationData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "Core/CBridge.h"
#include "Core/CByteBuffer.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CResourceTable.h"
#include "Core/CSystem.h"
#include "Platform/File.h"

namespace test_CApplicationData {

using namespace mqd;
using namespace apptest;
namespace fs = std::filesystem;

namespace {

const uint32_t kDstr = containerId("dstr");
const uint32_t kAdat = containerId("adat");

CByteBuffer bytes(const std::string& s) {
    return CByteBuffer(s.data(), int32_t(s.size()));
}
std::string text(const CByteBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.size()));
}

// The file form of a record: one compressed container.
std::string containerFile(const std::string& payload, uint32_t id) {
    CMemoryWriteBuffer out;
    CError* e = out.writeCompressedData(bytes(payload), id);
    EXPECT_EQ(e, nullptr);
    delete e;
    CByteBuffer all;
    out.takeData(all, false);
    return text(all);
}

// The payload of a "dstr" record: one stored string.
std::string storedString(const std::string& s) {
    CMemoryWriteBuffer out;
    CError* e = out.writeString(CString::fromUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    EXPECT_EQ(e, nullptr);
    delete e;
    CByteBuffer all;
    out.takeData(all, false);
    return text(all);
}

// Embedded defaults for the test store (prefix "TestStore_"): key "emb" holds "embedded" as "adat".
std::vector<unsigned char> embeddedBlock() {
    const std::string c = containerFile("embedded", kAdat);
    std::vector<unsigned char> block(4 + c.size());
    const uint32_t n = uint32_t(c.size());
    for (int i = 0; i < 4; i++)
        block[size_t(i)] = (unsigned char)(n >> (8 * i));
    std::copy(c.begin(), c.end(), block.begin() + 4);
    return block;
}

void registerEmbeddedDefaults() {
    static std::vector<unsigned char> block = embeddedBlock();
    static const SResourceRow rows[] = {
        {block.data(), "TestStore_emb", uint32_t(block.size())},
        {nullptr, nullptr, 0},
    };
    CError* e = CResourceTable::registerTable(rows);
    ASSERT_EQ(e, nullptr);
}

// Every test gets its own user, all-users and library folders.
class AppData : public ::testing::Test {
protected:
    AppData() : m_xdg((m_tmp.path() / "user").string(), (m_tmp.path() / "common").string()) {}

    void SetUp() override {
        registerEmbeddedDefaults();
        m_savedModuleFolder = CSystem::moduleFolder;
        CSystem::moduleFolder = CString((m_tmp.str() + "/module/").c_str());
    }
    void TearDown() override { CSystem::moduleFolder = m_savedModuleFolder; }

    CApplicationData* makeStore() {
        return new CApplicationData(CString("Maker/Sub/"), CString("Product/"), CString("TestStore_"));
    }
    fs::path userFile(const std::string& key) const { return m_tmp.path() / "user" / "Maker" / "Sub" / key; }
    fs::path commonFile(const std::string& key) const {
        return m_tmp.path() / "common" / "Maker" / "Sub" / key;
    }
    fs::path moduleFile(const std::string& key) const { return m_tmp.path() / "module" / "Product" / key; }

    std::string readAs(CApplicationData& store, const std::string& key, uint32_t id, bool force) {
        CByteBuffer out = bytes("stale");
        store.read(CString(key.c_str()), out, id, force);
        return text(out);
    }

    TempDir m_tmp;
    XdgScope m_xdg;
    CString m_savedModuleFolder;
};

} // namespace

TEST_F(AppData, ReadsTheFourPlacesInTurn) {
    writeFile(userFile("k"), containerFile("user", kAdat));
    writeFile(commonFile("k"), containerFile("common", kAdat));
    writeFile(moduleFile("k"), containerFile("module", kAdat));
    writeFile(moduleFile("emb"), containerFile("module-emb", kAdat));
    std::unique_ptr<CApplicationData> store(makeStore());

    EXPECT_EQ(readAs(*store, "k", kAdat, true), "user");
    fs::remove(userFile("k"));
    EXPECT_EQ(readAs(*store, "k", kAdat, true), "common");
    fs::remove(commonFile("k"));
    EXPECT_EQ(readAs(*store, "k", kAdat, true), "module");
    EXPECT_EQ(readAs(*store, "emb", kAdat, true), "module-emb");
    fs::remove(moduleFile("emb"));
    EXPECT_EQ(readAs(*store, "emb", kAdat, true), "embedded");
}

TEST_F(AppData, ADamagedPlaceDoesNotHideTheNextOne) {
    LogRecorder log;
    std::string damaged = containerFile("user", kAdat);
    damaged[damaged.size() - 3] ^= 0x55;
    writeFile(userFile("k"), damaged);
    writeFile(commonFile("k"), "garbage");
    writeFile(moduleFile("k"), containerFile("module", kDstr)); // another container id
    std::unique_ptr<CApplicationData> store(makeStore());
    EXPECT_EQ(readAs(*store, "k", kAdat, false), "");
    EXPECT_TRUE(log.contains("Maker/Sub/k")) << "damage is logged with the file";

    writeFile(moduleFile("k"), containerFile("module", kAdat));
    EXPECT_EQ(readAs(*store, "k", kAdat, true), "module");
}

// In place of a record, a FIFO (which would hold the reading thread until a writer came), a
// folder or a device is refused at once: the next place gives the record. Such a thing, and a
// record file that does not decode, counts as damaged: the next write keeps it aside under
// "KEY.bak" (then "KEY.bak.2", ...) before the new record takes its place.
TEST_F(AppData, WhatCannotBeReadIsSkippedAtOnceAndKeptAsideBeforeAWrite) {
    writeFile(commonFile("k"), containerFile("common", kAdat));
    std::string broken = containerFile("user", kAdat);
    broken.resize(broken.size() / 2);
    struct Case {
        const char* kind;
        fs::file_type type;
    };
    for (const Case& c :
         {Case{"fifo", fs::file_type::fifo}, Case{"folder", fs::file_type::directory},
          Case{"device", fs::file_type::symlink}, Case{"truncated", fs::file_type::regular}}) {
        SCOPED_TRACE(c.kind);
        fs::remove_all(userFile("k").parent_path());
        fs::create_directories(userFile("k").parent_path());
        const std::string record = userFile("k").string();
        if (c.type == fs::file_type::fifo) {
            ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
        }
        if (c.type == fs::file_type::directory) fs::create_directory(record);
        if (c.type == fs::file_type::symlink) fs::create_symlink("/dev/zero", record);
        if (c.type == fs::file_type::regular) writeFile(record, broken);
        std::unique_ptr<CApplicationData> store(makeStore());
        EXPECT_EQ(readAs(*store, "k", kAdat, true), "common");
        EXPECT_TRUE(store->isDamaged(CString("k")));
        ASSERT_EQ(errorText(store->writeChecked(CString("k"), bytes("new"), nullptr, kAdat)), "");
        // What was there is kept as it was; the record is the new one.
        EXPECT_EQ(fs::symlink_status(record + ".bak").type(), c.type);
        if (c.type == fs::file_type::regular) {
            EXPECT_EQ(readFile(record + ".bak"), broken);
        }
        EXPECT_EQ(readFile(record), containerFile("new", kAdat));
        EXPECT_FALSE(store->isDamaged(CString("k")));
        // A good record is replaced as always; a damaged one found again goes to the next name.
        ASSERT_EQ(errorText(store->writeChecked(CString("k"), bytes("newer"), nullptr, kAdat)), "");
        EXPECT_FALSE(fs::exists(record + ".bak.2"));
        writeFile(record, broken);
        EXPECT_EQ(readAs(*store, "k", kAdat, true), "common");
        ASSERT_EQ(errorText(store->writeChecked(CString("k"), bytes("newest"), nullptr, kAdat)), "");
        EXPECT_EQ(readFile(record + ".bak.2"), broken);
        EXPECT_EQ(readFile(record), containerFile("newest", kAdat));
    }
    // Content that a caller finds damaged (its container decoded) is kept aside the same way.
    std::unique_ptr<CApplicationData> store(makeStore());
    ASSERT_EQ(
        errorText(store->writeChecked(CString("m"), bytes("not what the caller wants"), nullptr, kAdat)), "");
    const std::string before = readFile(userFile("m"));
    store->markDamaged(CString("m"));
    ASSERT_EQ(errorText(store->writeChecked(CString("m"), bytes("mended"), nullptr, kAdat)), "");
    EXPECT_EQ(readFile(userFile("m").string() + ".bak"), before);
    EXPECT_EQ(readAs(*store, "m", kAdat, true), "mended");
}

// Another process may take the name a damaged file is about to go to (the hook stands in for it,
// just before the move): the copy it kept there is never written over, and the damaged file goes
// to the next free name.
TEST_F(AppData, ADamagedFileNeverGoesOverACopyAnotherProcessKeptMeanwhile) {
    const std::string record = userFile("k").string();
    fs::create_directories(userFile("k").parent_path());
    std::string broken = containerFile("user", kAdat);
    broken.resize(broken.size() / 2);
    writeFile(record, broken);
    std::unique_ptr<CApplicationData> store(makeStore());
    EXPECT_EQ(readAs(*store, "k", kAdat, true), "");
    ASSERT_TRUE(store->isDamaged(CString("k")));
    struct HookScope {
        HookScope() {
            CApplicationData::setKeepAsideHook([](const std::string& name) {
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0 && !fs::exists(name))
                    writeFile(name, "kept by the other process");
            });
        }
        ~HookScope() { CApplicationData::setKeepAsideHook(nullptr); }
    } hook;
    ASSERT_EQ(errorText(store->writeChecked(CString("k"), bytes("new"), nullptr, kAdat)), "");
    EXPECT_EQ(readFile(record + ".bak"), "kept by the other process");
    EXPECT_EQ(readFile(record + ".bak.2"), broken);
    EXPECT_EQ(readFile(record), containerFile("new", kAdat));
}

// A write that does not reach the file says why and where (what the user is told): a full disk,
// a folder that may not be written (both faults of the file layer, as root may write anywhere), a
// folder that cannot be made, a damaged file that cannot be kept aside. The file stays as it was
// and the value lives on in memory; a good write afterwards says nothing.
TEST_F(AppData, AWriteThatCannotReachTheFileSaysWhyAndWhere) {
    const std::string folder = userFile("").string();
    using Kind = CStoreWriteFailure::Kind;
    struct Case {
        const char* name;
        int openError, writeError;
        Kind kind;
    };
    for (const Case& c :
         {Case{"full disk", 0, ENOSPC, Kind::diskFull},
          Case{"read-only folder", EACCES, 0, Kind::notWritable},
          Case{"read-only file system", EROFS, 0, Kind::notWritable}, Case{"other", EIO, 0, Kind::other}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_tmp.path() / "user");
        std::unique_ptr<CApplicationData> store(makeStore());
        ASSERT_EQ(errorText(store->writeChecked(CString("k"), bytes("old"), nullptr, kAdat)), "");
        platform::setFileFault(folder.c_str(), c.openError, c.writeError);
        CStoreWriteFailure failure;
        const std::string error =
            errorText(store->writeChecked(CString("k"), bytes("new"), nullptr, kAdat, &failure));
        platform::setFileFault(nullptr, 0, 0);
        EXPECT_NE(error, "");
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.code, c.openError != 0 ? c.openError : c.writeError);
        EXPECT_EQ(utf8(failure.path), userFile("k").string());
        EXPECT_EQ(readFile(userFile("k")), containerFile("old", kAdat));
        EXPECT_EQ(readAs(*store, "k", kAdat, false), "new");
        ASSERT_EQ(errorText(store->writeChecked(CString("k"), bytes("newer"), nullptr, kAdat, &failure)), "");
        EXPECT_EQ(failure.kind, Kind::none);
    }

    // The first write makes the folder: one that may not be made for want of rights says so; one
    // with a file in its way cannot be made at all, and it is the folder that is named.
    fs::remove_all(m_tmp.path() / "user");
    fs::create_directories(m_tmp.path() / "user");
    for (const Case& c : {Case{"no rights for the folder", EACCES, 0, Kind::notWritable},
                          Case{"a file in the way", 0, 0, Kind::noFolder}}) {
        SCOPED_TRACE(c.name);
        if (c.openError != 0) {
            platform::setFileFault((m_tmp.path() / "user").string().c_str(), c.openError, 0);
        } else {
            writeFile(m_tmp.path() / "user" / "Maker", "a file");
        }
        std::unique_ptr<CApplicationData> store(makeStore());
        CStoreWriteFailure failure;
        EXPECT_NE(errorText(store->writeChecked(CString("k"), bytes("new"), nullptr, kAdat, &failure)), "");
        platform::setFileFault(nullptr, 0, 0);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(utf8(failure.path), folder);
    }
    fs::remove_all(m_tmp.path() / "user");

    // A damaged file whose every name aside is taken stays, and the write says so.
    std::unique_ptr<CApplicationData> store(makeStore());
    ASSERT_EQ(errorText(store->writeChecked(CString("d"), bytes("x"), nullptr, kAdat)), "");
    for (int n = 1; n <= 99; n++)
        writeFile(userFile("d").string() + (n == 1 ? ".bak" : ".bak." + std::to_string(n)), "taken");
    store->markDamaged(CString("d"));
    CStoreWriteFailure failure;
    EXPECT_NE(errorText(store->writeChecked(CString("d"), bytes("y"), nullptr, kAdat, &failure)), "");
    EXPECT_EQ(failure.kind, Kind::notKeptAside);
    EXPECT_EQ(utf8(failure.path), userFile("d").string());
}

// The files kept aside are listed once in the store's life (a session), by their paths, and not
// again in the sessions after (the store keeps a record of what it told of); names that are no
// kept-aside names are not listed; a kept-aside file that is removed and made again under its
// name is listed again.
TEST_F(AppData, FilesKeptAsideAreListedOnceAcrossSessions) {
    std::string broken = containerFile("user", kAdat);
    broken.resize(broken.size() / 2);
    auto keepAside = [&](const std::string& key) {
        writeFile(userFile(key), broken);
        std::unique_ptr<CApplicationData> store(makeStore());
        EXPECT_EQ(readAs(*store, key, kAdat, true), "");
        EXPECT_EQ(errorText(store->writeChecked(CString(key.c_str()), bytes("new"), nullptr, kAdat)), "");
    };
    auto listed = [&](CApplicationData& store) {
        std::string out;
        for (const CString* p : store.takeKeptAsideUntold())
            out += utf8(*p) + "|";
        return out;
    };
    keepAside("b");
    keepAside("a");
    keepAside("a");
    for (const char* other : {"a.bak.1", "a.bak.100", "a.bak.02", "a.bak.x", ".bak", "a.back", "a"})
        writeFile(userFile(other), "not kept aside");
    const std::string all = userFile("a.bak").string() + "|" + userFile("a.bak.2").string() + "|" +
                            userFile("b.bak").string() + "|";
    {
        std::unique_ptr<CApplicationData> session(makeStore());
        EXPECT_EQ(listed(*session), all);
        EXPECT_EQ(listed(*session), "");
    }
    {
        std::unique_ptr<CApplicationData> session(makeStore());
        EXPECT_EQ(listed(*session), "");
    }
    // "b.bak" removed; "a.bak" replaced by another file of its name, later than the first.
    fs::remove(userFile("b.bak"));
    fs::remove(userFile("a.bak"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    keepAside("a");
    {
        std::unique_ptr<CApplicationData> session(makeStore());
        EXPECT_EQ(listed(*session), userFile("a.bak").string() + "|");
    }
    {
        std::unique_ptr<CApplicationData> session(makeStore());
        EXPECT_EQ(listed(*session), "");
    }
    // A store without a folder lists nothing.
    fs::remove_all(m_tmp.path() / "user");
    std::unique_ptr<CApplicationData> none(makeStore());
    EXPECT_EQ(listed(*none), "");
}

TEST_F(AppData, CachedRecordsAreServedFromMemory) {
    writeFile(commonFile("k"), containerFile("first", kDstr));
    std::unique_ptr<CApplicationData> store(makeStore());
    EXPECT_EQ(readAs(*store, "k", kDstr, false), "first");

    writeFile(commonFile("k"), containerFile("second", kDstr));
    EXPECT_EQ(readAs(*store, "k", kDstr, false), "first"); // cache, disk untouched
    EXPECT_EQ(readAs(*store, "k", kAdat, false), "");      // cached under another id
    EXPECT_EQ(readAs(*store, "k", kDstr, true), "second"); // forced: disk again

    fs::remove(commonFile("k"));
    EXPECT_EQ(readAs(*store, "k", kAdat, true), "second"); // nothing found: the cached bytes

    // Missing everywhere and never cached: empty, forced or not.
    EXPECT_EQ(readAs(*store, "none", kDstr, false), "");
    EXPECT_EQ(readAs(*store, "none", kDstr, true), "");

    // The embedded default is cached too.
    EXPECT_EQ(readAs(*store, "emb", kAdat, false), "embedded");
    writeFile(commonFile("emb"), containerFile("disk", kAdat));
    EXPECT_EQ(readAs(*store, "emb", kAdat, false), "embedded");

    // Reads create no folder.
    EXPECT_FALSE(fs::exists(m_tmp.path() / "user"));
}

TEST_F(AppData, WriteCreatesTheFolderAndRecordsSurviveANewStore) {
    {
        std::unique_ptr<CApplicationData> store(makeStore());
        store->write(CString("k"), bytes("written"), nullptr, kAdat);
        store->write(CString("empty"), CByteBuffer(), nullptr, kDstr);
        EXPECT_EQ(readAs(*store, "k", kAdat, false), "written");
    }
    EXPECT_EQ(readFile(userFile("k")), containerFile("written", kAdat));
    std::unique_ptr<CApplicationData> store(makeStore());
    EXPECT_EQ(readAs(*store, "k", kAdat, false), "written");
    EXPECT_EQ(readAs(*store, "empty", kDstr, false), "");
    EXPECT_EQ(CApplicationData::readString(store.get(), CString("empty"), CString("def")), CString("def"));

    // Nothing but the records is left in the folder.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(userFile("k").parent_path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "k"}));
}

TEST_F(AppData, AnInterruptedWriteLeavesTheOldRecord) {
    std::unique_ptr<CApplicationData> store(makeStore());
    store->write(CString("k"), bytes("old"), nullptr, kAdat);
    const std::string before = readFile(userFile("k"));
    ASSERT_FALSE(before.empty());

    // Files may not grow past 64 bytes: the new container, far larger, fails half-way.
    std::string big;
    for (int i = 0; i < 4000; i++)
        big += char((i * 7919) >> 3);
    LogRecorder log;
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    store->write(CString("k"), bytes(big), nullptr, kAdat);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(readFile(userFile("k")), before);
    EXPECT_FALSE(log.lines.empty());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(userFile("k").parent_path())) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
    // The store serves the value it was given; a new store sees the old record.
    EXPECT_EQ(readAs(*store, "k", kAdat, false), big);
    std::unique_ptr<CApplicationData> fresh(makeStore());
    EXPECT_EQ(readAs(*fresh, "k", kAdat, false), "old");
}

TEST_F(AppData, KeysCannotLeaveTheFolder) {
    std::unique_ptr<CApplicationData> store(makeStore());
    store->write(CString("ok"), bytes("x"), nullptr, kAdat); // makes the folder
    const char* bad[] = {"", ".", "..", "../escape", "a/b", "a\\b", "tab\tkey", "nl\nkey", "del\x7Fkey"};
    LogRecorder log;
    for (const char* key : bad) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(CApplicationData::isValidKey(CString(key)));
        store->write(CString(key), bytes("evil"), nullptr, kAdat);
        EXPECT_EQ(readAs(*store, key, kAdat, true), "");
    }
    EXPECT_FALSE(fs::exists(m_tmp.path() / "user" / "Maker" / "escape"));
    EXPECT_FALSE(fs::exists(userFile("a")));
    EXPECT_TRUE(log.contains("Invalid application data key"));

    const char* good[] = {"ui-scale", ".hidden", "a..b", "Name With Blanks", "\xE9t\xE9"};
    for (const char* key : good)
        EXPECT_TRUE(CApplicationData::isValidKey(CString(key))) << key;
    EXPECT_FALSE(CApplicationData::isValidKey(CString(std::string(201, 'k').c_str())));
}

TEST_F(AppData, RecordIdsCountPerStoreAndKeysAreCaseSensitive) {
    std::unique_ptr<CApplicationData> store(makeStore());
    EXPECT_EQ(store->recordId(CString("a")), 1);
    EXPECT_EQ(store->recordId(CString("A")), 2);
    EXPECT_EQ(store->recordId(CString("a")), 1);
    CString key("b");
    EXPECT_EQ(store->resolveKey(int64_t(reinterpret_cast<intptr_t>(&key))), 3);

    store->write(CString("a"), bytes("lower"), nullptr, kAdat);
    store->write(CString("A"), bytes("upper"), nullptr, kAdat);
    EXPECT_EQ(readAs(*store, "a", kAdat, false), "lower");
    EXPECT_EQ(readAs(*store, "A", kAdat, false), "upper");
}

TEST_F(AppData, AFolderThatCannotBeMadeStillLetsOtherPlacesBeRead) {
    // The per-user folder would have to be made below a file.
    writeFile(m_tmp.path() / "user" / "Maker", "a file in the way");
    writeFile(commonFile("k"), containerFile("common", kAdat));
    std::unique_ptr<CApplicationData> store(makeStore());
    LogRecorder log;
    store->write(CString("w"), bytes("memory only"), nullptr, kAdat);
    EXPECT_TRUE(log.contains("kept in memory only"));
    EXPECT_EQ(readAs(*store, "w", kAdat, false), "memory only");
    EXPECT_EQ(readAs(*store, "k", kAdat, false), "common");
}

TEST_F(AppData, ReadStringDecodesTextRecords) {
    writeFile(commonFile("name"), containerFile(storedString("caf\xC3\xA9"), kDstr));
    writeFile(commonFile("broken"), containerFile("\xFF\xFF", kDstr));
    writeFile(commonFile("other"), containerFile(storedString("x"), kAdat));
    std::unique_ptr<CApplicationData> store(makeStore());
    EXPECT_EQ(utf8(CApplicationData::readString(store.get(), CString("name"), CString("d"))), "caf\xC3\xA9");
    EXPECT_EQ(utf8(CApplicationData::readString(store.get(), CString("missing"), CString("d"))), "d");
    EXPECT_EQ(utf8(CApplicationData::readString(store.get(), CString("other"), CString("d"))), "d");
    LogRecorder log;
    EXPECT_EQ(utf8(CApplicationData::readString(store.get(), CString("broken"), CString("d"))), "");
    EXPECT_FALSE(log.lines.empty());
}

TEST_F(AppData, ProcessWideStoresUseTheMakerAndProductFolders) {
    CApplicationData::releaseStores();
    const std::string user = m_tmp.str() + "/user/";
    EXPECT_EQ(utf8(CApplicationData::globalStore()->userFolder()), user + "Marqody/Audio Plug-Ins/");
    EXPECT_EQ(utf8(CApplicationData::localStore()->userFolder()),
              user + "Marqody/Audio Plug-Ins/Brakkeltron/");
    EXPECT_EQ(utf8(CApplicationData::localStore()->commonFolder()),
              m_tmp.str() + "/common/Marqody/Audio Plug-Ins/Brakkeltron/");
    EXPECT_EQ(CApplicationData::globalStore(), CApplicationData::globalStore());

    CApplicationData::localStore()->write(CString("x"), bytes("local"), nullptr, kAdat);
    EXPECT_TRUE(fs::exists(m_tmp.path() / "user" / "Marqody" / "Audio Plug-Ins" / "Brakkeltron" / "x"));
    writeFile(m_tmp.path() / "module" / "Brakkeltron" / "y", containerFile("beside", kAdat));
    CByteBuffer out;
    CApplicationData::localStore()->read(CString("y"), out, kAdat, false);
    EXPECT_EQ(text(out), "beside");
    CApplicationData::releaseStores();
}

namespace {

// Records what it is told and reads the record back from another thread, which only gets the
// store lock when the store released it before notifying.
class RecordingBridge : public CApplicationDataBridge<void> {
public:
    CApplicationData* store = nullptr;
    std::vector<std::pair<void*, int64_t>> calls;
    std::string seenFromOtherThread;
    void notify(const void* record) override {
        const auto* n = static_cast<const CBridgeNotification*>(record);
        calls.emplace_back(n->origin, n->key);
        std::thread reader([this] {
            CByteBuffer out;
            store->read(CString("watched"), out, containerId("adat"), false);
            seenFromOtherThread = text(out);
        });
        reader.join();
    }
};

} // namespace

TEST_F(AppData, WritesNotifyTheRecordsBridgesAfterReleasingTheLock) {
    std::unique_ptr<CApplicationData> store(makeStore());
    CString watched("watched");
    RecordingBridge bridge;
    bridge.store = store.get();
    CBridge::attach(&bridge, store.get(), int64_t(reinterpret_cast<intptr_t>(&watched)));
    const int64_t id = store->recordId(watched);
    EXPECT_EQ(bridge.key(), id);

    int origin = 0;
    store->write(CString("other"), bytes("x"), &origin, kAdat);
    EXPECT_TRUE(bridge.calls.empty());
    store->write(watched, bytes("v1"), &origin, kAdat);
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0], std::make_pair(static_cast<void*>(&origin), id));
    EXPECT_EQ(bridge.seenFromOtherThread, "v1");

    // A write that cannot reach the disk is still served from the cache, so the mirrors follow.
    fs::remove_all(m_tmp.path() / "user");
    writeFile(m_tmp.path() / "user" / "Maker" / "Sub", "now a file");
    store->write(watched, bytes("v2"), nullptr, kAdat);
    ASSERT_EQ(bridge.calls.size(), 2u);
    EXPECT_EQ(bridge.seenFromOtherThread, "v2");

    CBridge::attach(&bridge, nullptr, 0);
    store->write(watched, bytes("v3"), nullptr, kAdat);
    EXPECT_EQ(bridge.calls.size(), 2u);
}

} // namespace test_CApplicationData
