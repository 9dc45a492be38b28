// The error window: the console form and the X11 form.
#include "Core/CErrorWindow.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mqd {

namespace {
std::atomic<ErrorWindowPresenter> g_presenter{nullptr};

std::vector<uint8_t> utf8Of(const CString& s) {
    std::vector<uint8_t> bytes(std::size_t(s.utf8Length()));
    s.encodeUtf8(bytes.data(), int32_t(bytes.size()));
    return bytes;
}

void writeText(std::FILE* stream, const CString& s) {
    // Carriage returns of the CR LF line ends are left out on the console.
    for (uint8_t b : utf8Of(s))
        if (b != '\r')
            std::fputc(b, stream);
}
} // namespace

void setErrorWindowPresenter(ErrorWindowPresenter presenter) { g_presenter.store(presenter); }

void writeErrorWindowText(std::FILE* stream, const CErrorWindowText& text) {
    writeText(stream, text.title);
    std::fputs("\n", stream);
    writeText(stream, text.introduction);
    std::fputs("\n\n", stream);
    writeText(stream, text.details);
    if (text.details.length() == 0 || text.details.charAt(text.details.length() - 1) != '\n')
        std::fputs("\n", stream);
    std::fflush(stream);
}

void presentErrorWindow(const CErrorWindowText& text) {
    if (ErrorWindowPresenter p = g_presenter.load()) {
        p(text);
        return;
    }
    if (showErrorWindowX11(text))
        return;
    writeErrorWindowText(stderr, text);
}

bool showErrorWindowX11(const CErrorWindowText&) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0)
        return false;
    return false;
}

} // namespace mqd
