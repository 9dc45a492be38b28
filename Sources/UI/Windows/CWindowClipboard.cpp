/*
 * Puts a clipboard backend in front of the one already installed and remembers that one as
 * fallback. Each read or write checks the display anew, so the choice can differ from call to
 * call.
 */
#include "UI/Windows/CWindowClipboard.h"

#include <string>

#include "Platform/Window.h"

namespace mqd {

namespace {

CWindowClipboard g_clipboard;
CClipboardBackend* g_previous = nullptr;

CClipboardBackend* fallback() {
    return g_previous;
}

} // namespace

bool CWindowClipboard::readText(CString& text, bool& hasText) {
    if (!platform::displayUsable()) {
        CClipboardBackend* f = fallback();
        return f != nullptr && f->readText(text, hasText);
    }
    std::string bytes;
    hasText = platform::readClipboardText(bytes, kReadTimeoutMs);
    text = CString::fromUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    text.toWide();
    // Reports success even when no text was found; the caller tells that case by hasText.
    return true;
}

bool CWindowClipboard::writeText(const CString& text) {
    if (!platform::displayUsable()) {
        CClipboardBackend* f = fallback();
        return f != nullptr && f->writeText(text);
    }
    std::string bytes(std::size_t(text.utf8Length()), '\0');
    if (!bytes.empty()) text.encodeUtf8(reinterpret_cast<uint8_t*>(bytes.data()), int32_t(bytes.size()));
    return platform::setClipboardText(bytes) == 0;
}

void CWindowClipboard::install() {
    CClipboardBackend* current = CSystem::clipboardBackend();
    // A second install must not record this backend as its own fallback, or calls without a
    // display would recurse endlessly.
    if (current == &g_clipboard) return;
    g_previous = current;
    CSystem::setClipboardBackend(&g_clipboard);
}

void CWindowClipboard::uninstall() {
    // If another backend has been installed since, it stays in place.
    if (CSystem::clipboardBackend() != &g_clipboard) return;
    CSystem::setClipboardBackend(g_previous);
    g_previous = nullptr;
}

} // namespace mqd
