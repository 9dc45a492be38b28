// Latency uniformer: delays every channel so that its output has the fixed latency that the
// definition's "latencies" table ("rate=frames;...") gives for the sample rate, whatever the
// processes before it added. The first entry whose rate is at least the running rate applies.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModPlain.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioBypassLine;

// The latency table of a definition.
class CLatencyDef {
public:
    struct Entry {
        int32_t rate;
        int32_t latency;
    };
    // Reads "rate=latency" pairs separated by ";"; malformed pairs are dropped.
    void parseLatencies(const CString& text);
    // The table latency for a sample rate; false when no entry's rate is at least it.
    bool latencyFor(double sampleRate, int32_t* latency) const;
    CArray<Entry, 4> m_latencies;
};

class CModLatencyUniformerModule : public CAudioModule {
public:
    ~CModLatencyUniformerModule() override;
    CAudioBypassLine* line = nullptr;
    // The sample rate the line was made for.
    double lineRate = 0.0;
};

class CModLatencyUniformer : public CAudioProcessTerminal<CModLatencyUniformerModule> {
public:
    bool runsFromPlan() const override;
    void reset() override;

protected:
    void setupModule(CModLatencyUniformerModule* w) override;
    void applyModule(CModLatencyUniformerModule* w) override;
    void processModule(CModLatencyUniformerModule* w) override;
};

class CModLatencyUniformerDef : public CAudioProcessDefBase, public CLatencyDef {
public:
    static CObject* create(CObjectClassRecord* record);
    CError* init() override;
    CAudioProcessBase* createProcess() override { return new CModLatencyUniformer(); }
};

} // namespace mqd
