// A real instance and its editor joined through the binding's connectors: a parameter change the
// editor sends reaches the instance (and the host as automation), and its echo comes back to the
// editor's listener.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "EditorPairSupport.h"

using namespace editorpair;

namespace {

struct GainListener : CAudioInterfaceParamListener {
    CError* onParamInfo(CInputStream& stream) override { return info.load(stream); }
    void onParamUpdate(const CAudioParamChange& c) override {
        if (c.group == 0) values.emplace_back(c.values, c.values + c.valueCount());
    }
    CAudioParamInfo info;
    std::vector<std::vector<double>> values;
};

TEST_F(EditorPair, AChangeFromTheEditorReachesTheInstanceAndItsEchoComesBack) {
    const char* name = "plugin.modMain.modOutGain.gain";
    CAudioParam* gain = instanceParam(name);
    ASSERT_NE(gain, nullptr);
    ASSERT_TRUE(gain->info().m_defined);
    const double unity = gain->values().groupValues(0)[0]; // 0 dB

    // Listening brings the definition and the current values to the editor.
    GainListener listener;
    const int32_t id = client->listenParam(CString(name), &listener);
    idle();
    ASSERT_TRUE(listener.info.m_defined);
    ASSERT_NE(listener.info.converter(0), nullptr);
    ASSERT_FALSE(listener.values.empty());
    EXPECT_EQ(listener.values.back(), std::vector<double>{unity});

    // The editor's change, as one undo step: the instance's parameter takes it, the host hears
    // one edit with its automation, and the editor's listener gets the echo.
    const float hostBefore = effect->getParameter(effect, 8); // "OutGain", group 0
    const int beginsBefore = vsttest::ThreadSafeHost::beginEdits,
              endsBefore = vsttest::ThreadSafeHost::endEdits;
    const int automatedBefore = vsttest::ThreadSafeHost::automated;
    bool ok = false;
    const double value = listener.info.converter(0)->textToValue(listener.info, 0, CString("-6.0"), &ok);
    ASSERT_TRUE(ok);
    ASSERT_LT(value, unity);
    CAudioParamChange change;
    change.elementCount = 1;
    change.format = listener.info.m_format;
    change.values = &value;
    const uint32_t undo = client->createUndoData(CString("Output gain"), false, 0);
    client->changeParam(id, change, undo);
    client->submitUndoData(undo, CString("Output gain"));
    idle();
    EXPECT_EQ(gain->values().groupValues(0)[0], value);
    EXPECT_LT(effect->getParameter(effect, 8), hostBefore);
    EXPECT_EQ(vsttest::ThreadSafeHost::beginEdits, beginsBefore + 1);
    EXPECT_EQ(vsttest::ThreadSafeHost::endEdits, endsBefore + 1);
    EXPECT_GT(vsttest::ThreadSafeHost::automated, automatedBefore);
    EXPECT_EQ(listener.values.back(), std::vector<double>{value});
    client->unlistenParam(id);
}

} // namespace
