// Errors, the debug log and the error window.
//
// Every operation that can fail returns a CError* (null for success). The site that detects a
// failure creates the error with its message and its own source location; every level that
// passes the error on appends its location. An error meets exactly one consumer, which deletes
// it: CError::log + delete (a level that cannot pass it on), showErrorWindow (the top-level
// entries), CError::takeText (taking the text), or plain delete (the failure is an answer).
//
// Entries are text lines: the message with its arguments filled in (the leading "@mqdstr_..." id
// dropped), and location lines "path( line )" or "path( line ) // context".
//
// Source locations. Use the macros below rather than writing paths by hand:
//
//     return MQD_ERROR(fullName(), "@mqdstr_CFoo_bar_Tag Cannot do %1.", CString::fromInt(n));
//     if (CError* e = child->init()) return MQD_ANNOTATE(e, fullName());
//
// They pass the file's path relative to the project root without extension (for example
// "Sources/Core/CFile" for /any/where/Sources/Core/CFile.cpp), derived at compile time from
// __FILE__ by cutting everything before the last top-level project folder ("Sources/",
// "kernels/", "fft/", "tools/", "tests/", "bench/") and the extension, and the real __LINE__.
// Code in a header gets the header's path. CError::annotate can also be called directly.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

// A source path cut out of a __FILE__ text: `length` characters from `text`.
struct CSourcePath {
    const char* text;
    int32_t length;
};

constexpr CSourcePath sourcePathOf(const char* file) {
    const char* const roots[] = {"Sources/", "kernels/", "fft/", "tools/", "tests/", "bench/"};
    int32_t n = 0;
    while (file[n] != 0)
        n++;
    int32_t start = 0;
    for (int32_t i = 0; i < n; i++) {
        if (i > 0 && file[i - 1] != '/' && file[i - 1] != '\\') continue;
        for (const char* root : roots) {
            int32_t k = 0;
            while (root[k] != 0 && i + k < n && file[i + k] == root[k])
                k++;
            if (root[k] == 0) start = i;
        }
    }
    int32_t end = n;
    for (int32_t i = n - 1; i > start; i--) {
        if (file[i] == '/' || file[i] == '\\') break;
        if (file[i] == '.') {
            end = i;
            break;
        }
    }
    return CSourcePath{file + start, end - start};
}

// The calling file's source path as a CString; the path is cut at compile time.
#define MQD_SOURCE_PATH                                                                                      \
    ([] {                                                                                                    \
        constexpr ::mqd::CSourcePath mqdPath = ::mqd::sourcePathOf(__FILE__);                                \
        return ::mqd::CString(mqdPath.text, mqdPath.length);                                                 \
    }())

// New error at this line: (context, message [, up to five argument texts]).
#define MQD_ERROR(context, message, ...)                                                                     \
    ::mqd::CError::annotate(nullptr, MQD_SOURCE_PATH, __LINE__, (context),                                   \
                            (message)__VA_OPT__(, ) __VA_ARGS__)

// Appends this line's location (with a context, or ::mqd::CString::emptyString) to an error
// and returns it.
#define MQD_ANNOTATE(error, context) ::mqd::CError::annotate((error), MQD_SOURCE_PATH, __LINE__, (context))

class CError {
public:
    CError() = default;
    ~CError();
    CError(const CError&) = delete;
    CError& operator=(const CError&) = delete;

    // Creates the error when `error` is null; appends the filled message when one is given and
    // always one location entry. Returns the error, never null.
    static CError*
    annotate(CError* error, const CString& sourcePath, int32_t line,
             const CString& context = CString::emptyString, const CString& message = CString::emptyString,
             const CString& arg1 = CString::emptyString, const CString& arg2 = CString::emptyString,
             const CString& arg3 = CString::emptyString, const CString& arg4 = CString::emptyString,
             const CString& arg5 = CString::emptyString);

    // `out` becomes the format with "%1".."%9" replaced by the arguments that exist, "%%" by
    // "%"; any other "%x" and a trailing "%" are dropped.
    static void substituteArguments(const CString& format, CString& out, const CString* const* args,
                                    int32_t argCount);

    // False when there is no error. Otherwise `out` gets the first entry (allEntries false) or
    // every entry, each followed by CR LF; the error is deleted; true.
    static bool takeText(CError* error, CString& out, bool allEntries);

    // Writes every entry as one debug-log line; the error stays alive. Null is ignored.
    static void log(const CError* error);
    // log(), then delete.
    static void logAndDelete(CError* error);

    int32_t count() const { return m_entries.count(); }
    const CString& entry(int32_t index) const;

private:
    CStringArray m_entries;
};

// Receives every text handed to the debug log.
class CDebugLogHook {
public:
    virtual ~CDebugLogHook();
    virtual void onLogText(const CString& text) = 0;
};

// Hands the text to the hook (when one is installed) and appends it with CR LF to the log file
// (when a path is set). The first line written to a path replaces the file of an earlier run.
void writeDebugLog(const CString& text);
// Formats a line (printf rules, cut at 1023 characters) and writes it to the debug log.
void writeTraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with " // " and the context (an object's full name) appended, cut at 2047 characters.
void writeTraceLineFor(const CString& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Debug-log set-up; nothing is set by default, so log lines go nowhere.
void setDebugLogHook(CDebugLogHook* hook);
CDebugLogHook* debugLogHook();
// Path of the log file (null or empty: no file). Setting a path arms the deletion of the old
// file before the first line.
void setDebugLogPath(const char* path);
const char* debugLogPath();

// The texts of the error window.
struct CErrorWindowText {
    CString title;
    CString introduction;
    CString details;
};

// Support address named in the error window's introduction; empty by default, in which case the
// sentence that asks the user to mail the details is left out.
void setSupportEmail(const CString& address);
const CString& supportEmail();

// Builds the window's texts for an error (null: "<no details>" as details). Does not consume it.
void composeErrorWindowText(const CError* error, CErrorWindowText& out);

// Logs the error, shows it to the user, deletes it and clears the pointer. With a display, a small
// X11 window with the introduction and selectable details that stays until the user closes it;
// without one (or when the window cannot be made, or one is showing already), the same texts on
// stderr. Never blocks: the window has a thread of its own, since the callers are a host's calls
// (loading, creating an instance, opening the editor) on the host's own thread.
void showErrorWindow(CError*& error);

} // namespace mqd
