// The message-target class of every timer's hidden target, registered once at start-up under the
// module prefix followed by "Timer" and unregistered at shut-down.
#pragma once

#include <string>

#include "Core/CString.h"

namespace mqd {

class CError;

class CTimerClass {
public:
    // Registers the class "<prefix>Timer" with the timer procedure. A class of that name that
    // exists already is accepted (and then never unregistered here).
    static CError* init(const CString& prefix);
    // Unregisters the class when init registered it, and forgets the name.
    static void finalize();

    // The registered class name (UTF-8), empty before init.
    static const std::string& className();
    static bool registered();
};

} // namespace mqd
