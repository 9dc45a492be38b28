// vsthost: the project's command-line test host for VST 2.4 plug-ins.
//
// Loads a plug-in library, drives it the way a host does and prints what it saw as one
// "key=value" line per fact (the keys are plain and stable, for scripts and tests), ending with
// "result=ok" or "result=failed". It never starts a shell and never touches the network.
//
//   vsthost PLUGIN.so [options]
//     --info                    print the description, parameters and programs after the chunks,
//                               program and parameters below are applied (the default when
//                               nothing else is asked)
//     --render IN.wav OUT.wav   process IN through the plug-in into OUT
//     --double                  64-bit processing (default 32-bit)
//     --no-precision            leave out effSetProcessPrecision before processing, as hosts
//                               that only call the entry of their sample width do
//     --block N                 host block size in frames (default 512)
//     --channels N              ask for N inputs and N outputs through the speaker arrangement
//                               (1 to 8; the plug-in may refuse, which is reported)
//     --rate HZ                 sample rate (default: the input file's, else 44100)
//     --param INDEX=VALUE       set a parameter (normalised) before processing; repeatable
//     --set-at FRAME:INDEX=VALUE  set a parameter when rendering reaches FRAME (at the start of
//                               the block holding it); repeatable
//     --program N               select program N before processing
//     --switch-programs         select every program in turn and check the plug-in follows
//     --sweep-params N          while rendering, move every parameter in turn over its range in
//                               N steps (0 to 1, one step per block), then back to its value
//     --cycle-programs N        while rendering, select the next program every N blocks
//     --automation-thread       make the sweeps and program changes above from a second thread,
//                               at the pace of the audio thread's blocks but not in step with
//                               them: step s runs while block s is processed (default: on the
//                               audio thread between processing calls)
//     --load-bank FILE, --load-program FILE   restore a chunk before processing
//     --save-bank FILE, --save-program FILE   store the chunk at the end
//     --warmup N                blocks processed before allocations are counted (default 8)
//     --require-no-alloc        fail when the audio thread allocated after warm-up
//     --fresh-threads           process every block after warm-up on a thread of its own, as
//                               hosts that hand blocks to a pool of new workers do
//     --offline                 report the offline process level while rendering
//     --no-restart              on audioMasterIOChanged only read the record, as hosts that
//                               never suspend the plug-in do (default: suspend and resume it)
//     --tempo BPM               tempo in the time information (default 120)
//     --host-product TEXT, --host-vendor TEXT   the host's texts (default "vsthost", "mqd")
//     --host-version N          the interface version the host reports (default 2400)
//     --editor N                open the editor in a window of the X display (DISPLAY; a private
//                               Xvfb in the tests), give it N idle calls 20 ms apart, read its
//                               pixels, close it, and all of it once more; reports the rectangle,
//                               a checksum of the picture and the longest call (see EditorHost.h)
//     --editor-png FILE         write the picture of the editor's first opening as a PNG
//
// Exit codes: 0 every check passed, 1 bad command line, 2 the plug-in could not be loaded,
// 3 a file could not be read or written, 4 a check failed (texts beyond their limits, a refused
// chunk, a program switch not followed, non-finite output, allocations with --require-no-alloc,
// an editor that did not open, paint or close, or held the host's thread), 5 no X display for
// --editor.
//
// Threads: set-up, description, chunks and program switches run on the main thread; rendering
// runs on a separate audio thread, which is the only thread whose allocations (and mutex calls:
// audio.lock-calls) are counted, and only inside the processing calls after the warm-up blocks.
//
// Every processing call goes through vsthostProcessCall(), which does nothing else, so that an
// instruction counter can count exactly the plug-in's processing (callgrind's
// --toggle-collect='*vsthostProcessCall*').
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Plugin/sdk/AEffect.h"
#include "Plugin/sdk/VstStructures.h"
#include "AllocCounter.h"
#include "EditorHost.h"

namespace {

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitLoad = 2, kExitIo = 3, kExitCheck = 4, kExitNoDisplay = 5 };

struct ParamSetting {
    int64_t frame = 0; // for --set-at
    VstInt32 index = 0;
    float value = 0.0f;
};

struct Options {
    std::string pluginPath;
    bool info = false;
    std::string renderIn, renderOut;
    bool useDouble = false;
    bool announcePrecision = true;
    VstInt32 blockSize = 512;
    VstInt32 channels = 0;   // 0: what the plug-in offers
    double sampleRate = 0.0; // 0: from the input file
    std::vector<ParamSetting> params;
    std::vector<ParamSetting> scheduled;
    VstInt32 program = -1;
    bool switchPrograms = false;
    int64_t sweepSteps = 0;    // --sweep-params
    int64_t programBlocks = 0; // --cycle-programs
    bool automationThread = false;
    std::string loadBank, loadProgram, saveBank, saveProgram;
    int64_t warmupBlocks = 8;
    bool requireNoAlloc = false;
    bool freshThreads = false;
    bool offline = false;
    bool restartOnIOChanged = true;
    double tempo = 120.0;
    std::string hostProduct = "vsthost";
    std::string hostVendor = "mqd";
    VstInt32 hostVersion = kVstVersion;
    int editorIdles = 0; // 0: the editor is not opened
    std::string editorPng;
};

// ---------------------------------------------------------------------------------------------
// Output

// Prints one fact; control characters and bytes outside printable ASCII become '?', so every
// fact stays on its line whatever the plug-in hands back.
void fact(const std::string& key, const std::string& value) {
    std::string clean = value;
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    std::printf("%s=%s\n", key.c_str(), clean.c_str());
}

void fact(const std::string& key, int64_t value) {
    fact(key, std::to_string(value));
}

std::string number(double v, const char* format = "%.6f") {
    char text[64];
    std::snprintf(text, sizeof(text), format, v);
    return text;
}

std::string hex32(VstInt32 v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(v));
    return text;
}

std::string fourCC(VstInt32 v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((uint32_t(v) >> shift) & 0xff);
    return s;
}

std::string flagNames(VstInt32 flags) {
    static const struct {
        VstInt32 bit;
        const char* name;
    } names[] = {
        {effFlagsHasEditor, "HasEditor"},         {effFlagsCanReplacing, "CanReplacing"},
        {effFlagsProgramChunks, "ProgramChunks"}, {effFlagsIsSynth, "IsSynth"},
        {effFlagsNoSoundInStop, "NoSoundInStop"}, {effFlagsCanDoubleReplacing, "CanDoubleReplacing"}};
    std::string out;
    VstInt32 rest = flags;
    for (const auto& n : names) {
        if (!(flags & n.bit)) continue;
        out += (out.empty() ? "" : "|") + std::string(n.name);
        rest &= ~n.bit;
    }
    if (rest) out += (out.empty() ? "" : "|") + hex32(rest);
    return out.empty() ? "none" : out;
}

// ---------------------------------------------------------------------------------------------
// Host side of the interface

constexpr int kOpcodeSlots = 64;

struct HostState {
    std::atomic<int64_t> calls[kOpcodeSlots] = {};
    std::atomic<bool> ioChangedPending{false};
    // The latency the record held when the plug-in called audioMasterIOChanged.
    std::atomic<VstInt32> latencyWhenTold{0};
    std::atomic<VstInt32> windowWidth{0}, windowHeight{0};
    double sampleRate = 44100.0;
    VstInt32 blockSize = 512;
    VstInt32 version = kVstVersion;
    bool offline = false;
    std::string product, vendor;
    VstTimeInfo time{}; // written by the audio thread before each processing call
};

HostState gHost;
thread_local bool tAudioThread = false;

void copyText(void* ptr, const std::string& text, size_t limit) {
    if (!ptr) return;
    size_t n = std::min(text.size(), limit - 1);
    std::memcpy(ptr, text.data(), n);
    static_cast<char*>(ptr)[n] = 0;
}

// The host callback. It may be reached from the audio thread, so it only reads settings, bumps
// counters and copies into the caller's buffers: no allocation, no lock, no output.
VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float) {
    if (opcode >= 0 && opcode < kOpcodeSlots) gHost.calls[opcode].fetch_add(1, std::memory_order_relaxed);
    switch (opcode) {
    case audioMasterVersion:
        return gHost.version;
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterUpdateDisplay:
        return 1;
    case audioMasterIdle:
        return 0;
    case audioMasterNeedIdle:
        return 1;
    case audioMasterGetTime:
        return tAudioThread ? reinterpret_cast<VstIntPtr>(&gHost.time) : 0;
    case audioMasterIOChanged:
        // Hosts read the record when they are told: the latency must be in it by now.
        if (effect != nullptr)
            gHost.latencyWhenTold.store(__atomic_load_n(&effect->initialDelay, __ATOMIC_ACQUIRE));
        gHost.ioChangedPending.store(true);
        return 1;
    case audioMasterSizeWindow:
        gHost.windowWidth.store(index);
        gHost.windowHeight.store(VstInt32(value));
        return 1;
    case audioMasterGetSampleRate:
        return VstIntPtr(gHost.sampleRate);
    case audioMasterGetBlockSize:
        return gHost.blockSize;
    case audioMasterGetInputLatency:
    case audioMasterGetOutputLatency:
        return 0;
    case audioMasterWillReplaceOrAccumulate:
        return 1; // replacing
    case audioMasterGetCurrentProcessLevel:
        if (!tAudioThread) return kVstProcessLevelUser;
        return gHost.offline ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
    case audioMasterGetAutomationState:
        return kVstAutomationOff;
    case audioMasterGetVendorString:
        copyText(ptr, gHost.vendor, kVstMaxVendorStrLen);
        return ptr ? 1 : 0;
    case audioMasterGetProductString:
        copyText(ptr, gHost.product, kVstMaxProductStrLen);
        return ptr ? 1 : 0;
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterGetLanguage:
        return 1; // English
    case audioMasterCanDo: {
        if (!ptr) return 0;
        const char* text = static_cast<const char*>(ptr);
        for (const char* known : {"sendVstTimeInfo", "sizeWindow", "supplyIdle"})
            if (std::strcmp(text, known) == 0) return 1;
        return 0;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// The loaded plug-in

class Plugin {
public:
    ~Plugin() { unload(); }

    bool load(const std::string& path, std::string& error) {
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            error = std::string("cannot load library: ") + (why ? why : "unknown");
            return false;
        }
        // Libraries older than 2.4 name their entry "main".
        auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
        if (!entry) entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "main"));
        if (!entry) {
            error = "library has no VSTPluginMain";
            return false;
        }
        effect = entry(hostCallback);
        if (!effect) {
            error = "VSTPluginMain answered no effect";
            return false;
        }
        if (effect->magic != kEffectMagic) {
            error = "effect record has the wrong magic " + hex32(effect->magic);
            effect = nullptr; // not a record we may call through
            return false;
        }
        return true;
    }

    void unload() {
        if (effect) dispatch(effClose);
        effect = nullptr;
        if (library) dlclose(library);
        library = nullptr;
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // Asks for a text with a buffer much larger than the interface allows and checks the plug-in
    // kept to `limit` bytes (terminator included): a violation is noted in `problems`.
    std::string text(VstInt32 opcode, VstInt32 index, size_t limit, const std::string& what,
                     std::vector<std::string>& problems, VstIntPtr value = 0, VstIntPtr* answer = nullptr) {
        constexpr unsigned char kGuard = 0xA5;
        unsigned char buffer[512];
        std::memset(buffer, kGuard, sizeof(buffer));
        buffer[0] = 0;
        VstIntPtr a = dispatch(opcode, index, value, buffer);
        if (answer) *answer = a;
        char* chars = reinterpret_cast<char*>(buffer);
        size_t length = strnlen(chars, limit);
        bool overrun = length >= limit;
        for (size_t i = limit; i < sizeof(buffer) && !overrun; ++i)
            overrun = buffer[i] != kGuard;
        if (overrun) {
            problems.push_back(what + " exceeds " + std::to_string(limit) + " bytes");
            buffer[sizeof(buffer) - 1] = 0;
            return std::string(chars, strnlen(chars, sizeof(buffer)));
        }
        return std::string(chars, length);
    }

    void* library = nullptr;
    AEffect* effect = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Command line

bool parseInt(const char* text, int64_t low, int64_t high, int64_t& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno || *end || v < low || v > high) return false;
    out = v;
    return true;
}

bool parseDouble(const char* text, double& out) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (errno || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// "INDEX=VALUE" with VALUE in [0, 1].
bool parseSetting(const std::string& text, ParamSetting& out) {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    int64_t index = 0;
    double value = 0;
    if (!parseInt(text.substr(0, eq).c_str(), 0, INT32_MAX, index)) return false;
    if (!parseDouble(text.substr(eq + 1).c_str(), value) || value < 0.0 || value > 1.0) return false;
    out.index = VstInt32(index);
    out.value = float(value);
    return true;
}

bool parseArgs(int argc, char** argv, Options& o, std::string& error) {
    if (argc < 2) {
        error = "usage: vsthost PLUGIN.so [options] (see the top of tools/vsthost/vsthost.cpp)";
        return false;
    }
    o.pluginPath = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char*& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        int64_t n = 0;
        bool ok = true;
        if (a == "--info") {
            o.info = true;
        } else if (a == "--render") {
            ok = next(v) && (o.renderIn = v, next(v)) && (o.renderOut = v, true);
        } else if (a == "--double") {
            o.useDouble = true;
        } else if (a == "--no-precision") {
            o.announcePrecision = false;
        } else if (a == "--block") {
            ok = next(v) && parseInt(v, 1, 1 << 20, n) && (o.blockSize = VstInt32(n), true);
        } else if (a == "--channels") {
            ok = next(v) && parseInt(v, 1, 8, n) && (o.channels = VstInt32(n), true);
        } else if (a == "--rate") {
            ok = next(v) && parseDouble(v, o.sampleRate) && o.sampleRate >= 1000.0 &&
                 o.sampleRate <= 1536000.0;
        } else if (a == "--param") {
            ParamSetting s;
            ok = next(v) && parseSetting(v, s) && (o.params.push_back(s), true);
        } else if (a == "--set-at") {
            ParamSetting s;
            std::string t = next(v) ? v : "";
            size_t colon = t.find(':');
            ok = colon != std::string::npos &&
                 parseInt(t.substr(0, colon).c_str(), 0, INT64_MAX / 2, s.frame) &&
                 parseSetting(t.substr(colon + 1), s) && (o.scheduled.push_back(s), true);
        } else if (a == "--program") {
            ok = next(v) && parseInt(v, 0, INT32_MAX, n) && (o.program = VstInt32(n), true);
        } else if (a == "--switch-programs") {
            o.switchPrograms = true;
        } else if (a == "--sweep-params") {
            ok = next(v) && parseInt(v, 2, 1 << 20, o.sweepSteps);
        } else if (a == "--cycle-programs") {
            ok = next(v) && parseInt(v, 1, INT32_MAX, o.programBlocks);
        } else if (a == "--automation-thread") {
            o.automationThread = true;
        } else if (a == "--load-bank") {
            ok = next(v) && (o.loadBank = v, true);
        } else if (a == "--load-program") {
            ok = next(v) && (o.loadProgram = v, true);
        } else if (a == "--save-bank") {
            ok = next(v) && (o.saveBank = v, true);
        } else if (a == "--save-program") {
            ok = next(v) && (o.saveProgram = v, true);
        } else if (a == "--warmup") {
            ok = next(v) && parseInt(v, 0, INT32_MAX, o.warmupBlocks);
        } else if (a == "--fresh-threads") {
            o.freshThreads = true;
        } else if (a == "--require-no-alloc") {
            o.requireNoAlloc = true;
        } else if (a == "--offline") {
            o.offline = true;
        } else if (a == "--no-restart") {
            o.restartOnIOChanged = false;
        } else if (a == "--tempo") {
            ok = next(v) && parseDouble(v, o.tempo) && o.tempo > 0.0 && o.tempo < 1000.0;
        } else if (a == "--host-product") {
            ok = next(v) && (o.hostProduct = v, true);
        } else if (a == "--host-vendor") {
            ok = next(v) && (o.hostVendor = v, true);
        } else if (a == "--host-version") {
            ok = next(v) && parseInt(v, 0, INT32_MAX, n) && (o.hostVersion = VstInt32(n), true);
        } else if (a == "--editor") {
            ok = next(v) && parseInt(v, 1, 100000, n) && (o.editorIdles = int(n), true);
        } else if (a == "--editor-png") {
            ok = next(v) && (o.editorPng = v, true);
        } else {
            error = "unknown option " + a;
            return false;
        }
        if (!ok) {
            error = "bad or missing value for " + a;
            return false;
        }
    }
    if (!o.editorPng.empty() && o.editorIdles == 0) {
        error = "--editor-png needs --editor";
        return false;
    }
    bool anyAction = !o.renderIn.empty() || o.switchPrograms || !o.loadBank.empty() ||
                     !o.loadProgram.empty() || !o.saveBank.empty() || !o.saveProgram.empty() ||
                     o.editorIdles > 0;
    if (!anyAction) o.info = true;
    std::stable_sort(o.scheduled.begin(), o.scheduled.end(),
                     [](const ParamSetting& a, const ParamSetting& b) { return a.frame < b.frame; });
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files

bool readFile(const std::string& path, std::vector<char>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof(block), f)) > 0)
        out.insert(out.end(), block, block + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

struct Audio {
    std::vector<double> samples; // interleaved
    int64_t frames = 0;
    int channels = 0;
    double sampleRate = 0;
};

bool readWav(const std::string& path, Audio& audio, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    bool ok = info.channels > 0 && info.channels <= 256 && info.frames >= 0 &&
              info.frames <= (int64_t(1) << 31) / info.channels;
    if (ok) {
        audio.channels = info.channels;
        audio.frames = info.frames;
        audio.sampleRate = info.samplerate;
        audio.samples.assign(size_t(info.frames) * size_t(info.channels), 0.0);
        ok = sf_readf_double(file, audio.samples.data(), info.frames) == info.frames;
    }
    sf_close(file);
    if (!ok) error = "cannot read the samples of " + path;
    return ok;
}

// The peak and RMS level of samples, summed in the order they come (non-finite ones are left out
// of the sums but counted in the RMS's length).
struct Levels {
    double peak = 0, sum = 0;
    size_t count = 0;
    void add(double s) {
        ++count;
        if (!std::isfinite(s)) return;
        peak = std::max(peak, std::fabs(s));
        sum += s * s;
    }
};

// The rendered output, written to its file block by block as the audio thread renders it (a long
// render at 32 channels would otherwise hold hundreds of megabytes), with its levels.
struct OutputFile {
    SNDFILE* file = nullptr;
    int channels = 0;
    std::vector<double> block; // one host block, interleaved
    Levels levels;
    bool writeFailed = false;

    bool open(const std::string& path, int numChannels, double sampleRate, bool asDouble, int blockFrames,
              std::string& error) {
        SF_INFO info{};
        info.channels = numChannels;
        info.samplerate = int(std::lround(sampleRate));
        info.format = SF_FORMAT_WAV | (asDouble ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);
        file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) {
            error = std::string("cannot write ") + path + ": " + sf_strerror(nullptr);
            return false;
        }
        channels = numChannels;
        block.assign(size_t(blockFrames) * size_t(numChannels), 0.0);
        return true;
    }
    // Writes the first `frames` frames of `block`.
    void write(int frames) {
        const size_t n = size_t(frames) * size_t(channels);
        for (size_t i = 0; i < n; ++i)
            levels.add(block[i]);
        if (sf_writef_double(file, block.data(), frames) != frames) writeFailed = true;
    }
    // Closes the file; false when a write or the close failed.
    bool close(const std::string& path, std::string& error) {
        bool ok = !writeFailed;
        ok = sf_close(file) == 0 && ok;
        file = nullptr;
        if (!ok) error = "cannot write the samples of " + path;
        return ok;
    }
};

void levelFacts(const std::string& prefix, const Levels& levels) {
    const double peak = levels.peak;
    double rms = levels.count == 0 ? 0.0 : std::sqrt(levels.sum / double(levels.count));
    auto db = [](double v) { return v > 0 ? number(20.0 * std::log10(v), "%.2f") : std::string("-inf"); };
    fact(prefix + ".peak", number(peak, "%.9g"));
    fact(prefix + ".peak-db", db(peak));
    fact(prefix + ".rms", number(rms, "%.9g"));
    fact(prefix + ".rms-db", db(rms));
}

void levelFacts(const std::string& prefix, const Audio& audio) {
    Levels levels;
    for (double s : audio.samples)
        levels.add(s);
    levelFacts(prefix, levels);
}

// ---------------------------------------------------------------------------------------------
// What the host does with the plug-in

void describe(Plugin& p, std::vector<std::string>& problems) {
    AEffect* e = p.effect;
    fact("plugin.name", p.text(effGetEffectName, 0, kVstMaxEffectNameLen, "effect name", problems));
    fact("plugin.vendor", p.text(effGetVendorString, 0, kVstMaxVendorStrLen, "vendor text", problems));
    fact("plugin.product", p.text(effGetProductString, 0, kVstMaxProductStrLen, "product text", problems));
    fact("plugin.vendor-version", p.dispatch(effGetVendorVersion));
    fact("plugin.vst-version", p.dispatch(effGetVstVersion));
    fact("plugin.category", p.dispatch(effGetPlugCategory));
    fact("plugin.tail-size", p.dispatch(effGetTailSize));
    for (const char* can : {"receiveVstTimeInfo", "receiveVstMidiEvent", "sendVstMidiEvent", "bypass"}) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s", can);
        fact(std::string("plugin.can-do.") + can, p.dispatch(effCanDo, 0, 0, text));
    }
    if (e->flags & effFlagsHasEditor) {
        ERect* rect = nullptr;
        if (p.dispatch(effEditGetRect, 0, 0, &rect) && rect)
            fact("plugin.editor-rect",
                 std::to_string(rect->right - rect->left) + "x" + std::to_string(rect->bottom - rect->top));
        else
            fact("plugin.editor-rect", "none");
    }
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        std::string key = "param." + std::to_string(i);
        fact(key + ".name", p.text(effGetParamName, i, kVstMaxParamStrLen, key + " name", problems));
        fact(key + ".label", p.text(effGetParamLabel, i, kVstMaxParamStrLen, key + " label", problems));
        fact(key + ".display", p.text(effGetParamDisplay, i, kVstMaxParamStrLen, key + " display", problems));
        fact(key + ".value", number(e->getParameter(e, i)));
        fact(key + ".automatable", p.dispatch(effCanBeAutomated, i));
    }
    for (VstInt32 i = 0; i < e->numPrograms; ++i) {
        std::string key = "program." + std::to_string(i);
        fact(key + ".name",
             p.text(effGetProgramNameIndexed, i, kVstMaxProgNameLen, key + " name", problems, -1));
    }
    fact("program.current", p.dispatch(effGetProgram));
    fact("program.current-name",
         p.text(effGetProgramName, 0, kVstMaxProgNameLen, "current program name", problems));
}

// Asks for n inputs and n outputs; the record's counts stay what the plug-in offers, the
// arrangement says how many of them the host uses.
void setChannels(Plugin& p, VstInt32 n) {
    VstSpeakerArrangement in{}, out{};
    in.type = out.type = n == 1 ? kSpeakerArrMono : (n == 2 ? kSpeakerArrStereo : kSpeakerArrUserDefined);
    in.numChannels = out.numChannels = n;
    for (VstInt32 k = 0; k < n; ++k) {
        std::snprintf(in.speakers[k].name, sizeof in.speakers[k].name, "IN%d", int(k + 1));
        std::snprintf(out.speakers[k].name, sizeof out.speakers[k].name, "OUT%d", int(k + 1));
    }
    const VstIntPtr answer = p.dispatch(effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out);
    fact("channels.requested", n);
    fact("channels.answer", answer);
}

void selectProgram(Plugin& p, VstInt32 program) {
    p.dispatch(effBeginSetProgram);
    p.dispatch(effSetProgram, 0, program);
    p.dispatch(effEndSetProgram);
}

// Selects every program in turn: the plug-in must report it as current, and its current name must
// be the one it lists for that index.
void switchPrograms(Plugin& p, std::vector<std::string>& problems) {
    VstInt32 count = p.effect->numPrograms;
    VstIntPtr original = p.dispatch(effGetProgram);
    int failures = 0;
    for (VstInt32 i = 0; i < count; ++i) {
        std::string key = "program-switch." + std::to_string(i);
        selectProgram(p, i);
        VstIntPtr current = p.dispatch(effGetProgram);
        std::string name = p.text(effGetProgramName, 0, kVstMaxProgNameLen, key + " name", problems);
        std::string listed =
            p.text(effGetProgramNameIndexed, i, kVstMaxProgNameLen, key + " listed", problems, -1);
        bool ok = current == i && name == listed;
        fact(key,
             std::string(ok ? "ok" : "failed") + " current=" + std::to_string(current) + " name=" + name);
        if (!ok) ++failures;
    }
    if (count > 0) selectProgram(p, VstInt32(original));
    fact("program-switch.count", count);
    fact("program-switch.failures", failures);
    if (failures) problems.push_back(std::to_string(failures) + " program switches not followed");
}

bool loadChunk(Plugin& p, const std::string& path, bool preset, std::vector<std::string>& problems,
               int& exitCode) {
    std::string key = preset ? "chunk.load.program" : "chunk.load.bank";
    std::vector<char> bytes;
    if (!readFile(path, bytes)) {
        fact(key, path + " unreadable");
        exitCode = kExitIo;
        return false;
    }
    VstIntPtr answer = p.dispatch(effSetChunk, preset ? 1 : 0, VstIntPtr(bytes.size()), bytes.data());
    fact(key, path + " bytes=" + std::to_string(bytes.size()) + " answer=" + std::to_string(answer));
    if (answer == 0) problems.push_back(key + " refused");
    return answer != 0;
}

bool saveChunk(Plugin& p, const std::string& path, bool preset, std::vector<std::string>& problems,
               int& exitCode) {
    std::string key = preset ? "chunk.save.program" : "chunk.save.bank";
    void* data = nullptr;
    VstIntPtr size = p.dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data) {
        fact(key, path + " none");
        problems.push_back(key + " gave no chunk");
        return false;
    }
    if (!writeFile(path, data, size_t(size))) {
        fact(key, path + " unwritable");
        exitCode = kExitIo;
        return false;
    }
    fact(key, path + " bytes=" + std::to_string(size));
    return true;
}

struct LatencyChange {
    int64_t frame;
    VstInt32 latency;
};

// Host automation while rendering (--sweep-params, --cycle-programs). Step s of the script is made
// before block s by the audio thread between its processing calls, or by the automation thread
// once the audio thread has started block s, so that the two run at the same time. The audio
// thread starts block s + 1 only once step s has begun: a busy machine may delay the automation
// thread, but never lets the audio thread run past the script.
class Automation {
public:
    Automation(Plugin& p, const Options& o) : m_plugin(p), m_options(o) {}

    bool wanted() const { return m_options.sweepSteps > 0 || m_options.programBlocks > 0; }
    bool onAudioThread() const { return wanted() && !m_options.automationThread; }

    // Every parameter in turn takes the values 0, 1/(N-1), ..., 1 and then its value from before.
    void step(int64_t s) {
        AEffect* e = m_plugin.effect;
        const int64_t n = m_options.sweepSteps;
        if (n > 0 && e->numParams > 0) {
            const VstInt32 index = VstInt32((s / (n + 1)) % e->numParams);
            const int64_t j = s % (n + 1);
            if (index != m_beforeIndex) {
                m_beforeIndex = index;
                m_before = e->getParameter(e, index);
            }
            e->setParameter(e, index, j < n ? float(double(j) / double(n - 1)) : m_before);
            ++m_settings;
        }
        const int64_t every = m_options.programBlocks;
        if (every > 0 && s > 0 && s % every == 0 && e->numPrograms > 0) {
            selectProgram(m_plugin, VstInt32((s / every) % e->numPrograms));
            ++m_programs;
        }
    }

    // The automation thread: follows the blocks the audio thread starts until it is stopped, one
    // step per block.
    void start() {
        if (!wanted() || onAudioThread()) return;
        m_thread = std::thread([this] {
            for (int64_t s = 0;; ++s) {
                while (m_blocksStarted.load() <= s && !m_stop.load())
                    std::this_thread::yield();
                if (m_stop.load()) return;
                m_stepsBegun.store(s + 1);
                step(s);
            }
        });
    }
    // Called by the audio thread before it processes `block`.
    void blockStarting(int64_t block) {
        if (m_thread.joinable())
            while (m_stepsBegun.load() < block)
                std::this_thread::yield();
        m_blocksStarted.store(block + 1);
    }
    // The step of the last block started is made before the thread stops, however late the
    // automation thread runs: every block gets its step.
    void stop() {
        if (m_thread.joinable())
            while (m_stepsBegun.load() < m_blocksStarted.load())
                std::this_thread::yield();
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    int64_t settings() const { return m_settings; }
    int64_t programs() const { return m_programs; }

private:
    Plugin& m_plugin;
    const Options& m_options;
    float m_before = 0.0f;
    VstInt32 m_beforeIndex = -1;
    int64_t m_settings = 0, m_programs = 0;
    std::atomic<int64_t> m_blocksStarted{0};
    std::atomic<int64_t> m_stepsBegun{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct RenderResult {
    int64_t blocks = 0;
    int64_t countedBlocks = 0;
    int64_t nonFinite = 0;
    std::vector<LatencyChange> latencyChanges;
    int64_t latencyChangesDropped = 0;
};

// The plug-in's processing call and nothing else (see the head of the file).
template <typename T>
__attribute__((noinline)) void vsthostProcessCall(AEffect* e, T** in, T** out, VstInt32 frames) {
    if constexpr (sizeof(T) == sizeof(double))
        e->processDoubleReplacing(e, in, out, frames);
    else
        e->processReplacing(e, in, out, frames);
}

// Renders `in` into `out` on the calling (audio) thread with sample type T.
template <typename T>
void renderLoop(Plugin& p, const Options& o, const Audio& in, OutputFile& out, RenderResult& r,
                Automation& automation) {
    AEffect* e = p.effect;
    // The outputs are those the output file was opened for (its block holds that many channels).
    const int numIn = e->numInputs, numOut = out.channels;
    const int block = o.blockSize;
    const std::vector<T> channel(static_cast<size_t>(block), T(0));
    std::vector<std::vector<T>> inBuf(static_cast<size_t>(numIn), channel);
    std::vector<std::vector<T>> outBuf(static_cast<size_t>(numOut), channel);
    std::vector<T*> inPtr(size_t(numIn), nullptr);
    std::vector<T*> outPtr(size_t(numOut), nullptr);
    for (int c = 0; c < numIn; ++c)
        inPtr[size_t(c)] = inBuf[size_t(c)].data();
    for (int c = 0; c < numOut; ++c)
        outPtr[size_t(c)] = outBuf[size_t(c)].data();
    r.latencyChanges.reserve(1024);
    size_t nextScheduled = 0;
    const double rate = gHost.sampleRate;

    for (int64_t pos = 0; pos < in.frames; pos += block) {
        const int n = int(std::min<int64_t>(block, in.frames - pos));
        while (nextScheduled < o.scheduled.size() && o.scheduled[nextScheduled].frame < pos + n) {
            e->setParameter(e, o.scheduled[nextScheduled].index, o.scheduled[nextScheduled].value);
            ++nextScheduled;
        }
        if (automation.onAudioThread()) automation.step(r.blocks);
        // Input channel c takes file channel c (a mono file feeds every input; missing ones are silent).
        for (int c = 0; c < numIn; ++c) {
            T* dst = inPtr[size_t(c)];
            int src = in.channels == 1 ? 0 : c;
            for (int i = 0; i < n; ++i)
                dst[i] = src < in.channels
                             ? T(in.samples[size_t(pos + i) * size_t(in.channels) + size_t(src)])
                             : T(0);
        }
        for (int c = 0; c < numOut; ++c)
            std::fill(outBuf[size_t(c)].begin(), outBuf[size_t(c)].end(), T(0));

        VstTimeInfo& t = gHost.time;
        t.samplePos = double(pos);
        t.sampleRate = rate;
        t.tempo = o.tempo;
        t.ppqPos = double(pos) / rate * o.tempo / 60.0;
        t.barStartPos = std::floor(t.ppqPos / 4.0) * 4.0;
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
        t.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid |
                  (pos == 0 ? kVstTransportChanged : 0);

        const bool counting = r.blocks >= o.warmupBlocks;
        automation.blockStarting(r.blocks);
        if (counting && o.freshThreads) {
            // The thread's first call is the counted one.
            std::thread fresh([&] {
                vsthost::countAllocationsOnThisThread(true);
                vsthostProcessCall<T>(e, inPtr.data(), outPtr.data(), n);
                vsthost::countAllocationsOnThisThread(false);
            });
            fresh.join();
        } else {
            vsthost::countAllocationsOnThisThread(counting);
            vsthostProcessCall<T>(e, inPtr.data(), outPtr.data(), n);
            vsthost::countAllocationsOnThisThread(false);
        }
        ++r.blocks;
        if (counting) ++r.countedBlocks;

        for (int c = 0; c < numOut; ++c) {
            const T* src = outPtr[size_t(c)];
            for (int i = 0; i < n; ++i) {
                double s = double(src[i]);
                if (!std::isfinite(s)) ++r.nonFinite;
                out.block[size_t(i) * size_t(numOut) + size_t(c)] = s;
            }
        }
        out.write(n);

        // The plug-in reported a changed record: the latency it held when the host was told, then
        // a restart as most hosts make one.
        if (gHost.ioChangedPending.exchange(false)) {
            const VstInt32 told = gHost.latencyWhenTold.load();
            if (o.restartOnIOChanged) {
                p.dispatch(effStopProcess);
                p.dispatch(effMainsChanged, 0, 0);
                p.dispatch(effMainsChanged, 0, 1);
                p.dispatch(effStartProcess);
            }
            if (r.latencyChanges.size() < r.latencyChanges.capacity())
                r.latencyChanges.push_back({pos + n, told});
            else
                ++r.latencyChangesDropped;
        }
    }
}

int render(Plugin& p, const Options& o, const Audio& in, std::vector<std::string>& problems) {
    AEffect* e = p.effect;
    const VstInt32 needed = o.useDouble ? effFlagsCanDoubleReplacing : effFlagsCanReplacing;
    if (!(e->flags & needed)) {
        problems.push_back(std::string("plug-in cannot process ") + (o.useDouble ? "64" : "32") +
                           "-bit samples");
        return kExitCheck;
    }
    if (e->numInputs < 0 || e->numInputs > 256 || e->numOutputs < 1 || e->numOutputs > 256) {
        problems.push_back("unusable channel counts");
        return kExitCheck;
    }
    fact("render.precision", o.useDouble ? 64 : 32);
    fact("render.block", o.blockSize);
    fact("render.rate", number(gHost.sampleRate, "%.0f"));
    if (o.announcePrecision)
        fact("render.precision-answer",
             p.dispatch(effSetProcessPrecision, 0,
                        o.useDouble ? kVstProcessPrecision64 : kVstProcessPrecision32));
    else
        fact("render.precision-answer", "not asked");
    p.dispatch(effMainsChanged, 0, 1);
    fact("latency.resume", e->initialDelay);
    p.dispatch(effStartProcess);

    OutputFile out;
    std::string error;
    if (!out.open(o.renderOut, e->numOutputs, gHost.sampleRate, o.useDouble, o.blockSize, error)) {
        p.dispatch(effStopProcess);
        p.dispatch(effMainsChanged, 0, 0);
        fact("error", error);
        return kExitIo;
    }
    RenderResult r;
    gHost.ioChangedPending.store(false);
    Automation automation(p, o);
    automation.start();
    std::thread audio([&] {
        tAudioThread = true;
        if (o.useDouble)
            renderLoop<double>(p, o, in, out, r, automation);
        else
            renderLoop<float>(p, o, in, out, r, automation);
        tAudioThread = false;
    });
    audio.join();
    automation.stop();
    if (automation.wanted()) {
        fact("automation.thread", o.automationThread ? "second" : "audio");
        fact("automation.settings", automation.settings());
        fact("automation.programs", automation.programs());
    }

    p.dispatch(effStopProcess);
    p.dispatch(effMainsChanged, 0, 0);
    for (const LatencyChange& c : r.latencyChanges)
        fact("latency.changed", std::to_string(c.latency) + " frame=" + std::to_string(c.frame));
    fact("latency.changes", int64_t(r.latencyChanges.size()) + r.latencyChangesDropped);
    fact("render.frames", in.frames);
    fact("audio.blocks", r.blocks);
    fact("audio.warmup-blocks", std::min(r.blocks, o.warmupBlocks));
    fact("audio.counted-blocks", r.countedBlocks);
    fact("audio.allocations", int64_t(vsthost::countedAllocations()));
    fact("audio.frees", int64_t(vsthost::countedFrees()));
    fact("audio.lock-calls", vsthost::countedLockCalls());
    fact("output.nonfinite", r.nonFinite);
    levelFacts("input", in);
    levelFacts("output", out.levels);
    if (r.nonFinite) problems.push_back("non-finite output samples");
    if (o.requireNoAlloc && vsthost::countedAllocations() != 0)
        problems.push_back("allocations on the audio thread after warm-up");

    if (!out.close(o.renderOut, error)) {
        fact("error", error);
        return kExitIo;
    }
    fact("render.output", o.renderOut);
    return kExitOk;
}

int run(const Options& o) {
    gHost.product = o.hostProduct;
    gHost.vendor = o.hostVendor;
    gHost.offline = o.offline;
    gHost.version = o.hostVersion;
    gHost.blockSize = o.blockSize;

    Audio input;
    std::string error;
    if (!o.renderIn.empty()) {
        if (!readWav(o.renderIn, input, error)) {
            fact("error", error);
            return kExitIo;
        }
        fact("render.input", o.renderIn + " frames=" + std::to_string(input.frames) +
                                 " channels=" + std::to_string(input.channels) +
                                 " rate=" + number(input.sampleRate, "%.0f"));
    }
    gHost.sampleRate = o.sampleRate > 0 ? o.sampleRate : (input.sampleRate > 0 ? input.sampleRate : 44100.0);

    Plugin p;
    fact("plugin.path", o.pluginPath);
    if (!p.load(o.pluginPath, error)) {
        fact("error", error);
        fact("result", "failed");
        return kExitLoad;
    }
    AEffect* e = p.effect;
    fact("plugin.magic", fourCC(e->magic));
    fact("plugin.flags", hex32(e->flags) + " " + flagNames(e->flags));
    fact("plugin.unique-id", hex32(e->uniqueID) + " " + fourCC(e->uniqueID));
    fact("plugin.version", e->version);
    fact("plugin.inputs", e->numInputs);
    fact("plugin.outputs", e->numOutputs);
    fact("plugin.programs", e->numPrograms);
    fact("plugin.params", e->numParams);
    fact("plugin.initial-delay", e->initialDelay);

    p.dispatch(effOpen);
    p.dispatch(effSetSampleRate, 0, 0, nullptr, float(gHost.sampleRate));
    p.dispatch(effSetBlockSize, 0, o.blockSize);
    if (o.channels > 0) setChannels(p, o.channels);

    std::vector<std::string> problems;
    int exitCode = kExitOk;
    if (!o.loadBank.empty()) loadChunk(p, o.loadBank, false, problems, exitCode);
    if (!o.loadProgram.empty()) loadChunk(p, o.loadProgram, true, problems, exitCode);
    if (o.program >= 0) {
        selectProgram(p, o.program);
        fact("program.selected", p.dispatch(effGetProgram));
    }
    for (const ParamSetting& s : o.params) {
        e->setParameter(e, s.index, s.value);
        fact("param." + std::to_string(s.index) + ".set",
             number(s.value) + " now=" + number(e->getParameter(e, s.index)));
    }
    if (o.info) describe(p, problems);
    if (o.switchPrograms) switchPrograms(p, problems);
    if (exitCode == kExitOk && !o.renderIn.empty()) exitCode = render(p, o, input, problems);
    if (exitCode == kExitOk && !o.saveBank.empty()) saveChunk(p, o.saveBank, false, problems, exitCode);
    if (exitCode == kExitOk && !o.saveProgram.empty()) saveChunk(p, o.saveProgram, true, problems, exitCode);
    if (exitCode == kExitOk && o.editorIdles > 0) {
        vsthost::Facts editorFacts;
        if (!vsthost::showEditor(p.effect, o.editorIdles, o.editorPng, editorFacts, problems))
            exitCode = kExitNoDisplay;
        for (const auto& f : editorFacts)
            fact(f.first, f.second);
    }

    static const struct {
        VstInt32 opcode;
        const char* key;
    } counted[] = {{audioMasterAutomate, "host.automate"},
                   {audioMasterBeginEdit, "host.begin-edit"},
                   {audioMasterEndEdit, "host.end-edit"},
                   {audioMasterIOChanged, "host.io-changed"},
                   {audioMasterSizeWindow, "host.size-window"},
                   {audioMasterUpdateDisplay, "host.update-display"},
                   {audioMasterGetTime, "host.get-time"},
                   {audioMasterIdle, "host.idle"},
                   {audioMasterGetCurrentProcessLevel, "host.process-level"}};
    for (const auto& c : counted)
        fact(c.key, gHost.calls[c.opcode].load());
    if (gHost.calls[audioMasterSizeWindow].load())
        fact("host.window-size",
             std::to_string(gHost.windowWidth.load()) + "x" + std::to_string(gHost.windowHeight.load()));
    p.unload();

    for (const std::string& problem : problems)
        fact("check.failed", problem);
    if (exitCode == kExitOk && !problems.empty()) exitCode = kExitCheck;
    fact("result", exitCode == kExitOk ? "ok" : "failed");
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    vsthost::installAllocCounter();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    std::string error;
    if (!parseArgs(argc, argv, options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitUsage;
    }
    return run(options);
}
