// Filters each channel through the recursive sections that a filter generator makes from the
// module's parameters: "index" picks the generator of the definition's "gen-array", the other
// parameters (frequency, gain, bandwidth) are handed to it by name. A changed kind starts a new
// worker (and a cross-fade); changed values update the coefficients of the running sections.
#pragma once

#include "Filters/CAudioFilterGen.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioFilterGenArray;

class CModFilterIIRModule : public CAudioModule {
public:
    ~CModFilterIIRModule() override;
    void prepare() override;

    struct Stage {
        ZOFRABufferHandle state;
        CZOFRAContext* context;
        ZOFRAFilterKernelSet kernels;
    };

    void resetStages();
    void dropStages();
    void reinitialise();
    void regenerate();
    void generate();
    // A parameter's value for this worker's group and element.
    double valueOf(const CAudioParamBinding* b, double fallback) const {
        return CAudioProcessBase::readValue(b, b && b->isGroup0 ? 0 : m_group,
                                            b && b->isElement0 ? 0 : m_stackIndex, fallback);
    }
    // Whether every generator parameter holds values and the generator array is known.
    bool canGenerate() const {
        for (const CAudioParamBinding* b : m_genParams)
            if (b == nullptr || (!b->storage.isSet() && !b->storage.hasData())) return false;
        return m_array != nullptr;
    }
    // Has the generator the settings choose make a design once and keeps its sections as spares,
    // so that a worker made ahead finds the room of its first design (the kernel sets in the
    // context, the sections and their coefficient lists) instead of allocating it then.
    void prepareDesign();
    // The section's coefficients as one buffer; `temporary` tells whether the caller releases it.
    ZOFRABufferHandle coefficients(const ZOFRAFilterSection* s, int32_t& count, bool& temporary);

    // The generator's parameters by name: the process's, or the module's own without a process.
    const CAudioFilterParamNames& names() const;

    uint8_t m_indexChanged = 0;
    CAudioFilterParamNames m_names;
    CAudioFilterGenArray* m_array = nullptr;
    CArray<CAudioParamBinding*, 4> m_genParams;
    uint8_t m_paramsChanged = 0;
    uint8_t m_fullGeneration = 1;
    int32_t m_index = 0;
    CAudioFilterGen* m_generator = nullptr;
    CArray<double, 4> m_values;
    CArray<Stage, 4> m_stages;
    ZOFRAFilterDesign m_design;
    double m_generatedRate = 0.0; // the sample rate of the current coefficients
};

class CModFilterIIR : public CAudioProcessTerminal<CModFilterIIRModule> {
public:
    bool runsFromPlan() const override;
    // The generator's parameters by name, the same for every worker: written by the first.
    CAudioFilterParamNames m_paramNames;
    // The definition's generator array, looked up by the first worker (by its path) for all.
    CAudioFilterGenArray* m_genArray = nullptr;
    uint8_t m_genArrayLooked = 0;

    void reset() override;
    // A worker without sections from a generator whose designs do not follow the rate (a bypass)
    // has none at any rate.
    bool settingsFollowRate(const CAudioModule* w) const override;
    // Beside the spare workers, the room of their first design.
    void prepareAhead(int32_t channels) override;

protected:
    void setupModule(CModFilterIIRModule* w) override;
    void applyModule(CModFilterIIRModule* w) override;
    void processModule(CModFilterIIRModule* w) override;
    bool processModulePair(CModFilterIIRModule* a, CModFilterIIRModule* b) override;
};

using CModFilterIIRDef = CAudioModuleDef<CModFilterIIR>;

} // namespace mqd
