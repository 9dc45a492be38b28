// The instance template of the embedded shared tree, with the registries, the host parameter list
// and the controller table, loads with the audio side's classes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Audio/AudioLayer.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"

using namespace mqd;

TEST(RegistrySharedData, InstanceTemplateLoads) {
    setenv("XDG_CONFIG_HOME", "/tmp/mqd-test-registry-shared/user", 1);
    setenv("XDG_CONFIG_DIRS", "/tmp/mqd-test-registry-shared/common", 1);
    prepareAudioLayer();
    CError* error = appStartup();
    CString text;
    ASSERT_FALSE(CError::takeText(error, text, true)) << text.narrowText();
    EXPECT_EQ(CApplication::sharedLoadError().length(), 0) << CApplication::sharedLoadError().narrowText();
    EXPECT_TRUE(CObject::hasRuntimeTemplate(nullptr, CString("audio:plugin")));
    for (const char* tag :
         {"audio:param-registry", "audio:ext-param", "audio:ext-param-list", "audio:cctable"})
        EXPECT_NE(CObject::findCreator(CString(tag)), nullptr) << tag;
    appShutdown();
}
