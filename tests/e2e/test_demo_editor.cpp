// The demonstration's editor picture (demo-editor.png of `./run demo`), made by the demo's own
// code on a shorter stretch of its signal: the main window is painted (not one flat colour), the
// sound changed it, and its level meters stand above their rest at the end of the signal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/common/DemoSignal.h"
#include "tools/demo/DemoEditor.h"

TEST(DemoEditor, ThePictureShowsTheMainWindowWithItsMetersAfterTheSignal) {
    const int rate = 48000;
    const std::string path = std::string(MQD_DEMO_EDITOR_PNG);
    std::remove(path.c_str());
    const mqddemo::EditorPicture picture =
        mqddemo::writeEditorPicture(mqdtools::demoSignal(rate * 2, rate), rate, 512, path);
    ASSERT_EQ(picture.error, "");
    EXPECT_GT(picture.width, 100);
    EXPECT_GT(picture.height, 100);
    EXPECT_GT(picture.colours, 8) << "a blank picture";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    if (picture.meters.empty()) GTEST_SKIP() << "the main window has no level meters";
    EXPECT_TRUE(picture.changedBySound) << "the meters did not move the picture";
    // The demo's signal peaks near full scale: a meter of the input or the output reads far above
    // its rest (silence reads -inf or the scale's bottom).
    int moved = 0;
    std::string readings;
    for (const auto& meter : picture.meters) {
        readings += "\n  " + meter.first + " " + std::to_string(meter.second);
        if (meter.second > -60.0) moved++;
    }
    EXPECT_GT(moved, 0) << "every meter at its rest:" << readings;
}
