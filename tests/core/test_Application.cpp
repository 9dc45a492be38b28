// Start-up and shut-down: twice in one process under the sanitizers, the caller's floating-point
// control word kept, the shared tree with the product's description, fresh roots, the UI scale,
// and failures (no SSE2, a damaged shared tree, a window class that cannot be registered).
#include "Core/Application.h"
#include "Core/CAttrValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "AppTestSupport.h"
#include "Core/CApplication.h"
#include "Core/CApplicationData.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CResourceTable.h"
#include "Core/CSystem.h"
#include "Core/CTimerClass.h"
#include "Platform/CpuFeatures.h"
#include "Platform/FpControl.h"

namespace test_Application {

using namespace mqd;
using namespace apptest;

namespace {

// A caller's word that differs from the entry setting in rounding and denormal handling.
constexpr uint32_t kCallerBits = platform::kFpRoundBits | platform::kFpDenormalBits;
// The values for the two fields masked by kCallerBits. Each must lie within that mask, because the
// word is set through the mask and the rest of the caller's word stays as it was.
constexpr uint32_t kCallerWord = platform::kFpRoundTowardZero | platform::kFpDenormalFlush;

// Each test runs on its own temporary folder, with "user" and "common" below it as the per-user
// and all-users places, so records stored by one test are not seen by the next.
class Startup : public ::testing::Test {
protected:
    Startup() : m_xdg(m_tmp.str() + "/user", m_tmp.str() + "/common") {}
    // Every test begins from the stopped state, whatever ran before it in the same process. This
    // also means appShutdown() has to accept a call when nothing is running.
    void SetUp() override { appShutdown(); }
    void TearDown() override {
        appShutdown();
        // The tree name and the CPU override are process-wide settings, so they are put back here
        // even when a test ends early at a failed ASSERT.
        CApplication::setSharedTreeName(CString("SharedData.xml"));
        platform::clearCpuInfoOverride();
    }

    // Reads one attribute from the shared tree. A missing shared root or path gives the text "<no
    // object>" instead of a null access, so a failed comparison shows which case it was.
    std::string attr(const char* path, const char* name) {
        CObject* o = CObject::sharedRoot() ? CObject::sharedRoot()->findObject(CString(path)) : nullptr;
        return o ? utf8(o->getAttributeString(CString(name))) : "<no object>";
    }

    // Must stay declared before m_xdg: members are built in declaration order, and the constructor
    // passes paths from m_tmp to m_xdg. They are destroyed in reverse, so the folder outlives the
    // scope that points to it.
    TempDir m_tmp;
    XdgScope m_xdg;
};

} // namespace

TEST_F(Startup, StartsAndShutsDownTwiceKeepingTheCallersControlWord) {
    const uint32_t saved = platform::getFpControl();
    platform::setFpControl(kCallerWord, kCallerBits);
    // Read back in full, because setFpControl() changes the masked bits alone and the later
    // comparisons are made on the whole word.
    const uint32_t caller = platform::getFpControl();
    // The second round shows that shut-down left no state behind that would block or change
    // another start.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(errorText(appStartup()), "");
        EXPECT_EQ(platform::getFpControl(), caller);
        EXPECT_TRUE(appRunning());
        EXPECT_TRUE(CApplication::exists());
        EXPECT_EQ(appStartup(), nullptr); // already running: nothing more

        // The shared tree carries the product's description.
        EXPECT_EQ(attr("shared::project", "app-name"), "Brakkeltron");
        EXPECT_EQ(attr("shared::project", "app-vendor"), "Marqody");
        EXPECT_EQ(attr("shared::project", "plugin-code").size(), 4u);
        EXPECT_EQ(attr("shared::audio", "plugin-intchannel-count"), "16");
        EXPECT_EQ(attr("shared::audio", "plugin-group-count"), "8");
        EXPECT_FALSE(attr("shared::audio", "plugin-tag").empty());
        // The shared root has listener id -1, unlike the fresh roots below, which get 0.
        EXPECT_EQ(CObject::sharedRoot()->listenerId(), -1);

        EXPECT_NE(CObject::findCreator(CString("core:timer")), nullptr);
        EXPECT_EQ(CTimerClass::className(), "Marqody Brakkeltron vst Timer");
        // The temporary folders hold no "ui-scale" record yet, so the scale is the default.
        EXPECT_EQ(uiScale(), 1.0);
        EXPECT_FALSE(CSystem::moduleFolder.isEmpty());

        // Fresh roots: initialised, each with its own server and the next tree id.
        CObject* a = nullptr;
        CObject* b = nullptr;
        ASSERT_EQ(errorText(CApplication::initRootObject(a, CString())), "");
        ASSERT_EQ(errorText(CApplication::initRootObject(b, CString())), "");
        ASSERT_NE(a->notifyServer(), nullptr);
        EXPECT_EQ(a->state(), 3);
        EXPECT_EQ(a->listenerId(), 0);
        // Ids are compared relative to each other, since the absolute number may depend on how
        // many trees were made earlier in the process.
        EXPECT_EQ(b->getTreeId(), a->getTreeId() + 1);
        CObject::destroyTree(a);
        CObject::destroyTree(b);

        appShutdown();
        EXPECT_EQ(platform::getFpControl(), caller);
        EXPECT_FALSE(appRunning());
        EXPECT_EQ(CObject::sharedRoot(), nullptr);
        // The creators found after the start, such as "core:timer", must be gone again, so that
        // the next round registers them from nothing.
        EXPECT_EQ(CObject::creatorCount(), 0);
        EXPECT_FALSE(CTimerClass::registered());
    }
    platform::setFpControl(saved, kCallerBits);
}

TEST_F(Startup, ADamagedSharedTreeFailsEveryInstanceCreation) {
    // Static, so that the pointers in the rows stay valid after the test body has ended.
    static const unsigned char damaged[] = {12, 0, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0, 9, 9, 9, 9};
    // The row of null pointers ends the table; registerTable() is given no row count.
    static const SResourceRow rows[] = {{damaged, "Damaged.xml", sizeof damaged}, {nullptr, nullptr, 0}};
    ASSERT_EQ(errorText(CResourceTable::registerTable(rows)), "");
    // Set before the start, because the shared tree is loaded by name during appStartup().
    CApplication::setSharedTreeName(CString("Damaged.xml"));

    LogRecorder log;
    ASSERT_EQ(errorText(appStartup()), ""); // the library still loads
    EXPECT_TRUE(log.contains("Initializing application..."));
    // The load failure is not returned by appStartup() but kept here, and each later
    // initRootObject() reports it.
    EXPECT_FALSE(CApplication::sharedLoadError().isEmpty());

    CObject* root = nullptr;
    const std::string text = errorText(CApplication::initRootObject(root, CString()));
    EXPECT_EQ(root, nullptr);
    EXPECT_NE(text.find("The shared data 'Damaged.xml' could not be loaded at start-up"), std::string::npos)
        << text;
    // The kept load error must be part of the message. Its first 20 characters are enough to
    // recognise it.
    EXPECT_NE(text.find(utf8(CApplication::sharedLoadError()).substr(0, 20)), std::string::npos) << text;
    appShutdown();
    EXPECT_TRUE(log.contains("Finalizing application..."));

    // The next start with the real tree works again.
    CApplication::setSharedTreeName(CString("SharedData.xml"));
    ASSERT_EQ(errorText(appStartup()), "");
    ASSERT_EQ(errorText(CApplication::initRootObject(root, CString())), "");
    CObject::destroyTree(root);
}

TEST_F(Startup, WithoutSSE2TheStartFailsAndTheControlWordIsUntouched) {
    platform::CpuInfo info = platform::cpuInfo();
    // The cast stands inside the inversion: a 32-bit unsigned mask inverted first would widen with
    // zeros and clear the features above bit 31 as well.
    info.features &= ~uint64_t(platform::kCpuSSE2);
    platform::setCpuInfoOverride(info);
    // The writes are counted rather than the word compared, because a write followed by a restore
    // would leave the same value and go unnoticed.
    const uint64_t writes = platform::fpControlWriteCount();
    std::string text = errorText(appStartup());
    // rfind() with position 0 tests for a prefix, so further text after the message is allowed.
    EXPECT_EQ(text.rfind("SSE2 instruction set is required, but is not available on this computer.", 0), 0u)
        << text;
    EXPECT_EQ(platform::fpControlWriteCount(), writes);
    EXPECT_FALSE(appRunning());
    // Not repeated until shut-down.
    text = errorText(appStartup());
    // The second attempt gives a different message: the failure is remembered and the CPU check is
    // not reported anew.
    EXPECT_NE(text.find("could not be started"), std::string::npos) << text;
    appShutdown();

    platform::clearCpuInfoOverride();
    // Starting now works, which shows that appShutdown() has also dropped the remembered failure.
    EXPECT_EQ(errorText(appStartup()), "");
}

namespace {

bool g_failWindowClass = false;
// Successful registrations minus finalize calls; it must be back at 0 after a shut-down.
int g_windowClassesRegistered = 0;

// Called by the start with the class name prefix. The counter goes up on success alone, so a
// finalize call after a failed init would show as a wrong count.
CError* testWindowClassInit(const CString& prefix) {
    if (g_failWindowClass)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_Test_WindowClass Unable to register window class '%1'.", prefix);
    g_windowClassesRegistered++;
    return nullptr;
}
void testWindowClassFinalize() {
    g_windowClassesRegistered--;
}

} // namespace

TEST_F(Startup, AWindowClassThatCannotBeRegisteredEndsTheStart) {
    // Added before the start, which runs the init function. The entry survives a shut-down: the
    // second start below registers the class again without another call here.
    CApplication::addWindowClass(&testWindowClassInit, &testWindowClassFinalize);
    g_failWindowClass = true;
    const std::string text = errorText(appStartup());
    g_failWindowClass = false;
    // The prefix ends in a space because class names are appended to it, as in "Marqody
    // Brakkeltron vst Timer".
    EXPECT_EQ(text.rfind("Unable to register window class 'Marqody Brakkeltron vst '.", 0), 0u) << text;
    EXPECT_NE(text.find("Sources/Core/Application( "), std::string::npos) << text;
    EXPECT_FALSE(CApplication::exists());
    appShutdown();

    ASSERT_EQ(errorText(appStartup()), "");
    // A count of 1 also shows that the failed start did not call the finalize function, which
    // would have left 0 here.
    EXPECT_EQ(g_windowClassesRegistered, 1);
    appShutdown();
    EXPECT_EQ(g_windowClassesRegistered, 0);
}

TEST_F(Startup, SharedAndRootObjectRules) {
    CObject* root = nullptr;
    // Before the start there is no shared object, and a root cannot be made without one.
    std::string text = errorText(CApplication::initRootObject(root, CString()));
    EXPECT_EQ(text.rfind("No shared object created.", 0), 0u) << text;
    ASSERT_EQ(errorText(appStartup()), "");
    text = errorText(CApplication::initSharedObject(CString()));
    EXPECT_EQ(text.rfind("Shared object already exists.", 0), 0u) << text;
    // A tree that cannot be found: the new root is destroyed, the out value untouched.
    text = errorText(CApplication::initRootObject(root, CString("NoSuchTree.xml")));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(root, nullptr);
}

// The stored scale follows the decimal grammar of attribute values.
TEST(UIScale, StoredTextRules) {
    // Over 400 fraction digits: a parser that gathers all digits in one double and divides by the
    // power of ten would pass 1e308 and end with infinity over infinity.
    const std::u16string longFraction = u"0.5" + std::u16string(400, u'0') + u"1";
    struct Case {
        const char16_t* text;
        bool valid;
        double value;
    };
    // A value of -1 marks a row whose result is just expected to be very large; the real negative
    // row uses -2 so the two do not mix.
    const Case cases[] = {
        {u"1.5", true, 1.5},
        {u"1,25", true, 1.25},
        {u".5", true, 0.5},
        {u"-2", true, -2.0},
        {u"1.", true, 1.0},
        {u"", true, 0.0},
        {u"1.2.3", false, 0},
        {u"2x", false, 0},
        {u"1-", false, 0},
        {u" 1", false, 0},
        {u"nan", false, 0},
        {u"1e3", false, 0},
        {u"99999999999999999999999999.5", true, -1}, // far beyond any scale, without overflow
        {longFraction.c_str(), true, 0.5},           // a long fraction keeps a finite scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(CString(c.text)));
        double v = -99;
        ASSERT_EQ(parseDecimalText(CString(c.text), v), c.valid);
        if (c.value < 0 && c.value == -1) {
            EXPECT_GT(v, 1e15);
        } else if (c.valid) {
            // The tolerance is relative: 1.5 may be off by 1.5e-12, while the empty text must give
            // exactly 0.
            EXPECT_NEAR(v, c.value, std::fabs(c.value) * 1e-12);
        }
        // The rows hold ASCII characters alone, so narrowing loses nothing and the result must be
        // the same.
        CString narrow(c.text);
        narrow.toNarrow();
        EXPECT_EQ(parseDecimalText(narrow, v), c.valid); // 8-bit alike
    }
}

TEST_F(Startup, UIScaleComesFromTheLocalStoreWithinASaneRange) {
    struct Case {
        const char* stored;
        double scale;
    };
    // 0.5 and 4 are accepted, .2 and 4.01 are not. Text that cannot be parsed and values out of
    // range both give 1.0: the empty text parses as 0, which is out of range.
    const Case cases[] = {
        {"1.5", 1.5}, {"2,5", 2.5}, {"0.5", 0.5}, {"4", 4.0},     {"4.01", 1.0},
        {".2", 1.0},  {"", 1.0},    {"-2", 1.0},  {"1.2.3", 1.0}, {"99999999999999999999999", 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The record holds a string in the stream format, that is a length word and UTF-8 bytes,
        // not bare text.
        CMemoryWriteBuffer payload;
        ASSERT_EQ(payload.writeString(CString(c.stored)), nullptr);
        CByteBuffer bytes;
        payload.takeData(bytes, false);
        CApplicationData::localStore()->write(CString("ui-scale"), bytes, nullptr, containerId("dstr"));
        // A start value that no row expects, so a readUIScale() that leaves it alone is noticed.
        double scale = -1;
        readUIScale(scale);
        EXPECT_EQ(scale, c.scale);
    }
    // Start-up reads it.
    ASSERT_EQ(errorText(appStartup()), "");
    // The last row's record is still stored, and its huge number falls back to 1.0.
    EXPECT_EQ(uiScale(), 1.0);
    appShutdown();
    EXPECT_EQ(uiScale(), 0.0);
}

// A "ui-scale" record that is a FIFO, a folder or a device does not hold up the start (a host's
// plug-in scan): it is skipped at once and the next place is read, here the all-users folder.
TEST_F(Startup, AUIScaleRecordThatIsNoFileIsSkippedAtOnce) {
    const std::string sub = "/Marqody/Audio Plug-Ins/Brakkeltron/";
    const std::string user = m_tmp.str() + "/user" + sub, common = m_tmp.str() + "/common" + sub;
    // The all-users record: written as the per-user one, then moved there.
    CMemoryWriteBuffer payload;
    ASSERT_EQ(payload.writeString(CString("1.5")), nullptr);
    CByteBuffer bytes;
    payload.takeData(bytes, false);
    CApplicationData::localStore()->write(CString("ui-scale"), bytes, nullptr, containerId("dstr"));
    // The stores are released before the file is moved behind their back.
    CApplicationData::releaseStores();
    std::filesystem::create_directories(common);
    std::filesystem::rename(user + "ui-scale", common + "ui-scale");
    for (const char* kind : {"fifo", "folder", "device"}) {
        SCOPED_TRACE(kind);
        const std::string record = user + "ui-scale";
        // Clears what the previous round left, be it a FIFO, a folder or a link. For the link, the
        // link itself is removed and not its target. In the first round nothing is there, which is
        // no error.
        std::filesystem::remove_all(record);
        if (std::string(kind) == "fifo") {
            // A plain open of a FIFO for reading waits for a writer, and here none ever comes.
            ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
        }
        if (std::string(kind) == "folder") std::filesystem::create_directory(record);
        // /dev/zero has no end, so reading it up to the end would not finish.
        if (std::string(kind) == "device") std::filesystem::create_symlink("/dev/zero", record);
        ASSERT_EQ(errorText(appStartup()), "");
        // 1.5 can come from the all-users record alone; a start that gave up at the bad record
        // would show the default 1.0.
        EXPECT_EQ(uiScale(), 1.5);
        appShutdown();
    }
}

} // namespace test_Application
