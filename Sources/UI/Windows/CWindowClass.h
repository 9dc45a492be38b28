// The two message-target classes of the editor: editor windows ("<prefix>UIWindow", procedure
// CWindowProc::uiWindowProc) and the hidden targets of the cross-thread event bridge
// ("<prefix>Bridge", the bridge procedure of CUIEventBridge). Registered once when the library
// starts and unregistered when it shuts down; the framework's clipboard goes through the window
// system meanwhile (CWindowClipboard).
#pragma once

#include <string>

#include "Core/CString.h"

namespace mqd {

class CError;

class CWindowClass {
public:
    // Registers both classes. A class of the same name registered already (an earlier load, or
    // another copy of the library) is accepted and then left registered at shut-down.
    static CError* init(const CString& prefix);
    // Unregisters the classes that init registered, editor-window class first.
    static void finalize();

    static const std::string& uiClassName();
    static const std::string& bridgeClassName();
    static bool uiClassRegistered();
    static bool bridgeClassRegistered();
};

} // namespace mqd
