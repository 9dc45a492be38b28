// The plug-in instance and its VST face, driven through the effect record the way a host does:
// set-up from the shared description, the record's flags and counts, texts within the host's
// buffers, parameters, programs, state chunks (and damaged ones), arrangements, precision, and
// audio through a graph whose main and output processes hand their input straight on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "../core/AppTestSupport.h"
#include "Audio/Env/CAudioEnv.h"
#include "Audio/FactoryStageTables.h"
#include "Audio/Graph/CAudioBypassLine.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessMB.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Audio/Interface/CAudioVizData.h"
#include "Audio/Processes/CModMeter.h"
#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAConvolver.h"
#include "kernels/CZOFRARealDFTSetup.h"
#include "kernels/ZOFRAKernels.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CError.h"
#include "Core/CApplicationData.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "Core/Sanitizers.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Core/CBridge.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Audio/Converters/CAudioParamConverterPreset.h"
#include "Plugin/CAudioInterfaceVST.h"
#include "Audio/Processes/CModNode.h"
#include "Filters/CAudioFilterFIRLPGen.h"
#include "Platform/FpControl.h"
#include "Platform/Lock.h"
#include "vst/fixtures/TestGraph.h"
#include "VstHostSupport.h"

using namespace mqd;
using namespace apptest;

namespace {

struct FakeHost {
    VstIntPtr version = 2400;
    std::string product = "Test Host";
    std::string vendor = "Test Vendor";
    VstIntPtr level = 2;
    std::vector<VstInt32> opcodes;
    std::vector<std::pair<VstInt32, float>> automated;
    // The record's latency at each audioMasterIOChanged, as a host reads it when told.
    std::vector<VstInt32> delaysWhenTold;
    int count(VstInt32 opcode) const {
        int n = 0;
        for (VstInt32 o : opcodes)
            n += o == opcode;
        return n;
    }
};

FakeHost* g_host = nullptr;

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void* ptr, float opt) {
    FakeHost& h = *g_host;
    h.opcodes.push_back(opcode);
    switch (opcode) {
    case audioMasterIOChanged:
        if (effect != nullptr) h.delaysWhenTold.push_back(effect->initialDelay);
        return 1;
    case audioMasterVersion:
        return h.version;
    case audioMasterAutomate:
        h.automated.push_back({index, opt});
        return 1;
    case audioMasterGetCurrentProcessLevel:
        return h.level;
    case audioMasterGetProductString:
        std::strncpy(static_cast<char*>(ptr), h.product.c_str(), 63);
        return 1;
    case audioMasterGetVendorString:
        std::strncpy(static_cast<char*>(ptr), h.vendor.c_str(), 63);
        return 1;
    default:
        return 0;
    }
}

class WrapperVst : public ::testing::Test {
protected:
    WrapperVst() : m_xdg(m_tmp.str() + "/user", m_tmp.str() + "/common") {}
    void SetUp() override {
        g_host = &host;
        CAudioWrapper::markAudioThread(false); // an earlier test processed audio on this thread
        appShutdown();
        prepareVstLayer();
        ASSERT_EQ(errorText(appStartup()), "");
        if (m_graph) {
            ASSERT_EQ(errorText(mqdtest::useTestGraph(m_graph)), "");
        }
    }
    void TearDown() override {
        closePlanned();
        if (effect) effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        appShutdown();
        g_host = nullptr;
    }
    // A new instance as VSTPluginMain makes it.
    CAudioWrapperVST* create() {
        auto* w = new CAudioWrapperVST(&hostCallback);
        CError* e = static_cast<CAudioWrapper*>(w)->init();
        EXPECT_EQ(errorText(e), "");
        if (e) {
            delete w;
            return nullptr;
        }
        plugin = w;
        effect = w->getAeffect();
        return w;
    }
    // Two instances for a plan test: the one that runs its plans, returned (null where either could
    // not be made), and then the fixture's own (`plugin`, `effect`), the reference that the test's
    // PlanPair makes walk the graph at every block. The planned one is closed by closePlanned, or at
    // TearDown before the fixture's own.
    CAudioWrapperVST* createPlannedAndReference() {
        CAudioWrapperVST* const planned = create();
        if (planned == nullptr) return nullptr;
        m_planned = effect;
        if (create() != nullptr) return planned;
        plugin = nullptr;
        effect = nullptr;
        return nullptr;
    }
    void closePlanned() {
        if (m_planned) m_planned->dispatcher(m_planned, effClose, 0, 0, nullptr, 0.0f);
        m_planned = nullptr;
    }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // The graph tree in place of the product's own (null: the product's graph).
    const char* m_graph = MQD_VST_FIXTURES "/pass_graph.tree";
    TempDir m_tmp;
    XdgScope m_xdg;
    FakeHost host;
    CAudioWrapperVST* plugin = nullptr;
    AEffect* effect = nullptr;
    AEffect* m_planned = nullptr; // createPlannedAndReference's planned instance
};

} // namespace

TEST(WrapperParsing, PluginCodesAndVersions) {
    uint32_t code = 0;
    EXPECT_EQ(errorText(CAudioWrapper::parsePluginCode(CString("ABCD"), code)), "");
    EXPECT_EQ(code, 0x41424344u);
    EXPECT_EQ(errorText(CAudioWrapper::parsePluginCode(CString("AbCd"), code)), "");
    EXPECT_EQ(code, 0x41624364u);
    for (const char* bad : {"ABC", "ABCDE", "", "AB\tC",
                            "AB\x7f"
                            "C"}) {
        SCOPED_TRACE(bad);
        const std::string text = errorText(CAudioWrapper::parsePluginCode(CString(bad), code));
        EXPECT_NE(text.find("Invalid plug-in code in string '"), std::string::npos) << text;
    }
    struct Case {
        const char* text;
        bool ok;
        int32_t major, minor, patch;
    };
    for (const Case& c :
         {Case{"1.2", true, 1, 2, 0}, Case{"1..2", true, 1, 2, 0}, Case{"0x10.2", true, 16, 2, 0},
          Case{"1.2.3", true, 1, 2, 3}, Case{"1.2.3.4", false, 0, 0, 0}, Case{"1.x", false, 0, 0, 0},
          Case{"-1.2", false, 0, 0, 0}, Case{"1.2.-3", false, 0, 0, 0}, Case{"", false, 0, 0, 0}}) {
        SCOPED_TRACE(c.text);
        int32_t a = -9, b = -9, d = -9;
        const std::string text = errorText(CAudioWrapper::parseVersionText(CString(c.text), a, b, d));
        if (c.ok) {
            EXPECT_EQ(text, "");
            EXPECT_EQ(a, c.major);
            EXPECT_EQ(b, c.minor);
            EXPECT_EQ(d, c.patch);
        } else {
            EXPECT_NE(text.find("Invalid version specification in string '"), std::string::npos) << text;
        }
    }
    int64_t v = 0;
    EXPECT_FALSE(CAudioWrapper::parseIntRule(CString("abc"), v));
    EXPECT_TRUE(CAudioWrapper::parseIntRule(CString("-1"), v));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(CAudioWrapper::parseIntRule(CString("$1F"), v));
    EXPECT_EQ(v, 31);
}

TEST(WrapperParsing, OfflineOversamplingModes) {
    EXPECT_EQ(CAudioWrapper::offlineOversamplingMode(1, 44100.0), 2);
    EXPECT_EQ(CAudioWrapper::offlineOversamplingMode(1, 96000.0), 1);
    EXPECT_EQ(CAudioWrapper::offlineOversamplingMode(1, 192000.0), 0);
    EXPECT_EQ(CAudioWrapper::offlineOversamplingMode(3, 44100.0), 3);
    EXPECT_EQ(CAudioWrapper::offlineOversamplingMode(0, 192000.0), 0);
}

TEST_F(WrapperVst, EffectRecordDescribesTheInstance) {
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(effect->magic, kEffectMagic);
    EXPECT_EQ(effect->flags,
              effFlagsHasEditor | effFlagsCanReplacing | effFlagsProgramChunks | effFlagsCanDoubleReplacing);
    EXPECT_EQ(effect->uniqueID, VstInt32(0x4D71426B)); // "MqBk"
    // One input and one output per compressor channel.
    EXPECT_EQ(effect->numInputs, 16);
    EXPECT_EQ(effect->numOutputs, 16);
    EXPECT_EQ(effect->numParams, 16);
    EXPECT_GE(effect->numPrograms, 1);
    EXPECT_EQ(effect->initialDelay, 0);
    char text[80];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(call(effGetEffectName, 0, 0, text), 1);
    EXPECT_STREQ(text, "Brakkeltron");
    EXPECT_EQ(call(effGetVendorString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Marqody");
    EXPECT_EQ(call(effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Marqody Brakkeltron");
    EXPECT_EQ(call(effGetVendorVersion), 0x010000);
    EXPECT_EQ(effect->version, 0x010000); // the record carries the same version
    std::memset(text, 'x', sizeof text);
    call(effGetParamName, 2, 0, text);
    EXPECT_STREQ(text, "Mode");
    call(effGetParamName, 13, 0, text);
    EXPECT_STREQ(text, "2Releas");
    call(effGetParamName, -1, 0, text);
    EXPECT_STREQ(text, "");
    call(effGetParamName, 16, 0, text);
    EXPECT_STREQ(text, "");
    char caps[][32] = {"receiveVstTimeInfo", "receiveVstMidiEvent", "hasCockosExtensions",
                       "ReceiveVstTimeInfo", "sendVstEvents"};
    EXPECT_EQ(call(effCanDo, 0, 0, caps[0]), 1);
    EXPECT_EQ(call(effCanDo, 0, 0, caps[1]), 1);
    // The Cockos answer reaches a 64-bit host as the 32-bit pattern, not sign-extended.
    EXPECT_EQ(call(effCanDo, 0, 0, caps[2]), VstIntPtr(0xBEEF0000u));
    EXPECT_EQ(call(effCanDo, 0, 0, caps[3]), 0);
    EXPECT_EQ(call(effCanDo, 0, 0, caps[4]), 0);
    EXPECT_EQ(call(effGetPlugCategory), 1); // the description names the effect category
    // The editor's rectangle is the window size, within what the rectangle can carry.
    ERect* rect = nullptr;
    EXPECT_EQ(call(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_GE(rect->right, 1);
    EXPECT_GE(rect->bottom, 1);
    EXPECT_EQ(CAudioWrapperVSTEditor::clampSize(0), 1);
    EXPECT_EQ(CAudioWrapperVSTEditor::clampSize(40000), 32767);
}

TEST_F(WrapperVst, OldHostsAndForcedHostsGetTwoChannels) {
    host.version = 2299;
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    call(effClose);
    effect = nullptr;
    host.version = 2400;
    host.product = "Sony ACID Pro";
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(effect->numInputs, 2);
    call(effClose);
    effect = nullptr;
    host.product = "My WaveLab 9";
    host.vendor = "Steinberg";
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(effect->numInputs, 16);
}

// The function lock: on where the all-users setting "vst-func-sync" is exactly "1" or "true", or
// where the host's product text contains WaveLab, Samplitude or Tracktion (case-sensitive),
// whatever the setting says; off for every other text and host, and while no setting is stored.
TEST_F(WrapperVst, TheFunctionLockFollowsTheSettingAndTheHostsThatNeedIt) {
    struct Case {
        const char* setting; // null: no record
        const char* product;
        bool on;
    };
    // The cases without a record come first: the folder starts empty.
    const Case cases[] = {{nullptr, "Test Host", false},         {nullptr, "My WaveLab 9", true},
                          {nullptr, "Samplitude Pro X", true},   {nullptr, "Tracktion Waveform", true},
                          {nullptr, "wavelab", false},           {"1", "Test Host", true},
                          {"true", "Test Host", true},           {"TRUE", "Test Host", false},
                          {"yes", "Test Host", false},           {"0", "Test Host", false},
                          {"0", "Cubase WaveLab Elements", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "(none)") + " / " + c.product);
        if (c.setting) {
            CMemoryWriteBuffer payload;
            ASSERT_EQ(payload.writeString(CString(c.setting)), nullptr);
            CByteBuffer bytes;
            payload.takeData(bytes, false);
            ASSERT_EQ(errorText(CApplicationData::globalStore()->writeChecked(CString("vst-func-sync"), bytes,
                                                                              nullptr, containerId("dstr"))),
                      "");
        }
        host.product = c.product;
        ASSERT_NE(create(), nullptr);
        EXPECT_EQ(plugin->m_funcSyncLock != nullptr, c.on);
        call(effClose);
        effect = nullptr;
    }
}

// What the host is told as automation lies within 0..1 whatever value the instance passes on (a
// value beyond its range, a NaN); an edit run holds the values and tells each parameter once, its
// last value, between the edit's begin and end.
TEST_F(WrapperVst, AutomationToldToTheHostStaysWithinZeroAndOneAndAnEditRunBracketsIt) {
    ASSERT_NE(create(), nullptr);
    host.automated.clear();
    plugin->notifyHostParam(3, 1.25);
    plugin->notifyHostParam(3, -0.5);
    plugin->notifyHostParam(3, std::nan(""));
    ASSERT_EQ(host.automated.size(), 3u);
    EXPECT_EQ(host.automated[0].second, 1.0f);
    EXPECT_EQ(host.automated[1].second, 0.0f);
    EXPECT_EQ(host.automated[2].second, 0.0f);

    host.automated.clear();
    host.opcodes.clear();
    const uint64_t told = plugin->hostAutomationCount();
    plugin->beginHostEditRun();
    plugin->beginHostEditRun(); // runs nest: only the outermost end tells
    plugin->notifyHostParam(4, 0.25);
    plugin->notifyHostParam(2, 0.5);
    plugin->notifyHostParam(4, 0.75);
    plugin->endHostEditRun();
    EXPECT_TRUE(host.automated.empty());
    plugin->endHostEditRun();
    std::vector<VstInt32> calls;
    for (VstInt32 o : host.opcodes)
        if (o == audioMasterAutomate || o == audioMasterBeginEdit || o == audioMasterEndEdit)
            calls.push_back(o);
    EXPECT_EQ(calls, (std::vector<VstInt32>{audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit,
                                            audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit}));
    ASSERT_EQ(host.automated.size(), 2u);
    EXPECT_EQ(host.automated[0], (std::pair<VstInt32, float>{4, 0.75f}));
    EXPECT_EQ(host.automated[1], (std::pair<VstInt32, float>{2, 0.5f}));
    EXPECT_EQ(plugin->hostAutomationCount(), told + 2);
    // Closed, values go to the host at once again.
    plugin->notifyHostParam(4, 0.5);
    EXPECT_EQ(host.automated.size(), 3u);
}

TEST_F(WrapperVst, ParametersAreClampedAndBadIndexesIgnored) {
    ASSERT_NE(create(), nullptr);
    effect->setParameter(effect, 4, 0.25f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 4), 0.25f);
    effect->setParameter(effect, 4, 7.0f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 4), 1.0f);
    effect->setParameter(effect, 4, -3.0f);
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 4), 0.0f);
    effect->setParameter(effect, 4, 0.5f);
    effect->setParameter(effect, 4, std::nanf(""));
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 4), 0.5f);
    effect->setParameter(effect, -1, 0.5f);
    effect->setParameter(effect, 16, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, -1), 0.0f);
    EXPECT_EQ(effect->getParameter(effect, 16), 0.0f);
    char text[16];
    std::memset(text, 'x', sizeof text);
    call(effGetParamDisplay, 4, 0, text);
    EXPECT_LT(std::strlen(text), 8u);
    // Value-to-text and text-to-value: the buffer is 8 bytes, the answer stays within it.
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(call(effVendorSpecific, 7, 4, buffer, 0.5f), 0xBEEF);
    EXPECT_LT(std::strlen(buffer), 8u);
    std::strcpy(buffer, "0");
    EXPECT_EQ(call(effVendorSpecific, 27, 4, buffer), 0xBEEF);
    EXPECT_LT(std::strlen(buffer), 8u);
    EXPECT_EQ(call(effVendorSpecific, 27, 99, buffer), 0xBEEF);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(call(effVendorSpecific, 27, 4, nullptr), 0);
    EXPECT_EQ(call(effVendorSpecific, 0x73744341, 0x57686565, nullptr, -1.0f), 0); // no editor window
}

TEST_F(WrapperVst, ChunksRoundTripAndDamagedOnesAreRefused) {
    ASSERT_NE(create(), nullptr);
    for (VstInt32 preset : {0, 1}) {
        SCOPED_TRACE(preset);
        void* data = nullptr;
        const VstIntPtr size = call(effGetChunk, preset, 0, &data);
        ASSERT_GT(size, 28);
        ASSERT_NE(data, nullptr);
        const std::vector<uint8_t> first(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(first[size_t(i)], 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first[16]), 4), preset ? "aprs" : "abnk");
        std::vector<uint8_t> copy = first;
        EXPECT_EQ(call(effSetChunk, preset, VstIntPtr(copy.size()), copy.data()), 1);
        data = nullptr;
        const VstIntPtr again = call(effGetChunk, preset, 0, &data);
        ASSERT_EQ(again, size);
        EXPECT_EQ(std::memcmp(data, first.data(), size_t(size)), 0);
        // The other kind, a damaged container, a negative or missing size: refused.
        EXPECT_EQ(call(effSetChunk, 1 - preset, VstIntPtr(copy.size()), copy.data()), 0);
        std::vector<uint8_t> damaged = first;
        ASSERT_GT(damaged.size(), 32u); // the byte flipped below lies inside the container
        damaged[damaged.size() / 2 + 14] ^= 0x5A;
        damaged.resize(damaged.size() - 3);
        EXPECT_EQ(call(effSetChunk, preset, VstIntPtr(damaged.size()), damaged.data()), 0);
        EXPECT_EQ(call(effSetChunk, preset, -1, copy.data()), 0);
        EXPECT_EQ(call(effSetChunk, preset, VstIntPtr(copy.size()), nullptr), 0);
        // A header-only chunk changes nothing and is accepted.
        EXPECT_EQ(call(effSetChunk, preset, 16, copy.data()), 1);
        data = nullptr;
        ASSERT_EQ(call(effGetChunk, preset, 0, &data), size);
        EXPECT_EQ(std::memcmp(data, first.data(), size_t(size)), 0);
    }
    EXPECT_EQ(call(effGetChunk, 0, 0, nullptr), 0);
}

TEST_F(WrapperVst, ProgramsSwitchWithinTheBankOnly) {
    ASSERT_NE(create(), nullptr);
    char name[32];
    for (VstInt32 p = 0; p < effect->numPrograms; p++) {
        call(effSetProgram, 0, p);
        EXPECT_EQ(call(effGetProgram), p);
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(call(effGetProgramNameIndexed, p, 0, name), 1);
        EXPECT_LT(std::strlen(name), 24u);
    }
    const VstIntPtr current = call(effGetProgram);
    call(effSetProgram, 0, -1);
    call(effSetProgram, 0, effect->numPrograms);
    EXPECT_EQ(call(effGetProgram), current);
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(call(effGetProgramNameIndexed, 9999, 0, name), 1);
    EXPECT_STREQ(name, "");
}

TEST_F(WrapperVst, TheHostsOwnProgramChoiceIsNotReportedBackToIt) {
    ASSERT_NE(create(), nullptr);
    ASSERT_GE(effect->numPrograms, 3);
    auto values = [&] {
        std::vector<float> v;
        for (VstInt32 i = 0; i < effect->numParams; i++)
            v.push_back(effect->getParameter(effect, i));
        return v;
    };
    const std::vector<float> first = values();
    void* data = nullptr;
    const VstIntPtr size = call(effGetChunk, 1, 0, &data);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> program0(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // The host selects and renames a program, and restores a program's state.
    host.opcodes.clear();
    call(effSetProgram, 0, 1);
    ASSERT_EQ(call(effGetProgram), 1);
    ASSERT_NE(values(), first); // the program changes host parameters
    char name[] = "Mine";
    call(effSetProgramName, 0, 0, name);
    EXPECT_EQ(call(effSetChunk, 1, VstIntPtr(program0.size()), const_cast<uint8_t*>(program0.data())), 1);
    EXPECT_EQ(values(), first);
    EXPECT_EQ(host.count(audioMasterAutomate), 0);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 0);
    // A program chosen in the editor (through the interface base) is news to the host.
    ASSERT_NE(plugin->m_interfaceBase, nullptr);
    plugin->m_registry->setCurrentProgram(2, plugin->m_interfaceBase);
    ASSERT_NE(values(), first);
    EXPECT_GT(host.count(audioMasterAutomate), 0);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 1);
}

TEST_F(WrapperVst, ArrangementsAndPrecision) {
    ASSERT_NE(create(), nullptr);
    EXPECT_EQ(call(effSetProcessPrecision, 0, 2), 0);
    EXPECT_EQ(plugin->m_use64BitSamples, 0);
    EXPECT_EQ(call(effSetProcessPrecision, 0, kVstProcessPrecision64), 1);
    EXPECT_EQ(plugin->m_use64BitSamples, 1);
    VstSpeakerArrangement in{}, out{};
    in.numChannels = 2;
    out.numChannels = 1;
    std::strcpy(in.speakers[0].name, "Left");
    std::strcpy(in.speakers[1].name, "Right");
    EXPECT_EQ(call(effSetSpeakerArrangement, 0, VstIntPtr(&in), &out), 1);
    ASSERT_EQ(plugin->m_hostChannelNames.count(), 2);
    EXPECT_STREQ(plugin->m_hostChannelNames.at(0)->narrowText(), "Left");
    in.numChannels = 4;
    out.numChannels = 3;
    EXPECT_EQ(call(effSetSpeakerArrangement, 0, VstIntPtr(&in), &out), 0);
    EXPECT_EQ(call(effSetSpeakerArrangement, 0, 0, &out), 0);
    VstSpeakerArrangement* gotIn = nullptr;
    VstSpeakerArrangement* gotOut = nullptr;
    EXPECT_EQ(call(effGetSpeakerArrangement, 0, VstIntPtr(&gotIn), &gotOut), 1);
    ASSERT_NE(gotIn, nullptr);
    EXPECT_EQ(gotIn->numChannels, 2);
    EXPECT_EQ(gotOut->numChannels, 1);
}

TEST_F(WrapperVst, AudioPassesThroughInPiecesInBothPrecisions) {
    ASSERT_NE(create(), nullptr);
    // Two full pieces and one whose length is no multiple of the conversions' eight samples.
    const VstInt32 frames = 1301;
    // The precision the host announced (-1: none), and the entry it then calls: each entry takes
    // buffers of its own width whatever was announced. The buffers are exactly as long as the
    // block, so that a write of the wrong width would run past them.
    struct Case {
        VstIntPtr announced;
        bool wide;
    };
    for (const Case& k :
         {Case{kVstProcessPrecision32, false}, Case{kVstProcessPrecision64, true}, Case{-1, true},
          Case{kVstProcessPrecision64, false}, Case{kVstProcessPrecision32, true}}) {
        SCOPED_TRACE(testing::Message() << "announced " << k.announced << ", 64-bit entry " << k.wide);
        const bool wide = k.wide;
        call(effMainsChanged, 0, 0);
        if (k.announced >= 0) call(effSetProcessPrecision, 0, k.announced);
        call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        call(effMainsChanged, 0, 1);
        std::vector<std::vector<double>> in(32, std::vector<double>(frames)),
            out(32, std::vector<double>(frames, 9.0));
        std::vector<std::vector<float>> inF(32, std::vector<float>(frames)),
            outF(32, std::vector<float>(frames, 9.0f));
        std::vector<void*> ins(32), outs(32);
        for (int c = 0; c < 32; c++) {
            for (VstInt32 i = 0; i < frames; i++) {
                in[c][i] = 0.5 * std::sin(0.01 * (i + 1) * (c + 1));
                inF[c][i] = float(in[c][i]);
            }
            ins[c] = wide ? static_cast<void*>(in[c].data()) : static_cast<void*>(inF[c].data());
            outs[c] = wide ? static_cast<void*>(out[c].data()) : static_cast<void*>(outF[c].data());
        }
        // Warm-up block, then the block that is checked; the graph's latency is 0 here.
        if (wide)
            effect->processDoubleReplacing(effect, reinterpret_cast<double**>(ins.data()),
                                           reinterpret_cast<double**>(outs.data()), frames);
        else
            effect->processReplacing(effect, reinterpret_cast<float**>(ins.data()),
                                     reinterpret_cast<float**>(outs.data()), frames);
        // The graph carries 16 channels per port (channel keys 0..15 on port 0): those pass.
        for (int c = 0; c < 16; c += 3) {
            for (VstInt32 i = 0; i < frames; i++) {
                const double got = wide ? out[c][i] : double(outF[c][i]);
                const double want = wide ? in[c][i] : double(inF[c][i]);
                ASSERT_EQ(got, want) << "channel " << c << " frame " << i;
            }
        }
    }
    // Null buffers and empty blocks do nothing.
    effect->processReplacing(effect, nullptr, nullptr, 64);
    float* none[32] = {};
    effect->processReplacing(effect, none, none, 0);
    effect->processReplacing(effect, nullptr, nullptr, 0);
    effect->processReplacing(effect, none, none, -5);
    effect->processReplacing(effect, none, none, 100);
}

TEST_F(WrapperVst, ABlockOfNoFramesStillDoesTheWorkOfABlock) {
    ASSERT_NE(create(), nullptr);
    call(effMainsChanged, 0, 1);
    float* none[32] = {};
    effect->processReplacing(effect, none, none, 64);
    // A host parameter change waits for the next block (made on this thread, which processes, it
    // is handed to the worker first); a host that is stopped sends blocks of no frames, which
    // deliver it, and the host's offline state is taken over as well.
    effect->setParameter(effect, 4, 0.75f);
    vsttest::waitForHandovers(effect);
    ASSERT_GT(plugin->m_paramCollector->pendingCount(), 0);
    const uint32_t serial = plugin->m_paramCollector->blockSerial();
    const double time = plugin->m_env->m_runningTime;
    host.level = kVstProcessLevelOffline;
    effect->processReplacing(effect, none, none, 0);
    EXPECT_EQ(plugin->m_paramCollector->pendingCount(), 0);
    EXPECT_NE(plugin->m_paramCollector->blockSerial(), serial);
    EXPECT_EQ(plugin->m_offline, 1);
    EXPECT_EQ(plugin->m_env->m_runningTime, time);
    // Without buffers too, and through the 64-bit entry.
    effect->setParameter(effect, 4, 0.25f);
    vsttest::waitForHandovers(effect);
    host.level = 2;
    effect->processDoubleReplacing(effect, nullptr, nullptr, 0);
    EXPECT_EQ(plugin->m_paramCollector->pendingCount(), 0);
    EXPECT_EQ(plugin->m_offline, 0);
}

TEST_F(WrapperVst, SampleRatesThatCannotRunAreIgnored) {
    ASSERT_NE(create(), nullptr);
    CAudioEnv* env = plugin->m_env;
    for (float bad : {0.0f, -44100.0f, std::nanf(""), INFINITY, 1536001.0f, 2.2e10f, FLT_MAX}) {
        call(effSetSampleRate, 0, 0, nullptr, bad);
        call(effMainsChanged, 0, 1);
        call(effMainsChanged, 0, 0);
        EXPECT_EQ(env->m_sampleRate, 44100.0);
    }
    call(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    call(effMainsChanged, 0, 1);
    EXPECT_EQ(env->m_sampleRate, 96000.0);
}

// Hosts that exit, or remove the plug-in while playing, close a resumed instance without a suspend.
// It leaves the count of processing instances, which sizes the audio threads' reserve: before, each
// such close raised the reserve for good.
TEST_F(WrapperVst, AnInstanceClosedWhileResumedNoLongerCountsAsProcessing) {
    const int32_t before = CAudioWrapper::processingInstances();
    ASSERT_NE(create(), nullptr);
    call(effMainsChanged, 0, 1);
    EXPECT_EQ(CAudioWrapper::processingInstances(), before + 1);
    call(effMainsChanged, 0, 1); // a second resume is not a second instance
    EXPECT_EQ(CAudioWrapper::processingInstances(), before + 1);
    call(effClose);
    effect = nullptr;
    EXPECT_EQ(CAudioWrapper::processingInstances(), before);

    ASSERT_NE(create(), nullptr);
    call(effMainsChanged, 0, 1);
    call(effMainsChanged, 0, 0);
    EXPECT_EQ(CAudioWrapper::processingInstances(), before);
    call(effClose);
    effect = nullptr;
    EXPECT_EQ(CAudioWrapper::processingInstances(), before);
}

TEST_F(WrapperVst, EntriesRestoreTheCallersControlWord) {
    ASSERT_NE(create(), nullptr);
    const uint32_t saved = platform::getFpControl();
    platform::setFpControl(platform::kFpRoundTowardZero, platform::kFpRoundBits);
    const uint32_t caller = platform::getFpControl();
    call(effGetProgram);
    effect->setParameter(effect, 1, 0.5f);
    effect->getParameter(effect, 1);
    EXPECT_EQ(platform::getFpControl(), caller);
    platform::setFpControl(saved, 0xFFFFFFFFu);
}

namespace {

// The per-user record "integration-time" as text, or "<none>".
std::string storedRmsTime() {
    CByteBuffer bytes;
    CApplicationData::localStore()->read(CString("integration-time"), bytes, containerId("dstr"), true);
    if (bytes.isEmpty()) return "<none>";
    CMemoryReader reader(bytes.data(), bytes.size());
    CString text;
    if (CError* e = reader.readString(text)) return errorText(e);
    return text.narrowText();
}

// Writes the per-user setting "lp-oversampling-enable" ("0" or "1"), as the settings window does.
void storeLinearPhase(const char* on) {
    CMemoryWriteBuffer text;
    ASSERT_EQ(errorText(text.writeString(CString(on))), "");
    CByteBuffer bytes;
    text.takeData(bytes, true);
    CApplicationData::localStore()->write(CString("lp-oversampling-enable"), bytes, nullptr,
                                          containerId("dstr"));
}

} // namespace

TEST_F(WrapperVst, GlobalSettingsAreStoredButNeverWrittenOnTheAudioThread) {
    ASSERT_NE(create(), nullptr);
    CAudioParam* rms = plugin->m_paramCollector->getParam(CString("plugin.modMain.meter-rmstime"));
    ASSERT_NE(rms, nullptr);
    EXPECT_EQ(rms->values().value(0, 0), 300.0); // no record: the default
    EXPECT_EQ(storedRmsTime(), "<none>");
    plugin->setScalarParam(rms, 120.0, false, 0.0, nullptr);
    EXPECT_EQ(storedRmsTime(), "120.00");
    // On the audio thread the change is only marked; the next dispatcher call writes it.
    std::thread audio([&] {
        CAudioWrapper::markAudioThread(true);
        plugin->setScalarParam(rms, 250.0, false, 0.0, nullptr);
    });
    audio.join();
    EXPECT_EQ(storedRmsTime(), "120.00");
    call(effGetProgram);
    EXPECT_EQ(storedRmsTime(), "250.00");
    // Another instance reads the stored value when it starts, and follows later changes.
    CAudioWrapperVST* first = plugin;
    AEffect* firstEffect = effect;
    auto* second = new CAudioWrapperVST(&hostCallback);
    ASSERT_EQ(errorText(static_cast<CAudioWrapper*>(second)->init()), "");
    CAudioParam* rms2 = second->m_paramCollector->getParam(CString("plugin.modMain.meter-rmstime"));
    EXPECT_EQ(rms2->values().value(0, 0), 250.0);
    first->setScalarParam(rms, 80.0, false, 0.0, nullptr);
    EXPECT_EQ(rms2->values().value(0, 0), 80.0);
    second->getAeffect()->dispatcher(second->getAeffect(), effClose, 0, 0, nullptr, 0.0f);
    effect = firstEffect;
}

TEST_F(WrapperVst, LatencyIsInTheRecordWhenTheHostIsToldAfterTheBlockAndAtResume) {
    ASSERT_NE(create(), nullptr);
    call(effMainsChanged, 0, 1);
    float* none[32] = {};
    std::vector<float> buffer(256);
    none[0] = buffer.data();
    const int before = host.count(audioMasterIOChanged);
    effect->processReplacing(effect, none, none, 256);
    EXPECT_EQ(host.count(audioMasterIOChanged), before); // no change, no call
    plugin->m_env->m_latency = 48;
    plugin->onLatencyChanged();
    effect->processReplacing(effect, none, none, 256);
    EXPECT_EQ(host.count(audioMasterIOChanged), before + 1);
    effect->processReplacing(effect, none, none, 256);
    EXPECT_EQ(host.count(audioMasterIOChanged), before + 1);
    // The host read the new latency when it was told, without suspending the plug-in.
    ASSERT_FALSE(host.delaysWhenTold.empty());
    EXPECT_EQ(host.delaysWhenTold.back(), 48);
    EXPECT_EQ(effect->initialDelay, 48);
    call(effMainsChanged, 0, 0);
    call(effMainsChanged, 0, 1);
    EXPECT_EQ(effect->initialDelay, 48);
}

TEST_F(WrapperVst, HostCallsWaitForTheEndOfSetUp) {
    ASSERT_NE(create(), nullptr);
    const size_t automated = host.automated.size();
    plugin->notifyHostParam(3, 0.5);
    ASSERT_EQ(host.automated.size(), automated + 1);
    EXPECT_EQ(host.automated.back().first, 3);
    plugin->m_isInitialized = 0;
    plugin->notifyHostParam(3, 0.5);
    plugin->notifyEditBegin(3);
    EXPECT_EQ(host.automated.size(), automated + 1);
    EXPECT_EQ(host.count(audioMasterBeginEdit), 0);
    plugin->m_isInitialized = 1;
    plugin->notifyEditBegin(3);
    plugin->notifyEditEnd(3);
    EXPECT_EQ(host.count(audioMasterBeginEdit), 1);
    EXPECT_EQ(host.count(audioMasterEndEdit), 1);
    // The editor size follows a resize request, within the rectangle's range.
    EXPECT_EQ(plugin->requestWindowResize(640, 50000), 0); // the fake host refuses
    ERect* rect = nullptr;
    call(effEditGetRect, 0, 0, &rect);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right, 640);
    EXPECT_EQ(rect->bottom, 32767);
}

TEST_F(WrapperVst, EditorConnectorsRegisterWithRisingIndexes) {
    ASSERT_NE(create(), nullptr);
    auto* base = dynamic_cast<CAudioInterfaceBaseConnectorVST*>(
        plugin->m_root->findObject(CString("plugin.base-connector")));
    ASSERT_NE(base, nullptr);
    CObject* pluginRoot = plugin->m_root;
    auto makeEditorTree = [&](const char* connectorPath, CObject** rootOut, bool withVariable) {
        CObject* ui = nullptr;
        EXPECT_EQ(errorText(CApplication::initRootObject(ui, CString::emptyString)), "");
        if (withVariable) {
            EXPECT_EQ(errorText(ui->setRootVariable(CString("PluginRootPtrVar"), &pluginRoot)), "");
        }
        CAttrMap attrs;
        attrs.setText("base-connector", CString(connectorPath));
        CAudioInterfaceClientConnectorVST* c = nullptr;
        const std::string text = errorText(ui->createChild(c, CString("audio:interface-client-connector-vst"),
                                                           CString("conn"), false, &attrs));
        *rootOut = ui;
        return std::make_pair(c, text);
    };
    CObject *ui1 = nullptr, *ui2 = nullptr, *ui3 = nullptr, *ui4 = nullptr, *ui5 = nullptr;
    auto [c1, e1] = makeEditorTree("plugin.base-connector", &ui1, true);
    auto [c2, e2] = makeEditorTree("plugin.base-connector", &ui2, true);
    EXPECT_EQ(e1, "");
    EXPECT_EQ(e2, "");
    EXPECT_EQ(c1->clientIndex(), 1);
    EXPECT_EQ(c2->clientIndex(), 2);
    EXPECT_EQ(base->clientCount(), 2);
    CObject::destroyTree(ui1);
    EXPECT_EQ(base->clientCount(), 1);
    auto [c3, e3] = makeEditorTree("plugin.base-connector", &ui3, true);
    EXPECT_EQ(c3->clientIndex(), 3);
    auto [c4, e4] = makeEditorTree("plugin.interface-base", &ui4, true);
    EXPECT_NE(e4.find("Invalid base connector 'plugin.interface-base' specified."), std::string::npos) << e4;
    auto [c5, e5] = makeEditorTree("plugin.base-connector", &ui5, false);
    EXPECT_NE(e5.find("'PluginRootPtrVar' variable not defined!"), std::string::npos) << e5;
    for (CObject* ui : {ui2, ui3, ui4, ui5})
        CObject::destroyTree(ui);
    EXPECT_EQ(base->clientCount(), 0);
    // A parent that is no window of a display: the editor does not open and leaves nothing open
    // (its error goes to the error window, which never holds this thread).
    char parent = 0;
    EXPECT_EQ(call(effEditOpen, 0, 0, &parent), 0);
    EXPECT_FALSE(plugin->getEditor()->isOpen());
    call(effEditIdle);
    call(effEditClose);
}

TEST_F(WrapperVst, OfflineRenderingFollowsTheHostsProcessLevel) {
    ASSERT_NE(create(), nullptr);
    call(effMainsChanged, 0, 1);
    float* none[32] = {};
    effect->processReplacing(effect, none, none, 64);
    EXPECT_EQ(plugin->m_offline, 0);
    EXPECT_EQ(plugin->m_oversamplingMode, -1); // "auto-oversampling-rtmode" absent: 0 - 1
    host.level = kVstProcessLevelOffline;
    effect->processReplacing(effect, none, none, 64);
    EXPECT_EQ(plugin->m_offline, 1);
    EXPECT_EQ(plugin->m_oversamplingMode, 2); // level 1 at 44.1 kHz
    host.level = 2;
    effect->processReplacing(effect, none, none, 64);
    EXPECT_EQ(plugin->m_offline, 0);
    EXPECT_EQ(plugin->m_oversamplingMode, -1);
    // Neither host tempo nor recording is used by this description: no time information asked.
    EXPECT_EQ(host.count(audioMasterGetTime), 0);
}

namespace {

// The product's own graph from the shared description.
class ProductGraph : public WrapperVst {
protected:
    ProductGraph() { m_graph = nullptr; }
    // Every input of the block a sine of amplitude 0.5 that advances 0.03 radians a frame.
    static void fillSine(vsttest::Block& io) {
        for (auto& c : io.in)
            for (size_t i = 0; i < c.size(); i++)
                c[i] = 0.5f * float(std::sin(0.03 * double(i)));
    }
    // An instance at 48 kHz in blocks of 64 frames, resumed, and a block of sines for it.
    std::unique_ptr<vsttest::Block> resumedAt64() {
        if (create() == nullptr) return nullptr;
        call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        call(effSetBlockSize, 0, 64);
        auto io = std::make_unique<vsttest::Block>(effect, 64);
        fillSine(*io);
        call(effMainsChanged, 0, 1);
        return io;
    }
    // On an audio thread of its own: every program in turn (the first one last), `blocks` blocks
    // after each (once the worker has loaded it), then `more` there too.
    void switchEveryProgramOnAnAudioThread(vsttest::Block& io, int blocks,
                                           const std::function<void()>& more = {}) {
        std::thread audio([&] {
            for (VstInt32 p = 1; p <= effect->numPrograms; p++) {
                call(effSetProgram, 0, p % effect->numPrograms);
                vsttest::waitForHandovers(effect);
                for (int b = 0; b < blocks; b++)
                    effect->processReplacing(effect, io.inPtr.data(), io.outPtr.data(), 64);
            }
            if (more) more();
        });
        audio.join();
    }
};

// An output process that is not the output module cannot carry the host's format.
class PlainOutputGraph : public WrapperVst {
protected:
    PlainOutputGraph() { m_graph = MQD_VST_FIXTURES "/plain_output.tree"; }
};

} // namespace

TEST_F(PlainOutputGraph, InstanceRefusesAnOutputProcessThatIsNotTheOutputModule) {
    CAudioWrapperVST w(&hostCallback);
    const std::string text = errorText(static_cast<CAudioWrapper*>(&w)->init());
    EXPECT_NE(
        text.find("Output process object 'shared::audio.modOutput' is not of required 'CModOutput' type."),
        std::string::npos)
        << text;
}

TEST_F(ProductGraph, OutputModuleFollowsTheHostFormatAndTheCompressorRuns) {
    ASSERT_NE(create(), nullptr);
    const VstInt32 frames = 700;
    for (int wide = 0; wide < 2; wide++) {
        SCOPED_TRACE(wide);
        call(effMainsChanged, 0, 0);
        call(effSetProcessPrecision, 0, wide ? kVstProcessPrecision64 : kVstProcessPrecision32);
        VstSpeakerArrangement in{}, out{};
        in.numChannels = 2;
        out.numChannels = wide ? 1 : 2;
        ASSERT_EQ(call(effSetSpeakerArrangement, 0, VstIntPtr(&in), &out), 1);
        call(effMainsChanged, 0, 1);
        EXPECT_EQ(plugin->m_output->m_doubleOutput, wide);
        EXPECT_EQ(plugin->m_output->m_interleavedOutput, 0);
        EXPECT_EQ(plugin->m_output->m_hostOutputCount, out.numChannels);
        // A loud tone on both inputs; the host's output arrays start out as garbage.
        const int channels = effect->numOutputs;
        std::vector<double> inD(size_t(frames) * channels, 0.0), outD(size_t(frames) * channels, 9.0);
        std::vector<float> inF(size_t(frames) * channels, 0.0f), outF(size_t(frames) * channels, 9.0f);
        std::vector<void*> ins(static_cast<size_t>(channels)), outs(static_cast<size_t>(channels));
        for (int c = 0; c < channels; c++) {
            for (VstInt32 i = 0; c < 2 && i < frames; i++) {
                inD[size_t(c) * frames + i] = 0.9 * std::sin(0.05 * i);
                inF[size_t(c) * frames + i] = float(inD[size_t(c) * frames + i]);
            }
            ins[c] = wide ? static_cast<void*>(&inD[size_t(c) * frames])
                          : static_cast<void*>(&inF[size_t(c) * frames]);
            outs[c] = wide ? static_cast<void*>(&outD[size_t(c) * frames])
                           : static_cast<void*>(&outF[size_t(c) * frames]);
        }
        for (int block = 0; block < 3; block++) {
            if (wide)
                effect->processDoubleReplacing(effect, reinterpret_cast<double**>(ins.data()),
                                               reinterpret_cast<double**>(outs.data()), frames);
            else
                effect->processReplacing(effect, reinterpret_cast<float**>(ins.data()),
                                         reinterpret_cast<float**>(outs.data()), frames);
        }
        // Every output sample was written and is finite; the channels beyond the accepted
        // output count are silent, the signal channels are not.
        std::vector<double> energy(size_t(channels), 0.0);
        for (int c = 0; c < channels; c++)
            for (VstInt32 i = 0; i < frames; i++) {
                const double v = wide ? outD[size_t(c) * frames + i] : double(outF[size_t(c) * frames + i]);
                ASSERT_TRUE(std::isfinite(v)) << "channel " << c;
                ASSERT_LT(std::fabs(v), 4.0) << "channel " << c << " frame " << i;
                energy[size_t(c)] += v * v;
            }
        for (int c = 0; c < channels; c++) {
            if (c < out.numChannels)
                EXPECT_GT(energy[size_t(c)], 1.0) << "channel " << c;
            else
                EXPECT_EQ(energy[size_t(c)], 0.0) << "channel " << c;
        }
        // The host's output gain (-4.8 dB at 0.3) is heard once its cross-fade is over: the
        // compressor chain, not a short cut around it, makes the output.
        if (wide) continue;
        // This thread processes: the value is handed over, and the next blocks hear it once loaded.
        effect->setParameter(effect, 8, 0.3f);
        vsttest::waitForHandovers(effect);
        for (int block = 0; block < 3; block++)
            effect->processReplacing(effect, reinterpret_cast<float**>(ins.data()),
                                     reinterpret_cast<float**>(outs.data()), frames);
        double quieter = 0.0;
        for (VstInt32 i = 0; i < frames; i++)
            quieter += double(outF[i]) * double(outF[i]);
        EXPECT_NEAR(10.0 * std::log10(quieter / energy[0]), -4.8, 0.5);
        effect->setParameter(effect, 8, 0.5f);
        vsttest::waitForHandovers(effect);
    }
}

// The host's parameter 0, "Bypass", is the bypass the graph reads and the editor shows: the
// bypass module's "enable" is the plug-in's "bypass-enable". A host change reaches the audio and
// the parameter the editor listens to; a change of that parameter (an editor's) reaches the host as
// automation of parameter 0.
TEST_F(ProductGraph, HostParameterZeroIsTheBypassTheAudioAndTheEditorUse) {
    ASSERT_NE(create(), nullptr);
    CAudioParam* bypass = plugin->m_paramCollector->getParam(CString("plugin.modMain.bypass-enable"));
    ASSERT_NE(bypass, nullptr);
    ASSERT_NE(plugin->m_extParamList->entry(0), nullptr);
    EXPECT_EQ(plugin->m_extParamList->entry(0)->param(), bypass);
    EXPECT_EQ(plugin->m_paramBypass, bypass);
    auto value = [&] {
        platform::LockGuard lock(bypass->lock());
        return bypass->values().value(0, 0, 0);
    };
    effect->setParameter(effect, 0, 1.0f);
    EXPECT_EQ(value(), 1.0);
    EXPECT_EQ(effect->getParameter(effect, 0), 1.0f);
    char text[kVstMaxParamStrLen + 1] = {};
    call(effGetParamDisplay, 0, 0, text);
    EXPECT_STREQ(text, "On");
    // The other way: the parameter set as the editor sets it; the host hears of it.
    host.automated.clear();
    plugin->setScalarParam(bypass, 0.0, false, 0.0, nullptr);
    EXPECT_EQ(effect->getParameter(effect, 0), 0.0f);
    ASSERT_EQ(host.automated.size(), 1u);
    EXPECT_EQ(host.automated[0].first, 0);
    EXPECT_EQ(host.automated[0].second, 0.0f);

    // The audio follows the host's switch: a tone driven hard into the compressor comes out
    // lower, and with the bypass on as loud as it went in.
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effSetBlockSize, 0, 512);
    call(effMainsChanged, 0, 1);
    const VstInt32 frames = 512;
    const int channels = effect->numInputs;
    std::vector<float> in(size_t(frames) * channels, 0.0f), out(size_t(frames) * channels, 0.0f);
    std::vector<float*> ins(static_cast<size_t>(channels)), outs(static_cast<size_t>(channels));
    for (int c = 0; c < channels; c++) {
        ins[size_t(c)] = &in[size_t(c) * frames];
        outs[size_t(c)] = &out[size_t(c) * frames];
    }
    long long clock = 0;
    // Input and output energy of channel 0 over the last of 80 blocks (the cross-fades and the
    // compressor's attack are over by then).
    auto run = [&](double& inEnergy, double& outEnergy) {
        for (int block = 0; block < 80; block++) {
            inEnergy = outEnergy = 0.0;
            for (VstInt32 i = 0; i < frames; i++, clock++) {
                in[size_t(i)] = in[size_t(frames) + size_t(i)] = float(0.5 * std::sin(0.05 * double(clock)));
                inEnergy += double(in[size_t(i)]) * in[size_t(i)];
            }
            effect->processReplacing(effect, ins.data(), outs.data(), frames);
            for (VstInt32 i = 0; i < frames; i++)
                outEnergy += double(out[size_t(i)]) * out[size_t(i)];
        }
    };
    effect->setParameter(effect, 4, 1.0f); // Drive at its top
    double inEnergy = 0.0, compressed = 0.0, bypassed = 0.0;
    run(inEnergy, compressed);
    EXPECT_LT(10.0 * std::log10(compressed / inEnergy), -6.0);
    effect->setParameter(effect, 0, 1.0f);
    run(inEnergy, bypassed);
    EXPECT_NEAR(10.0 * std::log10(bypassed / inEnergy), 0.0, 0.5);
    call(effMainsChanged, 0, 0);
}

// Mode and Style positions span their parameters' whole ranges (Mode 0 to 19, Style 0 to 14), past
// the 13 modes and 9 styles of the shipped lists: the value is R(min + x (max - min)), and a value
// beyond a list reads "Reserve" and resets what the list's presets set. What the host reads back
// stays within 0..1 for every stored value of the range.
TEST_F(ProductGraph, ModeAndStylePositionsSpanTheWholeRangeAndAReservedModeResetsTheModesSettings) {
    ASSERT_NE(create(), nullptr);
    const VstInt32 kModeIndex = 2, kStyleIndex = 3;
    CAudioParam* mode = plugin->m_paramCollector->getParam(CString("plugin.modMain.modBrakkeltron.mode"));
    CAudioParam* style = plugin->m_paramCollector->getParam(CString("plugin.modMain.modBrakkeltron.style"));
    CAudioParam* trFreq =
        plugin->m_paramCollector->getParam(CString("plugin.modMain.modBrakkeltron.mode-params.tr-freq"));
    ASSERT_TRUE(mode && style && trFreq);
    auto value = [](CAudioParam* p) {
        platform::LockGuard lock(p->lock());
        return p->values().value(0, 0, 0);
    };
    const struct {
        VstInt32 index;
        float x;
        double value;
        const char* text;
    } cases[] = {
        {kModeIndex, 0.0f, 0.0, "Default"},   {kModeIndex, 0.05f, 1.0, "CrSftF"},
        {kModeIndex, 0.25f, 5.0, "WrmTube"},  {kModeIndex, 0.5f, 10.0, "InvFast"},
        {kModeIndex, 0.6f, 11.0, "SlwSwll"},  {kModeIndex, 0.65f, 12.0, "VntGlue"},
        {kModeIndex, 0.66f, 13.0, "Reserve"}, {kModeIndex, 1.0f, 19.0, "Reserve"},
        {kStyleIndex, 0.0f, 0.0, "Neutral"},  {kStyleIndex, 0.5f, 7.0, "Clear"},
        {kStyleIndex, 0.6f, 8.0, "Body"},     {kStyleIndex, 0.62f, 9.0, "Reserve"},
        {kStyleIndex, 1.0f, 14.0, "Reserve"},
    };
    for (const auto& c : cases) {
        effect->setParameter(effect, c.index, c.x);
        EXPECT_EQ(value(c.index == kModeIndex ? mode : style), c.value) << c.index << " at " << c.x;
        char text[kVstMaxParamStrLen + 1] = {};
        call(effGetParamDisplay, c.index, 0, text);
        EXPECT_STREQ(text, c.text) << c.index << " at " << c.x;
        EXPECT_EQ(effect->getParameter(effect, c.index), c.x);
    }

    // Stored values beyond the list (as an editor or a chunk sets them) reach the host within 0..1.
    for (double stored : {15.0, 19.0}) {
        host.automated.clear();
        plugin->setScalarParam(mode, stored, false, 0.0, nullptr);
        const float x = effect->getParameter(effect, kModeIndex);
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
        EXPECT_FLOAT_EQ(x, float(stored / 19.0)) << stored;
        ASSERT_EQ(host.automated.size(), 1u) << stored;
        EXPECT_FLOAT_EQ(host.automated[0].second, float(stored / 19.0)) << stored;
    }

    // A mode sets its settings; a reserved index resets them to their defaults.
    effect->setParameter(effect, kModeIndex, 0.05f);
    EXPECT_EQ(value(trFreq), 80.0);
    effect->setParameter(effect, kModeIndex, 0.66f);
    EXPECT_EQ(value(trFreq), 50.0);
    effect->setParameter(effect, kModeIndex, 0.05f);
    effect->setParameter(effect, kModeIndex, 1.0f);
    EXPECT_EQ(value(trFreq), 50.0);
}

namespace {

// The current program's chunk with the first stored value of the parameter `param` (full name)
// replaced, wrapped again as a host would hand it back.
std::vector<uint8_t> presetChunkWith(const std::vector<uint8_t>& chunk, const std::string& param,
                                     double value) {
    CMemoryReader container(chunk.data() + 16, int32_t(chunk.size() - 16));
    CByteBuffer record;
    EXPECT_EQ(errorText(container.readCompressedData(record, CAudioPreset::kContainerId)), "");
    CAudioPreset preset;
    CMemoryReader records(record.data(), record.size());
    EXPECT_EQ(errorText(preset.read(records)), "");
    // The master registry names its parameters below "plugin.modMain.".
    CString key(param.substr(std::string("plugin.modMain.").size()).c_str());
    const CByteBuffer* entry = preset.entry(key);
    EXPECT_NE(entry, nullptr) << param;
    if (entry == nullptr) return {};
    // Definition name, then the stored form: version, element size, data type, group count,
    // the first group's element count and its values.
    std::vector<uint8_t> bytes(entry->data(), entry->data() + entry->size());
    CMemoryReader fields(bytes.data(), int32_t(bytes.size()));
    CString name;
    EXPECT_EQ(errorText(fields.readString(name)), "");
    const size_t at = size_t(fields.position()) + 20;
    EXPECT_LE(at + 8, bytes.size());
    std::memcpy(&bytes[at], &value, 8);
    preset.setEntry(key, CByteBuffer(bytes.data(), int32_t(bytes.size())));
    CMemoryWriteBuffer written;
    EXPECT_EQ(errorText(preset.write(written)), "");
    CByteBuffer plain, wrapped;
    written.takeData(plain, true);
    CMemoryWriteBuffer out;
    EXPECT_EQ(errorText(out.writeCompressedData(plain, CAudioPreset::kContainerId)), "");
    out.takeData(wrapped, true);
    std::vector<uint8_t> result(16, 0);
    result.insert(result.end(), wrapped.data(), wrapped.data() + wrapped.size());
    return result;
}

} // namespace

TEST_F(ProductGraph, AChunkThatStoresANonFiniteValueIsRefusedAndChangesNothing) {
    ASSERT_NE(create(), nullptr);
    void* data = nullptr;
    const VstIntPtr size = call(effGetChunk, 1, 0, &data);
    ASSERT_GT(size, 16);
    const std::vector<uint8_t> before(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::vector<float> values;
    for (VstInt32 i = 0; i < effect->numParams; i++)
        values.push_back(effect->getParameter(effect, i));
    // The chunk rewritten with a finite value is taken: the rewriting itself is sound.
    std::vector<uint8_t> fine = presetChunkWith(before, "plugin.modMain.modBrakkeltron.attack", 0.5);
    ASSERT_FALSE(fine.empty());
    EXPECT_EQ(call(effSetChunk, 1, VstIntPtr(fine.size()), fine.data()), 1);
    ASSERT_EQ(call(effSetChunk, 1, VstIntPtr(before.size()), const_cast<uint8_t*>(before.data())), 1);
    for (const char* param : {"plugin.modMain.modBrakkeltron.attack", "plugin.modMain.modBrakkeltron.mode",
                              "plugin.modMain.oversampling"})
        for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
            SCOPED_TRACE(testing::Message() << param << " " << bad);
            std::vector<uint8_t> damaged = presetChunkWith(before, param, bad);
            ASSERT_FALSE(damaged.empty());
            EXPECT_EQ(call(effSetChunk, 1, VstIntPtr(damaged.size()), damaged.data()), 0);
            for (VstInt32 i = 0; i < effect->numParams; i++)
                EXPECT_EQ(effect->getParameter(effect, i), values[size_t(i)]) << "parameter " << i;
            data = nullptr;
            ASSERT_EQ(call(effGetChunk, 1, 0, &data), size);
            EXPECT_EQ(std::memcmp(data, before.data(), size_t(size)), 0);
        }
}

// At the lowest and the highest rate taken, every parameter at either end of its range (the
// longest times, 8x oversampling, the linear-phase filters on and off): the instance runs, no
// conversion of seconds to frames overflows (the sanitizer build checks every one) and the output
// stays finite.
TEST_F(ProductGraph, TheRatesAtTheEndsRunWithEveryParameterAtItsEnds) {
    ASSERT_NE(create(), nullptr);
    for (float rate : {1.0f, float(CAudioWrapper::kMaxSampleRate)}) {
        for (const char* lp : {"0", "1"}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, linear phase " + lp);
            storeLinearPhase(lp);
            call(effMainsChanged, 0, 0);
            call(effSetSampleRate, 0, 0, nullptr, rate);
            call(effSetBlockSize, 0, 512);
            call(effMainsChanged, 0, 1);
            ASSERT_EQ(plugin->m_env->m_sampleRate, double(rate));
            vsttest::Block io(effect, 512);
            fillSine(io);
            for (float end : {1.0f, 0.0f}) {
                // Host parameter 0 is the bypass: it stays off, so that every stage runs.
                for (VstInt32 p = 1; p < effect->numParams; p++)
                    effect->setParameter(effect, p, end);
                char shown[64] = {};
                call(effGetParamDisplay, 1, 0, shown);
                EXPECT_STREQ(shown, end == 1.0f ? "8x" : "Auto");
                for (int b = 0; b < 4; b++)
                    ASSERT_TRUE(io.process(effect)) << "parameters at " << end << ", block " << b;
            }
        }
    }
}

// Linear-phase oversampling switched in the global settings while the host processes at 2x: the
// audio is late by 502 frames from the next block on, and the record says so when the host is
// told (audioMasterIOChanged), without a suspend; switched off again, both go back to 0. An
// impulse's peak comes out as late as the record says (the half-band filters without linear
// phase shift it by a few frames of phase, which they do not declare).
TEST_F(ProductGraph, LinearPhaseSwitchedWhileProcessingIsInTheRecordWhenTheHostIsTold) {
    ASSERT_NE(create(), nullptr);
    call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(effSetBlockSize, 0, 512);
    effect->setParameter(effect, 1, 0.5f); // "Oversmp": Auto, 1x, 2x, 4x, 8x
    char shown[64] = {};
    call(effGetParamDisplay, 1, 0, shown);
    ASSERT_STREQ(shown, "2x");
    call(effMainsChanged, 0, 1);
    const VstInt32 frames = 512;
    vsttest::Block io(effect, frames);
    // Processes `blocks` blocks with an impulse of 0.1 at frame `at` of the first (-1: none);
    // returns the first output channel.
    auto process = [&](int blocks, int at) {
        std::vector<float> heard;
        for (int b = 0; b < blocks; b++) {
            for (auto& c : io.in)
                std::fill(c.begin(), c.end(), 0.0f);
            if (b == 0 && at >= 0) io.in[0][size_t(at)] = io.in[1][size_t(at)] = 0.1f;
            effect->processReplacing(effect, io.inPtr.data(), io.outPtr.data(), frames);
            heard.insert(heard.end(), io.out[0].begin(), io.out[0].end());
        }
        return heard;
    };
    auto peakAt = [](const std::vector<float>& v) {
        return int(std::max_element(v.begin(), v.end(),
                                    [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                   v.begin());
    };
    process(4, -1);
    EXPECT_EQ(effect->initialDelay, 0);
    const int resumes = host.count(audioMasterIOChanged);
    for (const char* lp : {"1", "0"}) {
        SCOPED_TRACE(lp);
        const size_t told = host.delaysWhenTold.size();
        storeLinearPhase(lp);
        process(2, -1);
        ASSERT_EQ(host.delaysWhenTold.size(), told + 1);
        const VstInt32 latency = host.delaysWhenTold.back();
        EXPECT_EQ(latency, lp[0] == '1' ? 502 : 0);
        EXPECT_EQ(effect->initialDelay, latency);
        const int peak = peakAt(process(4, 100)) - 100;
        if (latency != 0)
            EXPECT_EQ(peak, latency);
        else
            EXPECT_LE(std::abs(peak - latency), 8);
    }
    EXPECT_EQ(host.count(audioMasterIOChanged), resumes + 2);
}

// Turning the linear-phase oversampling on while audio runs designs no filter in the processing
// call: the thread that writes the setting designs the resampler's filters (of a fixed rate), and
// transforms their partitions for the convolution, before the change reaches the audio thread, and
// the call that switches copies them. The switch is heard (the latency moves).
TEST_F(ProductGraph, LinearPhaseSwitchedOnWhileProcessingDesignsNoFilterInTheCall) {
    ASSERT_NE(create(), nullptr);
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effSetBlockSize, 0, 64);
    effect->setParameter(effect, 1, 0.5f); // "Oversmp" 2x
    call(effMainsChanged, 0, 1);
    vsttest::Block io(effect, 64);
    fillSine(io);
    auto process = [&](int blocks) {
        for (int b = 0; b < blocks; b++)
            effect->processReplacing(effect, io.inPtr.data(), io.outPtr.data(), 64);
    };
    process(4);
    ASSERT_EQ(effect->initialDelay, 0);
    storeLinearPhase("1");
    const uint64_t before = CAudioFilterFIRLPGen::designsComputed();
    // The convolutions' plans, with their partitions' transforms and the transform set-ups' tables,
    // were made with the designs: the calls copy them and compute none.
    const uint64_t transformed = CZOFRAConvolver::plansMade();
    const uint64_t copied = CZOFRAConvolver::plansFromKept();
    const uint64_t tables = CZOFRARealDFTSetup::tablesComputed();
    process(4);
    const VstInt32 linearDelay = effect->initialDelay;
    EXPECT_GT(linearDelay, 0);
    EXPECT_EQ(CAudioFilterFIRLPGen::designsComputed(), before);
    EXPECT_EQ(CZOFRAConvolver::plansMade(), transformed);
    EXPECT_GT(CZOFRAConvolver::plansFromKept(), copied);
    EXPECT_EQ(CZOFRARealDFTSetup::tablesComputed(), tables);
    // Off and on again: the filters' parts wait parked with their transformed taps, and the call
    // that takes them back transforms none (nor does the call that parks them).
    const uint64_t plans = CZOFRAConvolver::plansMade();
    storeLinearPhase("0");
    process(4);
    EXPECT_EQ(effect->initialDelay, 0);
    storeLinearPhase("1");
    process(4);
    EXPECT_EQ(effect->initialDelay, linearDelay);
    EXPECT_EQ(CZOFRAConvolver::plansMade(), plans);
    EXPECT_EQ(CAudioFilterFIRLPGen::designsComputed(), before);
}

// With linear-phase oversampling on, random automation at 64 frames (a new oversampling factor in
// most blocks, so each change lands inside the fade of the one before, another parameter at a
// random value in every block, and a program every 8 blocks) never leaves a block silent on every
// output once the first 502 frames of latency have passed: the latency uniformer moves its delay
// with a cross-fade instead of starting an empty line, which was silent for up to 502 frames
// after each change of factor.
TEST_F(ProductGraph, RandomAutomationWithLinearPhaseLeavesNoSilentBlock) {
    storeLinearPhase("1");
    ASSERT_NE(create(), nullptr);
    const VstInt32 frames = 64;
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effSetBlockSize, 0, frames);
    call(effMainsChanged, 0, 1);
    ASSERT_EQ(effect->initialDelay, 502);
    vsttest::Block io(effect, frames);
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    int silent = 0, changes = 0;
    for (int b = 0, t = 0; b < 600; b++, t += frames) {
        for (auto& c : io.in)
            for (VstInt32 i = 0; i < frames; i++)
                c[size_t(i)] = 0.3f * float(std::sin(0.05 * double(t + i)));
        // "Oversmp": Auto, 1x, 2x, 4x, 8x at 0, 0.25, 0.5, 0.75, 1.
        if (b >= 16 && next() % 4 != 0) {
            effect->setParameter(effect, 1, float(next() % 5) * 0.25f);
            changes++;
        }
        if (b >= 16) {
            const VstInt32 other = VstInt32(next() % uint32_t(effect->numParams));
            if (other != 1) effect->setParameter(effect, other, float(next() % 1001) / 1000.0f);
        }
        if (b >= 16 && b % 8 == 0) call(effSetProgram, 0, VstIntPtr(next() % uint32_t(effect->numPrograms)));
        effect->processReplacing(effect, io.inPtr.data(), io.outPtr.data(), frames);
        bool quiet = true;
        for (auto& c : io.out)
            for (float x : c) {
                ASSERT_TRUE(std::isfinite(x)) << "block " << b;
                quiet = quiet && x == 0.0f;
            }
        if (b >= 16 && quiet) silent++;
    }
    EXPECT_GT(changes, 300);
    EXPECT_EQ(silent, 0);
}

// Counts the processes of the graph built on a thread that processes audio: what a host sets up
// and changes while the instance is suspended (rate, block size, arrangement, a program, a chunk)
// is built by resume on the host's thread, so that the first blocks only run it; parts built once
// are parked, so that a later change back to them builds nothing anywhere.
TEST_F(ProductGraph, WhatResumeFindsIsBuiltOnTheHostsThreadNotTheAudioThread) {
    ASSERT_NE(create(), nullptr);
    call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(effSetBlockSize, 0, 512);
    const VstInt32 frames = 512;
    vsttest::Block io(effect, frames);
    fillSine(io);
    // A few blocks on a thread of their own, as a host's audio thread runs them; returns how many
    // processes that thread built.
    auto process = [&](int blocks) {
        const uint64_t before = CAudioProcessDefBase::audioThreadBuilds();
        std::thread audio([&] {
            for (int b = 0; b < blocks; b++)
                effect->processReplacing(effect, io.inPtr.data(), io.outPtr.data(), frames);
        });
        audio.join();
        return CAudioProcessDefBase::audioThreadBuilds() - before;
    };
    const uint64_t hostBuilds = CAudioProcessDefBase::audioThreadBuilds();
    call(effMainsChanged, 0, 1);
    EXPECT_EQ(CAudioProcessDefBase::audioThreadBuilds(), hostBuilds) << "resume runs on the host's thread";
    EXPECT_EQ(process(3), 0u) << "first blocks after resume";
    // Programs that spread the channels over more groups, and 8x oversampling, chosen while
    // suspended (the chunk of the program with the most groups, restored).
    const VstInt32 widest = effect->numPrograms - 1;
    call(effMainsChanged, 0, 0);
    call(effSetProgram, 0, widest);
    void* chunk = nullptr;
    const VstIntPtr size = call(effGetChunk, 1, 0, &chunk);
    ASSERT_GT(size, 0);
    const std::vector<uint8_t> bytes(static_cast<const uint8_t*>(chunk),
                                     static_cast<const uint8_t*>(chunk) + size);
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    CAudioParam* os = plugin->m_paramCollector->getParam(CString("plugin.modMain.oversampling"));
    const Change changes[] = {
        {"a program", [&] { call(effSetProgram, 0, widest); }},
        {"a chunk",
         [&] { call(effSetChunk, 1, VstIntPtr(bytes.size()), const_cast<uint8_t*>(bytes.data())); }},
        {"8x oversampling", [&] { plugin->setScalarParam(os, 4.0, false, 0.0, nullptr); }},
        {"a block size and rate",
         [&] {
             call(effSetSampleRate, 0, 0, nullptr, 96000.0f);
             call(effSetBlockSize, 0, 256);
         }},
        {"a stereo arrangement",
         [&] {
             VstSpeakerArrangement in{}, out{};
             in.numChannels = out.numChannels = 2;
             call(effSetSpeakerArrangement, 0, VstIntPtr(&in), &out);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        call(effMainsChanged, 0, 0);
        call(effSetProgram, 0, 0);
        change.make();
        call(effMainsChanged, 0, 1);
        EXPECT_EQ(process(3), 0u);
    }
    // Back and forth while processing: every part is parked by now.
    for (VstInt32 p : {0, widest, 0}) {
        call(effSetProgram, 0, p);
        EXPECT_EQ(process(2), 0u) << "program " << p;
    }
}

// A cross-fade's weights follow an oscillator, one dependent step a sample. Resume makes the values
// of the fades the graph's parts were set up with (this start's, at the rates they run at) and of
// a bypass switch ahead, on the host's thread; lengths met while audio ran (an oversampling
// change) are made at the next resume. A rate no other test uses, so that no table is there yet.
TEST_F(ProductGraph, ResumeMakesTheFadesOfThePartsAhead) {
    ASSERT_NE(create(), nullptr);
    call(effSetSampleRate, 0, 0, nullptr, 47000.0f);
    call(effSetBlockSize, 0, 64);
    auto noted = [&] {
        const CAudioEnv& env = *plugin->m_env;
        return std::vector<int32_t>(env.m_fadeLengths.begin(), env.m_fadeLengths.end());
    };
    constexpr int32_t kFrames = 705; // the parts' fade time, 15 ms, at 47 kHz
    ASSERT_EQ(ZOFRAFadeTable(kFrames), nullptr);
    call(effMainsChanged, 0, 1);
    std::vector<int32_t> lengths = noted();
    EXPECT_NE(std::find(lengths.begin(), lengths.end(), kFrames), lengths.end());
    EXPECT_NE(ZOFRAFadeTable(kFrames), nullptr);
    EXPECT_NE(ZOFRAFadeTable(CAudioBypassLine::kFadeFrames), nullptr);

    auto io = std::make_unique<vsttest::Block>(effect, 64);
    fillSine(*io);
    CAudioParam* os = plugin->m_paramCollector->getParam(CString("plugin.modMain.oversampling"));
    ASSERT_NE(os, nullptr);
    std::thread audio([&] {
        plugin->setScalarParam(os, 2.0, false, 0.0, nullptr);
        for (int b = 0; b < 4; b++)
            effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
    });
    audio.join();
    std::vector<int32_t> met;
    for (int32_t frames : noted())
        if (std::find(lengths.begin(), lengths.end(), frames) == lengths.end()) met.push_back(frames);
    ASSERT_FALSE(met.empty());
    for (int32_t frames : met)
        EXPECT_EQ(ZOFRAFadeTable(frames), nullptr) << frames;
    call(effMainsChanged, 0, 0);
    call(effMainsChanged, 0, 1);
    for (int32_t frames : met)
        EXPECT_NE(ZOFRAFadeTable(frames), nullptr) << frames;
}

// The compressor stages' tables depend on the rate they run at. Resume makes them for every
// oversampling factor on the host's thread, so that changing the factor while audio runs copies
// them instead of computing hundreds of cosines and logarithms a set in the processing call.
TEST_F(ProductGraph, OversamplingChangesWhileProcessingComputeNoStageTables) {
    ZOFRABrakkForgetKeptTables();
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    CAudioParam* os = plugin->m_paramCollector->getParam(CString("plugin.modMain.oversampling"));
    const uint64_t before = ZOFRABrakkTablesBuilt();
    std::thread audio([&] {
        for (double factor : {1.0, 2.0, 3.0, 4.0, 0.0, 2.0}) {
            plugin->setScalarParam(os, factor, false, 0.0, nullptr);
            for (int b = 0; b < 4; b++)
                effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
        }
    });
    audio.join();
    EXPECT_EQ(ZOFRABrakkTablesBuilt(), before);
    EXPECT_GT(plugin->m_env->m_stageKeys.count, 0);
}

// Resume makes the stage tables ahead for the last few different settings the stages met. Those a
// host automates block by block are left out: twenty automated release times would push out every
// setting made once and have the next resume make tables no change will copy. A value set once
// and left is noted as before.
TEST_F(ProductGraph, AutomatedStageSettingsAreNotNotedForTheNextStart) {
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    auto noted = [&] {
        const CAudioEnv& env = *plugin->m_env;
        return std::vector<ZOFRABrakkTableKey>(env.m_stageKeys.begin(), env.m_stageKeys.end());
    };
    const std::vector<ZOFRABrakkTableKey> atStart = noted();
    ASSERT_FALSE(atStart.empty());
    constexpr VstInt32 kRelease = 6;
    // `changes` release times, `blocksBefore` blocks before each, on an audio thread.
    auto run = [&](float first, int changes, int blocksBefore) {
        std::thread audio([&] {
            for (int c = 0; c < changes; c++) {
                for (int b = 0; b < blocksBefore; b++)
                    effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
                effect->setParameter(effect, kRelease, first + 0.01f * float(c));
                vsttest::waitForHandovers(effect);
            }
            effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
        });
        audio.join();
    };
    run(0.2f, 20, 1);
    EXPECT_EQ(noted(), atStart);
    run(0.7f, 1, 4); // a change made once
    EXPECT_NE(noted(), atStart);
}

// The first switch into each factory program while audio runs finds its compressor stages'
// tables made at resume, from the list of the sets the factory bank needs; and that list is the
// bank's: with the kept sets forgotten, the same switches make exactly the sets it names (on a
// difference the test prints the list as the source writes it).
TEST_F(ProductGraph, FactoryProgramsFirstSwitchesComputeNoStageTables) {
    ZOFRABrakkForgetKeptTables();
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    auto switchThroughEveryProgram = [&] {
        const uint64_t before = ZOFRABrakkTablesBuilt();
        switchEveryProgramOnAnAudioThread(*io, 3);
        return ZOFRABrakkTablesBuilt() - before;
    };
    EXPECT_EQ(switchThroughEveryProgram(), 0u);

    ZOFRABrakkForgetKeptTables();
    ZOFRABrakkWriteKeptAhead(64); // room for every set the bank makes
    EXPECT_GT(switchThroughEveryProgram(), 0u);
    std::vector<ZOFRABrakkTableKey> keys(256);
    std::vector<double> rates(keys.size());
    keys.resize(size_t(ZOFRABrakkKeptSets(keys.data(), rates.data(), int32_t(keys.size()))));
    auto listed = [](const ZOFRABrakkTableKey& key, double factor) {
        for (const FactoryStageSet& set : kFactoryStageSets)
            if (set.key == key && set.factor == factor) return true;
        return false;
    };
    bool same = keys.size() == std::size(kFactoryStageSets);
    std::string list;
    for (size_t i = 0; i < keys.size(); i++) {
        const double factor = rates[i] / 48000.0;
        same = same && listed(keys[i], factor);
        char line[160];
        std::snprintf(line, sizeof line, "    {{%d, %d, %d, %a, %a}, %.1f},\n", keys[i].release,
                      keys[i].ratioOutput, keys[i].attackMode, keys[i].time, keys[i].drive, factor);
        list += line;
    }
    EXPECT_TRUE(same) << "the factory programs make these sets:\n" << list;
}

// The tube shaper calibrates itself on two tones for each new setting. Resume keeps the
// calibrations of every factory mode and program (the list in FactoryStageTables.h), so that the
// first switch into any of them while audio runs calibrates nothing; the list is the one the modes
// and programs make, with the kept calibrations forgotten (on a difference the test prints it).
TEST_F(ProductGraph, FactoryModesAndProgramsFirstSwitchesCalibrateNoShaper) {
    ZOFRATubeForgetKeptCalibrations();
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    CAudioParam* mode = plugin->m_paramCollector->getParam(CString("plugin.modMain.modBrakkeltron.mode"));
    ASSERT_NE(mode, nullptr);
    auto switchThroughEveryModeAndProgram = [&] {
        const uint64_t before = ZOFRATubeCalibrationsRun();
        switchEveryProgramOnAnAudioThread(*io, 2, [&] {
            for (int m = 1; m <= 13; m++) {
                plugin->setScalarParam(mode, double(m % 13), false, 0.0, nullptr);
                for (int b = 0; b < 2; b++)
                    effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
            }
        });
        return ZOFRATubeCalibrationsRun() - before;
    };
    EXPECT_EQ(switchThroughEveryModeAndProgram(), 0u);

    ZOFRATubeForgetKeptCalibrations();
    EXPECT_GT(switchThroughEveryModeAndProgram(), 0u);
    std::vector<ZOFRATubeState> kept(64);
    kept.resize(size_t(ZOFRATubeKeptCalibrations(kept.data(), int32_t(kept.size()))));
    auto listed = [](const ZOFRATubeState& s) {
        for (const FactoryTubeSetting& t : kFactoryTubeSettings)
            if (t.cutoff == s.cutoff && t.bias == s.bias && t.curvature == s.curvature && t.drive == s.drive)
                return true;
        return false;
    };
    bool same = kept.size() == std::size(kFactoryTubeSettings);
    std::string list;
    for (const ZOFRATubeState& s : kept) {
        same = same && listed(s);
        char line[160];
        std::snprintf(line, sizeof line, "    {%a, %a, %a, %a},\n", s.cutoff, s.bias, s.curvature, s.drive);
        list += line;
    }
    EXPECT_TRUE(same) << "the factory modes and programs calibrate these settings:\n" << list;
}

// The resamplers' stages, which a change from 1x to a higher oversampling factor links in, are
// built at resume with the workers for the present channels and parked: no change of the factor
// builds a process on the audio thread, where the first change to 2x used to build both
// resamplers' interpolator, decimator and filters, and the first to 4x and 8x their further stages.
TEST_F(ProductGraph, OversamplingChangesTakeTheStagesBuiltAtResume) {
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    CAudioParam* os = plugin->m_paramCollector->getParam(CString("plugin.modMain.oversampling"));
    auto switchTo = [&](double factor) {
        const uint64_t before = CAudioProcessDefBase::audioThreadBuilds();
        std::thread audio([&] {
            plugin->setScalarParam(os, factor, false, 0.0, nullptr);
            for (int b = 0; b < 4; b++)
                effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
        });
        audio.join();
        return CAudioProcessDefBase::audioThreadBuilds() - before;
    };
    EXPECT_EQ(switchTo(1.0), 0u); // 1x, as resumed
    for (double factor : {2.0, 3.0, 4.0, 0.0, 1.0, 4.0})
        EXPECT_EQ(switchTo(factor), 0u) << "Oversmp value " << factor;
}

// A program that splits a stereo pair into two groups (mid and side, left and right) gives the
// second channel a compressor chain of its own, and the surround programs spread their channels
// over up to four groups: resume builds the chains of as many groups as the host's inputs can fill,
// up to four, with their key and transient filter bands, and parks them, so that switching to any
// factory program while audio runs builds no process on the audio thread (a first switch to
// mid/side built some forty, the first to the 5.1 program with all 32 pins two further chains).
class FactoryProgramBuilds : public ProductGraph, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FactoryProgramBuilds, EveryFactoryProgramBuildsNothingOnTheAudioThread) {
    ASSERT_NE(create(), nullptr);
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effSetBlockSize, 0, 64);
    if (GetParam() > 0) {
        VstSpeakerArrangement in{}, out{};
        in.numChannels = out.numChannels = GetParam();
        call(effSetSpeakerArrangement, 0, VstIntPtr(&in), &out);
    }
    vsttest::Block io(effect, 64);
    fillSine(io);
    call(effMainsChanged, 0, 1);
    // How many groups the compressor serves now.
    auto compressorGroups = [&] {
        auto* main = dynamic_cast<CAudioProcess*>(plugin->m_mainProcess);
        if (main)
            for (CAudioProcessBase* q : main->sequenceList())
                if (auto* s = dynamic_cast<CAudioProcessStack*>(q);
                    s && s->m_name && *s->m_name == CString("plugin.modMain.modBrakkeltron"))
                    return s->recordCount();
        return 0;
    };
    EXPECT_EQ(compressorGroups(), 1);
    // Per program, in the order switched to: the groups it uses and the processes its switch built.
    std::vector<std::pair<int32_t, uint64_t>> switches;
    std::thread audio([&] {
        for (VstInt32 p = 1; p <= effect->numPrograms; p++) {
            const uint64_t before = CAudioProcessDefBase::audioThreadBuilds();
            call(effSetProgram, 0, p % effect->numPrograms);
            vsttest::waitForHandovers(effect);
            for (int b = 0; b < 3; b++)
                effect->processReplacing(effect, io.inPtr.data(), io.outPtr.data(), 64);
            switches.emplace_back(compressorGroups(), CAudioProcessDefBase::audioThreadBuilds() - before);
        }
    });
    audio.join();
    int32_t mostGroups = 0;
    for (size_t i = 0; i < switches.size(); i++) {
        mostGroups = std::max(mostGroups, switches[i].first);
        EXPECT_EQ(switches[i].second, 0u)
            << "program " << (i + 1) % switches.size() << ", " << switches[i].first << " groups";
    }
    if (GetParam() == 2)
        EXPECT_EQ(mostGroups, 2) << "a program splits the channels";
    else
        EXPECT_EQ(mostGroups, 4) << "the surround programs";
}

INSTANTIATE_TEST_SUITE_P(Arrangements, FactoryProgramBuilds, ::testing::Values(2, 0),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return info.param ? std::string("Stereo") : std::string("AllPins");
                         });

namespace {

// What a host does to two instances alike in the plan comparison: the blocks, the changes and when.
struct PlanCase {
    const char* name;
    int32_t channels; // through the speaker arrangement; 0: all 32 pins
    VstInt32 frames;
    bool wide;
    float oversampling;    // the host's Oversmp value, below 0 left as it is
    int32_t programEvery;  // blocks between program switches, 0 none
    int32_t automateEvery; // blocks between changes of Drive and Release, 0 none
    int32_t resumeAt;      // block at which the host suspends and resumes at 44.1 kHz, -1 none
    bool meters = false;   // an editor listens to the level meters
    // The two host parameters the automation changes: Drive and Release, Attack and Release (the
    // compressor's stages), or OutGain and DryMix (parts that cross-fade on a change).
    int32_t lane[2] = {4, 6};
    // The reference runs the graph's passes without fade steps, as before they were: a fade that
    // ends within a pass cuts it and the parts after it there, so that the running times the
    // readings carry may differ from the planned instance's in their last bits.
    bool passesWithoutFadeSteps = false;
};

// The level meters an editor shows.
const char* const kMeterItems[] = {"plugin.modMain.modMeterIn", "plugin.modMain.modMeterOut",
                                   "plugin.modMain.modBrakkeltron.modGRMeter",
                                   "plugin.modMain.modBrakkeltron.modSCMeter"};

// How many times the containers of a process and of every process in it have put their children in
// order.
uint64_t sequencesIn(const CAudioProcessBase* p) {
    uint64_t n = 0;
    if (const auto* c = dynamic_cast<const CAudioProcess*>(p)) {
        n += c->sequenceRuns();
        for (const CAudioProcessEntry* e : c->entries())
            if (e->process) n += sequencesIn(e->process);
    } else if (const auto* s = dynamic_cast<const CAudioProcessStack*>(p)) {
        for (const CAudioProcessBase* q : s->processList())
            n += sequencesIn(q);
    }
    return n;
}

// The meter readings an instance has collected since the last call, as an editor fetches them,
// ordered by item (the collector lists its items in an order of its own) and by time within each.
struct MeterReading {
    std::string item;
    CAudioVizDataMeter record;
};
std::vector<MeterReading> takeMeterReadings(CAudioVizCollector* viz) {
    std::vector<MeterReading> readings;
    CMemoryWriteBuffer out;
    EXPECT_EQ(viz->encodeVizData(out), nullptr);
    CByteBuffer bytes;
    out.takeData(bytes, true);
    CMemoryReader in(bytes.data(), int32_t(bytes.size()));
    double time = 0.0;
    EXPECT_EQ(in.readDouble(time), nullptr);
    // Items (a count, the name, the records), closed by a count of 0.
    for (;;) {
        uint32_t count = 0;
        CString name;
        if (in.readInt(count)) {
            ADD_FAILURE() << "damaged visualisation data";
            break;
        }
        if (count == 0) break;
        if (in.readString(name)) {
            ADD_FAILURE() << "damaged visualisation data";
            break;
        }
        for (uint32_t r = 0; r < count; r++) {
            uint32_t kind = 0, length = 0;
            MeterReading m{name.narrowText(), {}};
            if (in.readInt(kind) || in.readInt(length) || kind != CAudioVizData::kMeter ||
                m.record.read(in)) {
                ADD_FAILURE() << "not a meter reading in " << m.item;
                return readings;
            }
            readings.push_back(m);
        }
    }
    // Within an item, the order of its groups' readings in one fetch is the order they were taken
    // in, which the plan may change (a loop over the meters of two channel groups run side by side
    // takes each reading where its own count falls); the times they carry are what they are.
    const auto key = [](const MeterReading& m) {
        const CAudioVizDataMeter& r = m.record;
        return std::make_tuple(m.item, std::llround(r.time * 1e7), r.group, r.channel, r.band);
    };
    std::stable_sort(readings.begin(), readings.end(),
                     [&](const MeterReading& x, const MeterReading& y) { return key(x) < key(y); });
    return readings;
}

// The meters of two instances took their readings at the same times from the same levels (the
// signals differ by the anti-denormal noise alone); `loose` allows the readings' times to differ in
// their last bits. Returns how many readings there were.
size_t expectSameReadings(CAudioVizCollector* planned, CAudioVizCollector* reference, bool loose = false) {
    const std::vector<MeterReading> a = takeMeterReadings(planned);
    const std::vector<MeterReading> b = takeMeterReadings(reference);
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        const CAudioVizDataMeter &x = a[i].record, &y = b[i].record;
        EXPECT_EQ(a[i].item, b[i].item) << i;
        EXPECT_TRUE((loose ? std::fabs(x.time - y.time) < 1e-9 : x.time == y.time) &&
                    x.channel == y.channel && x.group == y.group && x.band == y.band)
            << a[i].item << " reading " << i;
        EXPECT_NEAR(x.value1, y.value1, 1e-6 * (1.0 + std::fabs(y.value1))) << a[i].item << " " << i;
        EXPECT_NEAR(x.value2, y.value2, 1e-6 * (1.0 + std::fabs(y.value2))) << a[i].item << " " << i;
        if (::testing::Test::HasFailure()) break;
    }
    return a.size();
}

// Music of a sort at frame `at` of 48 kHz: a decaying low tone struck twice a second, a steady
// high one, and a passage of digital silence.
double planMusic(int64_t at) {
    const double t = double(at) / 48000.0;
    const double beat = std::fmod(t * 2.0, 1.0);
    return (t > 4.0 && t < 4.5) ? 0.0
                                : 0.3 * std::sin(6.2832 * 110.0 * t) * std::exp(-6.0 * beat) +
                                      0.15 * std::sin(6.2832 * 440.0 * t);
}

// The host of the plan comparisons: two instances that get the same calls, block by block. The
// first runs steady blocks from its plan; the second, the reference, never does.
struct PlanPair {
    CAudioWrapperVST* planned;
    CAudioWrapperVST* graphOnly;
    AEffect* both[2];

    PlanPair(CAudioWrapperVST* a, CAudioWrapperVST* b) : planned(a), graphOnly(b) {
        both[0] = a->getAeffect();
        both[1] = b->getAeffect();
        graphOnly->m_runPlans = false;
        // Meters come on after the same blocks in both (the first processes each block first).
        graphOnly->m_quietAs = planned;
    }
    // The same changes land before the same block in both: what this thread (which processes)
    // hands over is done by the worker before the next block.
    void dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const {
        for (AEffect* e : both)
            e->dispatcher(e, opcode, index, value, ptr, opt);
        for (AEffect* e : both)
            vsttest::waitForHandovers(e);
    }
    void setParameter(VstInt32 index, float value) const {
        for (AEffect* e : both)
            e->setParameter(e, index, value);
        for (AEffect* e : both)
            vsttest::waitForHandovers(e);
    }
    // Elements from `start` on of group 0 of the parameter of that name, as the editor sets them.
    void setValues(const char* name, int32_t start, const std::vector<double>& values) const {
        for (CAudioWrapperVST* w : {planned, graphOnly}) {
            CAudioParam* p = w->m_paramCollector->getParam(CString(name));
            ASSERT_NE(p, nullptr) << name;
            CAudioParamChange c;
            c.startElement = start;
            c.elementCount = int32_t(values.size());
            c.format = p->info().m_format;
            c.values = values.data();
            p->setValues(c, nullptr, {});
        }
    }
    // Suspends both, sets the rate, the block size, the precision and (channels > 0) a speaker
    // arrangement of that many channels, and resumes.
    void resume(float rate, VstInt32 blockSize, bool wide, int32_t channels) const {
        dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
        dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        dispatch(effSetBlockSize, 0, blockSize, nullptr, 0.0f);
        dispatch(effSetProcessPrecision, 0, wide ? kVstProcessPrecision64 : kVstProcessPrecision32, nullptr,
                 0.0f);
        if (channels > 0) {
            VstSpeakerArrangement in{}, out{};
            in.numChannels = out.numChannels = channels;
            dispatch(effSetSpeakerArrangement, 0, VstIntPtr(&in), &out, 0.0f);
        }
        dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    // An editor's level meters listen on both, or stop listening.
    void listenToMeters(bool on) const {
        for (CAudioWrapperVST* w : {planned, graphOnly})
            for (const char* item : kMeterItems) {
                CAudioVizItem* v = w->m_vizCollector->registerVizItem(CString(item));
                if (on)
                    w->m_vizCollector->addListener(v);
                else
                    w->m_vizCollector->removeListener(v);
            }
    }
    // One block of `frames` on both through the 32-bit or the 64-bit call, with the samples of
    // input c at in[c * frames] (the inputs past those `in` holds silent); each instance's output, channel
    // after channel, into out[x] (written as 7 before the call, so that what the instance leaves shows). The
    // inputs whose bit is set in `nullInputs` are null pins; `inPlace` gives each output the buffer of its
    // input.
    // A block of `frames` of music on both, from frame `at` on (advanced by the block): the music on
    // the first input, `gain` times the music `lag` frames later on the second. Returns the largest
    // difference of the two outputs.
    double musicBlock(int64_t& at, VstInt32 frames, double gain = 1.0, int64_t lag = 0) const {
        const size_t n = size_t(frames);
        std::vector<double> in(2 * n), out[2];
        for (size_t i = 0; i < n; i++, at++) {
            in[i] = planMusic(at);
            in[n + i] = gain * planMusic(at + lag);
        }
        process(in, frames, false, out);
        double worst = 0.0;
        for (size_t i = 0; i < out[0].size(); i++)
            worst = std::max(worst, std::fabs(out[0][i] - out[1][i]));
        return worst;
    }
    void process(const std::vector<double>& in, VstInt32 frames, bool wide, std::vector<double> (&out)[2],
                 uint32_t nullInputs = 0, bool inPlace = false) const {
        const size_t n = size_t(frames);
        // A block of no frames still has buffers.
        const size_t stride = std::max<size_t>(n, 1);
        for (int x = 0; x < 2; x++) {
            AEffect* e = both[x];
            const size_t inputs = size_t(e->numInputs), outputs = size_t(e->numOutputs);
            // The inputs, then the outputs that have no input's buffer.
            std::vector<double> wideData((inputs + outputs) * stride, 7.0);
            // The pins past those `in` holds are silent.
            for (size_t c = 0; c < inputs; c++) {
                if ((c + 1) * n <= in.size())
                    std::copy_n(in.begin() + std::ptrdiff_t(c * n), n,
                                wideData.begin() + std::ptrdiff_t(c * stride));
                else
                    std::fill_n(wideData.begin() + std::ptrdiff_t(c * stride), n, 0.0);
            }
            std::vector<float> narrowData(wideData.begin(), wideData.end());
            std::vector<void*> ins(inputs), outs(outputs);
            auto at = [&](size_t slot) {
                return wide ? static_cast<void*>(&wideData[slot * stride])
                            : static_cast<void*>(&narrowData[slot * stride]);
            };
            for (size_t c = 0; c < inputs; c++)
                ins[c] = c < 32 && (nullInputs >> c & 1u) ? nullptr : at(c);
            for (size_t c = 0; c < outputs; c++)
                outs[c] = inPlace && c < inputs && ins[c] ? ins[c] : at(inputs + c);
            if (wide)
                e->processDoubleReplacing(e, reinterpret_cast<double**>(ins.data()),
                                          reinterpret_cast<double**>(outs.data()), frames);
            else
                e->processReplacing(e, reinterpret_cast<float**>(ins.data()),
                                    reinterpret_cast<float**>(outs.data()), frames);
            out[x].resize(outputs * n);
            for (size_t c = 0; c < outputs; c++)
                for (size_t i = 0; i < n; i++)
                    out[x][c * n + i] =
                        wide ? static_cast<double*>(outs[c])[i] : double(static_cast<float*>(outs[c])[i]);
        }
    }
};

// The largest difference between a pair's outputs over a test's blocks, and the first block where
// they differ by 1e-6 or more or are not finite.
struct WorstBlock {
    double worst = 0.0;
    int32_t first = -1;
    void add(int32_t block, double d) {
        if (!(d < 1e-6) && first < 0) first = block;
        worst = std::max(worst, d);
    }
    // The outputs met at every block (a non-finite difference, which the maximum passes over,
    // counts as one that did not).
    void expectNone() const {
        EXPECT_LT(worst, 1e-6) << "first at block " << first;
        EXPECT_EQ(first, -1) << "worst difference " << worst;
    }
};

} // namespace

// A steady block runs the kernel calls of the last block that nothing changed instead of walking
// the graph. Two instances get the same music, block by block, and the same programs, automation,
// oversampling and suspension at the same blocks; one of them never runs a plan. Their outputs
// agree within the anti-denormal noise, which each instance seeds on its own (amplitude 1e-11),
// and the planned instance ran most steady blocks from its plan.
TEST_F(ProductGraph, SteadyBlocksRunFromAPlanAndSoundAsTheGraphDoes) {
    // clang-format off
    const PlanCase cases[] = {
        {"stereo, 64 frames", 2, 64, false, -1.0f, 0, 0, -1},
        {"stereo, 64 frames, the second group's drive and release at every block (a group without channels;"
         " before any case turns the meters on)", 2, 64, false, -1.0f, 0, 1, -1, false, {11, 13}},
        {"32 pins, 64 frames, programs", 0, 64, false, -1.0f, 48, 0, -1},
        {"stereo, 37 frames, programs and automation", 2, 37, false, -1.0f, 60, 23, -1},
        {"stereo, 512 frames, 64-bit", 2, 512, true, -1.0f, 30, 0, -1},
        {"stereo, 1024 frames", 2, 1024, false, -1.0f, 0, 0, -1},
        {"32 pins, 2048 frames, 64-bit, meters, programs and automation",
         0, 2048, true, -1.0f, 40, 9, -1, true},
        {"stereo, 1300 frames, programs", 2, 1300, false, -1.0f, 50, 0, -1},
        {"stereo, 64 frames, 2x oversampling, programs", 2, 64, false, 0.5f, 40, 0, -1},
        {"32 pins, 64 frames, 8x oversampling", 0, 64, false, 1.0f, 0, 0, -1},
        {"stereo, 1 frame", 2, 1, false, -1.0f, 2000, 0, -1},
        {"stereo, 64 frames, resumed at 44.1 kHz", 2, 64, false, -1.0f, 70, 0, 300},
        {"stereo, 64 frames, meters", 2, 64, false, -1.0f, 0, 0, -1, true},
        {"stereo, 512 frames, meters, programs", 2, 512, false, -1.0f, 30, 0, -1, true},
        {"32 pins, 37 frames, meters, programs and automation", 0, 37, false, -1.0f, 60, 23, -1, true},
        {"stereo, 64 frames, attack and release at every block",
         2, 64, false, -1.0f, 0, 1, -1, false, {5, 6}},
        {"32 pins, 37 frames, meters, programs, attack and release at every other block",
         0, 37, false, -1.0f, 60, 2, -1, true, {5, 6}},
        {"stereo, 64 frames, output gain and dry mix at every block",
         2, 64, false, -1.0f, 0, 1, -1, false, {8, 7}},
        {"32 pins, 37 frames, meters, programs, output gain and dry mix at every third block",
         0, 37, false, -1.0f, 60, 3, -1, true, {8, 7}},
        {"stereo, 64 frames, 4x oversampling, output gain and dry mix at every fourth block",
         2, 64, false, 0.75f, 0, 4, -1, false, {8, 7}},
        {"stereo, 64 frames, output gain and dry mix at every block, against passes without fade steps",
         2, 64, false, -1.0f, 0, 1, -1, false, {8, 7}, true},
        {"32 pins, 37 frames, meters, programs, output gain and dry mix at every block, against passes "
         "without fade steps", 0, 37, false, -1.0f, 60, 1, -1, true, {8, 7}, true},
        {"stereo, 64 frames, 2x oversampling, meters, output gain at every block, against passes without "
         "fade steps", 2, 64, false, 0.5f, 0, 1, -1, true, {8, 8}, true},
    };
    // clang-format on
    CAudioWrapperVST* const planned = createPlannedAndReference();
    ASSERT_NE(planned, nullptr);
    const PlanPair pair(planned, plugin);
    CAudioWrapperVST* const graphOnly = pair.graphOnly;
    for (const PlanCase& k : cases) {
        SCOPED_TRACE(k.name);
        pair.dispatch(effSetProgram, 0, 0, nullptr, 0.0f);
        pair.resume(48000.0f, k.frames, k.wide, k.channels);
        graphOnly->m_processContext.fadeSteps = k.passesWithoutFadeSteps ? 0 : 1;
        if (k.oversampling >= 0.0f) pair.setParameter(1, k.oversampling);
        if (k.meters) pair.listenToMeters(true);
        const uint64_t runsBefore = planned->m_planRuns, withChangesBefore = planned->m_planRunsWithChanges;
        const uint64_t joinedBefore = CModMeter::joinedStepRuns();
        const int channels = effect->numInputs;
        const int32_t blocks = std::max<int32_t>(600, 48000 / k.frames);
        const VstInt32 frames = k.frames;
        int64_t at = 0;
        double worst = 0.0;
        int32_t program = 0;
        std::vector<double> in(size_t(frames) * channels), out[2];
        for (int32_t b = 0; b < blocks; b++) {
            if (b == k.resumeAt) pair.resume(44100.0f, k.frames, k.wide, k.channels);
            if (k.programEvery > 0 && b > 0 && b % k.programEvery == 0) {
                program = (program + 1) % 18;
                pair.dispatch(effSetProgram, 0, program, nullptr, 0.0f);
            }
            if (k.automateEvery > 0 && b % k.automateEvery == 0) {
                pair.setParameter(k.lane[0], float((b / k.automateEvery) % 7) / 6.0f);
                pair.setParameter(k.lane[1], float((b / k.automateEvery) % 5) / 4.0f);
            }
            in.assign(size_t(frames) * channels, 0.0);
            for (VstInt32 i = 0; i < frames; i++, at++) {
                const double v = planMusic(at);
                in[size_t(i)] = v;
                in[size_t(frames) + size_t(i)] = 0.8 * v;
            }
            pair.process(in, frames, k.wide, out);
            for (size_t i = 0; i < out[0].size(); i++)
                worst = std::max(worst, std::fabs(out[0][i] - out[1][i]));
        }
        EXPECT_LT(worst, 1e-6);
        if (k.meters) {
            EXPECT_GT(expectSameReadings(planned->m_vizCollector, graphOnly->m_vizCollector,
                                         k.passesWithoutFadeSteps),
                      20u);
            // The editor's meters are switched on one a block, so their counts to their readings
            // stand apart; the plan still runs them in shared loops, each reading where its own
            // count says (the readings above are the graph's, which runs each meter alone).
            EXPECT_GT(CModMeter::joinedStepRuns() - joinedBefore, uint64_t(blocks / 3));
        }
        // Most blocks of a case without frequent changes ran from a plan (a block longer than a
        // piece: the pieces after its first at least, where it walked); the reference none.
        EXPECT_GT(planned->m_planRuns - runsBefore, uint64_t(blocks / 3));
        if (frames > CAudioWrapper::kPieceFrames && frames % CAudioWrapper::kPieceFrames == 0)
            EXPECT_GT(planned->m_planRuns - runsBefore,
                      uint64_t(blocks) * uint64_t(frames / CAudioWrapper::kPieceFrames - 1));
        EXPECT_EQ(graphOnly->m_planRuns, 0u);
        // Changes of the compressor's attack and release times are taken ahead of the plan, so
        // most blocks that bring them run from it as well; changes that reach parts which fade on
        // a change, while the fade goes on, in many of the blocks.
        const uint64_t withChanges = planned->m_planRunsWithChanges - withChangesBefore;
        if (k.lane[0] == 5) EXPECT_GT(withChanges, uint64_t(blocks / (2 * k.automateEvery)));
        if (k.lane[0] == 8) EXPECT_GT(withChanges, uint64_t(blocks / (4 * k.automateEvery)));
        // Changes that reach no part running in the plan (the parameters of a group that holds no
        // channel) leave it as it stands.
        if (k.lane[0] == 11) EXPECT_GT(withChanges, uint64_t(blocks - blocks / 50)) << "of " << blocks;
        // Those parts run as fade steps, which hand a group to a fresh worker within the plan where
        // its fade ends: a track automated at every block keeps the plan through every restart.
        if (k.lane[0] == 8 && k.automateEvery == 1 && k.programEvery == 0)
            EXPECT_GT(withChanges, uint64_t(blocks - blocks / 50)) << "of " << blocks;
    }
}

// A host that does at random blocks what a host may do between two blocks, with fixed seeds:
// block lengths that hold for runs of blocks and change (1 to 2560 frames, odd ones, exactly 512
// and above it, and now and then none), the 32-bit and the 64-bit call (the precision set, or only
// the other call), programs, automation of any host parameter of either group, the linear-phase
// oversampling setting, an editor's meters, routing presets, a suspension and resumption at
// another rate, an input pin that becomes null and comes back, and outputs in the inputs' buffers.
// Each schedule runs on two instances of its own. The planned instance sounds as the reference, its
// meters read as the reference's, and it runs a fair share of its blocks from its plan; each of the
// host's quiet changes (one that brings no parameter change: a length, a width, a null pin,
// in-place buffers) met a block after a plan. The schedules after the first three are those in
// which a rule of the plan's was found needed (the plan sounded otherwise without it): a record
// taken (a fade that starts again on fresh records), a queue entry read in part, a change due after
// the block's first frame, and a link update.
TEST_F(ProductGraph, ARandomHostHearsFromThePlanWhatTheGraphMakes) {
    // The routing presets the routing window offers: the all-users bank.
    CByteBuffer bank;
    CApplicationData::globalStore()->read(CString("routing-presets"), bank,
                                          CAudioParamConverterPreset::kListContainerId, false);
    CMemoryReader bankReader(bank.data(), int32_t(bank.size()));
    int32_t banks = 0;
    ASSERT_EQ(bankReader.readInt(banks), nullptr);
    CAudioPresetBank routing;
    ASSERT_EQ(routing.read(bankReader), nullptr);
    ASSERT_GT(routing.presetCount(), 3);
    const auto activateRouting = [&](const PlanPair& pair, int32_t index) {
        CMemoryWriteBuffer record;
        ASSERT_EQ(routing.preset(index)->write(record), nullptr);
        CByteBuffer data;
        record.takeData(data, true);
        for (CAudioWrapperVST* w : {pair.planned, pair.graphOnly}) {
            auto* io = dynamic_cast<CAudioParamRegistry*>(
                w->m_root->findObject(CString("plugin.param-registry-io")));
            ASSERT_NE(io, nullptr);
            CMemoryReader in(data.data(), int32_t(data.size()));
            ASSERT_EQ(errorText(io->activatePreset(in, false, -1)), "");
        }
    };
    // The lengths a new run of blocks takes.
    const VstInt32 kLengths[] = {1, 2, 3, 37, 63, 64, 64, 127, 256, 511, 512, 512};
    const VstInt32 kLongLengths[] = {513, 1000, 1024, 2047, 2560};
    const VstInt32 kMostFrames = 2560;
    const float kRates[] = {44100.0f, 48000.0f, 96000.0f};
    struct Schedule {
        uint32_t seed;
        int32_t channels; // through the speaker arrangement; 0: all 32 pins
        int32_t blocks;
        bool linearPhase = true; // the setting is switched now and then (or left off)
    };
    // (In the last, the reference's recording of block 520 is refused where the planned one's
    // is not: a buffer slot grows in one of the two. Its meters come on after the same blocks all
    // the same.)
    const Schedule schedules[] = {{0x9E3779B9u, 2, 600}, {0x85EBCA6Bu, 0, 300}, {0xC2B2AE35u, 4, 500},
                                  {150, 2, 460, false},  {195, 2, 720},         {131, 2, 1620},
                                  {206, 2, 2490},        {23770, 0, 800}};
    // The host's quiet changes that came right after a block run from the plan, by kind.
    enum Quiet { kLength, kWidth, kNullPin, kInPlace, kQuietKinds };
    const char* const kQuietNames[] = {"length", "width", "null pin", "in place"};
    int32_t quietAfterPlan[kQuietKinds] = {};
    uint64_t blocksInAll = 0, runsInAll = 0;
    for (const Schedule& sc : schedules) {
        SCOPED_TRACE("seed " + std::to_string(sc.seed));
        CAudioWrapperVST* const planned = createPlannedAndReference();
        ASSERT_NE(planned, nullptr);
        const PlanPair pair(planned, plugin);
        uint32_t state = sc.seed;
        const auto random = [&](uint32_t n) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return n ? state % n : 0u;
        };
        pair.dispatch(effSetProgram, 0, 0, nullptr, 0.0f);
        storeLinearPhase("0");
        bool wide = random(2) != 0, linearPhase = false, meters = false, inPlace = false;
        float rate = 48000.0f;
        pair.resume(rate, kMostFrames, wide, sc.channels);
        const int32_t inputs = effect->numInputs;
        VstInt32 frames = 64;
        int32_t runLeft = 0, lane = -1, laneLeft = 0;
        float laneValue = 0.0f;
        uint32_t nullInputs = 0;
        int64_t at = 0;
        double worst = 0.0;
        int32_t worstBlock = -1;
        bool lastRan = false;
        std::vector<double> in, out[2];
        for (int32_t b = 0; b < sc.blocks; b++) {
            bool quiet[kQuietKinds] = {};
            if (--runLeft <= 0) {
                // Mostly a run of a length of at most one piece of the graph's, now and then a few
                // blocks longer (which run as pieces) or a block of none.
                const VstInt32 before = frames;
                const uint32_t kind = random(12);
                frames = kind == 0   ? 0
                         : kind == 1 ? kLongLengths[random(std::size(kLongLengths))]
                         : kind == 2 ? VstInt32(1 + random(uint32_t(kMostFrames)))
                                     : kLengths[random(std::size(kLengths))];
                runLeft = int32_t(1 + (frames > 512 ? random(3) : random(24)));
                quiet[kLength] = frames != before;
            }
            if (random(50) == 0) {
                wide = !wide;
                if (random(3) == 0)
                    pair.dispatch(effSetProcessPrecision, 0,
                                  wide ? kVstProcessPrecision64 : kVstProcessPrecision32, nullptr, 0.0f);
                else
                    quiet[kWidth] = true;
            }
            if (random(40) == 0) {
                nullInputs ^= 1u << random(uint32_t(std::min(inputs, 4)));
                quiet[kNullPin] = true;
            }
            if (random(40) == 0) {
                inPlace = !inPlace;
                quiet[kInPlace] = true;
            }
            if (random(120) == 0) pair.dispatch(effSetProgram, 0, VstIntPtr(random(18)), nullptr, 0.0f);
            if (lane < 0 && random(25) == 0) {
                lane = int32_t(random(16));
                laneLeft = int32_t(1 + random(40));
                laneValue = float(random(1001)) / 1000.0f;
            }
            if (lane >= 0) {
                // A choice (Bypass, Oversmp, Mode, Style and the second group's Mode and Style)
                // jumps now and then and is sent again between; a level moves a little at a block.
                const bool choice = lane <= 3 || lane == 9 || lane == 10;
                if (choice ? random(4) == 0 : true)
                    laneValue =
                        choice ? float(random(1001)) / 1000.0f
                               : std::clamp(laneValue + (float(random(201)) - 100.0f) / 2000.0f, 0.0f, 1.0f);
                pair.setParameter(lane, laneValue);
                if (--laneLeft == 0) lane = -1;
            }
            // Linear-phase oversampling (whose filters and delay lines always walk the graph) on
            // for a few dozen blocks at a time.
            if (random(linearPhase ? 40 : 250) == 0 && sc.linearPhase) {
                linearPhase = !linearPhase;
                storeLinearPhase(linearPhase ? "1" : "0");
            }
            if (random(150) == 0) {
                meters = !meters;
                if (!meters) expectSameReadings(planned->m_vizCollector, pair.graphOnly->m_vizCollector);
                pair.listenToMeters(meters);
            }
            if (random(250) == 0) activateRouting(pair, int32_t(random(uint32_t(routing.presetCount()))));
            if (random(400) == 0) {
                rate = kRates[random(std::size(kRates))];
                pair.resume(rate, kMostFrames, wide, sc.channels);
            }
            for (int32_t k = 0; k < kQuietKinds; k++)
                quietAfterPlan[k] += quiet[k] && lastRan ? 1 : 0;
            // Every input a variant of the music; the inputs past the fourth are silent.
            in.assign(size_t(frames) * size_t(inputs), 0.0);
            for (VstInt32 i = 0; i < frames; i++, at++) {
                const double v = planMusic(at);
                for (int32_t c = 0; c < inputs && c < 4; c++)
                    in[size_t(c) * size_t(frames) + size_t(i)] = (1.0 - 0.2 * c) * (c & 1 ? -v : v);
            }
            const uint64_t runs = planned->m_planRuns;
            pair.process(in, frames, wide, out, nullInputs, inPlace);
            lastRan = planned->m_planRuns != runs;
            for (size_t i = 0; i < out[0].size(); i++) {
                const double d = std::fabs(out[0][i] - out[1][i]);
                if (!(d <= worst)) {
                    worst = d;
                    if (!(d < 1e-6) && worstBlock < 0) worstBlock = b;
                }
            }
            if (meters && b % 50 == 0)
                expectSameReadings(planned->m_vizCollector, pair.graphOnly->m_vizCollector);
            if (::testing::Test::HasFailure()) break;
        }
        EXPECT_LT(worst, 1e-6) << "first at block " << worstBlock;
        if (meters) expectSameReadings(planned->m_vizCollector, pair.graphOnly->m_vizCollector);
        pair.listenToMeters(false);
        blocksInAll += uint64_t(sc.blocks);
        runsInAll += planned->m_planRuns;
        EXPECT_EQ(pair.graphOnly->m_planRuns, 0u);
        closePlanned();
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        effect = nullptr;
        if (::testing::Test::HasFailure()) break;
    }
    storeLinearPhase("0");
    // A fair share of the blocks ran from the plan (most changes last one block, an automation lane
    // a few dozen), and the reference ran none.
    EXPECT_GT(runsInAll, blocksInAll * 2 / 5);
    for (int32_t k = 0; k < kQuietKinds; k++)
        EXPECT_GE(quietAfterPlan[k], 4) << kQuietNames[k];
}

namespace {

constexpr uint64_t kStackPattern = 0x5AC3E1F00F1E3CA5ull;

// Fills the stack of the calling thread, from `low` (its lowest word) up to a little below this
// function's frame, with the pattern. The words lie below the stack pointer, in no live frame.
__attribute__((noinline, no_sanitize("address"))) void paintStackBelowHere(uint64_t* low) {
    volatile uint64_t* const top = static_cast<uint64_t*>(__builtin_frame_address(0)) - 256;
    for (volatile uint64_t* w = low; w < top; w++)
        *w = kStackPattern;
}

} // namespace

// A host's audio thread on a stack of its own, filled with a pattern before each processing call
// so that the lowest word written tells how deep the call went: no call of any factory program
// reaches deeper than a little below the thread's first call, so that a program switch's first
// run of a wide kernel (the tube, one-pole and attack-and-transient stages of two or three channel
// groups together) or a stage's update writes no page of the stack for the first time: a page
// fault in the processing call. The calls go through every program at 1x and at 8x, with the
// minimum-phase filters and then the linear-phase ones, six blocks of 64 frames and six of 512
// after each switch (so that their plans are recorded and run), with the editor's meters on; and
// each such form of a plan runs on a scratch area, none on the stack.
TEST_F(ProductGraph, NoProgramsBlockReachesDeeperIntoTheStackThanTheFirstBlock) {
    ASSERT_NE(create(), nullptr);
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effSetBlockSize, 0, 512);
    call(effMainsChanged, 0, 1);
    for (const char* item : kMeterItems)
        plugin->m_vizCollector->addListener(plugin->m_vizCollector->registerVizItem(CString(item)));
    constexpr size_t kStack = size_t(1) << 20;
    // How much deeper than the first call a later one may reach: an eighth of a page; a page where
    // AddressSanitizer's red zones around every array of a frame make the frames deeper than the
    // product's, the deepest kernels' the most (some 2.9 KB of them beyond the first call's here;
    // the arrays this guards against, 8 and 12 KB, reach 5.7 KB beyond it).
    constexpr size_t kSlack = MQD_ASAN ? 4096 : 512;
    std::vector<uint64_t> stack(kStack / sizeof(uint64_t), kStackPattern);
    struct Run {
        AEffect* e;
        std::vector<uint64_t>* stack;
        std::atomic<int> phase{0};
        size_t first = 0, deepest = 0;
        std::string where;
        int notFinite = 0;
    } run;
    run.e = effect;
    run.stack = &stack;
    // Phases: 1 every program ran at 1x and 8x, 2 go on with the linear-phase filters, 3 done.
    const auto audio = [](void* arg) -> void* {
        Run& r = *static_cast<Run*>(arg);
        // How far below the stack's top the call wrote.
        const auto depthOf = [&r](vsttest::Block& io) {
            paintStackBelowHere(r.stack->data());
            if (!io.process(r.e)) r.notFinite++;
            const auto written =
                std::find_if(r.stack->begin(), r.stack->end(), [](uint64_t w) { return w != kStackPattern; });
            return size_t(r.stack->end() - written) * sizeof(uint64_t);
        };
        vsttest::Block small(r.e, 64), large(r.e, 512);
        ProductGraph::fillSine(small);
        ProductGraph::fillSine(large);
        r.first = depthOf(small);
        for (int pass = 0; pass < 4; pass++) {
            if (pass == 2) {
                r.phase = 1;
                while (r.phase.load() == 1)
                    sched_yield();
            }
            for (VstInt32 program = 0; program < r.e->numPrograms; program++) {
                r.e->dispatcher(r.e, effSetProgram, 0, program, nullptr, 0.0f);
                vsttest::waitForHandovers(r.e);
                r.e->setParameter(r.e, 1, pass % 2 ? 1.0f : 0.25f); // 8x or 1x
                vsttest::waitForHandovers(r.e);
                for (int b = 0; b < 12; b++) {
                    const size_t d = depthOf(b < 6 ? small : large);
                    if (d <= r.deepest) continue;
                    r.deepest = d;
                    r.where = "program " + std::to_string(program) + (pass % 2 ? " at 8x" : " at 1x") +
                              (pass >= 2 ? ", linear-phase" : ", minimum-phase") + ", block " +
                              std::to_string(b);
                }
            }
        }
        r.phase = 3;
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack.data(), kStack);
    pthread_t thread;
    const uint64_t onStack = ZOFRAStackScratchRuns();
    ASSERT_EQ(pthread_create(&thread, &attr, audio, &run), 0);
    pthread_attr_destroy(&attr);
    const auto reach = [&](int phase) {
        return hangguard::waitUntil("the audio thread's blocks", [&] { return run.phase.load() == phase; });
    };
    bool ran = reach(1);
    storeLinearPhase("1");
    run.phase = 2;
    ran = ran && reach(3);
    if (!ran) run.phase = 3;
    pthread_join(thread, nullptr);
    storeLinearPhase("0");
    EXPECT_TRUE(ran);
    EXPECT_EQ(run.notFinite, 0);
    EXPECT_LE(run.deepest, run.first + kSlack)
        << "the first block wrote " << run.first << " bytes of stack, " << run.where << " " << run.deepest;
    // Every form of the plans' joined calls that keeps chunks found an area of the scratch (the
    // instance made one at its resume): none ran on the stack, deeper than its frame alone.
    EXPECT_EQ(ZOFRAStackScratchRuns(), onStack);
    for (const char* item : kMeterItems)
        plugin->m_vizCollector->removeListener(plugin->m_vizCollector->registerVizItem(CString(item)));
}

namespace {

// A node whose work moves from block to block outside any kernel: it hands its inputs on times a
// sign that it turns at every pass. Its class is a node's (which takes part in plans) without
// saying so of itself, as a module added to the graph would be before anyone audits it.
class FlipNode : public CModNode {
public:
    void process() override {
        runPasses([&](int32_t frames) {
            m_sign = -m_sign;
            for (int32_t i = 0; i < inputCount(); i++) {
                const ZOFRABufferHandle out = newFrames(frames);
                m_context->issueCallWithConstant(&zofra::mulc, frames, m_sign, out, inputBuffer(i));
                deliverOwned(inputChannel(i).key, out, frames);
            }
        });
    }
    double m_sign = 1.0;
};

const CCreatorRow kFlipNodeRows[] = {{"audio:testFlipNode", &CModPlainDef<FlipNode>::create, nullptr},
                                     {nullptr, nullptr, nullptr}};

// A node that hands its inputs on and says they come `kLate` frames later than they came in (more
// than a block of 64), without delaying them: a latency that refuses no recording, so that what
// comes after it runs from plans with its changes shifted past the block. Its class takes part in
// plans.
class LatencyNode : public CModNode {
public:
    static constexpr int32_t kLate = 100;
    bool runsFromPlan() const override { return ownPlanClass(typeid(LatencyNode)); }
    void update() override {
        if (!m_routingChanged) return;
        CAudioChannelInfo infos[kAudioMaxChannels];
        const int32_t n = inputCount();
        for (int32_t i = 0; i < n; i++)
            infos[i] = CAudioChannelInfo{inputChannel(i).key, inputChannel(i).tag, inputLatency() + kLate};
        publishLayout(infos, n, m_sampleRate);
    }
};

const CCreatorRow kLatencyNodeRows[] = {
    {"audio:testLatencyNode", &CModPlainDef<LatencyNode>::create, nullptr}, {nullptr, nullptr, nullptr}};

class LatencyGraph : public WrapperVst {
protected:
    void SetUp() override {
        WrapperVst::SetUp();
        ASSERT_EQ(errorText(CObject::registerMissingCreators(kLatencyNodeRows)), "");
        ASSERT_EQ(errorText(mqdtest::useTestGraph(MQD_VST_FIXTURES "/plan_latency.tree")), "");
    }
};

class FlipGraph : public WrapperVst {
protected:
    void SetUp() override {
        WrapperVst::SetUp();
        ASSERT_EQ(errorText(CObject::registerMissingCreators(kFlipNodeRows)), "");
        ASSERT_EQ(errorText(mqdtest::useTestGraph(MQD_VST_FIXTURES "/plan_flip.tree")), "");
    }
};

} // namespace

// A block in which a process runs whose class does not say that it takes part in plans is never
// recorded as one: the node that turns its sign at every block is heard turning it at every block
// (a plan would have kept the sign of the block it recorded), and no block ran from a plan.
TEST_F(FlipGraph, AProcessWhoseClassDoesNotTakePartInPlansNeverRunsFromOne) {
    ASSERT_NE(create(), nullptr);
    call(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(effSetBlockSize, 0, 64);
    vsttest::Block io(effect, 64);
    call(effMainsChanged, 0, 1);
    float sign = 0.0f;
    for (int b = 0; b < 24; b++) {
        SCOPED_TRACE(b);
        io.process(effect);
        const float now = io.out[0][0] / io.in[0][0];
        ASSERT_TRUE(now == 1.0f || now == -1.0f) << now;
        for (size_t c = 0; c < 2; c++)
            for (size_t i = 0; i < io.out[c].size(); i++)
                ASSERT_EQ(io.out[c][i], now * io.in[c][i]) << c << " " << i;
        if (b > 0) EXPECT_EQ(now, -sign);
        sign = now;
    }
    EXPECT_EQ(plugin->m_planRuns, 0u);
}

// A gain change comes due 100 frames after the start of the block that brings it (its input's
// latency shifts it there), in the block after it: neither block is a plan that the next may run,
// for the change waits in the first and its fade starts in the second, where it is due; the steady
// blocks around them run from the plan. A recording of the first, kept, would let the second run
// from it with the change never taken.
TEST_F(LatencyGraph, AChangeDueAfterTheBlocksFirstFrameIsNotTakenAheadOfThePlan) {
    CAudioWrapperVST* const planned = createPlannedAndReference();
    ASSERT_NE(planned, nullptr);
    const PlanPair pair(planned, plugin);
    pair.resume(48000.0f, 64, false, 2);
    int64_t at = 0;
    WorstBlock w;
    for (int32_t b = 0; b < 200; b++) {
        if (b % 40 == 20) pair.setValues("plugin.modMain.modGain.gain", 0, {(b / 40) % 2 ? 0.3 : 3.0});
        const double d = pair.musicBlock(at, 64);
        w.add(b, d);
    }
    w.expectNone();
    EXPECT_GT(planned->m_planRuns, 120u);
}

// Changes that one part of the graph takes, each in a steady stretch of blocks and each needing a
// rule of the plan's: a key filter band's frequency, which the filter writes into its sections in
// its update with a call of its own (so the block that takes it is no plan: its next block makes
// no such call); and the M/S pairs, which the coder takes in its update only (so the block that
// brings them cannot take them ahead of the plan, which would keep the coder's old pairs). The
// planned instance sounds as the reference, and runs the steady blocks around them from its plan.
TEST_F(ProductGraph, AChangeThatOnePartTakesSoundsFromThePlanAsFromTheGraph) {
    CAudioWrapperVST* const planned = createPlannedAndReference();
    ASSERT_NE(planned, nullptr);
    const PlanPair pair(planned, plugin);
    pair.resume(48000.0f, 64, false, 2);
    const char* const kFilter = "plugin.modMain.modBrakkeltron.filter-params.";
    // The first key filter band a peak of +12 dB, its filter heard in the compressor's gain.
    pair.setValues((std::string(kFilter) + "sc-mode").c_str(), 0, {1.0});
    pair.setValues((std::string(kFilter) + "sc-gain").c_str(), 0, {std::pow(10.0, 12.0 / 20.0)});
    pair.setParameter(4, 0.6f); // Drive
    struct Change {
        const char* what;
        std::string name;
        std::vector<double> values;
    };
    const Change changes[] = {
        {"a key filter band's frequency", std::string(kFilter) + "sc-freq", {300.0}},
        {"the same, again", std::string(kFilter) + "sc-freq", {5000.0}},
        {"the M/S pairs", "plugin.modMain.io-params.ms-pairs", {1.0, 1.0}},
        {"the M/S pairs off", "plugin.modMain.io-params.ms-pairs", {0.0, 0.0}},
    };
    int64_t at = 0;
    const auto run = [&](int32_t blocks) {
        double worst = 0.0;
        for (int32_t b = 0; b < blocks; b++)
            worst = std::max(worst, pair.musicBlock(at, 64, -0.6, 17));
        return worst;
    };
    EXPECT_LT(run(80), 1e-6);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        pair.setValues(c.name.c_str(), 0, c.values);
        const uint64_t runs = planned->m_planRuns;
        EXPECT_LT(run(60), 1e-6);
        EXPECT_GT(planned->m_planRuns - runs, 40u);
    }
}

// Changes that come before a block of no frames are delivered in it, and no piece of it takes
// them: they wait for the parts of the plan in the block after it, which takes them (ahead of the
// plan, or walking the graph) as the reference's graph does, not as a block with nothing new.
TEST_F(ProductGraph, ChangesDeliveredInABlockOfNoFramesReachThePlanInTheNextBlock) {
    CAudioWrapperVST* const planned = createPlannedAndReference();
    ASSERT_NE(planned, nullptr);
    const PlanPair pair(planned, plugin);
    pair.resume(48000.0f, 64, false, 2);
    int64_t at = 0;
    const auto run = [&](int32_t blocks) {
        double worst = 0.0;
        for (int32_t b = 0; b < blocks; b++)
            worst = std::max(worst, pair.musicBlock(at, 64));
        return worst;
    };
    EXPECT_LT(run(60), 1e-6);
    for (const float drive : {0.9f, 0.2f}) {
        pair.setParameter(4, drive); // Drive
        std::vector<double> none[2];
        pair.process({}, 0, false, none);
        const uint64_t runs = planned->m_planRuns;
        EXPECT_LT(run(60), 1e-6) << "drive " << drive;
        EXPECT_GT(planned->m_planRuns - runs, 50u);
    }
}

// An editor that opens its meters has their parts built, and the graph re-wired for them, at the
// end of blocks that ran from the plan, a meter at a time. What the build takes from the buffer
// pool may be what the plan's calls name (a slot whose block data goes back to the allocator for a
// record's own), and the re-wiring changes what the graph runs, so either drops the plan: the
// block after it walks the graph, and the meters read as the reference's, which runs no plan and
// does the same in the same blocks.
TEST_F(ProductGraph, PartsBuiltAheadForAMeterDropThePlan) {
    CAudioWrapperVST* const planned = createPlannedAndReference();
    ASSERT_NE(planned, nullptr);
    const PlanPair pair(planned, plugin);
    pair.resume(48000.0f, 64, false, 2);
    int64_t at = 0;
    const auto block = [&] { pair.musicBlock(at, 64); };
    for (int b = 0; b < 40; b++)
        block();
    pair.listenToMeters(true);
    int32_t steps = 0;
    for (int b = 0; b < 60; b++) {
        const uint64_t built = CAudioProcessDefBase::audioThreadBuilds();
        const uint64_t sequenced = sequencesIn(planned->m_mainProcess);
        const uint64_t runs = planned->m_planRuns;
        block();
        if (CAudioProcessDefBase::audioThreadBuilds() == built &&
            sequencesIn(planned->m_mainProcess) == sequenced)
            continue;
        steps++;
        EXPECT_EQ(planned->m_planRuns, runs + 1) << "block " << b << " walked";
        const uint64_t after = planned->m_planRuns;
        block();
        EXPECT_EQ(planned->m_planRuns, after) << "block " << b + 1 << " ran from the plan";
        b++;
    }
    // Four builds and four re-wirings (the graph of every group's meters at once).
    EXPECT_GE(steps, 8);
    for (int b = 0; b < 100; b++)
        block();
    EXPECT_GT(expectSameReadings(planned->m_vizCollector, pair.graphOnly->m_vizCollector), 20u);
    pair.listenToMeters(false);
}

// The output gain automated at every block fades through a fade step of the plan, which hands a
// group to a fresh worker where a fade ends within the block and a change waits. An output mute
// (the editor's) that comes meanwhile sets the fresh worker up muted, and a muted worker does not
// run on samples: the block that takes the mute ahead of the plan, or a later one in which the
// fade ends, walks the graph, which fades to the mute's noise. The planned instance sounds as the
// reference whichever block of the fade the mute comes in.
TEST_F(ProductGraph, AMuteWhileTheOutputGainFadesSoundsFromThePlanAsFromTheGraph) {
    CAudioWrapperVST* const planned = createPlannedAndReference();
    ASSERT_NE(planned, nullptr);
    const PlanPair pair(planned, plugin);
    pair.resume(48000.0f, 64, false, 2);
    int64_t at = 0;
    WorstBlock w;
    const uint64_t withChanges = planned->m_planRunsWithChanges;
    for (int32_t b = 0; b < 500; b++) {
        pair.setParameter(8, 0.4f + 0.05f * float(b % 7)); // OutGain
        // On and off, each at another block of the fades under way (a fade is some eleven blocks).
        if (b % 23 == 10) pair.setValues("plugin.modMain.modOutGain.mute", 0, {double((b / 23) & 1)});
        const double d = pair.musicBlock(at, 64, 0.5, 11);
        w.add(b, d);
    }
    w.expectNone();
    // The automation ran from the plan while the gain was not muted.
    EXPECT_GT(planned->m_planRunsWithChanges - withChanges, 100u);
}

namespace {

// How many processes of a tree have their waiting flag and running time in the plan's dense
// arrays, and how many keep their own (both in one place or the other); and every process's
// running time, in the tree's order.
void countWaitingFlags(CAudioProcessBase* p, int32_t& inArray, int32_t& own, std::vector<double>& times) {
    if (p == nullptr) return;
    const bool ownFlag = p->m_changesPending == &p->m_ownChangesPending;
    EXPECT_EQ(ownFlag, p->m_runningTime.isOwn());
    EXPECT_EQ(ownFlag, p->m_planSlot < 0);
    (ownFlag ? own : inArray)++;
    times.push_back(p->m_runningTime);
    if (auto* c = dynamic_cast<CAudioProcess*>(p)) {
        for (CAudioProcessEntry* e : c->entries())
            countWaitingFlags(e->process, inArray, own, times);
    } else if (auto* s = dynamic_cast<CAudioProcessStack*>(p)) {
        for (CAudioProcessBase* q : s->processList())
            countWaitingFlags(q, inArray, own, times);
    } else if (auto* m = dynamic_cast<CAudioProcessMB*>(p)) {
        for (CAudioProcessBase* q : m->processList())
            countWaitingFlags(q, inArray, own, times);
    }
}

} // namespace

// A process built while every slot of the plan's dense arrays of waiting flags and running times
// is taken keeps both in its own record, and the plan reads and steps them where they lie. The
// planned instance's slots are taken before its graph is built, all of them or all but a few (its
// first processes then have the arrays', the others their own). The dry mix and the output gain,
// automated in turn, are taken ahead of the plan, and the plan sounds as the graph does; every
// process's running time is then the graph's to the bit.
TEST_F(ProductGraph, PartsBuiltOnceThePlansSlotsAreTakenKeepTheirOwnAndTakeTheirChangesAhead) {
    for (const int32_t left : {0, 8}) {
        SCOPED_TRACE(left);
        auto* const planned = new CAudioWrapperVST(&hostCallback);
        CAudioBlockPlan& plan = planned->blockPlan();
        while (plan.freeSlots() > left)
            ASSERT_GE(plan.takeSlot(), 0);
        ASSERT_EQ(errorText(static_cast<CAudioWrapper*>(planned)->init()), "");
        AEffect* const plannedEffect = planned->getAeffect();
        EXPECT_EQ(plan.freeSlots(), 0);
        ASSERT_NE(create(), nullptr);
        const PlanPair pair(planned, plugin);
        pair.resume(48000.0f, 64, false, 2);
        int32_t inArray = 0, own = 0;
        std::vector<double> times;
        countWaitingFlags(planned->m_mainProcess, inArray, own, times);
        EXPECT_EQ(inArray > 0, left > 0);
        EXPECT_GT(own, 20);
        int64_t at = 0;
        double worst = 0.0;
        for (int32_t b = 0; b < 40; b++)
            worst = std::max(worst, pair.musicBlock(at, 64, -0.6, 17));
        const uint64_t runs = planned->m_planRuns, withChanges = planned->m_planRunsWithChanges;
        for (int32_t b = 0; b < 600; b++) {
            pair.setParameter(b % 2 ? 8 : 7, float(b % 7) / 6.0f);
            worst = std::max(worst, pair.musicBlock(at, 64, -0.6, 17));
        }
        for (int32_t b = 0; b < 40; b++)
            worst = std::max(worst, pair.musicBlock(at, 64, -0.6, 17));
        EXPECT_LT(worst, 1e-6);
        EXPECT_GT(planned->m_planRunsWithChanges - withChanges, 500u);
        EXPECT_GT(planned->m_planRuns - runs, 620u);
        std::vector<double> plannedTimes, graphTimes;
        inArray = own = 0;
        countWaitingFlags(planned->m_mainProcess, inArray, own, plannedTimes);
        countWaitingFlags(plugin->m_mainProcess, inArray, own, graphTimes);
        ASSERT_EQ(plannedTimes.size(), graphTimes.size());
        for (size_t i = 0; i < plannedTimes.size(); i++)
            EXPECT_EQ(plannedTimes[i], graphTimes[i]) << i;
        plannedEffect->dispatcher(plannedEffect, effClose, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        plugin = nullptr;
        effect = nullptr;
    }
}

namespace {

// A graph of the plan's fixtures, each with a part whose work moves and whose own rule alone keeps
// the blocks it runs in off the plan.
struct PlanTreeCase {
    const char* name;
    const char* tree;
    VstInt32 frames;
    // A parameter that changes now and then (null: none), and its two values.
    const char* changed;
    double values[2];
};

void PrintTo(const PlanTreeCase& k, std::ostream* os) {
    *os << k.name;
}

class PlanTree : public WrapperVst, public ::testing::WithParamInterface<PlanTreeCase> {
protected:
    PlanTree() { m_graph = GetParam().tree; }
};

} // namespace

// The planned instance sounds as the reference, block by block.
TEST_P(PlanTree, APartWhoseWorkMovesSoundsFromThePlanAsFromTheGraph) {
    const PlanTreeCase& k = GetParam();
    CAudioWrapperVST* const planned = createPlannedAndReference();
    ASSERT_NE(planned, nullptr);
    const PlanPair pair(planned, plugin);
    pair.resume(48000.0f, k.frames, false, 2);
    int64_t at = 0;
    WorstBlock w;
    for (int32_t b = 0; b < 160; b++) {
        if (k.changed && b % 40 == 20) pair.setValues(k.changed, 0, {k.values[(b / 40) & 1]});
        const double d = pair.musicBlock(at, k.frames, 0.7, 29);
        w.add(b, d);
    }
    w.expectNone();
    EXPECT_EQ(pair.graphOnly->m_planRuns, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PlanTree,
    ::testing::Values(
        // The decimator's parity moves at blocks of an odd length.
        PlanTreeCase{"Decimator", MQD_VST_FIXTURES "/plan_decimator.tree", 37, nullptr, {}},
        // The linear-phase low-pass's convolver turns its partitions over at every block.
        PlanTreeCase{"LinearPhaseLowPass", MQD_VST_FIXTURES "/plan_fir.tree", 64, nullptr, {}},
        // More passes than a plan keeps: the steps of running time past its room would be lost.
        PlanTreeCase{"MorePassesThanAPlanKeeps",
                     MQD_VST_FIXTURES "/plan_passes.tree",
                     64,
                     "plugin.modMain.modGain.gain",
                     {0.25, 0.75}}),
    [](const ::testing::TestParamInfo<PlanTreeCase>& info) { return std::string(info.param.name); });

namespace {

// Counts the changes of one parameter.
struct ChangeCounter : CBridge {
    int count = 0;
    void notify(const void*) override { count++; }
};

} // namespace

// A host that plays back an automation lane of a choice sends a new value before every block, most
// of them within the choice the parameter holds. Such a value is the host's reading of the
// parameter and nothing more: the parameter does not change (no preset applied again, no
// cross-fade to a fresh worker), so the blocks stay steady and run from the plan; a value in
// another choice changes it.
TEST_F(ProductGraph, AHostValueWithinTheChoiceHeldChangesNothing) {
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    for (VstInt32 index : {1, 2, 3}) { // Oversmp, Mode, Style
        CAudioExtParam* e = plugin->m_extParamList->entry(index);
        ASSERT_NE(e, nullptr);
        SCOPED_TRACE(e->externalName().narrowText());
        CAudioParam* q = e->param();
        const CAudioParamInfo& info = q->info();
        auto plain = [&](double x) { return info.converter(0)->normalizedToValue(info, 0, x); };
        // Host values within the choice that 0.3 gives, and one in another choice.
        std::vector<float> within;
        float other = -1.0f;
        for (int i = 1; i <= 1000; i++) {
            const float x = 0.3f + 0.0005f * float(i);
            if (plain(x) == plain(0.3f))
                within.push_back(x);
            else if (other < 0.0f)
                other = x;
        }
        ASSERT_GE(within.size(), 8u);
        ASSERT_GE(other, 0.0f);
        // This thread processes: each value is handed to the worker, and waited for.
        effect->setParameter(effect, index, 0.3f);
        vsttest::waitForHandovers(effect);
        for (int b = 0; b < 24; b++)
            ASSERT_TRUE(io->process(effect));
        ChangeCounter counter;
        CBridge::attach(&counter, plugin->m_paramCollector, q->bridgeKey());
        const uint64_t runs = plugin->m_planRuns;
        for (size_t k = 0; k < 8; k++) {
            effect->setParameter(effect, index, within[k * (within.size() - 1) / 7]);
            vsttest::waitForHandovers(effect);
            ASSERT_TRUE(io->process(effect));
        }
        EXPECT_EQ(counter.count, 0);
        EXPECT_EQ(effect->getParameter(effect, index), within.back());
        EXPECT_EQ(plugin->m_planRuns - runs, 8u);
        effect->setParameter(effect, index, other);
        vsttest::waitForHandovers(effect);
        EXPECT_EQ(counter.count, 1);
        EXPECT_EQ(plain(e->currentValue()), plain(other));
        CBridge::attach(&counter, nullptr, 0);
    }
}

// A block in which a kernel call found no buffer is silence, the first such block of an instance
// and every later one (the context's failure flag stays up after the first). The pool is held
// empty but for the inputs' buffers; once it is given back the compressor sounds again. (The graph runs
// every block here: a block run from its plan takes no buffer and sounds as it should.)
TEST_F(ProductGraph, EveryBlockThatRunsOutOfBuffersIsSilence) {
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    plugin->m_runPlans = false;
    auto loud = [&] {
        double peak = 0.0;
        for (auto& c : io->out)
            for (float v : c)
                peak = std::max(peak, double(std::fabs(v)));
        return peak;
    };
    for (int b = 0; b < 8; b++)
        ASSERT_TRUE(io->process(effect));
    ASSERT_GT(loud(), 0.01);
    CZOFRAContext* context = plugin->m_kernelContext;
    std::vector<ZOFRABufferHandle> held;
    for (;;) {
        const ZOFRABufferHandle h = context->takeBuffer(64 * 8);
        if (ZOFRAHandleSlot(h) == ZOFRA_SPARE_SLOT) break;
        held.push_back(h);
    }
    // Room for the input buffers only (the two inputs the compressor reads and one silent buffer
    // for the rest): the graph's own buffers are missing.
    for (int i = 0; i < 3 && !held.empty(); i++) {
        context->releaseBuffer(held.back());
        held.pop_back();
    }
    int failing = 0;
    for (int b = 0; b < 8; b++) {
        SCOPED_TRACE(b);
        for (auto& c : io->out)
            std::fill(c.begin(), c.end(), 9.0f);
        const uint32_t before = context->failures();
        io->process(effect);
        if (context->failures() == before) continue;
        failing++;
        EXPECT_EQ(loud(), 0.0);
    }
    EXPECT_GE(failing, 2);
    for (ZOFRABufferHandle h : held)
        context->releaseBuffer(h);
    for (int b = 0; b < 8; b++)
        io->process(effect);
    EXPECT_GT(loud(), 0.01);
}

// An editor that opens switches its meters on from the audio thread. Each meter's parts are built,
// and the graph re-wired for it, at the end of processing calls that ran from the plan, so that no
// call that walks the graph builds a meter or re-wires anything for one; the call that brings a
// meter's flag finds it linked. Then every meter reads, and the instance sounds as one whose
// meters stay off.
TEST_F(ProductGraph, MetersSwitchedOnWhileProcessingAreBuiltAndLinkedInCallsThatRanFromThePlan) {
    // Beside it, an instance whose meters stay off, fed alike: the re-wiring for the meters leaves
    // the sound as it is.
    const std::unique_ptr<vsttest::Block> refIo = resumedAt64();
    ASSERT_NE(refIo, nullptr);
    AEffect* const reference = effect;
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    double worst = 0.0, loudest = 0.0;
    const auto processBoth = [&] {
        effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
        reference->processReplacing(reference, refIo->inPtr.data(), refIo->outPtr.data(), 64);
        for (size_t c = 0; c < io->out.size(); c++)
            for (size_t i = 0; i < io->out[c].size(); i++)
                worst = std::max(worst, double(std::fabs(io->out[c][i] - refIo->out[c][i])));
        for (float x : io->out[0])
            loudest = std::max(loudest, double(std::fabs(x)));
    };
    std::thread([&] {
        for (int b = 0; b < 4; b++)
            processBoth();
    }).join();
    CAudioVizCollector* viz = plugin->m_vizCollector;
    for (const char* item : kMeterItems)
        viz->addListener(viz->registerVizItem(CString(item)));
    const auto metersOn = [&] {
        plugin->m_paramCollector->flushAudioThreadChanges();
        int on = 0;
        for (const char* item : kMeterItems) {
            CAudioParam* p =
                plugin->m_paramCollector->getParam(CString((std::string(item) + "-enable").c_str()));
            platform::LockGuard guard(p->lock());
            on += p->info().m_defined && p->values().value(0, 0) > 0.5 ? 1 : 0;
        }
        return on;
    };
    int on = 0;
    uint64_t builds = 0, sequences = 0;
    for (int b = 0; b < 48; b++) {
        uint64_t built = 0, ordered = 0;
        const uint64_t runs = plugin->m_planRuns;
        std::thread audio([&] {
            const uint64_t before = CAudioProcessDefBase::audioThreadBuilds();
            const uint64_t sequenced = sequencesIn(plugin->m_mainProcess);
            effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
            built = CAudioProcessDefBase::audioThreadBuilds() - before;
            reference->processReplacing(reference, refIo->inPtr.data(), refIo->outPtr.data(), 64);
            for (size_t c = 0; c < io->out.size(); c++)
                for (size_t i = 0; i < io->out[c].size(); i++)
                    worst = std::max(worst, double(std::fabs(io->out[c][i] - refIo->out[c][i])));
            ordered = sequencesIn(plugin->m_mainProcess) - sequenced;
        });
        audio.join();
        if (plugin->m_planRuns == runs) {
            EXPECT_EQ(built, 0u) << "call " << b << " walks the graph and builds";
            EXPECT_EQ(ordered, 0u) << "call " << b << " walks the graph and re-wires";
        }
        const int now = metersOn();
        EXPECT_LE(now, on + 1) << "call " << b;
        on = now;
        builds += built;
        sequences += ordered;
    }
    EXPECT_EQ(on, 4);
    EXPECT_GT(builds, 0u);
    EXPECT_GE(sequences, 4u);
    std::thread audio([&] {
        for (int b = 0; b < 64; b++)
            processBoth();
    });
    audio.join();
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(loudest, 0.01) << "it sounds";
    std::set<std::string> reading;
    for (const MeterReading& r : takeMeterReadings(viz))
        reading.insert(r.item);
    for (const char* item : {"plugin.modMain.modMeterIn", "plugin.modMain.modMeterOut",
                             "plugin.modMain.modBrakkeltron.modGRMeter"})
        EXPECT_EQ(reading.count(item), 1u) << item;
    reference->dispatcher(reference, effClose, 0, 0, nullptr, 0.0f);
}

// A program switch while processing rewires the containers on the audio thread, and a grouping
// beyond the groups built ahead builds their chains there: the ends of their links and their
// children's names come from their definitions, found when the tree was loaded, so neither building
// nor rewiring looks up a child by name (once every part is parked, the switches build nothing
// either).
TEST_F(ProductGraph, ProgramSwitchesWhileProcessingLookUpNoChildByName) {
    const std::unique_ptr<vsttest::Block> io = resumedAt64();
    ASSERT_NE(io, nullptr);
    CAudioParam* grouping = plugin->m_paramCollector->getParam(CString("plugin.modMain.io-params.grouping"));
    ASSERT_NE(grouping, nullptr);
    // Every program in turn, each for two blocks, then every channel in a group of its own, all on
    // one thread as a host's audio thread.
    struct Counts {
        uint64_t builds, lookups;
    };
    auto pass = [&] {
        const Counts before{CAudioProcessDefBase::audioThreadBuilds(),
                            CAudioProcess::audioThreadNameLookups()};
        std::thread audio([&] {
            for (VstInt32 p = 0; p < effect->numPrograms; p++) {
                call(effSetProgram, 0, p);
                vsttest::waitForHandovers(effect);
                for (int b = 0; b < 2; b++)
                    effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
            }
            const std::vector<double> eight{0, 1, 2, 3, 4, 5, 6, 7};
            CAudioParamChange c;
            c.elementCount = int32_t(eight.size());
            c.format = grouping->info().m_format;
            c.values = eight.data();
            grouping->setValues(c, nullptr, {});
            for (int b = 0; b < 2; b++)
                effect->processReplacing(effect, io->inPtr.data(), io->outPtr.data(), 64);
        });
        audio.join();
        return Counts{CAudioProcessDefBase::audioThreadBuilds() - before.builds,
                      CAudioProcess::audioThreadNameLookups() - before.lookups};
    };
    const Counts first = pass();
    EXPECT_GT(first.builds, 0u);
    EXPECT_EQ(first.lookups, 0u);
    const Counts second = pass();
    EXPECT_EQ(second.builds, 0u);
    EXPECT_EQ(second.lookups, 0u);
}
