// The level meters' tests: the meter classes (and the rulers) registered beside the editor harness's, and a
// headless editor with the "meters" fixture (tests/ui/fixtures/meters.xml) loaded below the
// editor's fixed objects, its visualisation exchange at hand.
#pragma once

#include <gtest/gtest.h>

#include "Core/CApplication.h"
#include "EditorTestSupport.h"
#include "Platform/HeadlessScreen.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Meters/CVizExchange.h"
#include "UI/Meters/MeterLayer.h"
#include "UI/Params/ParamLayer.h"

namespace metertest {

using namespace editortest;

inline void registerMeterClasses() {
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(kMeterCreators), static_cast<const CCreatorRow*>(kParamCreators),
          static_cast<const CCreatorRow*>(kControlCreators), CApplication::coreCreators()})
        if (CError* e = CObject::registerMissingCreators(table)) ADD_FAILURE() << errorText(e);
}

class MeterEditorTest : public HeadlessEditorTest {
protected:
    void SetUp() override {
        registerMeterClasses();
        start("meters");
        exchange = dynamic_cast<CVizExchange*>(editor->tree.ui->findObject(CString("ui.viz-exchange")));
        ASSERT_NE(exchange, nullptr);
    }

    CVizExchange* exchange = nullptr;
};

} // namespace metertest
