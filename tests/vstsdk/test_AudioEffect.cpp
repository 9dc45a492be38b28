// The effect-interface layer as a host sees it: the record, the default answers of the base
// classes, refusal of unusable host arguments, the editor hooks and the calls back to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Plugin/sdk/AEffEditor.h"
#include "Plugin/sdk/AudioEffectX.h"

namespace {

// One recorded call to the host callback. The fields stand in the order of the callback's
// parameters, because recordingHost fills them by position.
struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

// Shared by the tests of this file and emptied by SetUp, so a test sees just its own calls, in the
// order they were made.
std::vector<HostCall> gCalls;
VstIntPtr gAnswer = 0;
const char* gHostText = nullptr; // written unbounded into text requests, like a careless host
VstTimeInfo gTime{};

// The record is taken before the opcode is looked at, so text and time requests are logged too. A
// text request with gHostText set answers 1, a time request answers the address of gTime, and the
// rest get gAnswer. With gHostText null, a text request also falls through to gAnswer and leaves
// the buffer untouched.
VstIntPtr recordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                        float opt) {
    gCalls.push_back({effect, opcode, index, value, ptr, opt});
    if ((opcode == audioMasterGetVendorString || opcode == audioMasterGetProductString) && gHostText) {
        std::memcpy(ptr, gHostText, std::strlen(gHostText)); // no terminator on purpose
        return 1;
    }
    if (opcode == audioMasterGetTime) return reinterpret_cast<VstIntPtr>(&gTime);
    return gAnswer;
}

// Kept outside the object because effClose deletes the effect, and the tests have to read the
// count after that.
int gDestroyed = 0;

// Records which text, chunk and state operations reached the object.
class ProbeEffect : public AudioEffectX {
public:
    // Three programs and four parameters: the tests count on these numbers, for example on 2 being
    // the last program that can be selected. A null host is allowed and stands for an effect
    // nobody calls back.
    explicit ProbeEffect(audioMasterCallback host = recordingHost) : AudioEffectX(host, 3, 4) {}
    ~ProbeEffect() override { ++gDestroyed; }

    void close() override { calls.push_back("close"); }
    void setProgramName(char*) override { calls.push_back("setProgramName"); }
    // The comma operator logs the call and then fills the text. The probe's text getters leave at
    // least a terminator, so the caller's buffer is a valid string.
    void getProgramName(char* t) override { calls.push_back("getProgramName"), std::strcpy(t, "P"); }
    void getParameterLabel(VstInt32, char* t) override { calls.push_back("label"), t[0] = 0; }
    void getParameterDisplay(VstInt32, char* t) override { calls.push_back("display"), t[0] = 0; }
    void getParameterName(VstInt32, char* t) override { calls.push_back("name"), t[0] = 0; }
    // Hands out the address of the member itself, not a copy, so the pointer is good only while
    // the effect lives. The result is the byte count, 5.
    VstInt32 getChunk(void** data, bool isPreset) override {
        calls.push_back(isPreset ? "getChunk:preset" : "getChunk:bank");
        *data = chunk;
        return sizeof(chunk);
    }
    // The size becomes part of the entry, so a size of 4 is logged as "setChunk:4" and the test
    // can see which value got through the dispatcher.
    VstInt32 setChunk(void*, VstInt32 size, bool) override {
        calls.push_back("setChunk:" + std::to_string(size));
        return 1;
    }
    // The last operand of the comma expression is the result: log, empty the text, answer true.
    bool getEffectName(char* t) override { return calls.push_back("effectName"), t[0] = 0, true; }
    VstInt32 canDo(char*) override { return calls.push_back("canDo"), 1; }
    VstInt32 processEvents(VstEvents*) override { return calls.push_back("events"), 1; }
    bool setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) override {
        return calls.push_back("setArrangement"), true;
    }

    using AudioEffect::callHost;
    // Dies with the effect, so it has to be compared before effClose is sent.
    std::vector<std::string> calls;
    char chunk[5] = {1, 2, 3, 4, 5};
};

int gEditorsDestroyed = 0;

class ProbeEditor : public AEffEditor {
public:
    explicit ProbeEditor(AudioEffect* fx) : AEffEditor(fx) {}
    ~ProbeEditor() override { ++gEditorsDestroyed; }
    bool getRect(ERect** r) override { return *r = &rect, true; }
    // The base call has to stay, since it is what makes isOpen() true. Its own answer is false, so
    // it is dropped and true is returned instead.
    bool open(void* parent) override { return AEffEditor::open(parent), true; }
    void idle() override { ++idles; }
    bool onKeyDown(VstKeyCode& key) override { return lastKey = key, true; }
    // The order is top, left, bottom, right, so this is 300 high and 400 wide.
    ERect rect{0, 0, 300, 400};
    int idles = 0;
    VstKeyCode lastKey{};
};

// Goes through the function pointer in the record, as a host does, so the argument checks in front
// of the virtual methods are tested along with them.
VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

class AudioEffectTest : public ::testing::Test {
protected:
    // The globals outlive a single test, so leftovers would change the next one. gTime needs no
    // reset: the tests compare its address and never write to it.
    void SetUp() override {
        gCalls.clear();
        gAnswer = 0;
        gHostText = nullptr;
        gDestroyed = 0;
        gEditorsDestroyed = 0;
    }
};

TEST_F(AudioEffectTest, RecordStartsWithTheInterfaceDefaultsAndTakesTheSetUp) {
    // Allocated with new and never deleted here, because effClose destroys the object. A test that
    // keeps its effect on the stack must not send that opcode.
    auto* fx = new ProbeEffect();
    AEffect* e = fx->getAeffect();
    EXPECT_EQ(e->magic, 0x56737450);
    EXPECT_EQ(e->object, fx);
    EXPECT_EQ(AudioEffect::fromEffect(e), fx);
    EXPECT_EQ(e->numPrograms, 3);
    EXPECT_EQ(e->numParams, 4);
    EXPECT_EQ(e->numInputs, 1);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->flags, 0);
    EXPECT_EQ(e->uniqueID, vstFourCC('N', 'o', 'E', 'f'));
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->initialDelay, 0);
    EXPECT_EQ(fx->getSampleRate(), 44100.0f);
    EXPECT_EQ(fx->getBlockSize(), 1024);
    EXPECT_EQ(e->resvd1, 0);
    for (char c : e->future)
        EXPECT_EQ(c, 0);

    fx->setUniqueID(vstFourCC('T', 'e', 's', 't'));
    fx->setNumInputs(6);
    fx->setNumOutputs(6);
    fx->setNumPrograms(12);
    fx->setNumParams(40);
    fx->programsAreChunks();
    fx->canProcessReplacing();
    fx->canDoubleReplacing();
    fx->setInitialDelay(64);
    // vstFourCC puts the first character in the highest byte: 'T' 0x54, 'e' 0x65, 's' 0x73, 't'
    // 0x74.
    EXPECT_EQ(e->uniqueID, 0x54657374);
    EXPECT_EQ(e->numInputs, 6);
    EXPECT_EQ(e->numOutputs, 6);
    EXPECT_EQ(e->numPrograms, 12);
    EXPECT_EQ(fx->getNumPrograms(), 12);
    EXPECT_EQ(e->numParams, 40);
    EXPECT_EQ(fx->getNumParams(), 40);
    // The flags started at 0 and each setter adds its own bit without disturbing the others.
    // Passing false further down takes away just the one bit.
    EXPECT_EQ(e->flags, effFlagsProgramChunks | effFlagsCanReplacing | effFlagsCanDoubleReplacing);
    EXPECT_EQ(e->initialDelay, 64);
    fx->canDoubleReplacing(false);
    EXPECT_EQ(e->flags, effFlagsProgramChunks | effFlagsCanReplacing);

    EXPECT_EQ(dispatch(e, effClose), 1);
    // From here on fx and e dangle, so only the counter may be read.
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(AudioEffect::fromEffect(nullptr), nullptr);
}

TEST_F(AudioEffectTest, DefaultAnswersOfTheBaseClasses) {
    // A plain effect object answers what the interface calls neutral.
    auto* fx = new AudioEffectX(recordingHost, 1, 1);
    AEffect* e = fx->getAeffect();
    struct Case {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr answer;
    } cases[] = {
        {effCanBeAutomated, 0, 1},
        {effCanBeAutomated, 57, 1},
        {effCanBeAutomated, -1, 1},
        {effGetTailSize, 0, 0},
        {effGetVstVersion, 0, 2400},
        {effEditKeyDown, 65, 0},
        {effEditKeyUp, 65, 0},
        {effGetPlugCategory, 0, 0},
        {effGetVendorVersion, 0, 0},
        {effGetProgram, 0, 0},
        {effEditOpen, 0, 0},
        {effEditGetRect, 0, 0},
        {effSetProcessPrecision, 0, 0},
        {effStartProcess, 0, 0},
        {effGetNumMidiInputChannels, 0, 0},
        {effIdentify, 0, vstFourCC('N', 'v', 'E', 'f')},
        {effGetChunk, 0, 0},
        {9999, 0, 0},
    };
    // Serves as a non-null pointer, so that the zeros below come from the default methods and not
    // from the refusal of null.
    char text[256] = "unchanged";
    // Starts non-null, otherwise the check after the loop could not tell a cleared pointer from an
    // untouched one.
    void* chunk = text;
    ERect* rect = nullptr;
    for (const Case& c : cases) {
        // These two opcodes write a pointer through ptr and need a variable of the matching type
        // to write into. The others take the text buffer.
        void* ptr = c.opcode == effGetChunk      ? static_cast<void*>(&chunk)
                    : c.opcode == effEditGetRect ? static_cast<void*>(&rect)
                                                 : text;
        EXPECT_EQ(dispatch(e, c.opcode, c.index, 0, ptr), c.answer) << "opcode " << c.opcode;
    }
    EXPECT_EQ(chunk, nullptr); // no chunk: the host's pointer is cleared
    EXPECT_EQ(dispatch(e, effString2Parameter, 0, 0, text), 0);
    EXPECT_EQ(dispatch(e, effCanDo, 0, 0, text), 0);

    // Sample rate and block size are only stored for the next resume.
    dispatch(e, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    // The block size travels in the value argument, the sample rate in the float argument.
    dispatch(e, effSetBlockSize, 0, 333);
    EXPECT_EQ(fx->getSampleRate(), 96000.0f);
    EXPECT_EQ(fx->getBlockSize(), 333);
    // Neither construction nor any of these requests calls the host. The test of the host calls
    // relies on this when it compares the complete list.
    EXPECT_TRUE(gCalls.empty());
    dispatch(e, effClose);
}

TEST_F(AudioEffectTest, ProgramSwitchOnlyWithinTheBank) {
    auto* fx = new ProbeEffect();
    AEffect* e = fx->getAeffect();
    // One below the range, one equal to the program count (valid are 0 to 2), and one too large
    // for 32 bits. These come before the valid switch, while the current program is still 0.
    for (VstIntPtr refused : {VstIntPtr(-1), VstIntPtr(3), VstIntPtr(1) << 40}) {
        dispatch(e, effSetProgram, 0, refused);
        EXPECT_EQ(dispatch(e, effGetProgram), 0) << refused;
    }
    dispatch(e, effSetProgram, 0, 2);
    EXPECT_EQ(dispatch(e, effGetProgram), 2);
    dispatch(e, effClose);
}

TEST_F(AudioEffectTest, NullPointersAndBadChunkSizesNeverReachTheObject) {
    auto* fx = new ProbeEffect();
    AEffect* e = fx->getAeffect();
    // The value 16 would be an acceptable chunk size, so effSetChunk is refused here for its null
    // pointer and not for its size.
    for (VstInt32 op :
         {effSetProgramName, effGetProgramName, effGetParamLabel, effGetParamDisplay, effGetParamName,
          effGetChunk, effSetChunk, effGetEffectName, effCanDo, effProcessEvents, effSetSpeakerArrangement,
          effGetSpeakerArrangement, effGetProgramNameIndexed, effString2Parameter, effGetVendorString,
          effGetProductString})
        EXPECT_EQ(dispatch(e, op, 0, 16, nullptr), 0) << "opcode " << op;
    EXPECT_TRUE(fx->calls.empty());

    char bytes[4] = {};
    EXPECT_EQ(dispatch(e, effSetChunk, 0, -1, bytes), 0);
    // Cut down to 32 bits this size would be 0, and the probe would log "setChunk:0". The full
    // value therefore has to be checked before it is narrowed.
    EXPECT_EQ(dispatch(e, effSetChunk, 0, VstIntPtr(1) << 32, bytes), 0);
    EXPECT_TRUE(fx->calls.empty());
    EXPECT_EQ(dispatch(e, effSetChunk, 1, 4, bytes), 1);

    // A speaker arrangement needs both pointers.
    VstSpeakerArrangement in{}, out{};
    // The input arrangement is passed as an integer in value, the output arrangement in ptr.
    EXPECT_EQ(dispatch(e, effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), nullptr), 0);
    EXPECT_EQ(dispatch(e, effSetSpeakerArrangement, 0, 0, &out), 0);
    EXPECT_EQ(dispatch(e, effSetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&in), &out), 1);

    void* data = nullptr;
    EXPECT_EQ(dispatch(e, effGetChunk, 0, 0, &data), 5);
    EXPECT_EQ(data, fx->chunk);
    // Index 0 asks for the bank and index 1 for the single preset, which the log below tells
    // apart.
    EXPECT_EQ(dispatch(e, effGetChunk, 1, 0, &data), 5);
    char name[kVstMaxProgNameLen];
    dispatch(e, effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "P");
    // Three arrangement requests were sent but one entry is expected, which shows that the two
    // half-null ones were stopped before the object.
    EXPECT_EQ(fx->calls, (std::vector<std::string>{"setChunk:4", "setArrangement", "getChunk:bank",
                                                   "getChunk:preset", "getProgramName"}));
    dispatch(e, effClose);
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(AudioEffectTest, EditorIsOwnedFlaggedAndDrivenThroughTheDispatcher) {
    auto* fx = new ProbeEffect();
    AEffect* e = fx->getAeffect();
    auto* editor = new ProbeEditor(fx);
    // The effect takes ownership here, so the editor must come from new and must not be deleted by
    // the test.
    fx->setEditor(editor);
    EXPECT_EQ(e->flags & effFlagsHasEditor, effFlagsHasEditor);
    EXPECT_EQ(editor->getEffect(), fx);

    ERect* rect = nullptr;
    EXPECT_EQ(dispatch(e, effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->bottom, 300);
    EXPECT_EQ(rect->right, 400);
    int parent = 0;
    EXPECT_FALSE(editor->isOpen());
    EXPECT_EQ(dispatch(e, effEditOpen, 0, 0, &parent), 1);
    EXPECT_TRUE(editor->isOpen());
    dispatch(e, effEditIdle);
    dispatch(e, effEditIdle);
    EXPECT_EQ(editor->idles, 2);
    // The dispatcher packs the key event into a VstKeyCode: index becomes the character, value the
    // virtual key, and the float 4.0 the modifier 4.
    EXPECT_EQ(dispatch(e, effEditKeyDown, 'a', 3, nullptr, 4.0f), 1);
    EXPECT_EQ(editor->lastKey.character, 'a');
    EXPECT_EQ(editor->lastKey.virt, 3);
    EXPECT_EQ(editor->lastKey.modifier, 4);
    // ProbeEditor does not override the key-up and knob-mode hooks, so the base class answers 0
    // even though an editor is open.
    EXPECT_EQ(dispatch(e, effEditKeyUp, 'a'), 0);
    EXPECT_EQ(dispatch(e, effSetEditKnobMode, 0, 2), 0);
    dispatch(e, effEditClose);
    EXPECT_FALSE(editor->isOpen());

    // The base editor has no rectangle and does not open.
    AEffEditor plain;
    // Points at a real rectangle first, so that null afterwards proves getRect cleared it.
    ERect* none = &editor->rect;
    EXPECT_FALSE(plain.getRect(&none));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(plain.open(&parent));
    EXPECT_FALSE(plain.onWheel(-1.0f));

    dispatch(e, effClose);
    EXPECT_EQ(gEditorsDestroyed, 1);
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(AudioEffectTest, HostCallsCarryTheirOpcodeAndArguments) {
    ProbeEffect fx;
    AEffect* e = fx.getAeffect();
    gAnswer = 1;
    EXPECT_TRUE(fx.ioChanged());
    EXPECT_TRUE(fx.sizeWindow(640, 480));
    EXPECT_TRUE(fx.beginEdit(7));
    EXPECT_TRUE(fx.endEdit(7));
    EXPECT_TRUE(fx.updateDisplay());
    fx.setParameterAutomated(2, 0.25f);
    gAnswer = 4;
    EXPECT_EQ(fx.getCurrentProcessLevel(), 4);
    // gAnswer is still 4 here, but the time request has its own answer. The wanted fields travel
    // as flags in the value argument.
    EXPECT_EQ(fx.getTimeInfo(kVstTempoValid | kVstTransportRecording), &gTime);
    gAnswer = 0;
    EXPECT_EQ(fx.getMasterVersion(), 1); // a host answering 0 is an old host
    gAnswer = 2400;
    EXPECT_EQ(fx.getMasterVersion(), 2400);

    // One row per call above, in the same order. For the window size, the width goes in index and
    // the height in value.
    struct Expect {
        VstInt32 opcode, index;
        VstIntPtr value;
        float opt;
    } expected[] = {{audioMasterIOChanged, 0, 0, 0.0f},
                    {audioMasterSizeWindow, 640, 480, 0.0f},
                    {audioMasterBeginEdit, 7, 0, 0.0f},
                    {audioMasterEndEdit, 7, 0, 0.0f},
                    {audioMasterUpdateDisplay, 0, 0, 0.0f},
                    {audioMasterAutomate, 2, 0, 0.25f},
                    {audioMasterGetCurrentProcessLevel, 0, 0, 0.0f},
                    {audioMasterGetTime, 0, kVstTempoValid | kVstTransportRecording, 0.0f},
                    {audioMasterVersion, 0, 0, 0.0f},
                    {audioMasterVersion, 0, 0, 0.0f}};
    // Has to stop the test on a mismatch, because the loop runs over gCalls and would read past
    // the end of expected if there were more calls than rows.
    ASSERT_EQ(gCalls.size(), std::size(expected));
    for (size_t i = 0; i < gCalls.size(); ++i) {
        EXPECT_EQ(gCalls[i].effect, e) << i;
        EXPECT_EQ(gCalls[i].opcode, expected[i].opcode) << i;
        EXPECT_EQ(gCalls[i].index, expected[i].index) << i;
        EXPECT_EQ(gCalls[i].value, expected[i].value) << i;
        EXPECT_EQ(gCalls[i].opt, expected[i].opt) << i;
    }
}

TEST_F(AudioEffectTest, HostTextsStayWithinTheirBuffers) {
    ProbeEffect fx;
    std::string longText(80, 'x');
    gHostText = longText.c_str();
    char vendor[kVstMaxVendorStrLen + 16];
    // The filler holds no zero byte, so a length of exactly the limit minus one can come only from
    // a terminator set after the host has written.
    std::memset(vendor, 'y', sizeof(vendor));
    EXPECT_TRUE(fx.getHostVendorString(vendor));
    EXPECT_EQ(std::strlen(vendor), size_t(kVstMaxVendorStrLen - 1));

    gHostText = "Host";
    char product[kVstMaxProductStrLen];
    std::memset(product, 'z', sizeof(product));
    // The z's that follow "Host" are the caller's own bytes: the terminator goes into the last
    // place of the buffer, not behind what the host wrote.
    EXPECT_TRUE(fx.getHostProductString(product));
    EXPECT_STREQ(
        product,
        "Hostzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"); // host wrote 4 bytes only

    gHostText = nullptr;
    gAnswer = 0;
    std::memset(product, 'z', sizeof(product));
    // The host now answers 0 and writes nothing, so the filler must give way to an empty text.
    EXPECT_FALSE(fx.getHostProductString(product));
    EXPECT_STREQ(product, "");

    // Without a host every call answers 0 and nothing crashes.
    ProbeEffect alone(nullptr);
    EXPECT_FALSE(alone.getHostVendorString(vendor));
    // The buffer still held the x's of the first request, so the empty text shows that it is
    // cleared without a host as well.
    EXPECT_STREQ(vendor, "");
    EXPECT_EQ(alone.getTimeInfo(kVstTempoValid), nullptr);
    EXPECT_FALSE(alone.ioChanged());
    // The missing host counts as an answer of 0, which is turned into version 1 as for an old
    // host.
    EXPECT_EQ(alone.getMasterVersion(), 1);
    alone.setParameterAutomated(0, 1.0f);
}

TEST_F(AudioEffectTest, ArrangementsAreCopiedWithTheirSpeakers) {
    ProbeEffect fx;
    for (VstInt32 channels : {0, 2, 8, 12}) {
        VstSpeakerArrangement* source = nullptr;
        // Asserted, because the following lines write through the pointer.
        ASSERT_TRUE(fx.allocateArrangement(&source, channels));
        source->type = channels == 2 ? kSpeakerArrStereo : kSpeakerArrUserDefined;
        VstSpeakerProperties* speakers = source->speakers;
        for (VstInt32 i = 0; i < channels; ++i) {
            std::memset(speakers[i].name, 'n', sizeof(speakers[i].name)); // unterminated
            // Type and azimuth carry the speaker's index, so a swapped or skipped entry shows up
            // in the copy.
            speakers[i].type = i;
            speakers[i].azimuth = float(i);
        }
        VstSpeakerArrangement* copy = nullptr;
        ASSERT_TRUE(fx.allocateArrangement(&copy, 1)); // replaced by a larger one when needed
        // Takes the address of the pointer since the target may be reallocated: with 12 channels,
        // the arrangement made for one channel is too small. An address saved before this call may
        // be stale.
        ASSERT_TRUE(fx.matchArrangement(&copy, source)) << channels;
        EXPECT_EQ(copy->numChannels, channels);
        EXPECT_EQ(copy->type, source->type);
        VstSpeakerProperties* copied = copy->speakers;
        for (VstInt32 i = 0; i < channels; ++i) {
            EXPECT_EQ(copied[i].type, i);
            EXPECT_EQ(copied[i].azimuth, float(i));
            // The source names fill their arrays without a terminator, so the copy has to give up
            // the last character for one.
            EXPECT_EQ(std::strlen(copied[i].name), size_t(kVstMaxNameLen - 1));
        }
        EXPECT_TRUE(fx.deallocateArrangement(&copy));
        EXPECT_EQ(copy, nullptr);
        fx.deallocateArrangement(&source);
    }

    // Counts no arrangement can have are refused and leave the target alone.
    VstSpeakerArrangement bad{};
    VstSpeakerArrangement* copy = nullptr;
    // The values just outside the permitted range on either side. The count must be refused before
    // any speaker is copied, since bad has no storage for that many.
    for (VstInt32 channels : {-1, AudioEffectX::kMaxArrangementChannels + 1}) {
        bad.numChannels = channels;
        EXPECT_FALSE(fx.matchArrangement(&copy, &bad));
        EXPECT_EQ(copy, nullptr);
        EXPECT_FALSE(fx.allocateArrangement(&copy, channels));
    }
    EXPECT_FALSE(fx.matchArrangement(nullptr, &bad));
    EXPECT_FALSE(fx.matchArrangement(&copy, nullptr));
}

} // namespace
