// The embedded shared tree as the plug-in starts it: with the audio side's creators added, every
// converter and filter generator it names is built as its own class and answers as configured.

#include "Audio/AudioLayer.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterPreset.h"
#include "Filters/CAudioFilterFIRLPGen.h"
#include "Filters/CAudioFilterGenArray.h"
#include "Filters/CAudioFilterHBFGen.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace mqd;

namespace {

// Each test gets its own start and shutdown of the application, so no object pointer may be kept
// from one test to the next.
class SharedTree : public ::testing::Test {
protected:
    // A failed start ends in FAIL, which makes googletest skip the test body but still run
    // TearDown.
    void SetUp() override {
        // Application data of this run stays in the build folder.
        setenv("XDG_CONFIG_HOME", "/tmp/mqd-test-shared-tree/user", 1);
        // Both variables must be set before appStartup; the final 1 replaces values inherited from
        // the caller's environment.
        setenv("XDG_CONFIG_DIRS", "/tmp/mqd-test-shared-tree/common", 1);
        // Comes before appStartup because the tree can only build audio classes whose creators are
        // already added.
        prepareAudioLayer();
        CError* error = appStartup();
        CString text;
        if (CError::takeText(error, text, true)) FAIL() << text.narrowText();
    }
    void TearDown() override { appShutdown(); }

    static CObject* find(const char* path) { return CObject::sharedRoot()->findObject(CString(path)); }
};

TEST_F(SharedTree, LoadsWithEveryAudioClass) {
    // SetUp has checked only the error returned by appStartup; the load error is held separately
    // as text, empty when there is none.
    EXPECT_EQ(CApplication::sharedLoadError().length(), 0) << CApplication::sharedLoadError().narrowText();

    // The lambdas capture nothing, so they convert to plain function pointers. Each cast also
    // accepts a class derived from the one named.
    struct Row {
        const char* path;
        bool (*isRightClass)(CObject*);
    } rows[] = {
        {"shared::audio.paramcvt.gain",
         [](CObject* o) { return dynamic_cast<CAudioParamConverterGain*>(o) != nullptr; }},
        {"shared::audio.paramcvt.enum-oversampling",
         [](CObject* o) { return dynamic_cast<CAudioParamConverterEnum*>(o) != nullptr; }},
        {"shared::audio.paramcvt-mode",
         [](CObject* o) { return dynamic_cast<CAudioParamConverterPreset*>(o) != nullptr; }},
        {"shared::audio.flt.firlp",
         [](CObject* o) { return dynamic_cast<CAudioFilterFIRLPGen*>(o) != nullptr; }},
        {"shared::audio.flt.hbf212t20",
         [](CObject* o) { return dynamic_cast<CAudioFilterHBFGen*>(o) != nullptr; }},
    };
    for (const Row& row : rows) {
        CObject* object = find(row.path);
        // A missing path ends the test here, while a wrong class is recorded and the loop goes on.
        ASSERT_NE(object, nullptr) << row.path;
        EXPECT_TRUE(row.isRightClass(object)) << row.path;
    }
    // Compares addresses: both lookups must give the same shared object, not an equal copy.
    EXPECT_EQ(CAudioParamConverter::findShared(CString("shared::audio.paramcvt.gain")),
              find("shared::audio.paramcvt.gain"));
}

TEST_F(SharedTree, GeneratorArraysResolveTheirItems) {
    auto* soft = dynamic_cast<CAudioFilterGenArray*>(find("shared::audio.fltarray.hbf-soft"));
    ASSERT_NE(soft, nullptr);
    // A null generator casts to null, so an unresolved item fails just like one of another class.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_NE(dynamic_cast<CAudioFilterHBFGen*>(soft->getGenerator(i)), nullptr) << i;
}

TEST_F(SharedTree, StartsAgainAfterShutDown) {
    // Ends the run begun by SetUp; TearDown closes the second one. prepareAudioLayer is not
    // repeated, so its creators have to outlast a shutdown.
    appShutdown();
    CError* error = appStartup();
    CString text;
    ASSERT_FALSE(CError::takeText(error, text, true)) << text.narrowText();
    EXPECT_NE(dynamic_cast<CAudioParamConverterGain*>(find("shared::audio.paramcvt.gain")), nullptr);
}

} // namespace
