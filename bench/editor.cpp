// The editor's cost, on a real instance with the shipped editor opened by effEditOpen in a window
// of the headless screen (drawing and blits as on a real screen, without a window system's own
// cost):
//
// - EditorIdleSecond: one second as a host spends it with the editor open and idle, in real time:
//   50 times a second the host processes 882 frames of a stereo 1 kHz tone whose level swings
//   (so the meters move) and calls effEditIdle. The iteration's processor time is the cost of that
//   second, editor and audio together; "editor_pct" is the part spent in effEditIdle as a
//   percentage of one core, "audio_pct" the processing; "frames" the frames the main window
//   rendered a second, "sectors" the 128 x 128 sectors it redrew a second and "blit_px" the pixels
//   it handed to the window system a second (of "window_px" in the whole window).
// - EditorFullRepaint/<scale x 100>: one repaint of the whole main window at a UI scale of 0.8,
//   1.0 and 1.25: every sector redrawn from scratch and the window's pixels blitted.
// - EditorOpen: the host's effEditOpen on an instance whose editor is closed (the editor's tree
//   loaded, its windows made and laid out); effEditClose after it is not timed.
// - EditorFirstPaint: from the host's effEditOpen to the first pixels of the main window handed to
//   the window system, the host calling effEditIdle in between as often as it can ("idle_calls" of
//   them, "after_open_ms" after effEditOpen returned); the render timer's clock moves one period
//   before each idle call, so no time is spent waiting for its tick. The tests bound these calls only by a
//   hang guard; their durations are measured here.
//
// ./run bench editor runs them optimised (build/release). The same program built with the
// sanitizers, in the test build, gives the times the tests see:
//   cmake --build build/test --target bench_editor
//   ASAN_OPTIONS=detect_leaks=0 build/test/bench/bench_editor
//   --benchmark_filter='EditorOpen|EditorFirstPaint'

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CObject.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "Platform/Window.h"
#include "UI/Views/CSectorMap.h"
#include "UI/Windows/CWindowRenderer.h"

using namespace mqd;

namespace {

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string errorText(CError* e) {
    if (e == nullptr) return {};
    CString text;
    CError::takeText(e, text, true);
    std::string s(size_t(text.utf8Length()), '\0');
    text.encodeUtf8(reinterpret_cast<uint8_t*>(s.data()), int32_t(s.size()));
    return s.empty() ? std::string("error") : s;
}

// An instance with its editor open at a UI scale (or not yet open), its settings in a folder of
// its own.
class OpenEditor {
public:
    explicit OpenEditor(double scale, bool openNow = true) {
        char pattern[] = "/tmp/mqd-bench-editor-XXXXXX";
        if (mkdtemp(pattern) != nullptr) m_folder = pattern;
        setenv("XDG_CONFIG_HOME", (m_folder + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (m_folder + "/common").c_str(), 1);
        prepareVstLayer();
        if (!fail(errorText(appStartup()))) return;
        setUIScale(scale);
        if (platform::openDisplay(platform::DisplayKind::Headless) != 0) {
            fail("no headless display");
            return;
        }
        m_parent = platform::headless::createForeignWindow({0, 0, 1600, 1200});
        m_plugin = new CAudioWrapperVST(&hostCallback);
        if (!fail(errorText(static_cast<CAudioWrapper*>(m_plugin)->init()))) return;
        effect = m_plugin->getAeffect();
        call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(effSetBlockSize, 0, 512);
        call(effMainsChanged, 0, 1);
        if (!openNow) {
            ok = true;
            return;
        }
        if (!open()) return;
        for (int i = 0; i < 10; i++)
            idle();
        ok = true;
    }
    // The host's effEditOpen; false (with `error`) when the editor does not open as it should.
    bool open() {
        if (call(effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(m_parent))) != 1)
            return fail("the editor does not open");
        CObject* ui = static_cast<CAudioWrapperVSTEditor*>(m_plugin->getEditor())->uiRoot();
        renderer =
            ui != nullptr
                ? dynamic_cast<CWindowRenderer*>(ui->findObject(CString("ui.main-window.window-renderer")))
                : nullptr;
        if (renderer == nullptr || renderer->sectorMap == nullptr) return fail("no main window renderer");
        return true;
    }
    ~OpenEditor() {
        if (effect != nullptr) {
            call(effEditClose);
            call(effClose);
        }
        for (int i = 0; i < 4; i++)
            platform::pump();
        platform::closeDisplay();
        appShutdown();
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    void idle() { call(effEditIdle); }
    // `frames` frames of a stereo 1 kHz tone whose level swings between -30 and -3 dBFS twice a
    // second, continuing the previous call, in host blocks of at most 441 frames.
    void process(int32_t frames) {
        const size_t ins = size_t(effect->numInputs), outs = size_t(effect->numOutputs);
        if (m_in.size() != ins) {
            m_in.assign(ins, std::vector<float>(441));
            m_out.assign(outs, std::vector<float>(441));
            for (auto& c : m_in)
                m_inPtr.push_back(c.data());
            for (auto& c : m_out)
                m_outPtr.push_back(c.data());
        }
        for (int32_t done = 0; done < frames;) {
            const int32_t n = std::min<int32_t>(441, frames - done);
            for (int32_t i = 0; i < n; i++, m_frame++) {
                const double t = double(m_frame) / 44100.0;
                const double db = -16.5 + 13.5 * std::sin(2.0 * M_PI * 2.0 * t);
                const float s = float(std::pow(10.0, db / 20.0) * std::sin(2.0 * M_PI * 1000.0 * t));
                for (size_t c = 0; c < ins; c++)
                    m_in[c][size_t(i)] = c < 2 ? s : 0.0f;
            }
            effect->processReplacing(effect, m_inPtr.data(), m_outPtr.data(), n);
            done += n;
        }
    }
    bool fail(const std::string& text) {
        if (text.empty()) return true;
        error = text;
        return false;
    }

    AEffect* effect = nullptr;
    CWindowRenderer* renderer = nullptr;
    bool ok = false;
    std::string error;

private:
    std::string m_folder;
    std::uint64_t m_parent = 0;
    CAudioWrapperVST* m_plugin = nullptr;
    std::vector<std::vector<float>> m_in, m_out;
    std::vector<float*> m_inPtr, m_outPtr;
    int64_t m_frame = 0;
};

void EditorIdleSecond(benchmark::State& state) {
    OpenEditor editor(1.0);
    if (!editor.ok) return state.SkipWithError(editor.error.c_str());
    double editorSeconds = 0.0, audioSeconds = 0.0, wallSeconds = 0.0;
    const int32_t framesBefore = editor.renderer->frameCount;
    const int64_t sectorsBefore = editor.renderer->sectorsDrawn;
    const std::uint64_t pixelsBefore = platform::displayCounters().blitPixels;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int tick = 1; tick <= 50; tick++) {
            const double a = threadSeconds();
            editor.process(882);
            const double b = threadSeconds();
            editor.idle();
            const double c = threadSeconds();
            audioSeconds += b - a;
            editorSeconds += c - b;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * tick));
        }
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["editor_pct"] = 100.0 * editorSeconds / wallSeconds;
    state.counters["audio_pct"] = 100.0 * audioSeconds / wallSeconds;
    state.counters["frames"] = double(editor.renderer->frameCount - framesBefore) / wallSeconds;
    state.counters["sectors"] = double(editor.renderer->sectorsDrawn - sectorsBefore) / wallSeconds;
    state.counters["blit_px"] = double(platform::displayCounters().blitPixels - pixelsBefore) / wallSeconds;
    state.counters["window_px"] =
        double(editor.renderer->sectorMap->columns() * editor.renderer->sectorMap->rows()) *
        CSectorMap::kSectorSide * CSectorMap::kSectorSide;
}
BENCHMARK(EditorIdleSecond)->Iterations(5)->Unit(benchmark::kMillisecond);

void EditorFullRepaint(benchmark::State& state) {
    OpenEditor editor(double(state.range(0)) / 100.0);
    if (!editor.ok) return state.SkipWithError(editor.error.c_str());
    CWindowRenderer* r = editor.renderer;
    CSectorMap* map = r->sectorMap;
    const CAreaRect all{0.0, 0.0, double(map->columns() * CSectorMap::kSectorSide),
                        double(map->rows() * CSectorMap::kSectorSide)};
    int64_t sectors = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < map->sectorCount(); i++)
            map->sector(i)->backgroundValid = false;
        map->invalidateRect(all);
        const int64_t before = r->sectorsDrawn;
        if (CError* e = r->frameUpdate()) return state.SkipWithError(errorText(e).c_str());
        platform::pump(); // the paint: the redrawn sectors blitted
        sectors += r->sectorsDrawn - before;
    }
    double w = 0.0, h = 0.0;
    r->getWindowSize(w, h);
    state.counters["width"] = w;
    state.counters["height"] = h;
    state.counters["sectors"] = double(sectors) / double(state.iterations());
}
BENCHMARK(EditorFullRepaint)->Arg(80)->Arg(100)->Arg(125)->Unit(benchmark::kMillisecond);

// The window timers' clock while the editor opens: moved by hand, one render period before each
// idle call, so that a tick is due at every call.
std::uint64_t g_timerMs = 1000;
std::uint64_t timerMs() {
    return g_timerMs;
}

// Opens the editor `state.iterations()` times and closes it after each; the manual time of an
// iteration is the open call alone, or with `untilPainted` the time until the main window's first
// pixels reached the window system.
void openEditor(benchmark::State& state, bool untilPainted) {
    OpenEditor editor(1.0, false);
    if (!editor.ok) return state.SkipWithError(editor.error.c_str());
    platform::setTimerClock(&timerMs);
    double idles = 0.0, afterOpen = 0.0;
    for (auto _ : state) {
        const std::uint64_t pixelsBefore = platform::displayCounters().blitPixels;
        const auto start = std::chrono::steady_clock::now();
        if (!editor.open()) {
            platform::setTimerClock(nullptr);
            return state.SkipWithError(editor.error.c_str());
        }
        const auto opened = std::chrono::steady_clock::now();
        for (int calls = 0; untilPainted && platform::displayCounters().blitPixels == pixelsBefore; calls++) {
            if (calls == 1000) {
                platform::setTimerClock(nullptr);
                return state.SkipWithError("the main window paints nothing");
            }
            g_timerMs += 20;
            editor.idle();
            idles++;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        afterOpen += std::chrono::duration<double, std::milli>(end - opened).count();
        editor.call(effEditClose);
    }
    platform::setTimerClock(nullptr);
    if (untilPainted) {
        state.counters["idle_calls"] = idles / double(state.iterations());
        state.counters["after_open_ms"] = afterOpen / double(state.iterations());
    }
}
void EditorOpen(benchmark::State& state) {
    openEditor(state, false);
}
void EditorFirstPaint(benchmark::State& state) {
    openEditor(state, true);
}
BENCHMARK(EditorOpen)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EditorFirstPaint)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
