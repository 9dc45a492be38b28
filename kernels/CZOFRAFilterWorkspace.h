// A kernel context's store of filter kernel sets, one per filter kind, for the context's whole
// life. Entries are never removed and map nodes never move, so sections keep their addresses.
#pragma once

#include "Core/CSortedMap.h"
#include "kernels/CZOFRAContextWorkspace.h"
#include "kernels/ZOFRAFilterDesign.h"

#include <cstdint>

class CZOFRAContext;

// Key of the filter workspace in CZOFRAContext::workspaces.
constexpr int32_t ZOFRA_FILTER_WORKSPACE_KEY = 0xFFFF;

// Filter-kind ids, the keys of the kernel sets: one id names one kernel set, and every generator
// that uses an id registers the same kernels under it.
constexpr int32_t ZOFRA_FILTER_KIND_HALFBAND_FIRST = 1; // 1..8: half-band, K coefficients per chain
constexpr int32_t ZOFRA_FILTER_KIND_LOWPASS1 = 9;
constexpr int32_t ZOFRA_FILTER_KIND_HIGHPASS1 = 10;
constexpr int32_t ZOFRA_FILTER_KIND_BIQUAD_FIRST = 11; // 11..15: biquad by process kernel shape
constexpr int32_t ZOFRA_FILTER_KIND_HIGHPASS1_GAIN = 16;

class CZOFRAFilterWorkspace : public CZOFRAContextWorkspace {
public:
    explicit CZOFRAFilterWorkspace(CZOFRAContext* owner) : context(owner) {}
    ~CZOFRAFilterWorkspace() override;

    // The context's filter workspace, created and registered on first use. Never fails.
    static CZOFRAFilterWorkspace* of(CZOFRAContext* context);

    // The entry of a filter kind; `created` tells whether this call made it, in which case the
    // caller fills its four fields at once.
    ZOFRAFilterKernelSet* getKernelSet(int32_t kind, bool* created);

    mqd::CSortedMap<int32_t, ZOFRAFilterKernelSet> kernelSets;
    CZOFRAContext* context;
};

// Appends a new section to the design; with a context, points it at the kind's kernel set,
// registering `kernels` under the kind if the context has none yet. Returns the section, whose
// coefficient lists the caller fills.
ZOFRAFilterSection* ZOFRAAppendFilterSection(ZOFRAFilterDesign* design, CZOFRAContext* context, int32_t kind,
                                             const ZOFRAFilterKernelSet& kernels);
