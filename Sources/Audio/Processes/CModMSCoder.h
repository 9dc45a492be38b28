// Mid/side coder: turns chosen pairs of channels (the "pairs" value of each channel names its
// pair, 1..4) from left/right into mid/side form ("mode" 0) or back ("mode" 1). Unpaired channels
// and every channel while "bypass" is on pass by reference.
#pragma once

#include "Audio/Processes/CModPlain.h"

namespace mqd {

class CModMSCoder : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    static constexpr int32_t kMaxPairs = 4;
    struct Pair {
        int32_t number;
        int32_t first;  // input index
        int32_t second; // input index, -1 while the pair has one member
    };

    void update() override;
    void process() override;
    void bindParams() override;

    int32_t pairCount() const { return m_pairCount; }
    const Pair& pair(int32_t i) const { return m_pairs[i]; }
    bool decoding() const { return m_kernel == &zofraDecoder(); }

private:
    static const ZOFRAKernelDescriptor& zofraDecoder();
    void rebuildPairs();

    CAudioParamBinding* m_pairsParam = nullptr;
    int32_t m_pairsChanged = 0;
    CAudioParamBinding* m_mode = nullptr;
    int32_t m_modeChanged = 0;
    CAudioParamBinding* m_bypass = nullptr;
    int32_t m_bypassChanged = 0;
    const ZOFRAKernelDescriptor* m_kernel = nullptr;
    Pair m_pairs[kMaxPairs] = {};
    int32_t m_pairCount = 0;
    int32_t m_pass[kAudioMaxChannels] = {};
    int32_t m_passCount = 0;
};

} // namespace mqd
