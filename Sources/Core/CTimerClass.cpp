/*
 * Registers the message-target class that routes timer messages to CTimer::timerProc, and
 * remembers its name and who owns it. CTimer::init creates its target by className(), so init has
 * to succeed before the first timer is initialised. finalize relies on the flag to decide whether
 * the class is this module's to unregister.
 */
#include "Core/CTimerClass.h"

#include <cerrno>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CTimer.h"
#include "Platform/MessageLoop.h"

namespace mqd {

namespace {

std::string g_className;
bool g_registered = false;

} // namespace

CError* CTimerClass::init(const CString& prefix) {
    CString name(prefix);
    name.appendText("Timer");
    name.toWide();
    std::string native = fileSystemPath(name); // UTF-8 of the name
    const int rc = platform::registerTargetClass(native.c_str(), &CTimer::timerProc);
    if (rc == EEXIST) {
        g_className = native;
        return nullptr; // someone else's registration: used, never unregistered here
    }
    if (rc != 0)
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CTimerClass_init_ClassRegError Unable to register timer window class '%1': "
                         "error %2.",
                         name, CString::fromInt(rc));
    // Name and flag change after the error check, so a failed init leaves both as they were.
    g_className = native;
    g_registered = true;
    return nullptr;
}

void CTimerClass::finalize() {
    if (g_registered) platform::unregisterTargetClass(g_className.c_str());
    g_registered = false;
    g_className.clear();
}

const std::string& CTimerClass::className() {
    return g_className;
}

bool CTimerClass::registered() {
    return g_registered;
}

} // namespace mqd
