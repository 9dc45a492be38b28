/*
 * Works out folder paths from environment variables. Each public function clears its result first,
 * accepts only absolute paths, and passes them through one helper that settles the ending. Only
 * the home folder falls back on the account database.
 */
#include "Platform/AppDataFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace mqd::platform {

namespace {

// The path with exactly one '/' at its end.
std::string withTrailingSlash(std::string path) {
    // The size test keeps the root: "//" shrinks to "/", while "/home/a//" becomes "/home/a" and
    // regains a single slash below.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path != "/") path.push_back('/');
    return path;
}

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

} // namespace

bool userAppDataFolder(std::string& folder) {
    folder.clear();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (isAbsolute(config)) {
        folder = withTrailingSlash(config);
        return true;
    }
    const char* home = std::getenv("HOME");
    if (!isAbsolute(home)) return false;
    folder = withTrailingSlash(home) + ".config/";
    return true;
}

bool commonAppDataFolder(std::string& folder) {
    folder.clear();
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    if (dirs != nullptr && dirs[0] != 0) {
        // The first absolute entry of the ':'-separated list.
        const std::string list(dirs);
        std::size_t start = 0;
        // With "rel:/etc/a" the entry "rel" is passed over, start moves to 4 and the result is
        // "/etc/a/". After the last entry start lies past the size, which ends the loop.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty() && entry[0] == '/') {
                folder = withTrailingSlash(entry);
                return true;
            }
            start = end + 1;
        }
    }
    folder = "/etc/xdg/";
    return true;
}

bool homeFolder(std::string& folder) {
    folder.clear();
    const char* home = std::getenv("HOME");
    if (isAbsolute(home)) {
        folder = withTrailingSlash(home);
        return true;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown account can return 0 with found left null, so both are tested. The strings of the
    // entry lie in buffer, so pw_dir is copied before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        !isAbsolute(found->pw_dir))
        return false;
    folder = withTrailingSlash(found->pw_dir);
    return true;
}

} // namespace mqd::platform
