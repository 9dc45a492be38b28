/*
 * Handles the "open-url" event by checking and encoding the address, locating the opener program
 * and starting it with the address as its argument. The process is then handed to the helper
 * watcher, which calls openerEnded later, so the event returns before the outcome is known. Only
 * the program name is shared between calls, and a mutex guards it.
 */
#include "UI/Windows/CURLOpener.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "Core/CError.h"
#include "Core/CPermanent.h"
#include "Platform/ChildProcess.h"
#include "UI/Windows/CHelperProcesses.h"

namespace mqd {

namespace {

// Guards the string returned by openerProgram; setOpenerProgram and onOpenUrl both hold it while
// they touch that string.
std::mutex g_programMutex;
std::string& openerProgram() {
    static CPermanent<std::string> program("xdg-open");
    return *program;
}

CError* onOpenUrlEntry(CObject* object) {
    if (CError* e = static_cast<CURLOpener*>(object)->onOpenUrl()) return MQD_ANNOTATE(e, object->fullName());
    return nullptr;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Characters that stand in an address as they are: the unreserved and reserved ones of URIs, and
// '%' of an address that is encoded already.
bool keepsAsIs(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
    // separately.
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != 0;
}

// The opener reports its failures once it has ended; the address is kept for the log line.
void openerEnded(std::intptr_t, platform::ChildProcess& process, const std::string& address) {
    // A status of 0 leaves no trace line.
    if (process.status != 0)
        writeTraceLine("Unable to open the address '%s' (the opener ended with status %d).", address.c_str(),
                       process.status);
}

} // namespace

CObject* CURLOpener::create(CObjectClassRecord* record) {
    auto* o = new CURLOpener();
    o->setClassRecord(record);
    return o;
}

void CURLOpener::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addEventHandler(CString("open-url"), &onOpenUrlEntry);
}

void CURLOpener::setOpenerProgram(const std::string& program) {
    std::lock_guard<std::mutex> g(g_programMutex);
    openerProgram() = program;
}

bool CURLOpener::encodeAddress(const CString& url, std::string& out) {
    out.clear();
    // The extra byte keeps the buffer from being empty when the address is.
    std::vector<uint8_t> bytes(std::size_t(url.utf8Length()) + 1);
    int32_t n = url.encodeUtf8(bytes.data(), int32_t(bytes.size()));
    std::string raw(reinterpret_cast<const char*>(bytes.data()), std::size_t(n));
    std::size_t schemeLength = startsWithNoCase(raw, "https://")  ? 8
                               : startsWithNoCase(raw, "http://") ? 7
                                                                  : 0;
    if (schemeLength == 0 || raw.size() == schemeLength) return false;
    static const char kHex[] = "0123456789ABCDEF";
    // The loop variable is unsigned so that c >> 4 stays within 0 to 15 for bytes above 127. The
    // two UTF-8 bytes C3 A9 become "%C3%A9", and a blank becomes "%20". An existing "%20" passes
    // unchanged, because '%' is kept.
    for (unsigned char c : raw) {
        if (keepsAsIs(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return true;
}

CError* CURLOpener::onOpenUrl() {
    const CString& url = getAttributeString(CString("url"));
    std::string address;
    if (!encodeAddress(url, address))
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CURLOpener_onOpenUrl_NotWeb Only http and https addresses are opened ('%1').", url);
    // Measured after encoding, where each escaped byte counts as three.
    if (address.size() > kMaxAddressBytes)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CURLOpener_onOpenUrl_TooLong The address is too long (%1 bytes).",
                         CString::fromInt(int32_t(address.size())));
    std::string program;
    {
        // The name is copied so that the lock is released before the program search and the
        // process start.
        std::lock_guard<std::mutex> g(g_programMutex);
        program = openerProgram();
    }
    std::string path;
    if (platform::findProgram(program, path) != 0)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CURLOpener_onOpenUrl_NoOpener No program to open web addresses was found (%1).",
            CString(program.c_str()));
    platform::ChildProcess child;
    if (int rc = platform::spawnProcess({path, address}, false, child))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CURLOpener_onOpenUrl_Start Unable to start the browser (error %1).",
                         CString::fromInt(rc));
    if (int rc = watchHelperProcess(child, &openerEnded, 0, address))
        writeTraceLine("The browser was started but cannot be watched (error %d).", rc);
    return nullptr;
}

} // namespace mqd
