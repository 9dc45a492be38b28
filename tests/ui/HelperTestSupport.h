// Helpers of the tests of helper programs: scripts standing in for the desktop's programs in a
// scratch folder, and a pump that waits until every watched helper has ended.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// Pumps the thread's loop until no helper is watched any more (at most a few seconds).
inline bool pumpUntilHelpersEnd() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (mqd::helperProcessCount() > 0) {
        if (std::chrono::steady_clock::now() > until) return false;
        mqd::platform::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mqd::platform::pump();
    return true;
}

} // namespace helpertest
