/*
 * Turns the host's C calls on an effect record into virtual calls on the object that owns the
 * record, and carries the object's own requests back through the host callback. The constructor
 * stores static entry functions and the object's address in the record; the forwarding entries
 * recover the object through fromEffect. The dispatcher then decodes the opcode, screens the
 * arguments and calls an operation. Program and parameter counts are held twice, in the object and
 * in the record, so setNumPrograms and setNumParams write both.
 */
#include "Plugin/sdk/AudioEffect.h"

#include <cstdint>
#include <cstring>

#include "Plugin/sdk/AEffEditor.h"
#include "Plugin/sdk/VstStructures.h"

namespace {

// Entry points of the record: find the object and hand the call on. A record whose object is
// gone (or a foreign record) answers 0 and does nothing.
VstIntPtr dispatchEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    AudioEffect* fx = AudioEffect::fromEffect(e);
    return fx ? fx->dispatcher(opcode, index, value, ptr, opt) : 0;
}

// Accumulating processing was withdrawn from the interface; a host that still calls it gets
// nothing added to its outputs.
void accumulateEntry(AEffect*, float**, float**, VstInt32) {}

void processEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    if (AudioEffect* fx = AudioEffect::fromEffect(e)) fx->processReplacing(inputs, outputs, frames);
}

void processDoubleEntry(AEffect* e, double** inputs, double** outputs, VstInt32 frames) {
    if (AudioEffect* fx = AudioEffect::fromEffect(e)) fx->processDoubleReplacing(inputs, outputs, frames);
}

// Neither the index nor the value is checked on this path, so an override has to cope with an
// index outside the parameter count.
void setParameterEntry(AEffect* e, VstInt32 index, float value) {
    if (AudioEffect* fx = AudioEffect::fromEffect(e)) fx->setParameter(index, value);
}

float getParameterEntry(AEffect* e, VstInt32 index) {
    AudioEffect* fx = AudioEffect::fromEffect(e);
    return fx ? fx->getParameter(index) : 0.0f;
}

} // namespace

// The record is a member, so the host's pointer to it is valid exactly as long as this object
// lives. Fields not set here, such as the reserved ones, stay zero from the member's initialiser.
AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams) {
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchEntry;
    cEffect.process = accumulateEntry;
    cEffect.setParameter = setParameterEntry;
    cEffect.getParameter = getParameterEntry;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = 0;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = vstFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processEntry;
    cEffect.processDoubleReplacing = processDoubleEntry;
}

AudioEffect::~AudioEffect() {
    delete editor;
}

// The magic number is compared before the object field is used, so a record with another magic is
// never cast. The constructor stored the pointer as AudioEffect*, the same type it is cast back to
// here, which keeps it right for derived classes.
AudioEffect* AudioEffect::fromEffect(AEffect* effect) {
    if (!effect || effect->magic != kEffectMagic) return nullptr;
    return static_cast<AudioEffect*>(effect->object);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        // The record goes away with the object, so the host must not use its effect pointer after
        // this call, and nothing below may touch a member.
        delete this;
        return 1;
    case effSetProgram:
        // The range is tested at full pointer width before narrowing; 4294967296 would otherwise
        // become program 0 and be accepted.
        if (value >= 0 && value < numPrograms) setProgram(VstInt32(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr) setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        if (ptr) getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        if (ptr) getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        if (ptr) getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        if (ptr) getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(VstInt32(value));
        return 0;
    case effMainsChanged:
        if (value == 0)
            suspend();
        else
            resume();
        return 0;
    case effEditGetRect:
        return (editor && ptr) ? (editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0) : 0;
    case effEditOpen:
        return editor ? (editor->open(ptr) ? 1 : 0) : 0;
    case effEditClose:
        if (editor) editor->close();
        return 0;
    case effEditIdle:
        if (editor) editor->idle();
        return 0;
    case effIdentify:
        return vstFourCC('N', 'v', 'E', 'f');
    case effGetChunk:
        // The host's pointer is cleared before the call, so an override that returns early leaves
        // null there. A nonzero index asks for the current program only, zero for the whole bank.
        if (!ptr) return 0;
        *static_cast<void**>(ptr) = nullptr;
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        // The size is limited before the cast: 4294967312 would otherwise narrow to 16 and pass as
        // a short chunk.
        if (!ptr || value < 0 || value > INT32_MAX) return 0;
        return setChunk(ptr, VstInt32(value), index != 0);
    default:
        return 0;
    }
}

void AudioEffect::processReplacing(float**, float**, VstInt32) {}

void AudioEffect::processDoubleReplacing(double**, double**, VstInt32) {}

void AudioEffect::setParameter(VstInt32, float) {}

float AudioEffect::getParameter(VstInt32) {
    return 0.0f;
}

// The value is stored before the host is told, so a host that reads the parameter back from inside
// the callback sees the new one.
void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

void AudioEffect::setProgramName(char*) {}

// Writes one terminator for an empty name; the buffer must not be null, which the dispatcher has
// already checked.
void AudioEffect::getProgramName(char* name) {
    name[0] = 0;
}

void AudioEffect::getParameterLabel(VstInt32, char* label) {
    label[0] = 0;
}

void AudioEffect::getParameterDisplay(VstInt32, char* text) {
    text[0] = 0;
}

void AudioEffect::getParameterName(VstInt32, char* text) {
    text[0] = 0;
}

VstInt32 AudioEffect::getChunk(void** data, bool) {
    *data = nullptr;
    return 0;
}

VstInt32 AudioEffect::setChunk(void*, VstInt32, bool) {
    return 0;
}

void AudioEffect::setNumPrograms(VstInt32 count) {
    numPrograms = count;
    cEffect.numPrograms = count;
}

void AudioEffect::setNumParams(VstInt32 count) {
    numParams = count;
    cEffect.numParams = count;
}

void AudioEffect::setEditor(AEffEditor* newEditor) {
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

// Changes only the given bit and keeps the others: setting 1 on flags of 16 gives 17, and clearing
// it gives 16 again.
void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Passes this object's own record so that the host can tell which instance is calling.
VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return audioMaster ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

VstInt32 AudioEffect::getMasterVersion() {
    // A host that answers 0 (or no host) predates the versioned interface: version 1.
    VstIntPtr version = callHost(audioMasterVersion, 0, 0, nullptr, 0.0f);
    return version == 0 ? 1 : VstInt32(version);
}

VstInt32 AudioEffect::getCurrentUniqueId() {
    return VstInt32(callHost(audioMasterCurrentId, 0, 0, nullptr, 0.0f));
}

void AudioEffect::masterIdle() {
    callHost(audioMasterIdle, 0, 0, nullptr, 0.0f);
}
