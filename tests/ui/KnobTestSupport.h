// The knob window of the control tests on the headless screen: two knobs in the editor's
// arrangement (tests/ui/fixtures/knob_window.xml) bound through parameter bridges to the fake
// interface client, with definitions and values injected as the audio side sends them, and
// helpers that move the pointer to a knob's points and press, drag and release there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CApplication.h"
#include "Core/CResourceTable.h"
#include "Core/CValueList.h"
#include "EditorTestSupport.h"
#include "GoldenSupport.h"
#include "Platform/HeadlessScreen.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Params/CParamBridgeAudio.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamLayer.h"
#include "UI/Text/TextLayer.h"

namespace knobtest {

using namespace mqd;
using editortest::errorText;
using editortest::u8;

inline void registerControlClasses() {
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(kControlCreators), static_cast<const CCreatorRow*>(kTextCreators),
          static_cast<const CCreatorRow*>(kParamCreators), CApplication::coreCreators()})
        if (CError* e = CObject::registerMissingCreators(table)) ADD_FAILURE() << errorText(e);
}

inline int count(const std::vector<std::string>& names, const char* name) {
    int n = 0;
    for (const std::string& s : names)
        n += s == name;
    return n;
}

class KnobWindowTest : public editortest::HeadlessEditorTest {
protected:
    // The fixture window, and whether it holds the two knobs "k1" and "k2".
    virtual const char* fixtureName() const { return "knob_window"; }
    virtual bool needsKnobs() const { return true; }
    // The editor's palettes added to the shared tree's "pal" (after the view tree's own).
    virtual std::vector<const char*> paletteNames() const { return {"Military"}; }
    // Runs once the shared tree holds its resources, before the fixture window is loaded.
    virtual void beforeLoad() {}
    // The editor's tree with the drawing resources of knob_shared.xml in the shared tree, then the
    // fixture window (the steps of HeadlessEditorTest::start with the resources in between).
    void start(const char* fixture) {
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        parent = platform::headless::createForeignWindow({100, 100, 400, 300});
        editor = std::make_unique<editortest::EditorTree>();
        if (CError* e = CResourceTable::registerTable(embeddedResources)) delete e;
        for (const char* name : paletteNames()) {
            CObject* palette =
                viewbase::ViewTree::add(editor->tree.root->findChild(CString("pal")), "palette", name);
            const std::string file = std::string("../../../Gfx/Palettes/") + name + ".pal";
            ASSERT_EQ(errorText(palette->setAttribute(CString("file"), CString(file.c_str()), true)), "");
        }
        ASSERT_EQ(errorText(CObject::loadTree(editor->tree.root, CString(MQD_UI_FIXTURES "/knob_shared.tree"),
                                              true)),
                  "");
        beforeLoad();
        if (HasFatalFailure()) return;
        ASSERT_EQ(editor->load(reinterpret_cast<void*>(std::uintptr_t(parent)), fixture), "");
        ASSERT_NE(editor->renderer, nullptr);
        renderertest::pumpAll();
        renderertest::events().clear();
    }
    void SetUp() override {
        registerControlClasses();
        start(fixtureName());
        if (HasFatalFailure()) return;
        k1 = knob("k1");
        k2 = knob("k2");
        if (needsKnobs()) {
            ASSERT_NE(k1, nullptr);
            ASSERT_NE(k2, nullptr);
        }
        editor->settings->dragPrecision = 0.01;
        editor->settings->mouseWheelPrecision = 0.1;
        editor->settings->shiftKeyPrecision = 0.5;
        interface().injectCounts(4, 2, 2, 2, 0);
        if (bridge("gain-bridge") != nullptr) define("gain-bridge", {0.5, 0.25});
        if (bridge("mix-bridge") != nullptr) define("mix-bridge", {0.2, 0.6});
        renderertest::pumpAll();
        clearSent();
    }
    CKnob* knob(const char* caption) {
        return dynamic_cast<CKnob*>(
            editor->main->findObject(CString((std::string(".") + caption + ".knob-base").c_str())));
    }
    CParamBridgeAudio* bridge(const char* name) {
        return dynamic_cast<CParamBridgeAudio*>(editor->tree.ui->findChild(CString(name)));
    }
    // A one-component parameter of 0..1 with a value per channel group.
    void define(const char* bridgeName, const std::vector<double>& groupValues) {
        CParamBridgeAudio* b = bridge(bridgeName);
        ASSERT_NE(b, nullptr);
        CAudioParamInfo info;
        editortest::makeNumericInfo(info, bridgeName);
        // The first update covers every group (and sets the storage's format), as the audio
        // side's first one does; then each group's own value.
        CAudioParamChange all;
        all.group = CAudioParamChange::kAllGroups;
        all.elementCount = 1;
        all.format = info.m_format;
        all.values = &groupValues[0];
        interface().injectParamInfo(b->listenerId(), info, &all);
        for (size_t g = 0; g < groupValues.size(); g++)
            injectValue(bridgeName, groupValues[g], int32_t(g));
    }
    void injectValue(const char* bridgeName, double value, int32_t group = 0) {
        CParamBridgeAudio* b = bridge(bridgeName);
        CAudioParamInfo info;
        editortest::makeNumericInfo(info, bridgeName);
        CAudioParamChange change;
        change.group = group;
        change.elementCount = 1;
        change.format = info.m_format;
        change.values = &value;
        interface().injectParam(b->listenerId(), change);
    }
    // Screen point of a knob's point (its own coordinates).
    static int32_t screenX(CKnob* k, double x) { return int32_t(100 + k->area->totalRect.x + x); }
    static int32_t screenY(CKnob* k, double y) { return int32_t(100 + k->area->totalRect.y + y); }
    void moveTo(CKnob* k, double x, double y) {
        platform::headless::injectMove(screenX(k, x), screenY(k, y));
        pump();
    }
    // A press comes a second after the previous one, so it is never the second half of a double
    // click, unless `soon`.
    void button(int number, bool down, bool soon = false) {
        if (down && !soon) platform::headless::advanceClock(1000);
        platform::headless::injectButton(number, down);
        pump();
    }
    // Lays the main window out and paints three frames, answering what the editor sends meanwhile.
    void paint() {
        ASSERT_EQ(errorText(editor->main->area->layout()), "");
        for (int frame = 0; frame < 3; frame++) {
            ASSERT_EQ(errorText(editor->renderer->frameUpdate()), "");
            pump();
        }
    }
    // The window's pw x ph pixels at (x0, y0) as RGB (black, and a failure, where the window is
    // smaller).
    std::vector<uint8_t> picture(int32_t x0, int32_t y0, int32_t pw, int32_t ph) {
        std::vector<std::uint32_t> pixels;
        int32_t w = 0, h = 0;
        EXPECT_EQ(platform::headless::framebuffer(editor->renderer->windowHandle, pixels, w, h), 0);
        if (w < x0 + pw || h < y0 + ph) {
            ADD_FAILURE() << "the window is " << w << " x " << h << ", smaller than the picture";
            return std::vector<uint8_t>(size_t(pw) * size_t(ph) * 3);
        }
        return goldentest::regionRgb(pixels, w, x0, y0, pw, ph);
    }
    // Pumps the editor's thread, then answers every change the editor sent since the last answer
    // with the audio side's "update-param" for it, as the instance does.
    void pump() {
        renderertest::pumpAll();
        const auto& sent = interface().sent();
        std::vector<editortest::SentMessage> changes;
        for (size_t i = echoed; i < sent.size(); i++)
            if (sent[i].name == "change-param") changes.push_back(sent[i]);
        echoed = sent.size();
        for (const editortest::SentMessage& m : changes) {
            editortest::PayloadReader r(m);
            const int32_t id = r.i32();
            r.i32(); // undo id
            const CAudioParamChange change = r.change();
            ASSERT_EQ(r.error, "");
            interface().injectParam(id, change);
        }
        if (!changes.empty()) renderertest::pumpAll();
    }
    void clearSent() {
        interface().clearSent();
        echoed = 0;
    }
    void modifiers(uint32_t state) { platform::headless::setModifiers(state); }
    double shown(CKnob* k) { return k->value; }
    double param(CKnob* k, int32_t group = -1) { return k->uiParam->getNormalizedValue(0, group)[0]; }

    CKnob* k1 = nullptr;
    CKnob* k2 = nullptr;
    size_t echoed = 0;
};

} // namespace knobtest
