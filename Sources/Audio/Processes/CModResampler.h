// Resampler: raises (upsampler) or lowers the sample rate by a power of two, one stage per factor
// of two. An upsampler's stage is an interpolator then a filter, a downsampler's a filter then a
// decimator; the stage next to the base rate uses the steep filter switch, further stages the
// soft one. "mode" (Auto;1x;2x;4x;8x, clamped to 0..4) and, for Auto, "host-mode" give the number
// of stages; the stages a change adds or takes out are linked in or out together. Children are
// named by their position in the chain, so rebuilding a stage reuses its parameter names. A stage
// taken out waits parked, so that a change back to a setting the resampler has run before only
// links parked stages.
#pragma once

#include "Audio/Processes/CModProcessSeq.h"

namespace mqd {

class CModResampler : public CModProcessSeq {
public:
    bool runsFromPlan() const override;
    // The most stages a setting asks for (8x).
    static constexpr int32_t kMaxStages = 3;

    CError* init() override;
    void update() override;
    void bindParams() override;
    // At 1x (no stage) the stage next to the base rate, which the first change to 2x and above
    // links in, is built ahead for the channels the resampler gets now, linked in and out once
    // and parked.
    void prepareAhead(int32_t channels) override;

    int32_t stageCount() const { return childCount() / 2; }

private:
    // The definitions and names of stage k's two children, in chain order.
    struct StageParts {
        CAudioProcessDefBase* definition[2];
        const CString* name[2];
    };
    StageParts stageParts(int32_t k);
    // Adds n stages beyond the present ones.
    void addStages(int32_t n);
    // Takes out the n stages furthest from the base rate.
    void removeStages(int32_t n);
    CString childName(int32_t position, const char* base) const;

    CAudioParamBinding* m_mode = nullptr;
    int32_t m_modeChanged = 0;
    CAudioParamBinding* m_hostMode = nullptr;
    int32_t m_hostModeChanged = 0;
    bool m_isUpsampler = false;
    CAudioProcessDefBase* m_rateChanger = nullptr;
    CAudioProcessDefBase* m_steep = nullptr;
    CAudioProcessDefBase* m_soft = nullptr;
    // The names of the stages' children by position, made once.
    CArray<CString*, 8, true> m_names;
};

} // namespace mqd
