// Bypass: chooses per channel between the processed signal (port 0), the dry signal (port 1, the
// channel of the same key and group) and anti-denormal noise for a muted channel. "enable" (read
// from group 0) switches to dry; a soloed channel group mutes every other group; bypass on without
// a dry channel mutes. Changes cross-fade through fresh workers.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModPlain.h"

namespace mqd {

class CModBypassModule : public CAudioModule {
public:
    void prepare() override { prepareParams(2); }
    bool bypassed = false;
    bool muted = false;
    CAudioChannelData** dry = nullptr;
    CModNoiseState noise;
};

class CModBypass : public CAudioProcessTerminal<CModBypassModule> {
public:
    bool runsFromPlan() const override;
    // Its settings read no rate: made again from the same values and inputs they come out the same.
    bool settingsFollowRate(const CAudioModule*) const override { return false; }

protected:
    void applyModule(CModBypassModule* w) override;
    void processModule(CModBypassModule* w) override;
};

} // namespace mqd
