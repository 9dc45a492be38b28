// Helpers of the ruler and scroller-bar tests: the control and parameter classes registered with the
// text ones, the editor's real hairline and thumb image sets in the shared tree ("scales-is.ruler",
// "scales-is.scroller", tests/ui/fixtures/scales_shared.xml), a palette "Scales" of flat colours,
// and a process locale with a decimal comma for the label texts.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "CommaNumericLocale.h"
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
        EXPECT_EQ(errorText(CObject::loadTree(root, CString(MQD_UI_FIXTURES "/scales_shared.tree"), true)),
                  "");
    }
    template <class T> T* find(const char* path) { return dynamic_cast<T*>(root->findObject(CString(path))); }
};

using testlocale::CommaNumericLocale;

} // namespace scaletest
