// LC_NUMERIC switched to a locale with a decimal comma for the scope, for the tests that check that
// numbers keep their decimal point whatever the process locale: an installed German locale, or else
// one made by localedef into a temporary folder. The one made holds the number format alone (a
// decimal comma, a point between thousands): compiling a whole locale with its UTF-8 character map
// took localedef some three seconds a test, this one takes a few milliseconds. `usable` is false when
// neither works.
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace testlocale {

class CommaNumericLocale {
public:
    CommaNumericLocale() {
        m_previous = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                usable = true;
                return;
            }
        std::string pattern = "/tmp/comma-locale-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_folder = pattern;
        const std::string source = m_folder + "/comma.def";
        std::FILE* f = std::fopen(source.c_str(), "w");
        if (f == nullptr) return;
        std::fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", f);
        std::fclose(f);
        // -c: the other categories are left out on purpose (localedef warns and says so in its
        // exit status); whether the locale works is what setlocale answers below.
        const std::string command = "localedef -c -i " + source + " " + m_folder + "/comma >/dev/null 2>&1";
        const int made = std::system(command.c_str());
        (void)made;
        ::setenv("LOCPATH", m_folder.c_str(), 1);
        usable = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~CommaNumericLocale() {
        std::setlocale(LC_NUMERIC, m_previous.c_str());
        ::unsetenv("LOCPATH");
        if (!m_folder.empty()) {
            const int removed = std::system(("rm -rf '" + m_folder + "'").c_str());
            (void)removed;
        }
    }
    CommaNumericLocale(const CommaNumericLocale&) = delete;
    CommaNumericLocale& operator=(const CommaNumericLocale&) = delete;

    bool usable = false;

private:
    std::string m_folder;
    std::string m_previous;
};

} // namespace testlocale
