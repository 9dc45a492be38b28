// Meter: measures every input channel (level with release ballistics and a held peak; or, for a
// gain signal, the held minimum; or the ratio of port 0 to port 1) and takes one reading every
// period of the display frame rate. It hands no signal on. Each reading is kept on its worker and
// handed to the instance's visualisation collector under the process's name (the viz item that
// editors' level meters listen to), stamped with the channel, group, band and the worker's time.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModPlain.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

class CAudioVizCollector;
struct CAudioVizItem;

class CModMeterModule;

// Whether the meters of a shared loop are apart (ZOFRAMeterLevelsApart), remembered for the last
// set asked about: a steady plan hands the same records and inputs to every block, so the search
// runs again only where a record, an input, a history length or the number of samples differs.
class CModMeterApartMemo {
public:
    bool apart(double* const* history, ZOFRAMeterState* const* state, const double* const* in, int32_t count,
               int32_t n);

private:
    const void* m_records[12] = {};
    int32_t m_lastIndex[4] = {};
    int32_t m_count = 0;
    int32_t m_samples = -1;
    bool m_apart = false;
};

// Two level meters measured side by side in a steady block's plan, as one step: the step of the
// pair's first worker, which holds it.
class CModMeterPairStep : public CZOFRAPlanStep {
public:
    // The step's data: both inputs, both states, both histories; the readings of both go to the
    // first worker's reading record.
    void runPlanStep(const ZOFRAKernelCall& call) override;
    // Another pair's step that follows at once runs with this one: four meters in one loop.
    bool runPlanStepWith(const ZOFRAKernelCall& call, const ZOFRAKernelCall& next) override;
    const void* planStepKind() const override;

    CModMeterModule* first = nullptr;
    CModMeterModule* second = nullptr;
    double* readings = nullptr;
    CModMeterApartMemo apartWithNext; // this pair and the next step's meters
};

class CModMeterModule : public CAudioModule, public CZOFRAPlanStep {
public:
    static constexpr int32_t kParams = 10;
    ~CModMeterModule() override;
    void prepare() override { prepareParams(kParams); }
    void releaseState();
    // A steady block's plan runs the meter as a step: the count to the next reading and the
    // readings go on as in a block of the graph, on the data its recorded block measured.
    void runPlanStep(const ZOFRAKernelCall& call) override;
    // A gain-reduction meter's step moves down to a pair of level meters that follows it in the
    // plan (where nothing between writes its input) and runs in their loop: each meter waits on
    // its own recurrences, so three take little more time than two.
    uint32_t planStepInputs() const override;
    bool movesTo(const CZOFRAPlanStep& next) const override;
    bool joinsWith(const CZOFRAPlanStep& next) const override { return movesTo(next); }
    bool runPlanStepWith(const ZOFRAKernelCall& call, const ZOFRAKernelCall& next) override;

    // The collector's item of this meter (null without a collector: readings stay on the worker).
    CAudioVizItem* vizItem = nullptr;
    double fps = 30.0;
    bool inverted = false;
    const ZOFRAKernelDescriptor* levelKernel = nullptr;
    const ZOFRAKernelDescriptor* readingKernel = nullptr;
    bool diff = false;
    double initialValue = 0.0;
    double gain = 1.0;
    double peakGain = 1.0;
    CAudioChannelData** second = nullptr;
    int32_t period = 32;
    int32_t framesLeft = 32;
    int32_t blockLength = 1;
    int32_t historyLength = 1;
    double runningTime = 0.0;
    ZOFRABufferHandle state = ZOFRA_NO_BUFFER;
    ZOFRABufferHandle history = ZOFRA_NO_BUFFER;
    // The reading kernel's values: two, or, for a pair led by this worker, both workers' four.
    ZOFRABufferHandle result = ZOFRA_NO_BUFFER;
    CModMeterPairStep pairStep;
    CModMeterApartMemo apartWithNext; // this meter and the pair it moves to
    // The latest reading (display values) and how many were taken.
    double level = 0.0;
    double peak = 0.0;
    int32_t readings = 0;
};

class CModMeter : public CAudioProcessTerminal<CModMeterModule> {
public:
    bool runsFromPlan() const override;
    // The terminal set-up, then the instance's visualisation collector, found beside the audio
    // environment ("^viz-collector" of "plugin.audio-env"); a graph without one delivers nothing.
    CError* init() override;
    void reset() override;
    // Readings per second of a definition's "fps" text; `fallback` when the text is empty.
    static double parseFps(const CString& text, double fallback);
    // How many times, in this process, a meter's plan step ran in one loop with the step after it.
    static uint64_t joinedStepRuns();

protected:
    void setupModule(CModMeterModule* w) override;
    void applyModule(CModMeterModule* w) override;
    void processModule(CModMeterModule* w) override;
    // Two plain level meters in step (the same count to the next reading, period and frames,
    // their data held, the same gain) run in one loop: the same history, state and readings as
    // processModule on each, every reading stretch giving the first's reading, then the second's.
    bool processModulePair(CModMeterModule* a, CModMeterModule* b) override;

private:
    void restart(CModMeterModule* w);
    double param(const CModMeterModule* w, int32_t index, double fallback) const;

    CAudioVizCollector* m_viz = nullptr;
    // The definition's "fps", "is-inverted", "is-diff" and "is-compression", read at init.
    CString m_fpsText;
    bool m_inverted = false;
    bool m_diff = false;
    bool m_compression = false;
};

} // namespace mqd
