// Base of a plug-in's editor as the host drives it through the dispatcher: the host asks its
// rectangle, opens it inside a parent window, gives it idle time and keys, and closes it. All of
// these run on the host's user-interface thread. The defaults describe an editor that has no
// window: no rectangle, opening fails, nothing to do on idle.
#pragma once

#include "Plugin/sdk/VstStructures.h"

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
    virtual ~AEffEditor();

    virtual AudioEffect* getEffect() { return effect; }
    // Hands the host a pointer to the editor's rectangle; true when there is one.
    virtual bool getRect(ERect** rect);
    // Opens the editor in the parent window `ptr`; true when it is open.
    virtual bool open(void* ptr);
    virtual void close();
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}
    virtual bool onKeyDown(VstKeyCode& keyCode);
    virtual bool onKeyUp(VstKeyCode& keyCode);
    // Wheel turned over the editor by `distance` notches; true when the editor used it.
    virtual bool onWheel(float distance);
    virtual bool setKnobMode(VstInt32 mode);

protected:
    AudioEffect* effect = nullptr;
    void* systemWindow = nullptr; // parent window of the last open
};
