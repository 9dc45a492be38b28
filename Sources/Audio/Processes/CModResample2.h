// Rate changes by two without filtering (the resampler places the filters around them). The
// decimator keeps every second input sample with the parity carried across blocks; when the input
// latency is odd it first delays every channel by one frame so that the halved latency is exact.
// The interpolator writes each input sample doubled followed by a zero.
#pragma once

#include "Audio/Processes/CModPlain.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioBypassLine;

class CModDecimator : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    ~CModDecimator() override;
    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;

    int32_t phase() const { return m_phase; }
    int32_t delayLineCount() const { return m_lines.count(); }

private:
    void clearLines();

    int32_t m_phase = 0;
    CArray<CAudioBypassLine*, 4> m_lines;
};

class CModInterpolator : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    void update() override;
    void process() override;
};

} // namespace mqd
