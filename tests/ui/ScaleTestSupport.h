// Helpers of the ruler and scroller-bar tests: the control and parameter classes registered with the
// text ones, the editor's real hairline and thumb image sets in the shared tree ("scales-is.ruler",
// "scales-is.scroller", tests/ui/fixtures/scales_shared.xml), a palette "Scales" of flat colours,
// and a process locale with a decimal comma for the label texts.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Core/CTimerClass.h"
#include "TextTestSupport.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Params/ParamLayer.h"

namespace scaletest {

using namespace mqd;
using namespace texttest;

inline void registerScaleClasses() {
    registerTextClasses();
    static bool done = false;
    if (done) return;
    done = true;
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(kControlCreators), static_cast<const CCreatorRow*>(kParamCreators)})
        if (CError* e = CObject::registerMissingCreators(table)) ADD_FAILURE() << errorText(e);
    // The scroller bars' timers.
    if (CError* e = CTimerClass::init(CString("Scale Test Timers "))) delete e;
    registerResource("scales-test/Scales.pal", paletteBytes({{"Default", 128, 128, 128},
                                                             {"Back", 16, 18, 24},
                                                             {"Ink", 220, 224, 230},
                                                             {"Tick", 120, 200, 255},
                                                             {"Graph", 34, 40, 52},
                                                             {"GraphText", 34, 40, 52},
                                                             {"Thumb", 90, 110, 140},
                                                             {"ThumbEdge", 200, 210, 230},
                                                             {"Thumb_Hilite", 140, 170, 220},
                                                             {"ThumbEdge_Hilite", 255, 255, 255},
                                                             {"ThumbDown", 220, 150, 40},
                                                             {"ThumbDownEdge", 255, 220, 140},
                                                             {"ThumbDown_Hilite", 240, 180, 60},
                                                             {"ThumbDownEdge_Hilite", 255, 240, 190},
                                                             {"Disabled", 100, 100, 100},
                                                             {"DisabledText", 160, 160, 160}}));
}

// The text tree with the "Scales" palette and the image sets.
class ScaleTree : public TextTree {
public:
    ScaleTree() {
        registerScaleClasses();
        CObject* p = add(root->findChild(CString("pal")), "palette", "Scales");
        EXPECT_EQ(errorText(p->setAttribute(CString("file"), CString("scales-test/Scales.pal"), true)), "");
        EXPECT_EQ(errorText(CObject::loadTree(root, CString(MQD_UI_FIXTURES "/scales_shared.tree"), true)), "");
    }
    template <class T> T* find(const char* path) { return dynamic_cast<T*>(root->findObject(CString(path))); }
};

// LC_NUMERIC switched to a locale with a decimal comma for the scope (installed, or made from the
// system's locale sources into a temporary folder); `usable` is false when neither works.
class CommaNumericLocale {
public:
    CommaNumericLocale() {
        m_previous = std::setlocale(LC_NUMERIC, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                usable = true;
                return;
            }
        std::string pattern = "/tmp/scales-locale-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_folder = pattern;
        const std::string command = "localedef -i de_DE -f UTF-8 " + m_folder + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        ::setenv("LOCPATH", m_folder.c_str(), 1);
        usable = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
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

} // namespace scaletest
