// Base of a plug-in effect object: owns the effect record handed to the host, routes the record's
// entry points to virtual operations, answers the basic opcodes and calls the host back.
//
// A derived class overrides what it supports; the defaults give the interface's neutral answers.
// The dispatcher refuses (answers 0 without calling the operation) every request whose text,
// chunk or rectangle pointer is null, and chunk sizes that are negative or do not fit 32 bits, so
// the operations receive only usable arguments. effClose deletes the object after close().
//
// Threads: the dispatcher runs on the host's user-interface thread (and during set-up on the
// loading thread); processReplacing, processDoubleReplacing and the parameter entries may run on
// the host's audio thread, where an override must not allocate, lock or do I/O.
#pragma once

#include "Plugin/sdk/AEffect.h"

class AEffEditor;

class AudioEffect {
public:
    // Builds the record: magic, entry points, the given counts, one input and two outputs, no
    // flags, unique id 'NoEf', version 1, this object as the record's `object`.
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    // Deletes the editor when one is attached.
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // Host requests by opcode; see the class comment for what is refused before dispatch.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // Host state (dispatcher thread).
    virtual void open() {}
    virtual void close() {}
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 size) { blockSize = size; }
    virtual void suspend() {}
    virtual void resume() {}

    // Processing (audio thread): non-interleaved channel arrays of numInputs and numOutputs.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames);
    virtual void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames);

    // Automatable parameters, values normalised to [0, 1] (any thread).
    virtual void setParameter(VstInt32 index, float value);
    virtual float getParameter(VstInt32 index);
    // Sets a parameter and tells the host, as a change made by the plug-in's own editor.
    virtual void setParameterAutomated(VstInt32 index, float value);

    // Programs: switching is refused here unless 0 <= program < numPrograms.
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual void setProgramName(char* name);
    virtual void getProgramName(char* name);                      // at most kVstMaxProgNameLen bytes
    virtual void getParameterLabel(VstInt32 index, char* label);  // kVstMaxParamStrLen bytes
    virtual void getParameterDisplay(VstInt32 index, char* text); // kVstMaxParamStrLen bytes
    virtual void getParameterName(VstInt32 index, char* text);    // kVstMaxParamStrLen bytes

    // State chunk: getChunk points *data at bytes the object keeps until the next call and answers
    // their size; setChunk answers 1 when it took the bytes. isPreset: the current program only.
    virtual VstInt32 getChunk(void** data, bool isPreset);
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset);

    // Set-up of the record (during construction of the derived object).
    virtual void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    // The plug-in's version in the record, the number hosts list beside its name.
    virtual void setVersion(VstInt32 version) { cEffect.version = version; }
    virtual void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    virtual void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    // Program and parameter counts of the object and of the record together.
    void setNumPrograms(VstInt32 count);
    void setNumParams(VstInt32 count);
    virtual void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    virtual void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    virtual void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    // Also called from the processing call: the host may read the field on another thread at the
    // same time, so it is written in one atomic store.
    virtual void setInitialDelay(VstInt32 delay) {
        __atomic_store_n(&cEffect.initialDelay, delay, __ATOMIC_RELEASE);
    }
    // Attaches the editor (owned from now on) and sets or clears effFlagsHasEditor.
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() const { return editor; }

    AEffect* getAeffect() { return &cEffect; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }
    VstInt32 getNumPrograms() const { return numPrograms; }
    VstInt32 getNumParams() const { return numParams; }

    // Host calls; each answers 0 when there is no host callback.
    virtual VstInt32 getMasterVersion();   // audioMasterVersion; 1 for a host answering 0
    virtual VstInt32 getCurrentUniqueId(); // audioMasterCurrentId
    virtual void masterIdle();             // audioMasterIdle

    // The object behind an effect record, or null for a record that is not one of ours.
    static AudioEffect* fromEffect(AEffect* effect);

protected:
    void setFlag(VstInt32 flag, bool state);
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    float sampleRate = 44100.0f;
    AEffEditor* editor = nullptr;
    audioMasterCallback audioMaster = nullptr;
    VstInt32 numPrograms = 0;
    VstInt32 numParams = 0;
    VstInt32 curProgram = 0;
    VstInt32 blockSize = 1024;
    AEffect cEffect{};
};
