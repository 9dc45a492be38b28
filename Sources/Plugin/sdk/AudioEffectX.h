// The VST 2.x extensions of the effect object: the extended opcodes (events, categories, speaker
// arrangements, texts, capabilities, precision, vendor-specific calls) with their neutral default
// answers, and the host calls a plug-in makes (time information, process level, automation
// gestures, window size, latency change, the host's texts).
//
// Defaults answered without the derived class: every parameter can be automated, text to
// parameter is not supported, tail size 0, interface version 2400, no editor keys, no MIDI
// channels. As in the base, requests with null pointers are refused before dispatch.
#pragma once

#include "Plugin/sdk/AudioEffect.h"
#include "Plugin/sdk/VstStructures.h"

class AudioEffectX : public AudioEffect {
public:
    AudioEffectX(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    ~AudioEffectX() override;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Extended requests (dispatcher thread unless noted).
    virtual VstInt32 processEvents(VstEvents* events); // audio thread
    virtual bool canParameterBeAutomated(VstInt32 index);
    virtual bool string2parameter(VstInt32 index, char* text);
    virtual bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text);
    virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties);
    virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties);
    virtual VstPlugCategory getPlugCategory();
    virtual bool setSpeakerArrangement(VstSpeakerArrangement* pluginInput,
                                       VstSpeakerArrangement* pluginOutput);
    virtual bool getSpeakerArrangement(VstSpeakerArrangement** pluginInput,
                                       VstSpeakerArrangement** pluginOutput);
    virtual bool setBypass(bool onOff);
    virtual bool getEffectName(char* name);    // kVstMaxEffectNameLen bytes
    virtual bool getVendorString(char* text);  // kVstMaxVendorStrLen bytes
    virtual bool getProductString(char* text); // kVstMaxProductStrLen bytes
    virtual VstInt32 getVendorVersion();
    virtual VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt);
    virtual VstInt32 canDo(char* text); // 1 yes, -1 no, 0 do not know
    virtual VstInt32 getGetTailSize();
    virtual VstInt32 getVstVersion();
    virtual bool beginSetProgram();
    virtual bool endSetProgram();
    virtual VstInt32 startProcess();
    virtual VstInt32 stopProcess();
    virtual VstInt32 setTotalSampleToProcess(VstInt32 value);
    virtual bool setProcessPrecision(VstInt32 precision);
    virtual bool setPanLaw(VstInt32 type, float value);
    virtual VstInt32 getNumMidiInputChannels();
    virtual VstInt32 getNumMidiOutputChannels();

    // Host calls; each answers 0 or false when there is no host callback.
    // Time information filtered by VstTimeInfoFlags request bits; null when the host has none.
    virtual VstTimeInfo* getTimeInfo(VstInt32 filter);
    virtual VstInt32 getCurrentProcessLevel();
    virtual VstInt32 getAutomationState();
    // The record's counts or initial delay changed; the host re-reads the record.
    virtual bool ioChanged();
    virtual bool sizeWindow(VstInt32 width, VstInt32 height);
    virtual bool updateDisplay();
    virtual bool beginEdit(VstInt32 index);
    virtual bool endEdit(VstInt32 index);
    // The host's texts into buffers of kVstMaxVendorStrLen / kVstMaxProductStrLen bytes; the
    // buffer is emptied first and always terminated within that size.
    virtual bool getHostVendorString(char* text);
    virtual bool getHostProductString(char* text);
    virtual VstInt32 getHostVendorVersion();
    virtual VstInt32 canHostDo(char* text);

    // Speaker arrangements. A channel count above kMaxArrangementChannels or below 0 is refused.
    static constexpr VstInt32 kMaxArrangementChannels = 256;
    // Room for `channels` speakers (more than the record's eight when needed), all zero.
    virtual bool allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 channels);
    virtual bool deallocateArrangement(VstSpeakerArrangement** arrangement);
    virtual bool copySpeaker(VstSpeakerProperties* to, VstSpeakerProperties* from);
    // *to becomes a copy of from (reallocated when the channel count differs).
    virtual bool matchArrangement(VstSpeakerArrangement** to, VstSpeakerArrangement* from);
};
