// What the interface base needs of the plug-in instance that owns it: the channel configuration,
// the host's automation brackets, the import of the host's channel names and the news that the
// saved state changed. The instance
// implements it and hands itself to CAudioInterfaceBase::attachWrapper.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace mqd {

class CAudioEnv;
class CAudioParam;

class CAudioWrapperLink : public CCheckedObject {
public:
    // "plugin-intchannel-count" (1..32) and "plugin-group-count" (1..8).
    virtual int32_t internalChannelCount() = 0;
    virtual int32_t channelGroupCount() = 0;
    // The current host configuration; the base reads each under the environment's lock.
    virtual int32_t inputChannelCount() = 0;
    virtual int32_t outputChannelCount() = 0;
    virtual int32_t sidechainChannelCount() = 0;
    // The instance's audio environment (sample rate, running time), or null.
    virtual CAudioEnv* audioEnv() = 0;
    // Whether a host parameter maps this parameter's group and element.
    virtual bool isHostMapped(CAudioParam* param, int32_t group, int32_t element) = 0;
    // Tell the host that an edit of the host parameter mapped to (param, group, element) begins
    // or ends; nothing for an element no host parameter maps.
    virtual void beginParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    virtual void endParamEdit(CAudioParam* param, int32_t group, int32_t element) = 0;
    // Takes the host's input channel names into the channel-name parameter as one undo step.
    virtual void importChannelLabels() = 0;
    // An editor changed what the instance saves (a stored parameter, a preset, an undo step) and
    // no value of the change reached the host as automation: the host is to learn that its project
    // holds unsaved plug-in state.
    virtual void noteStateChange() = 0;
    // How many values the instance has told the host as automation so far: a change during which
    // the count rose reached the host already.
    virtual uint64_t hostAutomationCount() = 0;
    // An editor's action that changes many parameters at once (undo, redo, a jump in the history,
    // A/B, a program or preset) runs between these calls, on one thread: the values of host
    // parameters it changes are held, and the outermost end tells each changed host parameter as
    // one whole edit (begin, value, end), as a knob's edit is told.
    virtual void beginHostEditRun() = 0;
    virtual void endHostEditRun() = 0;
};

} // namespace mqd
