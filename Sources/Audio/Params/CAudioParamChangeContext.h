// What travels with every parameter change besides the change itself.
#pragma once

#include <cstdint>

namespace mqd {

class CAudioParamChangeQueue;
class CAudioParamLoadScope;
class CAudioParamUndoCapture;

struct CAudioParamChangeContext {
    // When set (and the parameter is not undo-disabled) the values before and after are captured.
    CAudioParamUndoCapture* undo = nullptr;
    // When set, the audio-side copy goes into this batch, which the caller commits later.
    CAudioParamChangeQueue* batch = nullptr;
    // 1: delivered at once (audio thread); 0: waits for the next block.
    uint8_t immediate = 0;
    // 1: the audio side has the change already (the audio thread delivered it itself); only the
    // parameter's own values, its registry and its bridges take it.
    uint8_t audioSideHasIt = 0;
    // Seconds: an offset into the dispatching block, or a running time for immediate changes.
    double time = 0.0;
    // The object that caused the change (the host's binding for a program the host selected);
    // when set, the parameters' bridges see it as the sender, so its own bridges ignore the change.
    const void* origin = nullptr;
    // When set, the stored forms that groups' loads read are kept until the scope ends, so that a
    // later group's load of the same form takes what was read (a preset applied to every group).
    CAudioParamLoadScope* loads = nullptr;
};

} // namespace mqd
