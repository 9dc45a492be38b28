// "audio:fltgen-serial": a cascade of other generators. Each child "audio:fltgen-serial-item"
// names a generator and per-position multipliers; generate calls every item's generator in item
// order on the same design, with the caller's parameter values multiplied by that item's
// multipliers, so the sections follow one another and their latencies add up.
#pragma once

#include "Filters/CAudioFilterGen.h"
#include "Core/CArray.h"

namespace mqd {

class CAudioFilterSerialGenItem;

class CAudioFilterSerialGen : public CAudioFilterGen {
public:
    static CObject* create(CObjectClassRecord* record);

    // Collects the item children in child order. A chain that leads back to itself through its
    // items, directly or through other chains, fails here instead of recursing without end later.
    CError* initChilds() override;

    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;

    // Whether the chain's items lead to `target`, directly or through nested chains.
    bool reaches(const CAudioFilterSerialGen* target) const;

    // In child order; the items are children of the chain and owned by the tree.
    CArray<CAudioFilterSerialGenItem*, 4> items;
};

} // namespace mqd
