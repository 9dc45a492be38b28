// Helpers of the tests of helper programs: scripts standing in for the desktop's programs in a
// scratch folder, and a pump that waits until every watched helper has ended (or another condition
// holds), bounded only by the hang guard.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "HangGuard.h"
#include "Platform/MessageLoop.h"
#include "UI/Windows/CHelperProcesses.h"

namespace helpertest {

// A scratch folder that goes with the scope.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/mqd-helpers-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made != nullptr ? made : "/tmp";
    }
    ~ScratchDir() {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    // Writes an executable shell script of that name.
    std::string script(const std::string& name, const std::string& body) {
        std::string file = path + "/" + name;
        std::ofstream out(file);
        out << "#!/bin/sh\n" << body << "\n";
        out.close();
        ::chmod(file.c_str(), 0755);
        return file;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string path;
};

// Pumps the thread's loop until `done` holds. Helpers are real processes, so the wait is bounded
// only by the hang guard. `turn` is one turn of the loop: a pump, or where a manual clock holds the
// timers, the clock moved by the helpers' polling period and a pump.
template <class Done, class Turn> bool pumpUntil(const std::string& what, Done done, Turn turn) {
    const bool ok = hangguard::waitUntil(what, done, turn, std::chrono::milliseconds(5));
    mqd::platform::pump();
    return ok;
}
template <class Done> bool pumpUntil(const std::string& what, Done done) {
    return pumpUntil(what, done, [] { mqd::platform::pump(); });
}

// Pumps the thread's loop until no helper is watched any more.
inline bool pumpUntilHelpersEnd() {
    return pumpUntil("the helper programs' end", [] { return mqd::helperProcessCount() == 0; });
}

} // namespace helpertest
