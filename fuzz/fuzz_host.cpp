// Host call sequences: every input is a series of calls that a host could make on fresh instances
// (one, and a second beside it), in any order, with any numbers: dispatcher calls with any index,
// value and option (processing before a resume, a new rate or block size while resumed,
// arrangements of any channel count, chunks of any bytes, programs and parameters out of range),
// parameters set and read at any index and value, processing calls of any length with any samples,
// the editor opened, clicked, dragged, typed into and closed on the headless screen, and effClose
// at any point (with the editor open or closed), as a host that removes the plug-in or exits.
// Every pointer a call takes is valid and sized as the interface says, as a host's would be; text
// buffers get exactly the length the interface allows, so that a longer answer is caught by the
// sanitizer.
//
// The instance must never crash, leak, or read or write outside what it is given, and it must keep
// what a host relies on whatever came before: a parameter read is within 0..1, every output sample
// is finite (host samples are bounded as they enter, so this holds for any input), the bank it
// saves is one it takes back and saves again to the same bytes, and once it is closed (resumed or
// not) it no longer counts among the processing instances that size the audio threads' reserve.
//
// An input: a byte per call choosing it and one of two instances, then the bytes of its arguments
// (missing bytes read 0).
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "FuzzSupport.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/Window.h"
#include "PluginSupport.h"
#include "UI/Windows/CFileDialog.h"
#include "UI/Windows/CURLOpener.h"

using namespace mqdfuzz;

namespace {

constexpr int kMaxCalls = 48;
constexpr int32_t kMaxFrames = 2048;

// Reads the arguments of the calls; every value has a few likely forms and a raw one.
class Args {
public:
    Args(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t raw32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= uint32_t(byte()) << (8 * i);
        return int32_t(v);
    }
    // An index or count: small, near a limit the instance gives, an extreme, or any.
    int32_t integer(int32_t limit) {
        const uint8_t b = byte();
        switch (b % 8) {
        case 0:
        case 1:
        case 2:
            return b / 8; // 0..31
        case 3:
            return limit + (b / 8) % 3 - 1; // limit - 1, limit, limit + 1
        case 4:
            return -1 - (b / 8) % 2;
        case 5:
            return (b / 8) % 2 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
        default:
            return raw32();
        }
    }
    float real() {
        const uint8_t b = byte();
        switch (b % 12) {
        case 0:
            return 0.0f;
        case 1:
            return 1.0f;
        case 2:
            return float(b / 12) / 20.0f; // 0 .. 1
        case 3:
            return -1.0f;
        case 4:
            return 2.0f;
        case 5:
            return std::numeric_limits<float>::quiet_NaN();
        case 6:
            return std::numeric_limits<float>::infinity();
        case 7:
            return -std::numeric_limits<float>::infinity();
        case 8:
            return 1e-40f; // below the normal range
        case 9: {
            static const float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f, 8000.0f, 1.0f, 1e9f};
            return rates[(b / 12) % 7];
        }
        default: {
            const int32_t v = raw32();
            float f;
            std::memcpy(&f, &v, sizeof f);
            return f;
        }
        }
    }
    // A text of up to `room` bytes (the terminator included), with any bytes but the terminator.
    std::unique_ptr<char[]> text(int32_t room) {
        const int32_t length = int32_t(byte()) % room;
        std::unique_ptr<char[]> t(new char[size_t(length) + 1]);
        for (int32_t i = 0; i < length; i++) {
            const uint8_t c = byte();
            t[size_t(i)] = char(c ? c : 'a');
        }
        t[size_t(length)] = 0;
        return t;
    }
    std::vector<uint8_t> bytes() {
        const size_t length = size_t(uint16_t(byte() | byte() << 8));
        std::vector<uint8_t> out;
        while (out.size() < length && !done())
            out.push_back(byte());
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

VstIntPtr call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// A text answer into a buffer of exactly `room` bytes, which must come back terminated inside it.
void textAnswer(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, int32_t room,
                float opt = 0.0f) {
    std::unique_ptr<char[]> buffer(new char[size_t(room)]);
    std::memset(buffer.get(), 0x55, size_t(room));
    buffer[0] = 0;
    call(e, opcode, index, value, buffer.get(), opt);
    fuzzCheck(std::memchr(buffer.get(), 0, size_t(room)) != nullptr, "a text answer without its terminator");
}

std::vector<uint8_t> bankChunk(AEffect* e) {
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    return std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A sample source for a processing call: a few bytes of the input choose the kind and seed a
// generator, so that a call costs the input a few bytes whatever its length.
class Samples {
public:
    explicit Samples(Args& a) : m_kind(a.byte() % 5), m_state(uint32_t(a.raw32()) | 1u) {}
    double next(int32_t i) {
        switch (m_kind) {
        case 0:
            return 0.0;
        case 1:
            return 0.5 * std::sin(0.05 * i);
        case 2:
            return double(int32_t(step() >> 8)) / double(1 << 23) - 1.0; // -1 .. 1
        case 3: {
            // Values no signal has: not numbers, infinities, tiny and huge ones, among plain ones.
            static const double wild[] = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          1e-310,
                                          1e30,
                                          -1e6,
                                          0.25,
                                          -0.75};
            return wild[step() % 8];
        }
        default:
            return 1e6 * ((i & 1) ? 1 : -1);
        }
    }

private:
    uint32_t step() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    uint8_t m_kind;
    uint32_t m_state;
};

// One processing call of any length on every input and output the instance declares now.
template <typename Sample> void processCall(AEffect* e, Args& a) {
    static const int32_t lengths[] = {0, 1, 31, 64, 512, 1024};
    const uint8_t pick = a.byte();
    const int32_t frames = pick % 8 < 6 ? lengths[pick % 8] : int32_t(uint16_t(a.raw32())) % (kMaxFrames + 1);
    Samples samples(a);
    const int32_t ins = e->numInputs, outs = e->numOutputs;
    std::vector<std::vector<Sample>> in(static_cast<size_t>(ins),
                                        std::vector<Sample>(static_cast<size_t>(frames)));
    std::vector<std::vector<Sample>> out(size_t(outs), std::vector<Sample>(size_t(frames), Sample(7)));
    std::vector<Sample*> inPtr, outPtr;
    for (auto& c : in) {
        for (int32_t i = 0; i < frames; i++)
            c[size_t(i)] = Sample(samples.next(i));
        inPtr.push_back(c.data());
    }
    for (auto& c : out)
        outPtr.push_back(c.data());
    if constexpr (sizeof(Sample) == 4)
        e->processReplacing(e, inPtr.data(), outPtr.data(), frames);
    else
        e->processDoubleReplacing(e, inPtr.data(), outPtr.data(), frames);
    for (const auto& c : out)
        for (Sample s : c)
            fuzzCheck(std::isfinite(double(s)), "an output sample that is not finite");
}

// An arrangement record with room for its channels (at least the record's own eight).
struct Arrangement {
    std::unique_ptr<uint8_t[]> bytes;
    VstSpeakerArrangement* record = nullptr;
    Arrangement(Args& a, int32_t pins) {
        static const int32_t counts[] = {0, 1, 2, 6, 8};
        const uint8_t pick = a.byte();
        int32_t channels = pick % 8 < 5 ? counts[pick % 8] : (pick % 8 == 5 ? pins : a.integer(pins));
        if (channels > 64) channels = 64;
        const size_t room = size_t(channels > 8 ? channels : 8);
        const size_t size = offsetof(VstSpeakerArrangement, speakers) + room * sizeof(VstSpeakerProperties);
        bytes.reset(new uint8_t[size]);
        std::memset(bytes.get(), 0, size);
        record = reinterpret_cast<VstSpeakerArrangement*>(bytes.get());
        record->type = a.integer(40);
        record->numChannels = channels;
        const uint8_t fill = a.byte();
        for (size_t k = 0; k < room; k++) {
            VstSpeakerProperties& s = *(&record->speakers[0] + k); // past the eight the record declares
            s.type = int32_t(k) + fill % 4;
            for (int i = 0; i < kVstMaxNameLen; i++)
                s.name[i] = char(fill % 3 == 0 ? 'L' + i % 2 : fill); // not always terminated
        }
    }
};

// An instance and the host's window its editor is open in (0: closed).
struct Instance {
    AEffect* effect = nullptr;
    uint64_t window = 0;
};

// The editor opens in a window of the host's on the headless screen, of the size it asks for.
void openEditor(Instance& x) {
    AEffect* e = x.effect;
    if (x.window != 0) return; // hosts open an editor once
    ERect* rect = nullptr;
    call(e, effEditGetRect, 0, 0, &rect);
    const int32_t width = rect ? rect->right - rect->left : 800,
                  height = rect ? rect->bottom - rect->top : 600;
    x.window = mqd::platform::headless::createForeignWindow(
        {0, 0, width > 0 ? width : 800, height > 0 ? height : 600});
    if (call(e, effEditOpen, 0, 0, reinterpret_cast<void*>(x.window)) == 0) {
        mqd::platform::headless::destroyForeignWindow(x.window);
        x.window = 0;
    }
}

void closeEditor(Instance& x) {
    call(x.effect, effEditClose);
    if (x.window != 0) mqd::platform::headless::destroyForeignWindow(x.window);
    x.window = 0;
}

// The host's idle call after some milliseconds of the screen's clock.
void idle(AEffect* e, uint32_t ms) {
    mqd::platform::headless::advanceClock(ms);
    call(e, effEditIdle);
}

// Pointer input anywhere on the screen (the editor's window, its pop-ups and windows of its own):
// a move, a click or a drag of the left or right button, or the wheel; then the host's idle call.
void pointerInput(AEffect* e, Args& a) {
    namespace hs = mqd::platform::headless;
    const int32_t x = a.byte() * 4, y = a.byte() * 3;
    const uint8_t kind = a.byte();
    hs::setModifiers(kind & 0x80 ? mqd::platform::kStateShift : 0);
    hs::injectMove(x, y);
    switch (kind % 5) {
    case 0:
        break;
    case 1:
    case 2: {
        const int button = kind % 5 == 1 ? 1 : 3;
        hs::injectButton(button, true);
        hs::injectButton(button, false);
        break;
    }
    case 3: {
        hs::injectButton(1, true);
        idle(e, 20);
        hs::injectMove(x + int8_t(a.byte()), y + int8_t(a.byte()));
        idle(e, 20);
        hs::injectButton(1, false);
        break;
    }
    default:
        hs::injectWheel(int8_t(a.byte()) / 16);
        break;
    }
    idle(e, 20 + a.byte() % 4 * 300); // now and then long enough for a timer or a tooltip
}

// A key down and up, with or without text, then the host's idle call.
void keyInput(AEffect* e, Args& a) {
    namespace hs = mqd::platform::headless;
    static const char* const texts[] = {"", "1", "a", "-", ".", "\r", "\x1b", "\t", "\b", " "};
    const uint8_t k = a.byte(), t = a.byte();
    const auto key = static_cast<mqd::platform::Key>(k % 15);
    hs::setModifiers(t & 0x80 ? mqd::platform::kStateCtrl : 0);
    hs::injectKey(key, texts[t % 10], true);
    hs::injectKey(key, texts[t % 10], false);
    idle(e, 20);
}

void dispatchCall(Instance& x, Args& a) {
    AEffect* e = x.effect;
    const int32_t params = e->numParams, programs = e->numPrograms;
    switch (a.byte() % 43) {
    case 0:
        call(e, effSetProgram, 0, a.integer(programs));
        break;
    case 1: {
        const VstIntPtr p = call(e, effGetProgram);
        fuzzCheck(p >= 0 && p < (programs > 0 ? programs : 1), "a current program out of range");
        break;
    }
    case 2: {
        auto name = a.text(40);
        call(e, effSetProgramName, 0, 0, name.get());
        break;
    }
    case 3:
        textAnswer(e, effGetProgramName, 0, 0, kVstMaxProgNameLen);
        break;
    case 4:
        textAnswer(e, effGetParamLabel, a.integer(params), 0, kVstMaxParamStrLen);
        break;
    case 5:
        textAnswer(e, effGetParamDisplay, a.integer(params), 0, kVstMaxParamStrLen);
        break;
    case 6:
        textAnswer(e, effGetParamName, a.integer(params), 0, kVstMaxParamStrLen);
        break;
    case 7:
        call(e, effSetSampleRate, 0, 0, nullptr, a.real());
        break;
    case 8: {
        static const int32_t sizes[] = {64, 512, 1, 0, 4096, 1 << 20};
        const uint8_t pick = a.byte();
        call(e, effSetBlockSize, 0, pick % 8 < 6 ? sizes[pick % 8] : a.integer(kMaxFrames));
        break;
    }
    case 9:
    case 10:
        call(e, effMainsChanged, 0, a.byte() % 2);
        break;
    case 11: {
        ERect* rect = nullptr;
        if (call(e, effEditGetRect, 0, 0, &rect) && rect)
            fuzzCheck(rect->bottom >= rect->top && rect->right >= rect->left,
                      "an editor rectangle upside down");
        break;
    }
    case 12:
        idle(e, a.byte());
        break;
    case 13:
        closeEditor(x);
        break;
    case 14: {
        void* data = nullptr;
        const VstIntPtr size = call(e, effGetChunk, a.byte() % 2, 0, &data);
        if (size > 0) {
            fuzzCheck(data != nullptr, "a chunk size without its bytes");
            volatile uint8_t last = static_cast<uint8_t*>(data)[size - 1]; // inside what it gave
            (void)last;
        }
        break;
    }
    case 15: {
        const VstInt32 preset = a.byte() % 2;
        std::vector<uint8_t> bytes = a.bytes();
        if (a.byte() % 2) {
            // A chunk the instance saved, damaged at one place.
            void* data = nullptr;
            const VstIntPtr size = call(e, effGetChunk, preset, 0, &data);
            if (size > 0 && data) {
                std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
                const size_t at = size_t(uint32_t(a.raw32())) % saved.size();
                saved[at] = a.byte();
                bytes.swap(saved);
            }
        }
        // A chunk of no bytes still comes with a valid pointer, as a host's empty buffer would.
        uint8_t none = 0;
        call(e, effSetChunk, preset, VstIntPtr(bytes.size()), bytes.empty() ? &none : bytes.data());
        break;
    }
    case 16: {
        const int32_t count = a.byte() % 5;
        std::vector<VstMidiEvent> midi(size_t(count) + 1);
        std::unique_ptr<uint8_t[]> record(new uint8_t[offsetof(VstEvents, events) + sizeof(VstEvent*) * 5]);
        auto* events = reinterpret_cast<VstEvents*>(record.get());
        events->numEvents = count;
        events->reserved = 0;
        for (int32_t i = 0; i < count; i++) {
            VstMidiEvent& m = midi[size_t(i)];
            std::memset(&m, 0, sizeof m);
            m.type = a.integer(6);
            m.byteSize = int32_t(sizeof m);
            m.deltaFrames = a.integer(64);
            for (char& c : m.midiData)
                c = char(a.byte());
            *(&events->events[0] + i) = reinterpret_cast<VstEvent*>(&m); // past the two the record declares
        }
        call(e, effProcessEvents, 0, 0, events);
        break;
    }
    case 17:
        call(e, effCanBeAutomated, a.integer(params));
        break;
    case 18: {
        auto text = a.text(16);
        call(e, effString2Parameter, a.integer(params), 0, text.get());
        break;
    }
    case 19: {
        const VstInt32 category = a.integer(4);
        textAnswer(e, effGetProgramNameIndexed, a.integer(programs), category, kVstMaxProgNameLen);
        break;
    }
    case 20:
    case 21: {
        VstPinProperties pin;
        std::memset(&pin, 0x55, sizeof pin);
        const VstInt32 pins = e->numInputs > e->numOutputs ? e->numInputs : e->numOutputs;
        const VstInt32 opcode = a.byte() % 2 ? effGetInputProperties : effGetOutputProperties;
        if (call(e, opcode, a.integer(pins), 0, &pin)) {
            fuzzCheck(std::memchr(pin.label, 0, sizeof pin.label) != nullptr,
                      "a pin label without its terminator");
            fuzzCheck(std::memchr(pin.shortLabel, 0, sizeof pin.shortLabel) != nullptr,
                      "a short pin label without its terminator");
        }
        break;
    }
    case 22:
        call(e, effGetPlugCategory);
        break;
    case 23:
    case 24: {
        Arrangement in(a, e->numInputs), out(a, e->numOutputs);
        call(e, effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(in.record), out.record);
        break;
    }
    case 25: {
        VstSpeakerArrangement* in = nullptr;
        VstSpeakerArrangement* out = nullptr;
        if (call(e, effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out) && in && out) {
            // What the instance hands out must be readable for every channel it claims.
            for (VstSpeakerArrangement* r : {in, out}) {
                fuzzCheck(r->numChannels >= 0, "an arrangement of a negative channel count");
                for (int32_t k = 0; k < r->numChannels; k++) {
                    volatile char c = (&r->speakers[0] + k)->name[0];
                    (void)c;
                }
            }
        }
        break;
    }
    case 26:
        call(e, effSetBypass, 0, a.byte() % 2);
        break;
    case 27:
        textAnswer(e, effGetEffectName, 0, 0, kVstMaxEffectNameLen);
        break;
    case 28:
        textAnswer(e, effGetVendorString, 0, 0, kVstMaxVendorStrLen);
        break;
    case 29:
        textAnswer(e, effGetProductString, 0, 0, kVstMaxProductStrLen);
        break;
    case 30: {
        // The host's own extensions: a wheel turn over the editor, a value's text and back.
        const uint8_t which = a.byte() % 4;
        if (which == 0) {
            call(e, effVendorSpecific, 0x73744341, 0x57686565, nullptr, a.real());
        } else if (which == 1) {
            const VstInt32 index = a.integer(params);
            textAnswer(e, effVendorSpecific, 7, index, kVstMaxParamStrLen, a.real());
        } else {
            auto text = a.text(kVstMaxParamStrLen);
            std::unique_ptr<char[]> buffer(new char[kVstMaxParamStrLen]);
            std::memset(buffer.get(), 0, kVstMaxParamStrLen);
            std::strncpy(buffer.get(), text.get(), kVstMaxParamStrLen - 1);
            const VstInt32 index = which == 2 ? 27 : a.raw32();
            call(e, effVendorSpecific, index, a.integer(params), buffer.get());
            fuzzCheck(std::memchr(buffer.get(), 0, kVstMaxParamStrLen) != nullptr,
                      "a value's text without its terminator");
        }
        break;
    }
    case 31: {
        static const char* const known[] = {"receiveVstMidiEvent", "receiveVstTimeInfo",
                                            "hasCockosExtensions", "bypass", ""};
        const uint8_t pick = a.byte();
        if (pick % 2) {
            call(e, effCanDo, 0, 0, const_cast<char*>(known[(pick / 2) % 5]));
        } else {
            auto text = a.text(64);
            call(e, effCanDo, 0, 0, text.get());
        }
        break;
    }
    case 32:
        call(e, effGetTailSize);
        call(e, effGetVstVersion);
        call(e, effGetVendorVersion);
        call(e, effIdentify);
        call(e, effGetNumMidiInputChannels);
        call(e, effGetNumMidiOutputChannels);
        break;
    case 33: {
        const VstInt32 opcode = a.byte() % 2 ? effEditKeyDown : effEditKeyUp;
        const VstInt32 character = a.integer(128);
        const uint8_t key = a.byte(), modifier = a.byte();
        call(e, opcode, character, key, nullptr, float(modifier));
        break;
    }
    case 34:
        call(e, effSetEditKnobMode, 0, a.integer(3));
        break;
    case 35:
        call(e, a.byte() % 2 ? effBeginSetProgram : effEndSetProgram);
        break;
    case 36:
        call(e, a.byte() % 2 ? effStartProcess : effStopProcess);
        break;
    case 37: {
        const uint8_t which = a.byte() % 3;
        if (which == 0)
            call(e, effSetTotalSampleToProcess, 0, a.integer(4096));
        else if (which == 1) {
            const VstInt32 law = a.integer(2);
            call(e, effSetPanLaw, 0, law, nullptr, a.real());
        } else
            call(e, effSetProcessPrecision, 0, a.integer(2));
        break;
    }
    case 38: {
        // Calls this plug-in answers with 0, and any other code with a zeroed record of ample room.
        static const VstInt32 others[] = {
            effGetParameterProperties, effGetMidiProgramName, effGetCurrentMidiProgram, effGetMidiKeyName,
            effShellGetNextPlugin,     effBeginLoadBank,      effBeginLoadProgram};
        const uint8_t pick = a.byte();
        std::vector<uint8_t> room(512, 0); // larger than any record these calls take
        const VstInt32 opcode = pick % 8 < 7 ? others[pick % 8] : a.integer(100);
        // Opening and closing take what no host passes as any record: a window, the instance's end.
        if (opcode == effClose || opcode == effOpen || opcode == effEditOpen) break;
        const VstInt32 index = a.integer(8);
        call(e, opcode, index, 0, room.data(), a.real());
        break;
    }
    case 40:
        openEditor(x);
        break;
    case 41:
        pointerInput(e, a);
        break;
    case 42:
        keyInput(e, a);
        break;
    default: {
        // A program change through the bracket hosts use.
        call(e, effBeginSetProgram);
        call(e, effSetProgram, 0, a.integer(programs));
        call(e, effEndSetProgram);
        break;
    }
    }
}

AEffect* openInstance() {
    AEffect* e = mqd::createVstEffect(&fuzzHostCallback, nullptr);
    fuzzCheck(e != nullptr, "no instance");
    call(e, effOpen);
    return e;
}

// The bank as a host saves it with the project: taken back, it saves to the same bytes.
void checkBank(AEffect* e) {
    const std::vector<uint8_t> bank = bankChunk(e);
    fuzzCheck(!bank.empty(), "no bank chunk");
    std::vector<uint8_t> copy = bank;
    fuzzCheck(call(e, effSetChunk, 0, VstIntPtr(copy.size()), copy.data()) == 1, "a saved bank was refused");
    fuzzCheck(bankChunk(e) == bank, "a saved bank restored differently");
}

// Two instances at most, as a host with the plug-in on two tracks: a call's selector byte picks
// one (its top bit), which is made when it is not there; a call can close it, as a host removes
// a plug-in while the other goes on, with its editor open or closed.
void readInput(const uint8_t* data, size_t size) {
    Instance instances[2];
    instances[0].effect = openInstance();
    Args a(data, size);
    for (int i = 0; i < kMaxCalls && !a.done(); i++) {
        const uint8_t selector = a.byte();
        Instance& x = instances[selector >> 7];
        if (x.effect == nullptr) x.effect = openInstance();
        AEffect* e = x.effect;
        const uint8_t which = selector % 8;
        if (which == 0) {
            const VstInt32 index = a.integer(e->numParams);
            e->setParameter(e, index, a.real());
        } else if (which == 1) {
            const float v = e->getParameter(e, a.integer(e->numParams));
            fuzzCheck(v >= 0.0f && v <= 1.0f, "a parameter read outside 0..1");
        } else if (which == 2) {
            processCall<float>(e, a);
        } else if (which == 3) {
            processCall<double>(e, a);
        } else if (which == 7) {
            // Closed as a host exits: with its editor open when the selector's bit 6 says so.
            if (!(selector & 0x40)) closeEditor(x);
            call(e, effClose);
            if (x.window != 0) mqd::platform::headless::destroyForeignWindow(x.window);
            x = Instance();
        } else {
            dispatchCall(x, a);
        }
    }
    for (Instance& x : instances) {
        if (x.effect == nullptr) continue;
        checkBank(x.effect);
        closeEditor(x);
        call(x.effect, effClose);
    }
    // However they were closed (resumed or not), no instance counts as processing any more: the
    // count sizes the audio threads' reserve for the whole process.
    fuzzCheck(mqd::CAudioWrapper::processingInstances() == 0, "a closed instance still counts as processing");
}

// The editor on the headless screen, its helper programs (file chooser, web browser) ones that do
// nothing: a dialog comes back cancelled, an address opens nowhere.
void setUp() {
    setenv("MQD_DISPLAY", "headless", 1);
    fuzzCheck(mqd::platform::openDisplay(mqd::platform::DisplayKind::Headless) == 0, "no headless screen");
    mqd::CFileDialog::setHelperPrograms({"true"});
    mqd::CURLOpener::setOpenerProgram("true");
}

// Calls as a host makes them, in the bytes the decoder reads: a selector (0 set a parameter, 1 read
// one, 2 and 3 process 32- or 64-bit samples, 4 to 6 a dispatcher call whose code comes next, 7
// close; plus 128 for the second instance), then the arguments.
std::vector<Bytes> seeds() {
    const Bytes rate48k = {4, 7, 21}, block512 = {4, 8, 1}, resume = {4, 9, 1}, suspend = {4, 9, 0},
                start = {4, 36, 1}, sine512 = {2, 4, 1, 1, 2, 3, 4}, noise64 = {3, 3, 2, 9, 8, 7, 6},
                program3 = {4, 39, 24}, halfOfFirst = {0, 0, 122}, readFirst = {1, 0},
                stereo = {4, 23, 2, 0, 0, 2, 0, 0}, precision64 = {4, 37, 2, 8}, bankOut = {4, 14, 0},
                bankDamaged = {4, 15, 0, 0, 0, 1, 5, 0, 0, 0, 0xFF};
    const Bytes openEditor = {4, 40}, typed = {4, 42, 1, 1};
    // A left click at the screen point (4 x, 3 y), then 20 ms of idle time.
    auto click = [](uint8_t x, uint8_t y) { return Bytes{4, 41, x, y, 1, 0}; };
    auto second = [](Bytes call) {
        call[0] |= 128;
        return call;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    return {
        join({rate48k, block512, resume, start, sine512, program3, sine512, halfOfFirst, readFirst, suspend}),
        join({stereo, precision64, rate48k, resume, noise64, noise64, suspend, resume, noise64}),
        join({resume, halfOfFirst, sine512, bankOut, bankDamaged, sine512, readFirst}),
        // A second instance processes and goes while the first one goes on.
        join({resume,
              sine512,
              second(resume),
              second(sine512),
              second(program3),
              sine512,
              {128 + 7},
              sine512}),
        // The editor open while the host processes, clicked here and there, then closed.
        join({resume,
              openEditor,
              sine512,
              click(120, 90),
              sine512,
              click(200, 40),
              typed,
              sine512,
              click(60, 160),
              {4, 13},
              sine512})};
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 1, 1u << 16, readInput)
