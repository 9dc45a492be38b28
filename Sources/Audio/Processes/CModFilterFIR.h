// FIR filter module: each channel runs through one long feed-forward filter designed by a generator
// of the definition's "gen-array" ("index" picks it; the other parameters but "count", "latency"
// and "fixsr" are the generator's) and convolved by partitioned FFT with a block of 2^"latency"
// frames, which is the delay it adds besides the generator's own. Several feed-forward sections
// are combined by convolving their taps; no taps or no generator pass the audio through.
#pragma once

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CModPlain.h"
#include "Core/CSortedMap.h"

class CZOFRAConvolver;

namespace mqd {

class CAudioFilterGenArray;

class CModFilterFIRModule : public CAudioModule {
public:
    ~CModFilterFIRModule() override;
    void prepare() override { prepareParams(4); }
    void releaseConvolver();

    bool bindPending = true;
    CSortedMap<CString, int32_t> names;
    CAudioFilterGenArray* generators = nullptr;
    CArray<CAudioParamBinding*, 4> genParams;
    uint8_t genChanged = 0;
    CZOFRAConvolver* convolver = nullptr;
    ZOFRABufferHandle taps = ZOFRA_NO_BUFFER; // kept for a reset
    int32_t tapCount = 0;
    int32_t block = 0;
};

class CModFilterFIR : public CAudioProcessTerminal<CModFilterFIRModule> {
public:
    bool runsFromPlan() const override;
    // The rate a module with "fixsr" set designs its filters for, whatever the host's rate.
    static constexpr double kFixedRate = 44100.0;

    void reset() override;

protected:
    void setupModule(CModFilterFIRModule* w) override;
    void applyModule(CModFilterFIRModule* w) override;
    void processModule(CModFilterFIRModule* w) override;

private:
    // What binding reads from the definition, the same for every worker: read by the first.
    struct GenParamDef {
        int32_t key;
        const CString* name;
    };
    void readDefinition();
    bool m_definitionRead = false;
    CAudioFilterGenArray* m_generators = nullptr;
    CArray<GenParamDef, 8> m_genParamDefs;

    void bindGenerators(CModFilterFIRModule* w);
    void generate(CModFilterFIRModule* w);
    const CModFilterFIRModule* sameTaps(const CModFilterFIRModule* w) const;
    double valueAt(const CModFilterFIRModule* w, const CAudioParamBinding* b, int32_t element,
                   double fallback) const;
};

} // namespace mqd
