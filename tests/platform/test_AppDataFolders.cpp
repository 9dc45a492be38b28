// Application-data folders from the XDG variables, and the module path.
#include "Platform/AppDataFolders.h"
#include "Platform/File.h"
#include "Platform/ModulePath.h"
#include "tests/TempDirTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <gnu/libc-version.h>
#include <optional>
#include <string>
#include <unistd.h>

using namespace mqd::platform;

namespace {

// Sets or unsets the variables for one test and puts the old values back afterwards.
class AppDataFolders : public TempDirTest {
protected:
    AppDataFolders() : TempDirTest("mqd-platform-appdata") {}

    // The order matters: m_saved is matched to these names by position.
    static constexpr const char* kVars[] = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "HOME"};

    void SetUp() override {
        for (const char* v : kVars) {
            const char* value = std::getenv(v);
            // The value is copied because a later setenv or unsetenv may invalidate the pointer
            // from getenv. An empty optional keeps "unset" apart from "set but empty", which the
            // tests treat as separate cases.
            m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        TempDirTest::SetUp();
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kVars); ++i)
            env(kVars[i], m_saved[i] ? m_saved[i]->c_str() : nullptr);
        TempDirTest::TearDown();
    }
    // A null value removes the variable, so the case tables and TearDown can express "unset"
    // directly.
    static void env(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    std::vector<std::optional<std::string>> m_saved;
};

} // namespace

TEST_F(AppDataFolders, PerUserFolder) {
    struct Case {
        const char* configHome;
        const char* home;
        bool found;
        const char* expected;
    };
    // A usable XDG_CONFIG_HOME wins, and trailing slashes shrink to one: "/srv/cfg//" gives
    // "/srv/cfg/". Unset, empty or relative values fall back to HOME plus "/.config/". With HOME
    // unset or empty as well, the call fails.
    const Case cases[] = {
        {"/srv/cfg", "/home/u", true, "/srv/cfg/"},
        {"/srv/cfg//", "/home/u", true, "/srv/cfg/"},
        {nullptr, "/home/u", true, "/home/u/.config/"},
        {"", "/home/u/", true, "/home/u/.config/"},
        {"relative/cfg", "/home/u", true, "/home/u/.config/"},
        {nullptr, nullptr, false, ""},
        {nullptr, "", false, ""},
        {"/", "/home/u", true, "/"},
    };
    for (const Case& c : cases) {
        env("XDG_CONFIG_HOME", c.configHome);
        env("HOME", c.home);
        // The old content shows that the output is overwritten even on failure, where an empty
        // string is expected.
        std::string folder = "stale";
        EXPECT_EQ(userAppDataFolder(folder), c.found) << (c.configHome ? c.configHome : "(unset)");
        EXPECT_EQ(folder, c.expected) << (c.configHome ? c.configHome : "(unset)");
    }
}

TEST_F(AppDataFolders, AllUsersFolder) {
    struct Case {
        const char* configDirs;
        const char* expected;
    };
    // The first absolute entry of the colon-separated list is taken. In ":/opt/b:" the empty entry
    // is skipped, in "rel:/opt/b" the relative one; "rel:other" has none left and gives the
    // default "/etc/xdg/".
    const Case cases[] = {
        {"/opt/a:/opt/b", "/opt/a/"}, {"/opt/a/", "/opt/a/"},  {nullptr, "/etc/xdg/"},     {"", "/etc/xdg/"},
        {"rel:/opt/b", "/opt/b/"},    {":/opt/b:", "/opt/b/"}, {"rel:other", "/etc/xdg/"},
    };
    for (const Case& c : cases) {
        env("XDG_CONFIG_DIRS", c.configDirs);
        std::string folder;
        // Unlike the per-user folder, this one has a fixed default, so success is expected in all
        // these cases.
        EXPECT_TRUE(commonAppDataFolder(folder));
        EXPECT_EQ(folder, c.expected) << (c.configDirs ? c.configDirs : "(unset)");
    }
}

TEST_F(AppDataFolders, FoldersPointedAtTemporaryPlacesAreUsable) {
    const std::string user = m_dir + "/user";
    const std::string common = m_dir + "/common";
    env("XDG_CONFIG_HOME", user.c_str());
    env("XDG_CONFIG_DIRS", (common + ":/etc/xdg").c_str());
    std::string userFolder, commonFolder;
    ASSERT_TRUE(userAppDataFolder(userFolder));
    ASSERT_TRUE(commonAppDataFolder(commonFolder));
    EXPECT_EQ(userFolder, user + "/");
    EXPECT_EQ(commonFolder, common + "/");

    // The "user" folder has not been created either, so createDirectoryPath has to make several
    // levels in one call.
    const std::string sub = userFolder + "Maker/Plug-Ins/";
    ASSERT_EQ(createDirectoryPath(sub.c_str()), 0);
    File f;
    ASSERT_EQ(f.open((sub + "key").c_str(), FileMode::rewrite), 0);
    EXPECT_TRUE(fileExists((sub + "key").c_str()));
    EXPECT_FALSE(directoryExists(commonFolder.c_str())) << "nothing is created by asking";
}

TEST(ModulePath, NamesTheFileHoldingThisCode) {
    // The platform library is linked into this test program.
    char exe[PATH_MAX];
    // readlink does not terminate the string; one byte is held back for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    const std::string path = modulePath();
    EXPECT_EQ(path, exe);

    const std::string folder = moduleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Together with the two checks around it this pins the folder to the path up to and including
    // its last slash: "/a/b/prog" gives "/a/b/".
    EXPECT_EQ(path.compare(0, folder.size(), folder), 0);
    EXPECT_EQ(path.find('/', folder.size()), std::string::npos);
    EXPECT_TRUE(directoryExists(folder.c_str()));
}

TEST(ModulePath, AddressesInOtherLibrariesAndNowhere) {
    // The address of a C library function lies in another module than this program, so the lookup
    // must go by address and not return the program's own path.
    const std::string libc = modulePathOf(reinterpret_cast<const void*>(&gnu_get_libc_version));
    ASSERT_FALSE(libc.empty());
    EXPECT_EQ(libc.front(), '/');
    EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
    EXPECT_NE(libc, modulePath());
    // A null address belongs to no module, which is reported as an empty path.
    EXPECT_TRUE(modulePathOf(nullptr).empty());
}
