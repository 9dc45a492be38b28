// CURLOpener ("ui:url-opener"): opens the web address of its attribute "url" in the desktop's
// browser on the event "open-url". Only "http://" and "https://" addresses are opened; blanks,
// non-ASCII characters (as UTF-8 bytes) and other characters that may not stand in an address are
// percent-encoded. The address goes to xdg-open as one argument of a program started without a
// shell; the editor's thread never waits for it. A refused address or a program that cannot be
// started is the event's error; a failure that xdg-open reports later is written to the debug log.
#pragma once

#include <string>

#include "Core/CObject.h"

namespace mqd {

class CURLOpener : public CObject {
public:
    static constexpr const char* kTag = "ui:url-opener";
    // Longest address passed on, in bytes after encoding.
    static constexpr std::size_t kMaxAddressBytes = 65536;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    virtual CError* onOpenUrl();

    // The address as it is passed on (UTF-8, percent-encoded); false when it is not a web address.
    static bool encodeAddress(const CString& url, std::string& out);
    // Name or path of the program that opens addresses ("xdg-open"); tests point it elsewhere.
    static void setOpenerProgram(const std::string& program);
};

} // namespace mqd
