// The error window: the console form, and the texts of the X11 form (drawn, on a thread of its own,
// by the platform layer).
#include "Core/CErrorWindow.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/X11ErrorWindow.h"

namespace mqd {

namespace {
std::atomic<ErrorWindowPresenter> g_presenter{nullptr};

std::vector<uint8_t> utf8Of(const CString& s) {
    std::vector<uint8_t> bytes(std::size_t(s.utf8Length()));
    s.encodeUtf8(bytes.data(), int32_t(bytes.size()));
    return bytes;
}

} // namespace

void setErrorWindowPresenter(ErrorWindowPresenter presenter) {
    g_presenter.store(presenter);
}

namespace {
// The console form as UTF-8 text.
std::string consoleTextOf(const CErrorWindowText& text) {
    std::string out;
    const auto add = [&out](const CString& s) {
        // Carriage returns of the CR LF line ends are left out on the console.
        for (uint8_t b : utf8Of(s))
            if (b != '\r') out.push_back(char(b));
    };
    add(text.title);
    out += "\n";
    add(text.introduction);
    out += "\n\n";
    add(text.details);
    if (text.details.length() == 0 || text.details.charAt(text.details.length() - 1) != '\n') out += "\n";
    return out;
}
} // namespace

void writeErrorWindowText(std::FILE* stream, const CErrorWindowText& text) {
    const std::string console = consoleTextOf(text);
    std::fwrite(console.data(), 1, console.size(), stream);
    std::fflush(stream);
}

namespace {
// Shows the window on a thread of its own; false when no X11 window is wanted or one is showing.
bool startErrorWindowThread(const CErrorWindowText& text);
} // namespace

void presentErrorWindow(const CErrorWindowText& text) {
    if (ErrorWindowPresenter p = g_presenter.load()) {
        p(text);
        return;
    }
    if (startErrorWindowThread(text)) return;
    writeErrorWindowText(stderr, text);
}

// --- X11 form ----------------------------------------------------------------------------------

namespace {

// A text as ISO 8859-1 bytes for the core fonts; units above 255 become '?'.
std::string latin1Of(const CString& s) {
    std::string out;
    out.reserve(std::size_t(s.length()));
    for (int32_t i = 0; i < s.length(); i++) {
        const uint16_t c = s.charAt(i);
        out.push_back(c > 255 ? '?' : char(c));
    }
    return out;
}

// Splits at line feeds; carriage returns are dropped.
std::vector<CString> linesOf(const CString& s) {
    std::vector<CString> lines(1);
    for (int32_t i = 0; i < s.length(); i++) {
        const uint16_t c = s.charAt(i);
        if (c == '\r') continue;
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back().appendChar(c);
    }
    if (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

// The texts as the platform's window draws and hands them out: the introduction in paragraphs,
// the details in lines.
platform::ErrorWindowContent contentOf(const CErrorWindowText& text) {
    platform::ErrorWindowContent content;
    content.title = latin1Of(text.title);
    for (const CString& paragraph : linesOf(text.introduction))
        content.introduction.push_back(latin1Of(paragraph));
    for (const CString& line : linesOf(text.details)) {
        const std::vector<uint8_t> utf8 = utf8Of(line);
        content.details.push_back({latin1Of(line), std::string(utf8.begin(), utf8.end())});
    }
    return content;
}

bool wantsX11Window() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) return false;
    const char* mode = std::getenv("MQD_ERROR_WINDOW");
    return mode == nullptr || std::strcmp(mode, "console") != 0;
}

bool runErrorWindowX11(const CErrorWindowText& text, unsigned generation) {
    if (!wantsX11Window()) return false;
    return platform::runX11ErrorWindow(contentOf(text), generation);
}

bool startErrorWindowThread(const CErrorWindowText& text) {
    return wantsX11Window() && platform::startX11ErrorWindowThread(contentOf(text), consoleTextOf(text));
}

} // namespace

bool showErrorWindowX11(const CErrorWindowText& text) {
    return runErrorWindowX11(text, platform::x11ErrorWindowGeneration());
}

void finishErrorWindows() {
    platform::finishX11ErrorWindowThread();
}

void closeErrorWindows() {
    platform::closeX11ErrorWindows();
}

bool isErrorWindowOpen() {
    return platform::isX11ErrorWindowOpen();
}

} // namespace mqd
