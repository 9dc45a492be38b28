// The --each mode of the data-making tools: every line of a list file holds the arguments of one
// invocation, separated by tabs; each is run in this process and answered on a line of standard
// output with its exit status, a tab, and what it reported (its line breaks made spaces). The
// tools' checks run their cases of refused input this way, in one process instead of one each.
#pragma once

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace mqdtools {

// run(args, err) is one invocation of the tool, reporting its messages to err; `tool` names the
// tool in a message of its own.
template <typename Run> int runEachInvocation(const char* tool, const std::string& list, Run run) {
    std::ifstream in(list);
    if (!in) {
        std::cerr << tool << ": cannot read " << list << "\n";
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            args.push_back(line.substr(start, tab - start));
        args.push_back(line.substr(start));
        std::ostringstream err;
        const int status = run(args, err);
        std::string text = err.str();
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        std::cout << status << '\t' << text << '\n';
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

} // namespace mqdtools
