// Operating-system services the framework needs besides windows, timers and files: where the
// library's own file lies, creating a folder path, posting a message to a thread's target (the way
// other threads reach the user-interface thread) and the clipboard's text.
//
// The clipboard goes through an exchangeable backend. Without one installed (tests, hosts without
// a display) a process-wide in-memory clipboard serves, so copy and paste inside the plug-in work
// everywhere; the window system's code installs its own backend when it has a display.
#pragma once

#include <cstdint>

#include "Core/CString.h"
#include "Platform/MessageLoop.h"

namespace mqd {

class CError;

// What the clipboard offers: text as 16-bit units.
class CClipboardBackend {
public:
    virtual ~CClipboardBackend();
    // False when the clipboard cannot be opened. Otherwise hasText tells whether it holds text
    // and text receives that text (16-bit) when it does.
    virtual bool readText(CString& text, bool& hasText) = 0;
    // Replaces the clipboard's content by the text (16-bit); false when that is not possible.
    virtual bool writeText(const CString& text) = 0;
};

class CSystem {
public:
    // Folder of the library's file with '/' between folders and at its end (16-bit once set);
    // empty until initModulePath() has run or when the path is unknown.
    static CString moduleFolder;
    // Full path of the library's file (16-bit once set), empty when unknown.
    static CString modulePath;

    // Records the module path and folder. Called once at start-up, before anything reads them.
    static void initModulePath();
    // Forgets them again (shut-down).
    static void clearModulePath();

    // True when every folder of the path exists afterwards. '/' and '\' both separate folders;
    // repeated and trailing separators add nothing; the folders made before a failure stay. An
    // empty path gives false. The current directory is never changed. `code`, when given, gets the
    // system's error of a failure (errno; EINVAL for an empty path), 0 on success.
    static bool createDirectoryPath(const CString& path, int* code = nullptr);

    // Posts the message to the target with wparam 0 and the value (sign-extended) as lparam.
    static CError* sendEvent(platform::TargetHandle target, int32_t message, int32_t value);

    // The clipboard's text as 16-bit text. The output is emptied first, keeping its width; when
    // the clipboard holds no text it becomes an empty 8-bit string; when the clipboard cannot be
    // opened it stays empty.
    static void getClipboardText(CString& out);
    // Puts the text on the clipboard as 16-bit text (8-bit characters zero-extended).
    static void setClipboardText(const CString& text);

    // Installs the clipboard backend (null: the in-memory clipboard). Not owned.
    static void setClipboardBackend(CClipboardBackend* backend);
    static CClipboardBackend* clipboardBackend();
    // Empties the in-memory clipboard, whose text would otherwise outlive the library (shut-down).
    static void clearMemoryClipboard();
};

} // namespace mqd
