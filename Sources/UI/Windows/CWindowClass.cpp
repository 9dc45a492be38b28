/*
 * Registers the window classes at start-up and installs the window system's clipboard last, once
 * both registrations have succeeded. The names and flags are file-wide state that finalize uses to
 * undo exactly what was done, then resets, so init can run again.
 */
#include "UI/Windows/CWindowClass.h"

#include <cerrno>

#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessageLoop.h"
#include "UI/Windows/CWindowClipboard.h"
#include "UI/Windows/CWindowProc.h"

namespace mqd {

namespace {

std::string g_uiClassName;
std::string g_bridgeClassName;
// Set only for a class that this library has to unregister itself; an existing class of the same
// name leaves the flag false.
bool g_uiClassRegistered = false;
bool g_bridgeClassRegistered = false;

} // namespace

CError* CWindowClass::init(const CString& prefix) {
    CString uiName(prefix);
    uiName.appendText("UIWindow");
    uiName.toWide();
    g_uiClassName = fileSystemPath(uiName);
    const int rc = platform::registerTargetClass(g_uiClassName.c_str(), &CWindowProc::uiWindowProc);
    if (rc == 0) {
        g_uiClassRegistered = true;
    } else if (rc != EEXIST) {
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CWindowClass_init_RegClassError Unable to register window class '%1' (error "
            "%2).",
            uiName, CString::fromInt(rc));
    }

    const int brc = CUIEventBridge::registerClass(prefix, g_bridgeClassName);
    if (brc != 0) {
        // On this error the editor-window class stays registered with its flag set, so finalize
        // still removes it.
        CString bridgeName(prefix);
        bridgeName.appendText("Bridge");
        return MQD_ERROR(
            CString::emptyString,
            "@mqdstr_CWindowClass_init_RegBridgeClassError Unable to register bridge window class "
            "'%1' (error %2).",
            bridgeName, CString::fromInt(brc));
    }
    g_bridgeClassRegistered = CUIEventBridge::classRegistered();
    CWindowClipboard::install();
    return nullptr;
}

void CWindowClass::finalize() {
    // The clipboard goes first, in the reverse order of init.
    CWindowClipboard::uninstall();
    if (g_uiClassRegistered) platform::unregisterTargetClass(g_uiClassName.c_str());
    g_uiClassRegistered = false;
    if (g_bridgeClassRegistered) CUIEventBridge::unregisterClass();
    g_bridgeClassRegistered = false;
    // The names are cleared only now because unregistering the editor-window class still needs its
    // name.
    g_uiClassName.clear();
    g_bridgeClassName.clear();
}

const std::string& CWindowClass::uiClassName() {
    return g_uiClassName;
}

const std::string& CWindowClass::bridgeClassName() {
    return g_bridgeClassName;
}

bool CWindowClass::uiClassRegistered() {
    return g_uiClassRegistered;
}

bool CWindowClass::bridgeClassRegistered() {
    return g_bridgeClassRegistered;
}

} // namespace mqd
