/*
 * Extends the base dispatcher with further opcodes: it rejects null pointers, casts each argument
 * to the type its opcode implies, calls a virtual operation and reduces the answer to an integer
 * for the host. The defaults mostly decline, and opcodes not listed go on to
 * AudioEffect::dispatcher. Other methods work in the opposite direction, wrapping host callback
 * opcodes as typed calls that give 0, false or null when there is no callback. The arrangement
 * helpers manage variable-length speaker blocks, whose capacity is known only from their channel
 * count.
 */
#include "Plugin/sdk/AudioEffectX.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Plugin/sdk/AEffEditor.h"

namespace {

// Bytes of an arrangement with room for `channels` speakers (never less than the record).
size_t arrangementBytes(VstInt32 channels) {
    // The record already declares eight speakers, so 2 channels take the plain record size, while
    // 10 channels take the record plus two more speaker entries.
    size_t bytes = sizeof(VstSpeakerArrangement);
    if (channels > 8) bytes += size_t(channels - 8) * sizeof(VstSpeakerProperties);
    return bytes;
}

} // namespace

AudioEffectX::AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : AudioEffect(audioMaster, numPrograms, numParams) {}

AudioEffectX::~AudioEffectX() = default;

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case effProcessEvents:
        return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        return ptr ? (string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0) : 0;
    case effGetProgramNameIndexed:
        // The opcode's value goes first and its index second, the reverse of the order in which
        // the dispatcher receives them.
        return ptr ? (getProgramNameIndexed(VstInt32(value), index, static_cast<char*>(ptr)) ? 1 : 0) : 0;
    case effGetInputProperties:
        return ptr ? (getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetOutputProperties:
        return ptr ? (getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0) : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effSetSpeakerArrangement: {
        // The input arrangement arrives as an address inside the integer argument; VstIntPtr is as
        // wide as a pointer, so the cast recovers it whole.
        auto* input = reinterpret_cast<VstSpeakerArrangement*>(value);
        auto* output = static_cast<VstSpeakerArrangement*>(ptr);
        return (input && output) ? (setSpeakerArrangement(input, output) ? 1 : 0) : 0;
    }
    case effGetSpeakerArrangement: {
        // Here both arguments are places where the plug-in stores an arrangement's address, hence
        // one more level of pointer than in the set request.
        auto** input = reinterpret_cast<VstSpeakerArrangement**>(value);
        auto** output = static_cast<VstSpeakerArrangement**>(ptr);
        return (input && output) ? (getSpeakerArrangement(input, output) ? 1 : 0) : 0;
    }
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr ? (getEffectName(static_cast<char*>(ptr)) ? 1 : 0) : 0;
    case effGetVendorString:
        return ptr ? (getVendorString(static_cast<char*>(ptr)) ? 1 : 0) : 0;
    case effGetProductString:
        return ptr ? (getProductString(static_cast<char*>(ptr)) ? 1 : 0) : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        if (!editor) return 0;
        // The key's parts are spread over index, value and opt. The last is a float, so the cast
        // to a byte drops any fraction: 2.0 becomes 2.
        VstKeyCode key{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        bool used = opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key);
        return used ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor ? (editor->setKnobMode(VstInt32(value)) ? 1 : 0) : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetTotalSampleToProcess:
        return setTotalSampleToProcess(VstInt32(value));
    case effSetPanLaw:
        return setPanLaw(VstInt32(value), opt) ? 1 : 0;
    case effSetProcessPrecision:
        return setProcessPrecision(VstInt32(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    // These opcodes have no virtual operation and end here with 0, without reaching the base
    // dispatcher; a class that supports one must override dispatcher itself.
    case effGetParameterProperties:
    case effGetMidiProgramName:
    case effGetCurrentMidiProgram:
    case effGetMidiProgramCategory:
    case effHasMidiProgramsChanged:
    case effGetMidiKeyName:
    case effShellGetNextPlugin:
    case effOfflineNotify:
    case effOfflinePrepare:
    case effOfflineRun:
    case effProcessVarIo:
    case effBeginLoadBank:
    case effBeginLoadProgram:
        return 0;
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

VstInt32 AudioEffectX::processEvents(VstEvents*) {
    return 0;
}

bool AudioEffectX::canParameterBeAutomated(VstInt32) {
    return true;
}

bool AudioEffectX::string2parameter(VstInt32, char*) {
    return false;
}

bool AudioEffectX::getProgramNameIndexed(VstInt32, VstInt32, char*) {
    return false;
}

bool AudioEffectX::getInputProperties(VstInt32, VstPinProperties*) {
    return false;
}

bool AudioEffectX::getOutputProperties(VstInt32, VstPinProperties*) {
    return false;
}

// Follows the synth flag in the record, so the answer changes with that flag and needs no separate
// setting.
VstPlugCategory AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) {
    return false;
}

// Both places are cleared so that a host ignoring the false answer finds null rather than a stale
// address. Neither argument may be null; the dispatcher checks that.
bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** pluginInput,
                                         VstSpeakerArrangement** pluginOutput) {
    *pluginInput = nullptr;
    *pluginOutput = nullptr;
    return false;
}

bool AudioEffectX::setBypass(bool) {
    return false;
}

bool AudioEffectX::getEffectName(char*) {
    return false;
}

bool AudioEffectX::getVendorString(char*) {
    return false;
}

bool AudioEffectX::getProductString(char*) {
    return false;
}

VstInt32 AudioEffectX::getVendorVersion() {
    return 0;
}

VstIntPtr AudioEffectX::vendorSpecific(VstInt32, VstIntPtr, void*, float) {
    return 0;
}

VstInt32 AudioEffectX::canDo(char*) {
    return 0;
}

VstInt32 AudioEffectX::getGetTailSize() {
    return 0;
}

VstInt32 AudioEffectX::getVstVersion() {
    return kVstVersion;
}

bool AudioEffectX::beginSetProgram() {
    return false;
}

bool AudioEffectX::endSetProgram() {
    return false;
}

VstInt32 AudioEffectX::startProcess() {
    return 0;
}

VstInt32 AudioEffectX::stopProcess() {
    return 0;
}

VstInt32 AudioEffectX::setTotalSampleToProcess(VstInt32 value) {
    return value;
}

bool AudioEffectX::setProcessPrecision(VstInt32) {
    return false;
}

bool AudioEffectX::setPanLaw(VstInt32, float) {
    return false;
}

VstInt32 AudioEffectX::getNumMidiInputChannels() {
    return 0;
}

VstInt32 AudioEffectX::getNumMidiOutputChannels() {
    return 0;
}

// The filter travels in the value argument and the host answers with an address as an integer. The
// result is null when there is no callback or the host answers 0, so callers must test it before
// use.
VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter, nullptr, 0.0f));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() {
    return VstInt32(callHost(audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f));
}

VstInt32 AudioEffectX::getAutomationState() {
    return VstInt32(callHost(audioMasterGetAutomationState, 0, 0, nullptr, 0.0f));
}

bool AudioEffectX::ioChanged() {
    return callHost(audioMasterIOChanged, 0, 0, nullptr, 0.0f) != 0;
}

// Width is sent as the index and height as the value.
bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
    return callHost(audioMasterSizeWindow, width, height, nullptr, 0.0f) != 0;
}

bool AudioEffectX::updateDisplay() {
    return callHost(audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f) != 0;
}

// Opens an edit gesture on one parameter; pair it with endEdit for the same index, with the
// automated changes in between, so that the host can treat them as one movement.
bool AudioEffectX::beginEdit(VstInt32 index) {
    return callHost(audioMasterBeginEdit, index, 0, nullptr, 0.0f) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index) {
    return callHost(audioMasterEndEdit, index, 0, nullptr, 0.0f) != 0;
}

// The buffer must hold at least kVstMaxVendorStrLen bytes even for a short name, because byte 63
// is always written. Clearing the first byte gives an empty text when the host writes nothing, and
// the final terminator bounds a text that fills the buffer.
bool AudioEffectX::getHostVendorString(char* text) {
    text[0] = 0;
    bool known = callHost(audioMasterGetVendorString, 0, 0, text, 0.0f) != 0;
    text[kVstMaxVendorStrLen - 1] = 0;
    return known;
}

// Needs a buffer of kVstMaxProductStrLen bytes, handled in the same way as the vendor text.
bool AudioEffectX::getHostProductString(char* text) {
    text[0] = 0;
    bool known = callHost(audioMasterGetProductString, 0, 0, text, 0.0f) != 0;
    text[kVstMaxProductStrLen - 1] = 0;
    return known;
}

VstInt32 AudioEffectX::getHostVendorVersion() {
    return VstInt32(callHost(audioMasterGetVendorVersion, 0, 0, nullptr, 0.0f));
}

// The cast keeps the sign, so a host's negative answer, meaning it cannot, stays distinct from 0,
// meaning it does not know.
VstInt32 AudioEffectX::canHostDo(char* text) {
    return text ? VstInt32(callHost(audioMasterCanDo, 0, 0, text, 0.0f)) : 0;
}

// The pointer must hold null or a block from this allocator, since any old block is freed. A
// refused channel count leaves that block untouched.
bool AudioEffectX::allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 channels) {
    if (!arrangement || channels < 0 || channels > kMaxArrangementChannels) return false;
    // Releasing first also sets the caller's pointer to null, so a failed allocation below leaves
    // null and not a freed address.
    deallocateArrangement(arrangement);
    // Zeroed memory gives every speaker an empty name and the arrangement a zero type until they
    // are filled in.
    void* memory = std::calloc(1, arrangementBytes(channels));
    if (!memory) return false;
    auto* made = static_cast<VstSpeakerArrangement*>(memory);
    made->numChannels = channels;
    *arrangement = made;
    return true;
}

// Freeing null does nothing and the pointer is reset afterwards, so a second call is harmless and
// also answers true.
bool AudioEffectX::deallocateArrangement(VstSpeakerArrangement** arrangement) {
    if (!arrangement) return false;
    std::free(*arrangement);
    *arrangement = nullptr;
    return true;
}

bool AudioEffectX::copySpeaker(VstSpeakerProperties* to, VstSpeakerProperties* from) {
    if (!to || !from) return false;
    std::memcpy(to, from, sizeof(VstSpeakerProperties));
    // The name is the host's text: keep it terminated within its field.
    to->name[kVstMaxNameLen - 1] = 0;
    return true;
}

// Makes the target a copy of the source, reusing its block when the channel counts agree. The
// target must therefore be null or come from allocateArrangement.
bool AudioEffectX::matchArrangement(VstSpeakerArrangement** to, VstSpeakerArrangement* from) {
    if (!to || !from) return false;
    VstInt32 channels = from->numChannels;
    // The count is checked before it sizes an allocation or bounds the copy loop.
    if (channels < 0 || channels > kMaxArrangementChannels) return false;
    // An equal count proves that the old block has the right capacity. With 2 channels in the
    // target and 10 in the source, the block is replaced by a larger one before copying.
    if (!*to || (*to)->numChannels != channels) {
        if (!allocateArrangement(to, channels)) return false;
    }
    VstSpeakerArrangement* copy = *to;
    copy->type = from->type;
    copy->numChannels = channels;
    // Speakers past the eighth continue beyond the declared array.
    VstSpeakerProperties* target = copy->speakers;
    VstSpeakerProperties* source = from->speakers;
    for (VstInt32 i = 0; i < channels; ++i)
        copySpeaker(target + i, source + i);
    return true;
}
