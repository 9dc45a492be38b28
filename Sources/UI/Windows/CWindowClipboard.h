// The clipboard of the framework (CSystem::getClipboardText and setClipboardText) on the window
// system: while the calling thread has a window system open, text goes through its clipboard
// (on X11 the CLIPBOARD selection, answered from the owning thread's pump; a read waits at most
// kReadTimeoutMs); otherwise through the clipboard that was installed before (the in-memory one).
#pragma once

#include <cstdint>

#include "Core/CSystem.h"

namespace mqd {

class CWindowClipboard : public CClipboardBackend {
public:
    static constexpr std::uint32_t kReadTimeoutMs = 500;

    bool readText(CString& text, bool& hasText) override;
    bool writeText(const CString& text) override;

    // Installs the window system's clipboard for the framework (start-up), or the one it
    // replaced (shut-down).
    static void install();
    static void uninstall();
};

} // namespace mqd
