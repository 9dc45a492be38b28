// The instance template of the embedded shared tree, with the registries, the host parameter list
// and the controller table, loads with the audio side's classes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Audio/AudioLayer.h"
#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "StandInConnector.h"

using namespace mqd;

namespace {
// Application start-up with the audio side's classes and application data in a folder of its own.
void startUp() {
    setenv("XDG_CONFIG_HOME", "/tmp/mqd-test-registry-shared/user", 1);
    setenv("XDG_CONFIG_DIRS", "/tmp/mqd-test-registry-shared/common", 1);
    prepareAudioLayer();
    CError* error = appStartup();
    CString text;
    ASSERT_FALSE(CError::takeText(error, text, true)) << text.narrowText();
    error = CObject::registerMissingCreators(mqdtest::kStandInConnector);
    ASSERT_FALSE(CError::takeText(error, text, true)) << text.narrowText();
}
} // namespace

TEST(RegistrySharedData, InstanceTemplateLoads) {
    ASSERT_NO_FATAL_FAILURE(startUp());
    EXPECT_EQ(CApplication::sharedLoadError().length(), 0) << CApplication::sharedLoadError().narrowText();
    EXPECT_TRUE(CObject::hasRuntimeTemplate(nullptr, CString("audio:plugin")));
    for (const char* tag :
         {"audio:param-registry", "audio:ext-param", "audio:ext-param-list", "audio:cctable"})
        EXPECT_NE(CObject::findCreator(CString(tag)), nullptr) << tag;
    appShutdown();
}

// The instance template can be made under a root of its own: its registries find the parameter
// collector and the audio facts it brings along.
TEST(RegistrySharedData, InstanceTemplateCreatesItsRegistriesHostParametersAndControllerTable) {
    ASSERT_NO_FATAL_FAILURE(startUp());
    {
        CObject* root = new CObject();
        root->makeRoot();
        CObject* plugin = nullptr;
        CString text;
        CError* error = root->createChild(plugin, CString("audio:plugin"), CString("plugin"), true);
        const bool failed = CError::takeText(error, text, true);
        EXPECT_FALSE(failed) << text.narrowText();
        ASSERT_NE(plugin, nullptr);
        int registries = 0;
        for (CObject* c : plugin->children())
            if (dynamic_cast<CAudioParamRegistry*>(c) != nullptr) registries++;
        EXPECT_EQ(registries, 6);
        EXPECT_NE(dynamic_cast<CAudioParamCollector*>(root->findObject(CString("plugin.param-collector"))),
                  nullptr);
        auto* hostParams =
            dynamic_cast<CAudioExtParamList*>(root->findObject(CString("plugin.ext-param-list")));
        ASSERT_NE(hostParams, nullptr);
        EXPECT_EQ(hostParams->count(), 16);
        EXPECT_NE(root->findObject(CString("plugin.interface-base")), nullptr);
        EXPECT_NE(root->findObject(CString("plugin.viz-collector")), nullptr);
        EXPECT_NE(root->findObject(CString("plugin.zofra-context")), nullptr);
        EXPECT_NE(dynamic_cast<CAudioCCTable*>(root->findObject(CString("plugin.cctable"))), nullptr);
        CObject::destroyTree(root);
    }
    appShutdown();
}
