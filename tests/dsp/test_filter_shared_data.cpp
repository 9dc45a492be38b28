// The application's start-up builds the filter generators and arrays of the embedded shared tree
// once the filter creator table is added.

#include "Filters/AudioFilterCreators.h"
#include "Filters/CAudioFilterGenArray.h"
#include "Filters/CAudioFilterHBFGen.h"
#include "Filters/CAudioFilterSerialGen.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CObject.h"

#include "core/AppTestSupport.h"

#include <gtest/gtest.h>

using namespace mqd;

TEST(FilterSharedData, StartUpBuildsTheConfiguredGenerators) {
    apptest::TempDir tmp;
    apptest::XdgScope xdg(tmp.str() + "/user", tmp.str() + "/common");
    appShutdown();
    // The start registers every table itself: creators that tests run before in this process
    // registered without the application go first.
    CObject::clearCreators();
    CApplication::addCreatorTable(kAudioFilterCreators);
    ASSERT_EQ(apptest::errorText(appStartup()), "");
    EXPECT_TRUE(CApplication::sharedLoadError().isEmpty());

    CObject* root = CObject::sharedRoot();
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* array;
        int32_t slots;
    };
    for (const Case& c :
         {Case{"std", 6}, Case{"firlp", 1}, Case{"hp1", 3}, Case{"hbf-steep5", 7}, Case{"hbf-soft", 4}}) {
        auto* array = dynamic_cast<CAudioFilterGenArray*>(
            root->findObject(CString((std::string("shared::audio.fltarray.") + c.array).c_str())));
        ASSERT_NE(array, nullptr) << c.array;
        EXPECT_EQ(array->slotCount(), c.slots) << c.array;
        for (int32_t i = 0; i < c.slots; ++i)
            EXPECT_NE(array->getGenerator(i), nullptr) << c.array << " " << i;
    }
    auto* steep =
        dynamic_cast<CAudioFilterGenArray*>(root->findObject(CString("shared::audio.fltarray.hbf-steep5")));
    ASSERT_NE(steep, nullptr);
    auto* hbf = dynamic_cast<CAudioFilterHBFGen*>(steep->getGenerator(0));
    ASSERT_NE(hbf, nullptr);
    EXPECT_EQ(hbf->a.count(), 8);
    EXPECT_NEAR(hbf->a[7], 0.910330668655478850, 3e-16);
    EXPECT_NE(dynamic_cast<CAudioFilterSerialGen*>(root->findObject(CString("shared::audio.flt.hp1b"))),
              nullptr);
    appShutdown();
}
