// Node and output modules. A node is a junction: its outputs are its inputs, every block handed on
// by reference. The output module ends an instance's graph: the wrapper copies its inputs to the
// host, and it publishes the graph's latency to the audio environment.
#pragma once

#include "Audio/Processes/CModPlain.h"

namespace mqd {

class CModNode : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    void update() override;
    void process() override;
};

class CModOutput : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    void update() override;

    uint8_t m_doubleOutput = 0;
    uint8_t m_interleavedOutput = 0;
    int32_t m_hostOutputCount = 0;
};

} // namespace mqd
