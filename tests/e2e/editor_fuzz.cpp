// e2e-editor-fuzz: random input on the plug-in's editor, the way a hostile user and host would
// give it, while the plug-in processes audio. The program is the host: on a private X server
// (Xvfb) it loads the library, opens the editor in a window of its own and fakes pointer and key
// input with the XTest extension on the editor and on every window the editor opens (popups,
// preset manager, settings, message windows), with the host's idle calls between the actions.
// Meanwhile an audio thread processes blocks of random sizes and signals, and automation threads
// set random parameters. Now and then the host closes and opens the editor again, reads and sets
// the state chunk and switches programs. File dialogs are answered by a script standing in for
// zenity, with a file saved before, a missing file, a FIFO, a folder, a device or a cancel.
//
//   e2e-editor-fuzz [--seed N] [--seconds S | --actions N] [--automation-threads K] [--plugin PATH]
//
// Prints "key=value" lines: the seed, the actions made (and those on windows other than the
// editor's), the editor's reopenings, the audio blocks, the longest host call, and what went
// wrong. Exit codes: 0 clean, 1 bad command line, 2 no Xvfb, libX11 or XTest, 3 the library did
// not load, 4 a check failed (a parameter outside [0, 1], an output sample that is not finite, a
// host call that held the host's thread for more than the hang bound, the editor's own window
// holding the keyboard after Escapes). A sanitizer's report ends
// the process with the sanitizer's code. The input sequence follows from the seed; the threads'
// timing does not, so a run can be repeated but not replayed exactly.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
// Xlib's macros (None, Status, True...) come last.
#include "ui/XvfbSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A host call that takes longer than this is reported as a hang: the bound only catches a call
// that never comes back, and is the tests' hang guard (over ten times the slowest call measured
// on two busy cores under the sanitizers, as tests/HangGuard.h). How long calls take is reported,
// not judged.
constexpr auto kHangBound = std::chrono::seconds(120);

std::atomic<int64_t> g_automated{0};

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterAutomate) g_automated.fetch_add(1, std::memory_order_relaxed);
    if (opcode == audioMasterVersion) return 2400;
    return opcode == audioMasterIOChanged ? 1 : 0;
}

// Errors of the host's own connection (a key the server's keyboard map lacks) are no reason to
// end the run.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

void fact(const char* key, const std::string& value) {
    std::printf("%s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

struct Options {
    uint64_t seed = 1;
    double seconds = 0.0;
    int64_t actions = 0;
    int automationThreads = 2;
    std::string plugin = BRAKKELTRON_PATH;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) return false;
        if (a == "--seed")
            o.seed = std::strtoull(v, nullptr, 10);
        else if (a == "--seconds")
            o.seconds = std::atof(v);
        else if (a == "--actions")
            o.actions = std::atoll(v);
        else if (a == "--automation-threads")
            o.automationThreads = std::clamp(std::atoi(v), 0, 8);
        else if (a == "--plugin")
            o.plugin = v;
        else
            return false;
    }
    if (o.seconds <= 0.0 && o.actions <= 0) o.actions = 200;
    return true;
}

// A scratch folder with the programs the editor may start: the file chooser answers what the
// fuzzer put in "answer" (nothing: cancelled), the URL opener does nothing.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/mqd-editor-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~Scratch() {
        if (path.empty()) return;
        const std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
        }
    }
    void script(const std::string& name, const std::string& body) const {
        const std::string file = path + "/bin/" + name;
        mkdir((path + "/bin").c_str(), 0700);
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        chmod(file.c_str(), 0755);
    }
    void answer(const std::string& text) const { std::ofstream(path + "/answer") << text; }
    std::string path;
};

class Fuzzer {
public:
    explicit Fuzzer(const Options& o) : m_options(o), m_random(o.seed) {}

    int run() {
        if (!server.start("1280x800x24") || !host.open(server.name())) {
            fact("error", "no Xvfb, libX11 or XTest");
            return 2;
        }
        if (scratch.path.empty()) return 2;
        XSetErrorHandler(&ignoreXError);
        prepareFiles();
        library = dlopen(m_options.plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry =
            library != nullptr
                ? reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"))
                : nullptr;
        effect = entry != nullptr ? entry(&hostCallback) : nullptr;
        if (effect == nullptr) {
            fact("error",
                 std::string("the library did not load: ") + (library == nullptr ? dlerror() : "no effect"));
            return 3;
        }
        call(effOpen);
        call(effSetSampleRate, 0, 0, nullptr, 44100.0f);
        call(effSetBlockSize, 0, 4096);
        call(effMainsChanged, 0, 1);
        call(effStartProcess);
        ERect* rect = nullptr;
        call(effEditGetRect, 0, 0, &rect);
        if (rect != nullptr) {
            width = rect->right - rect->left;
            height = rect->bottom - rect->top;
        }
        parent = host.window(0, 0, width, height);
        host.x->XSetInputFocus(host.dpy, parent, RevertToParent, CurrentTime);
        openEditor();

        std::thread audio([this] { audioThread(); });
        std::vector<std::thread> automation;
        for (int i = 0; i < m_options.automationThreads; i++)
            automation.emplace_back([this, i] { automationThread(m_options.seed * 7919 + uint64_t(i) + 1); });

        const auto end = Clock::now() + std::chrono::milliseconds(int64_t(m_options.seconds * 1000.0));
        while (m_options.actions > 0 ? actions < m_options.actions : Clock::now() < end) {
            act();
            if (actions % 25 == 0) {
                checkParameters();
                checkKeyboard();
            }
            if (actions % 400 == 0) {
                call(effEditClose);
                idle(2);
                openEditor();
                reopenings++;
            }
        }
        // The pointer lets go of whatever it held.
        for (unsigned b = 1; b <= 3; b++)
            host.fakeButton(host.dpy, b, False, 0);
        host.x->XSync(host.dpy, False);
        idle(3);

        stopping.store(true);
        audio.join();
        for (std::thread& t : automation)
            t.join();
        checkParameters();
        call(effEditClose);
        call(effStopProcess);
        call(effMainsChanged, 0, 0);
        call(effClose);
        effect = nullptr;
        dlclose(library);

        fact("seed", std::to_string(m_options.seed));
        fact("actions", std::to_string(actions));
        fact("actions.other-windows", std::to_string(otherWindowActions));
        fact("windows.most-open", std::to_string(mostOtherWindows));
        fact("editor.reopenings", std::to_string(reopenings));
        fact("audio.blocks", std::to_string(blocks.load()));
        fact("audio.nonfinite", std::to_string(nonFinite.load()));
        fact("automation.host-heard", std::to_string(g_automated.load()));
        fact("host.longest-call-ms", std::to_string(longestCallMs));
        for (const std::string& p : problems)
            fact("problem", p);
        fact("result", problems.empty() && nonFinite.load() == 0 ? "clean" : "failed");
        return problems.empty() && nonFinite.load() == 0 ? 0 : 4;
    }

private:
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
        const auto start = Clock::now();
        const VstIntPtr answer = effect->dispatcher(effect, opcode, index, value, ptr, opt);
        const auto took = Clock::now() - start;
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        longestCallMs = std::max(longestCallMs, ms);
        if (took > kHangBound)
            problems.push_back("opcode " + std::to_string(opcode) + " held the host for " +
                               std::to_string(ms) + " ms");
        return answer;
    }
    void idle(int calls) {
        for (int i = 0; i < calls; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(5, 25)));
            call(effEditIdle);
        }
    }
    void openEditor() {
        if (call(effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(parent))) != 1)
            problems.push_back("the editor did not open");
        idle(3);
    }
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p; }

    // Files the file chooser may answer with: a preset and a bank that exist (empty: refused as
    // damaged), a missing one, a FIFO, a folder and a device.
    void prepareFiles() {
        scratch.script("zenity", "cat '" + scratch.path + "/answer' 2>/dev/null; exit $(cat '" +
                                     scratch.path + "/status' 2>/dev/null || echo 1)");
        scratch.script("kdialog", "exit 1");
        scratch.script("xdg-open", "exit 0");
        const std::string files = scratch.path + "/files/";
        mkdir(files.c_str(), 0700);
        std::ofstream(files + "empty.cpf");
        std::ofstream(files + "empty.cbf") << "not a bank";
        mkfifo((files + "fifo.cpf").c_str(), 0600);
        mkdir((files + "folder.cbf").c_str(), 0700);
        if (symlink("/dev/zero", (files + "device.cpf").c_str()) != 0) {
        }
        answers = {files + "saved.cpf",  files + "saved.cbf",   files + "empty.cpf",
                   files + "empty.cbf",  files + "fifo.cpf",    files + "folder.cbf",
                   files + "device.cpf", files + "missing.cbf", files + "new folder/x.cpf"};
        const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (scratch.path + "/bin:" + path).c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch.path + "/user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (scratch.path + "/common").c_str(), 1);
        setenv("HOME", files.c_str(), 1);
    }
    void nextAnswer() {
        const bool cancel = chance(0.2);
        scratch.answer(cancel ? std::string() : answers[size_t(pick(0, int(answers.size()) - 1))] + "\n");
        std::ofstream(scratch.path + "/status") << (cancel ? 1 : 0);
    }

    // The mapped top-level windows other than the host's, and where they are.
    using Place = xvfb::Host::Place;
    std::vector<Place> otherWindows() { return host.mappedTopLevels(parent); }

    // One random action of the user's or the host's, then the host's idle calls. Places of the
    // editor where a click once opened a window are clicked again more often than the rest, so
    // that the windows behind them get their share of the input.
    void act() {
        actions++;
        nextAnswer();
        Place target{parent, 0, 0, width, height};
        const std::vector<Place> others = otherWindows();
        mostOtherWindows = std::max(mostOtherWindows, int64_t(others.size()));
        if (!others.empty() && chance(0.7)) {
            target = others[size_t(pick(0, int(others.size()) - 1))];
            otherWindowActions++;
        }
        int x = target.x + pick(0, std::max(0, target.width - 1));
        int y = target.y + pick(0, std::max(0, target.height - 1));
        if (target.window == parent && !openers.empty() && chance(0.25)) {
            const auto& [ox, oy] = openers[size_t(pick(0, int(openers.size()) - 1))];
            x = ox + pick(-2, 2);
            y = oy + pick(-2, 2);
            click(x, y, chance(0.9) ? 1 : 3);
            idle(pick(1, 3));
            return;
        }
        const int kind = pick(0, 99);
        if (kind < 20) {
            host.move(x, y);
        } else if (kind < 45) {
            click(x, y, chance(0.85) ? 1 : 3);
            if (target.window == parent && openers.size() < 64) {
                idle(2);
                if (otherWindows().size() > others.size()) openers.emplace_back(x, y);
            }
        } else if (kind < 52) {
            host.move(x, y);
            for (int i = 0; i < 2; i++) {
                host.button(1, true);
                host.button(1, false);
            }
        } else if (kind < 67) {
            drag(x, y);
        } else if (kind < 75) {
            host.move(x, y);
            const unsigned b = chance(0.5) ? 4 : 5;
            for (int i = pick(1, 6); i > 0; i--) {
                host.button(b, true);
                host.button(b, false);
            }
        } else if (kind < 92) {
            typeKeys();
        } else if (kind < 95) {
            // The host restores a state, as a project load or an undo in the host does.
            void* data = nullptr;
            const VstIntPtr size = call(effGetChunk, 0, 0, &data);
            if (size > 0 && data != nullptr) {
                std::vector<char> chunk(static_cast<char*>(data), static_cast<char*>(data) + size);
                if (chance(0.3)) chunk[size_t(pick(0, int(chunk.size()) - 1))] ^= char(pick(1, 255));
                call(effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data());
            }
        } else if (kind < 98) {
            call(effSetProgram, 0, pick(0, std::max(0, effect->numPrograms - 1)));
        } else {
            call(effEditClose);
            idle(1);
            openEditor();
            reopenings++;
        }
        idle(pick(1, 3));
    }
    void click(int x, int y, unsigned button) {
        host.move(x, y);
        const bool shift = chance(0.1), ctrl = chance(0.1);
        if (shift) host.key(XK_Shift_L, true);
        if (ctrl) host.key(XK_Control_L, true);
        host.button(button, true);
        idle(1);
        host.button(button, false);
        if (ctrl) host.key(XK_Control_L, false);
        if (shift) host.key(XK_Shift_L, false);
    }
    void drag(int x, int y) {
        host.move(x, y);
        host.button(1, true);
        const int dx = pick(-300, 300), dy = pick(-300, 300), steps = pick(1, 12);
        for (int s = 1; s <= steps; s++) {
            host.move(x + dx * s / steps, y + dy * s / steps);
            idle(1);
            if (chance(0.05)) typeKeys(); // keys in the middle of a drag
        }
        host.button(1, false);
    }
    void typeKeys() {
        static const KeySym keys[] = {XK_a,          XK_Z,      XK_0,       XK_5,         XK_9,      XK_minus,
                                      XK_period,     XK_comma,  XK_space,   XK_Return,    XK_Escape, XK_Tab,
                                      XK_BackSpace,  XK_Delete, XK_Left,    XK_Right,     XK_Up,     XK_Down,
                                      XK_Home,       XK_End,    XK_Page_Up, XK_Page_Down, XK_Insert, XK_F1,
                                      XK_dead_acute, XK_e,      XK_x};
        const bool ctrl = chance(0.1);
        if (ctrl) host.key(XK_Control_L, true);
        for (int i = pick(1, 8); i > 0; i--) {
            const KeySym k = keys[size_t(pick(0, int(sizeof keys / sizeof keys[0]) - 1))];
            if (host.keysymToKeycode(host.dpy, k) == 0) continue; // not on the server's keyboard
            host.key(k, true);
            host.key(k, false);
        }
        if (ctrl) host.key(XK_Control_L, false);
    }

    // Escapes end any field and close any list: then the keyboard is the host's again (a click
    // takes none, a field gives it back), held by no window of the editor's.
    void checkKeyboard() {
        for (int i = 0; i < 3; i++) {
            host.key(XK_Escape, true);
            host.key(XK_Escape, false);
            idle(2);
        }
        ::Window focus = 0;
        int revert = 0;
        host.x->XSync(host.dpy, False);
        host.x->XGetInputFocus(host.dpy, &focus, &revert);
        if (focus == parent) return;
        std::string holder = "another window";
        for (::Window w = focus; w > PointerRoot;) {
            ::Window root = 0, up = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(host.dpy, w, &root, &up, &children, &count)) break;
            if (children != nullptr) host.x->XFree(children);
            if (up == parent) holder = "the editor's own window";
            w = up == root ? 0 : up;
        }
        if (focus <= PointerRoot) holder = "no window";
        problems.push_back(holder + " held the keyboard after Escapes (action " + std::to_string(actions) +
                           ")");
        // The host takes it back, so that one loss is told once.
        host.x->XSetInputFocus(host.dpy, parent, RevertToParent, CurrentTime);
    }

    void checkParameters() {
        for (VstInt32 i = 0; i < effect->numParams; i++) {
            const float v = effect->getParameter(effect, i);
            if (!(v >= 0.0f && v <= 1.0f))
                problems.push_back("parameter " + std::to_string(i) + " is " + std::to_string(v));
        }
    }

    // Blocks of 1 to 4096 frames of noise, impulses, tones or silence, at about the pace of a
    // real-time host.
    void audioThread() {
        std::mt19937_64 random(m_options.seed * 31 + 17);
        const int inputs = std::max(effect->numInputs, 1), outputs = std::max(effect->numOutputs, 1);
        std::vector<std::vector<float>> in(size_t(inputs), std::vector<float>(4096)),
            out(size_t(outputs), std::vector<float>(4096));
        std::vector<float*> ins, outs;
        for (auto& c : in)
            ins.push_back(c.data());
        for (auto& c : out)
            outs.push_back(c.data());
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        double phase = 0.0;
        while (!stopping.load()) {
            const int sizes[] = {1, 7, 64, 333, 512, 1024, 4096};
            const int frames = std::uniform_int_distribution<int>(0, 9)(random) < 7
                                   ? sizes[std::uniform_int_distribution<int>(0, 6)(random)]
                                   : std::uniform_int_distribution<int>(1, 4096)(random);
            const int signal = std::uniform_int_distribution<int>(0, 3)(random);
            for (auto& c : in)
                for (int i = 0; i < frames; i++) {
                    float v = 0.0f;
                    if (signal == 0) v = 0.5f * noise(random);
                    if (signal == 1) v = float(0.9 * std::sin(phase + 0.06 * i));
                    if (signal == 2) v = i == 0 ? 1.0f : 0.0f;
                    c[size_t(i)] = v;
                }
            phase += 0.06 * frames;
            effect->processReplacing(effect, ins.data(), outs.data(), frames);
            for (int c = 0; c < outputs; c++)
                for (int i = 0; i < frames; i++)
                    if (!std::isfinite(out[size_t(c)][size_t(i)])) nonFinite.fetch_add(1);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(int64_t(frames) * 1000000 / 44100));
        }
    }

    // A host's automation: random parameters to random values, now and then a burst.
    void automationThread(uint64_t seed) {
        std::mt19937_64 random(seed);
        while (!stopping.load()) {
            const int burst = std::uniform_int_distribution<int>(0, 9)(random) == 0 ? 50 : 1;
            for (int i = 0; i < burst && effect->numParams > 0; i++)
                effect->setParameter(
                    effect, std::uniform_int_distribution<VstInt32>(0, effect->numParams - 1)(random),
                    std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 30)(random)));
        }
    }

    const Options m_options;
    std::mt19937_64 m_random;
    xvfb::Server server;
    xvfb::Host host;
    Scratch scratch;
    std::vector<std::string> answers;
    std::vector<std::pair<int, int>> openers; // places of the editor where a click opened a window
    void* library = nullptr;
    AEffect* effect = nullptr;
    ::Window parent = 0;
    int width = 960, height = 540;
    int64_t actions = 0, otherWindowActions = 0, mostOtherWindows = 0, reopenings = 0, longestCallMs = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> blocks{0}, nonFinite{0};
    std::vector<std::string> problems;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: e2e-editor-fuzz [--seed N] [--seconds S | --actions N] "
                             "[--automation-threads K] [--plugin PATH]\n");
        return 1;
    }
    Fuzzer fuzzer(options);
    return fuzzer.run();
}
