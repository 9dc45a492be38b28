/*
 * Keeps the module's path and folder in two static strings and wraps platform calls for creating
 * folders and posting messages. Clipboard calls ask clipboardBackend() for the current backend on
 * each use, falling back to a lock-protected in-memory one. The path strings have no lock, so they
 * must be set before other threads read them.
 */
#include "Core/CSystem.h"

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CLock.h"
#include "Platform/File.h"
#include "Platform/ModulePath.h"

namespace mqd {

CString CSystem::moduleFolder;
CString CSystem::modulePath;

namespace {

// A path with no character above 255 decodes to an 8-bit string, so the explicit widening makes
// the result 16-bit for every path.
CString wideFromUtf8(const std::string& s) {
    CString out = CString::fromUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    out.toWide();
    return out;
}

// The clipboard of a process without a window system's clipboard: text kept in memory.
class CMemoryClipboard : public CClipboardBackend {
public:
    bool readText(CString& text, bool& hasText) override {
        CLockGuard guard(m_lock);
        hasText = m_hasText;
        if (m_hasText) text = m_text;
        return true;
    }
    bool writeText(const CString& text) override {
        // Held across both the copy and the widening, so a reader never sees the text while it is
        // still 8-bit.
        CLockGuard guard(m_lock);
        m_text = text;
        m_text.toWide();
        m_hasText = true;
        return true;
    }
    void clear() {
        CLockGuard guard(m_lock);
        // Assigns a fresh string because CString::clear() would keep the storage.
        m_text = CString();
        m_hasText = false;
    }

private:
    CLock m_lock;
    CString m_text;
    bool m_hasText = false;
};

CMemoryClipboard& memoryClipboard() {
    // Lives until the process ends, in the library's own storage: nothing of it stays on the heap
    // once shut-down has emptied it.
    alignas(CMemoryClipboard) static unsigned char storage[sizeof(CMemoryClipboard)];
    // Placement new into static storage means no destructor runs at exit, so late callers still
    // find a live object.
    static CMemoryClipboard* clipboard = new (storage) CMemoryClipboard();
    return *clipboard;
}

std::atomic<CClipboardBackend*> installedBackend{nullptr};

} // namespace

CClipboardBackend::~CClipboardBackend() = default;

void CSystem::initModulePath() {
    std::string path = platform::modulePath();
    modulePath = wideFromUtf8(path);
    std::string::size_type slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) {
        moduleFolder = CString::emptyString;
        return;
    }
    // The slash is kept: "/opt/x/lib.so" has its last one at index 6, giving "/opt/x/".
    moduleFolder = wideFromUtf8(path.substr(0, slash + 1));
}

void CSystem::clearModulePath() {
    modulePath = CString();
    moduleFolder = CString();
}

bool CSystem::createDirectoryPath(const CString& path, int* code) {
    std::string native = path.isEmpty() ? std::string() : fileSystemPath(path); // '\' becomes '/', UTF-8
    const int rc = native.empty() ? EINVAL : platform::createDirectoryPath(native.c_str());
    if (code != nullptr) *code = rc;
    return rc == 0;
}

CError* CSystem::sendEvent(platform::TargetHandle target, int32_t message, int32_t value) {
    int rc = platform::post(target, static_cast<uint32_t>(message), 0, static_cast<std::intptr_t>(value));
    if (rc == 0) return nullptr;
    return MQD_ERROR(CString::emptyString, "@mqdstr_CSystem_sendEvent_PostMessage Post message error %1.",
                     CString::fromInt(rc));
}

void CSystem::getClipboardText(CString& out) {
    out.clear();
    // The backend fills a local string, so a failed read leaves the caller's output empty.
    CString text;
    bool hasText = false;
    if (!clipboardBackend()->readText(text, hasText)) return;
    if (!hasText) {
        out.assignText(""); // an empty 8-bit string
        return;
    }
    out = text;
    out.toWide();
}

void CSystem::setClipboardText(const CString& text) {
    CString wide(text);
    wide.toWide();
    clipboardBackend()->writeText(wide);
}

void CSystem::setClipboardBackend(CClipboardBackend* backend) {
    installedBackend.store(backend);
}

void CSystem::clearMemoryClipboard() {
    memoryClipboard().clear();
}

CClipboardBackend* CSystem::clipboardBackend() {
    // Loaded once, so a backend removed between the test and the return cannot yield null.
    CClipboardBackend* backend = installedBackend.load();
    return backend != nullptr ? backend : &memoryClipboard();
}

} // namespace mqd
