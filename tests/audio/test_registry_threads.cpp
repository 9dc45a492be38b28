// A host thread switching programs (and setting a host-exposed parameter) while an editor thread
// records, undoes, redoes and renames, and the audio thread dispatches: no deadlock, and the
// program state stays consistent afterwards. Each thread goes round a set number of times while the
// others run, however fast the machine is; only a deadlock is bounded in time (the hang guard).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "HangGuard.h"
#include "RegistryFixture.h"

using namespace mqd;
using namespace mqdtest;

namespace {

class RegistryThreads : public RegistryTree {};

} // namespace

TEST_F(RegistryThreads, HostSwitchesProgramsWhileEditorUndoesAndRenames) {
    CAudioPresetBank factory;
    for (int i = 0; i < 6; i++) {
        std::string name = "97d2:P" + std::to_string(i);
        factory.appendPreset(preset(name.c_str(), {{"gain", 10.0 * i}, {"drive", double(i)}}));
    }
    makeRegistries(&factory);
    CAudioExtParamList* list = nullptr;
    ASSERT_EQ(message(makeChild(plugin, "audio:ext-param-list", "ext-param-list", {}, &list)), "");
    CAudioExtParam* ext = nullptr;
    ASSERT_EQ(message(makeChild(list, "audio:ext-param", "gain",
                                {{"param-collector", "plugin.param-collector"},
                                 {"ext-name", "Gain"},
                                 {"param-name", "plugin.m.gain"}},
                                &ext)),
              "");

    constexpr int kRounds = 300;
    hangguard::Watchdog watchdog("each thread's rounds and the threads' end (a deadlock)");
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0}, edits{0}, blocks{0};
    auto host = std::async(std::launch::async, [&] {
        for (int i = 0; !stop.load(); i++) {
            master->setCurrentProgram(i % 6, this);
            ext->setNormalized((i % 100) / 100.0);
            (void)ext->currentValue();
            (void)master->getCurrentProgramName();
            switches++;
        }
    });
    auto editor = std::async(std::launch::async, [&] {
        for (int i = 0; !stop.load(); i++) {
            auto* rec = new CAudioParamUndoData(CString("Edit"), false, -1);
            CAudioParamChangeContext ctx;
            ctx.undo = rec;
            set("plugin.m.drive", double(i % 50), 0, 0, ctx);
            undo->addUndoPoint(rec, nullptr);
            undo->setHistoryPos(0, true);
            undo->setHistoryPos(1, true);
            // Renames through the registry and through the preset-name parameter (the bridge).
            master->renamePreset(i % 6, CString::fromInt(i), this);
            p("plugin.m.preset-name")->setText(0, 0, CString::fromInt(-i), this, nullptr, nullptr);
            if (i % 7 == 0) master->exchangeShadowPreset();
            edits++;
        }
    });
    auto audio = std::async(std::launch::async, [&] {
        double t = 0;
        while (!stop.load()) {
            coll->dispatchChanges(t);
            t += 0.01;
            blocks++;
            std::this_thread::yield();
        }
    });
    while (switches.load() < kRounds || edits.load() < kRounds || blocks.load() < kRounds)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    for (auto* f : {&host, &editor, &audio})
        f->wait();
    watchdog.disarm();
    RecordProperty("switches", switches.load());
    RecordProperty("edits", edits.load());
    RecordProperty("blocks", blocks.load());
    // The program state is whole: six programs of this registry, a current one within them.
    CStringArray names;
    int32_t current = -1;
    master->getPresetNames(false, names, current);
    ASSERT_EQ(names.count(), 6);
    EXPECT_GE(current, 0);
    EXPECT_LT(current, 6);
    for (const CString* n : names)
        EXPECT_EQ(str(n->substring(0, 5)), "97d2:");
    // Once quiet, a rename through the parameter reaches the current program.
    p("plugin.m.preset-name")->setText(0, 0, "Final", this, nullptr, nullptr);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:Final");
}
