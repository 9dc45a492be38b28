// The shipped editor opened and closed by the host again and again, with idle calls and audio
// between: every close gives back what the opening made. Windows, timers and threads are counted
// back to what they were before the first opening; memory is checked by the sanitizer build
// (LeakSanitizer reports what this test's process still holds at its exit).
#include <gtest/gtest.h>

#include <filesystem>

#include "EditorPairSupport.h"

using namespace editorpair;

namespace {

size_t threadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        n++;
    return n;
}

using EditorCycles = ShippedEditor;

TEST_F(EditorCycles, HundredOpenCloseCyclesLeaveNoWindowTimerOrThreadBehind) {
    call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    call(effSetBlockSize, 0, 512);
    call(effMainsChanged, 0, 1);
    idle(2);
    const platform::LoopCounters open = platform::loopCounters();
    closeEditor();
    for (int i = 0; i < 2; i++)
        platform::pump();
    const platform::LoopCounters before = platform::loopCounters();
    const size_t threadsBefore = threadCount();
    // The open editor has windows and timers of its own, so counting them back means something.
    ASSERT_GT(open.windows, before.windows);
    ASSERT_GT(open.timers, before.timers);

    for (int cycle = 0; cycle < 100; cycle++) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        openEditor();
        ASSERT_FALSE(HasFatalFailure());
        idle(2);
        processSine(0.5, 512, 2);
        idle();
        const platform::LoopCounters during = platform::loopCounters();
        EXPECT_EQ(during.windows, open.windows);
        closeEditor();
        EXPECT_EQ(uiRoot(), nullptr);
        platform::pump();
        const platform::LoopCounters after = platform::loopCounters();
        ASSERT_EQ(after.targets, before.targets);
        ASSERT_EQ(after.windows, before.windows);
        ASSERT_EQ(after.timers, before.timers);
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    // Idle calls without an editor do nothing, and the instance still processes.
    idle(3);
    std::vector<float> out;
    processSine(0.5, 512, 2, &out);
    ASSERT_EQ(out.size(), 1024u);
    for (float s : out)
        ASSERT_TRUE(std::isfinite(s));
}

} // namespace
