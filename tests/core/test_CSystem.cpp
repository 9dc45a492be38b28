// System utilities: module folder, folder paths, posting to a target, the clipboard.
#include "Core/CSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "Platform/ModulePath.h"

namespace test_CSystem {

using namespace mqd;
using namespace apptest;
namespace fs = std::filesystem;

TEST(CSystem, ModuleFolderIsTheLibraryFolderWithTrailingSlash) {
    CSystem::initModulePath();
    const std::string folder = utf8(CSystem::moduleFolder);
    const std::string path = utf8(CSystem::modulePath);
    EXPECT_TRUE(CSystem::moduleFolder.isWide());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, platform::moduleFolder());
    EXPECT_EQ(folder.back(), '/');
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // With folder "/a/b/" and path "/a/b/c.so", the next check searches from index 5, finds no
    // slash and so shows that only a file name follows.
    EXPECT_EQ(path.rfind(folder, 0), 0u);
    EXPECT_EQ(path.find('/', folder.size()), std::string::npos);
    CSystem::clearModulePath();
    EXPECT_TRUE(CSystem::moduleFolder.isEmpty());
}

TEST(CSystem, CreateDirectoryPath) {
    TempDir tmp;
    // An empty path is a failure, not a path with nothing left to make.
    EXPECT_FALSE(CSystem::createDirectoryPath(CString("")));

    // Both separators, repeated and trailing ones.
    const std::string mixed = tmp.str() + "//a\\b/c/";
    EXPECT_TRUE(CSystem::createDirectoryPath(CString(mixed.c_str())));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "c"));
    // A backslash is a legal character in a POSIX file name, so treating it as plain text would
    // have made one folder called a\b.
    EXPECT_FALSE(fs::exists(tmp.path() / "a\\b"));
    // Everything exists: still true.
    EXPECT_TRUE(CSystem::createDirectoryPath(CString((tmp.str() + "/a/b").c_str())));

    // The second folder cannot be made (a file is in the way): false, the first one stays.
    writeFile(tmp.path() / "x" / "blocker", "");
    const std::string blocked = tmp.str() + "/x/blocker/y/z";
    // blocker is a regular file, so y cannot be made beneath it.
    EXPECT_FALSE(CSystem::createDirectoryPath(CString(blocked.c_str())));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "x"));

    // 16-bit path with a character outside ISO 8859-1.
    std::u16string wide = u"/w\u20AC";
    CString widePath((tmp.str()).c_str());
    // The string starts from 8-bit text and has to take U+20AC, which does not fit in 8 bits. The
    // folder name on disk is expected in UTF-8, where that character is E2 82 AC.
    for (char16_t c : wide)
        widePath.appendChar(c);
    EXPECT_TRUE(CSystem::createDirectoryPath(widePath));
    EXPECT_TRUE(fs::is_directory(tmp.path() / "w\xE2\x82\xAC"));
}

namespace {

int32_t g_lastMessage = 0;
std::intptr_t g_lastValue = 0;

// A plain function without a context argument, so it records into the globals above. Messages
// below kMsgUser go on to the default handler and leave the record alone, which lets the test rely
// on zero until its own message arrives.
std::intptr_t recordProc(platform::TargetHandle target, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message >= platform::kMsgUser) {
        g_lastMessage = int32_t(message);
        g_lastValue = lparam;
        EXPECT_EQ(wparam, 0u);
        return 0;
    }
    return platform::defaultProc(target, message, wparam, lparam);
}

} // namespace

TEST(CSystem, SendEventPostsAndReportsAGoneTarget) {
    ASSERT_EQ(platform::registerTargetClass("CSystemTestTarget", recordProc), 0);
    platform::TargetHandle target = 0;
    ASSERT_EQ(platform::createTarget("CSystemTestTarget", nullptr, target), 0);

    // A null result means the message was queued; the handler runs only in the pump, so the
    // recorded message is still 0 on the next line.
    EXPECT_EQ(CSystem::sendEvent(target, 0x1400, -5), nullptr);
    EXPECT_EQ(g_lastMessage, 0);
    platform::pump();
    EXPECT_EQ(g_lastMessage, 0x1400);
    // The 32-bit -5 must keep its sign when widened to a 64-bit intptr_t; zero extension would
    // give 4294967291.
    EXPECT_EQ(g_lastValue, -5); // sign-extended

    ASSERT_EQ(platform::destroyTarget(target), 0);
    const std::string text = errorText(CSystem::sendEvent(target, 0x1400, 1));
    EXPECT_EQ(text.rfind("Post message error " + std::to_string(EBADF) + ".\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Sources/Core/CSystem( "), std::string::npos) << text;
    // Comes after the target is destroyed, and frees the class name so that the test can register
    // it again in the same process.
    EXPECT_EQ(platform::unregisterTargetClass("CSystemTestTarget"), 0);
}

namespace {

// Keeps two outcomes apart: a clipboard that does not open returns false and leaves the outputs
// untouched, while an open one without text returns true with has set to false. The test below
// expects a different string width for each.
class FakeClipboard : public CClipboardBackend {
public:
    bool opens = true;
    bool hasText = false;
    CString text;
    bool readText(CString& out, bool& has) override {
        if (!opens) return false;
        has = hasText;
        if (hasText) out = text;
        return true;
    }
    bool writeText(const CString& t) override {
        if (!opens) return false;
        text = t;
        hasText = true;
        return true;
    }
};

} // namespace

TEST(CSystem, ClipboardThroughABackend) {
    FakeClipboard fake;
    // The backend is a local object, so it must be uninstalled before the test returns.
    CSystem::setClipboardBackend(&fake);

    CString out(u"previous");
    CSystem::getClipboardText(out);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(out.isWide()); // no text: an empty 8-bit string

    fake.opens = false;
    out = CString(u"previous");
    CSystem::getClipboardText(out);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(out.isWide()); // could not open: emptied, width kept
    CSystem::setClipboardText(CString("ignored"));
    EXPECT_FALSE(fake.hasText);

    fake.opens = true;
    // The bytes are 61 E9 and a terminator. The backend must receive 16-bit text with each byte
    // widened to the same value, so E9 becomes U+00E9 and the length stays 2.
    const char latin[] = {'a', char(0xE9), 0};
    CSystem::setClipboardText(CString(latin));
    ASSERT_TRUE(fake.text.isWide());
    ASSERT_EQ(fake.text.length(), 2);
    EXPECT_EQ(fake.text.charAt(0), 0x61);
    EXPECT_EQ(fake.text.charAt(1), 0xE9);

    CSystem::setClipboardBackend(nullptr);
}

TEST(CSystem, InMemoryClipboardWhenNoBackendIsInstalled) {
    CSystem::setClipboardBackend(nullptr);
    CSystem::setClipboardText(CString(u"\u00E9t\u20AC"));
    // Starts as 8-bit text, so the wide result shows that the read replaced both content and
    // width.
    CString out("x");
    CSystem::getClipboardText(out);
    ASSERT_TRUE(out.isWide());
    EXPECT_EQ(utf8(out), "\xC3\xA9t\xE2\x82\xAC");
}

} // namespace test_CSystem
