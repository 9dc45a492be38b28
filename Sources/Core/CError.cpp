// Error objects, the debug log and the texts of the error window.
#include "Core/CError.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Core/CErrorWindow.h"
#include "Core/CPermanent.h"

namespace mqd {

// --- errors ------------------------------------------------------------------------------------

CError::~CError() = default; // the entry array deletes its strings from the last to the first

// A null from ptrAt or a null slot reads as the shared empty string, so callers can append the
// result unchecked. Otherwise the reference points into the error and ends with it.
const CString& CError::entry(int32_t index) const {
    CString* const* e = m_entries.ptrAt(index);
    return e != nullptr && *e != nullptr ? **e : CString::emptyString;
}

CError* CError::annotate(CError* error, const CString& sourcePath, int32_t line, const CString& context,
                         const CString& message, const CString& arg1, const CString& arg2,
                         const CString& arg3, const CString& arg4, const CString& arg5) {
    // A null error starts a new one, which the caller then owns; an existing one is extended and
    // returned, so its entries run from the first annotation to the latest.
    if (error == nullptr) error = new CError();
    if (!message.isEmpty()) {
        const CString* args[5] = {&arg1, &arg2, &arg3, &arg4, &arg5};
        CString text;
        const int32_t blank = message.find(' ', 0);
        // A message starting with '@' loses everything up to and including its first blank: "@io
        // No file %1" is formatted as "No file %1". Without a blank the whole text is kept, '@'
        // included.
        if (message.charAt(0) == '@' && blank >= 0)
            substituteArguments(message.substring(blank + 1), text, args, 5);
        else
            substituteArguments(message, text, args, 5);
        // The message goes in before the location, so an error created with a message has that
        // message as entry 0, the one takeText returns when not all entries are wanted.
        error->m_entries.appendNew(std::move(text));
    }
    CString location;
    location.append(sourcePath);
    location.appendText("( ");
    location.append(CString::fromInt(line, 0, 10));
    if (context.isEmpty()) {
        location.appendText(" )");
    } else {
        location.appendText(" ) // ");
        location.append(context);
    }
    error->m_entries.appendNew(std::move(location));
    return error;
}

// Works in one pass, so a '%' inside an inserted argument is not expanded again. With arguments
// "3" and "7", "%1 of %2, 50%%" gives "3 of 7, 50%". Since out is emptied first, it must not be
// the format or one of the arguments.
void CError::substituteArguments(const CString& format, CString& out, const CString* const* args,
                                 int32_t argCount) {
    out.assignText("");
    const int32_t n = format.length();
    for (int32_t i = 0; i < n; i++) {
        const uint16_t c = format.charAt(i);
        if (c != '%') {
            out.appendChar(c);
            continue;
        }
        if (i + 1 >= n) break; // a '%' at the end is dropped
        const uint16_t next = format.charAt(++i);
        if (next == '%') {
            out.appendChar('%');
        } else if (next >= '1' && next <= '9') {
            const int32_t k = next - '1';
            // A number without an argument leaves nothing in the text: with five arguments, "%7"
            // gives k = 6 and is skipped.
            if (args != nullptr && k < argCount && args[k] != nullptr) out.append(*args[k]);
        }
        // any other character after '%': both are dropped
    }
}

// Consumes the error: it is deleted here and the caller must not use it again. A null error gives
// false and an empty text; an error without entries also gives an empty text, but true.
bool CError::takeText(CError* error, CString& out, bool allEntries) {
    out.resize(0, false);
    if (error == nullptr) return false;
    const int32_t n = allEntries ? error->count() : (error->count() > 0 ? 1 : 0);
    for (int32_t i = 0; i < n; i++) {
        out.append(error->entry(i));
        out.appendText("\r\n");
    }
    delete error;
    return true;
}

void CError::log(const CError* error) {
    if (error == nullptr) return;
    for (int32_t i = 0; i < error->count(); i++) {
        // Narrowing changes the string in place, so it is done on a copy and the const error keeps
        // its entry.
        CString line(error->entry(i));
        line.toNarrow();
        writeDebugLog(line);
    }
}

void CError::logAndDelete(CError* error) {
    log(error);
    delete error;
}

// --- debug log ---------------------------------------------------------------------------------

CDebugLogHook::~CDebugLogHook() = default;

namespace {

// Nothing here deletes the hook, so whoever sets it must keep it alive as long as a writer may
// still be calling it.
std::atomic<CDebugLogHook*> g_hook{nullptr};
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
// Guarded by logMutex(). g_hasPath lets writers skip the lock while no file is set up.
std::string g_logPath;
// True until the first write to a newly set path, which removes the old file; later writes append.
bool g_deleteFirst = true;
std::atomic<bool> g_hasPath{false};

} // namespace

void setDebugLogHook(CDebugLogHook* hook) {
    g_hook.store(hook);
}
CDebugLogHook* debugLogHook() {
    return g_hook.load();
}

// A null or empty path turns file output off. Setting a path, even the same one again, makes the
// next write start a fresh file.
void setDebugLogPath(const char* path) {
    std::lock_guard<std::mutex> lock(logMutex());
    g_logPath = path != nullptr ? path : "";
    g_deleteFirst = true;
    g_hasPath.store(!g_logPath.empty());
}

const char* debugLogPath() {
    // The text stays valid until the next setDebugLogPath.
    std::lock_guard<std::mutex> lock(logMutex());
    return g_logPath.c_str();
}

void writeDebugLog(const CString& text) {
    // The hook runs before the path test and outside the log lock, so it receives the text even
    // when no file is set, and several threads may be in it at once.
    if (CDebugLogHook* hook = g_hook.load()) hook->onLogText(text);
    if (!g_hasPath.load()) return;
    std::lock_guard<std::mutex> lock(logMutex());
    // The path may have been emptied between the unlocked test and taking the lock, so it is
    // tested again.
    if (g_logPath.empty()) return;
    if (g_deleteFirst) std::remove(g_logPath.c_str());
    g_deleteFirst = false;
    // The file is opened and closed for each text, so no handle stays open between calls. Binary
    // mode keeps the "\r\n" below as written on platforms that translate line ends.
    FILE* f = std::fopen(g_logPath.c_str(), "ab");
    if (f == nullptr) return;
    if (text.isWide()) {
        CString narrow(text);
        narrow.toNarrow();
        std::fwrite(narrow.narrowText(), 1, std::size_t(narrow.length()), f);
    } else {
        std::fwrite(text.narrowText(), 1, std::size_t(text.length()), f);
    }
    std::fwrite("\r\n", 1, 2, f);
    std::fclose(f);
}

void writeTraceLine(const char* format, ...) {
    // On the calling thread's stack, so that threads never share a buffer.
    char traceBuffer[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(traceBuffer, sizeof(traceBuffer), format, args);
    va_end(args);
    writeDebugLog(CString(traceBuffer));
}

void writeTraceLineFor(const CString& context, const char* format, ...) {
    char traceBuffer[1024];
    char traceLineBuffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(traceBuffer, sizeof(traceBuffer), format, args);
    va_end(args);
    if (context.isEmpty()) {
        writeDebugLog(CString(traceBuffer));
        return;
    }
    // The "%s" below needs narrow text, so a copy of the context is converted.
    CString name(context);
    name.toNarrow();
    // A full trace text of 1023 characters and the 4 of " // " leave 1020 of the 2047 usable ones
    // for the context; a longer name is cut.
    std::snprintf(traceLineBuffer, sizeof(traceLineBuffer), "%s // %s", traceBuffer, name.narrowText());
    writeDebugLog(CString(traceLineBuffer));
}

// --- error window ------------------------------------------------------------------------------

namespace {
std::mutex& emailMutex() {
    static std::mutex m;
    return m;
}
CString& emailStore() {
    static CPermanent<CString> address;
    return *address;
}
} // namespace

void setSupportEmail(const CString& address) {
    std::lock_guard<std::mutex> lock(emailMutex());
    emailStore().assign(address);
}

const CString& supportEmail() {
    std::lock_guard<std::mutex> lock(emailMutex());
    return emailStore();
}

void composeErrorWindowText(const CError* error, CErrorWindowText& out) {
    out.title.assignText("Marqody Application Message");
    out.introduction.assignText("An issue has happened when executing Marqody application.\n\n"
                                "If this issue persists please contact Marqody support staff as soon as "
                                "possible.");
    // The address is copied under the lock, so the test and the text below use the same value and
    // the lock is not held while the text is built.
    CString email;
    {
        std::lock_guard<std::mutex> lock(emailMutex());
        email.assign(emailStore());
    }
    // How to copy the details is told in any case; where to send them only when an address is set.
    out.introduction.appendText(" Please copy the following information to the clipboard by selecting its "
                                "text and pressing Ctrl+Insert");
    if (!email.isEmpty()) {
        out.introduction.appendText(", and send it via e-mail to ");
        out.introduction.append(email);
        out.introduction.appendText(". Use Shift+Insert to insert information from the clipboard into your "
                                    "e-mail message.");
    } else {
        out.introduction.appendText(".");
    }
    out.details.assignText("");
    // A null error still yields a complete text, with a placeholder as its details.
    if (error == nullptr) {
        out.details.assignText("<no details>");
        return;
    }
    for (int32_t i = 0; i < error->count(); i++) {
        out.details.append(error->entry(i));
        out.details.appendText("\r\n");
    }
}

// Takes over the error and nulls the caller's pointer at once, so it cannot be deleted twice. The
// texts are copied out before the delete, so the window does not depend on the error. A null error
// is not logged but still brings up the window.
void showErrorWindow(CError*& error) {
    CError* taken = error;
    error = nullptr;
    CError::log(taken);
    CErrorWindowText text;
    composeErrorWindowText(taken, text);
    delete taken;
    presentErrorWindow(text);
}

} // namespace mqd
