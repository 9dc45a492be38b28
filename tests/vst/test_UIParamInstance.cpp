// A UI parameter end to end against a real instance: an editor tree beside a plug-in instance,
// joined by the binding's in-process connectors; writing -6 dB through the output gain's UI
// parameter changes the instance's parameter (as the host reads it) and the echo comes back to
// the parameter's owner.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Plugin/CAudioInterfaceVST.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessageLoop.h"
#include "UI/Params/CParamBridgeAudio.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Params/ParamLayer.h"
#include "VstHostSupport.h"

using namespace vsttest;
using namespace mqd;

namespace {

// Function-local static, so a knob made by the class registry and the test body share one list; it
// outlives a single test, which therefore clears it before the step it measures.
std::vector<std::string>& reports() {
    static std::vector<std::string> lines;
    return lines;
}

// Stands in for a real control: CObject gives it a place in the tree, the handler base receives
// the parameter's reports. The using lines settle which operator new and delete apply, so lookup
// need not choose between two bases.
class GainKnob : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new GainKnob();
        o->setClassRecord(record);
        return o;
    }
    // Stores the range as "first,count", so a report on element 0 alone reads "0,1"; the null
    // return means no error.
    CError* onUIParamChanged(CUIParam*, int32_t first, int32_t count) override {
        reports().push_back(std::to_string(first) + "," + std::to_string(count));
        return nullptr;
    }
};

// Creates a child from its registered tag. A failure is recorded with EXPECT, since ASSERT cannot
// be used in a function that returns a value, so callers must check the pointer before they use
// it.
template <class T>
T* make(CObject* parent, const char* tag, const char* name,
        std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CAttrMap map;
    for (auto& a : attrs)
        map.setText(a.first, CString(a.second));
    T* out = nullptr;
    EXPECT_EQ(apptest::errorText(parent->createChild(out, CString(tag), CString(name), false, &map)), "")
        << name;
    return out;
}

} // namespace

TEST(UIParamInstance, AnOutputGainWriteReachesTheInstanceAndComesBack) {
    // Stands before the instance is created, so that the instance already finds the temporary
    // folders.
    TempAppData appData;
    AEffect* e = createVstEffect(&ThreadSafeHost::callback, nullptr);
    ASSERT_NE(e, nullptr);
    // The effect's object is an untyped pointer, so it goes back to AudioEffect first and only
    // then down to the wrapper.
    auto* wrapper = static_cast<CAudioWrapperVST*>(static_cast<AudioEffect*>(e->object));
    CObject* pluginRoot = wrapper->m_root;
    static const CCreatorRow rows[] = {{"test:gain-knob", &GainKnob::create, nullptr},
                                       {nullptr, nullptr, nullptr}};
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(rows), static_cast<const CCreatorRow*>(kParamCreators)})
        ASSERT_EQ(apptest::errorText(CObject::registerMissingCreators(table)), "");

    std::string bridgeClass;
    CUIEventBridge::registerClass(modulePrefix(), bridgeClass);
    CObject* root = nullptr;
    ASSERT_EQ(apptest::errorText(CApplication::initRootObject(root, CString::emptyString)), "");
    // Set before the children below are made, because their attributes name objects under
    // "plugin.".
    ASSERT_EQ(apptest::errorText(root->setRootVariable(CString("PluginRootPtrVar"), &pluginRoot)), "");
    CObject* ui = make<CObject>(root, "ui:ui-event-bridge", "ui", {});
    ASSERT_NE(ui, nullptr);
    make<CObject>(ui, "audio:interface-client-connector-vst", "interface-client-connector",
                  {{"base-connector", "plugin.base-connector"}});
    make<CObject>(ui, "audio:interface-client", "interface-client",
                  {{"client-connector", "^interface-client-connector"}});
    auto* bridge = make<CParamBridgeAudio>(
        ui, CParamBridgeAudio::kTag, "outgain-bridge",
        {{"interface-client", "ui.interface-client"}, {"param", "plugin.modMain.modOutGain.gain"}});
    // Runs the messages queued while the tree was built; the bridge is expected to be defined only
    // after this.
    platform::pump();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(bridge->isDefined());
    EXPECT_EQ(apptest::utf8(bridge->getParamInfo().m_visualName), "Output gain");
    auto* knob = make<GainKnob>(ui, "test:gain-knob", "knob", {});
    // Made as a child of the knob, which is thereby the owner whose reports are checked at the
    // end.
    auto* param = make<CUIParam>(knob, CUIParam::kTag, "ui-param", {{"bridge", "ui.outgain-bridge"}});
    ASSERT_NE(param, nullptr);
    EXPECT_TRUE(param->isActive());
    // Drops reports from the set-up, so that what follows can only stem from the edit.
    reports().clear();

    // Host parameter 8 is the output gain of group 0.
    const float before = e->getParameter(e, 8);
    // Gains are held as amplitude factors; the converter reads the decibels a user types.
    param->beginEdit(0, -1, nullptr);
    // The text becomes a factor: 10^(-6/20) = 0.5011872.
    param->setValueText(0, CString("-6"));
    param->endEdit();
    platform::pump();
    EXPECT_NE(e->getParameter(e, 8), before);
    // The host sees the decibels scaled to 0..1: (-6 + 12) / 24 = 0.25.
    EXPECT_NEAR(e->getParameter(e, 8), 0.25f, 1e-6f) << "-6 dB in -12 .. 12";
    char text[16] = {};
    call(e, effGetParamDisplay, 8, 0, text);
    EXPECT_NE(std::string(text).find("-6"), std::string::npos) << text;
    // The echo: the bridge's copy holds the value and the owner heard of element 0.
    EXPECT_NEAR(param->getValue(0)[0], 0.5011872, 1e-6);
    CString shown;
    param->getValueText(0, shown);
    EXPECT_EQ(apptest::utf8(shown), "-6.0");
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().back(), "0,1");

    // The editor tree goes first, while the instance its connector and bridge refer to still
    // exists.
    CObject::destroyTree(root);
    call(e, effClose);
    appShutdown();
}
