// Helpers of the application tests: temporary folders, XDG variables pointed at them, error and
// string texts, and a debug-log hook that records lines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "Core/CString.h"

namespace apptest {

// UTF-8 of a CString.
inline std::string utf8(const mqd::CString& s) {
    std::string out(size_t(s.utf8Length()), '\0');
    if (!out.empty()) s.encodeUtf8(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    return out;
}

// Every line of an error (CR LF between them); consumes the error. Empty for none.
inline std::string errorText(mqd::CError* e) {
    if (e == nullptr) return {};
    mqd::CString t;
    mqd::CError::takeText(e, t, true);
    return utf8(t);
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A fresh folder under /tmp, removed with its content at the end of the scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/mqd-app-XXXXXX";
        char* made = mkdtemp(pattern);
        if (made != nullptr) m_path = made;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// Points XDG_CONFIG_HOME and XDG_CONFIG_DIRS at the given folders for the lifetime of the object.
class XdgScope {
public:
    XdgScope(const std::string& userFolder, const std::string& commonFolder) {
        save("XDG_CONFIG_HOME", m_home);
        save("XDG_CONFIG_DIRS", m_dirs);
        setenv("XDG_CONFIG_HOME", userFolder.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", commonFolder.c_str(), 1);
    }
    ~XdgScope() {
        restore("XDG_CONFIG_HOME", m_home);
        restore("XDG_CONFIG_DIRS", m_dirs);
    }
    XdgScope(const XdgScope&) = delete;
    XdgScope& operator=(const XdgScope&) = delete;

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        const char* v = std::getenv(name);
        if (v != nullptr) slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }
    std::optional<std::string> m_home, m_dirs;
};

// Records the debug log while installed.
class LogRecorder : public mqd::CDebugLogHook {
public:
    LogRecorder() : m_previous(mqd::debugLogHook()) { mqd::setDebugLogHook(this); }
    ~LogRecorder() override { mqd::setDebugLogHook(m_previous); }
    void onLogText(const mqd::CString& text) override { lines.push_back(utf8(text)); }
    bool contains(const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    mqd::CDebugLogHook* m_previous;
};

} // namespace apptest
