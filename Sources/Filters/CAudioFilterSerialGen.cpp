#include "Filters/CAudioFilterSerialGen.h"

#include "Filters/CAudioFilterSerialGenItem.h"

namespace mqd {

namespace {

using ChainList = CArray<const CAudioFilterSerialGen*, 8>;

// Depth-first walk over the chains reachable from `from`; each chain is visited once.
bool chainReaches(const CAudioFilterSerialGen* from, const CAudioFilterSerialGen* target,
                  ChainList& visited) {
    for (const CAudioFilterSerialGenItem* item : from->items) {
        const auto* chain = dynamic_cast<const CAudioFilterSerialGen*>(item->generator);
        if (chain == nullptr) continue;
        if (chain == target) return true;
        if (visited.indexOf(chain) >= 0) continue;
        visited.append(chain);
        if (chainReaches(chain, target, visited)) return true;
    }
    return false;
}

} // namespace

CObject* CAudioFilterSerialGen::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterSerialGen();
    object->setClassRecord(record);
    return object;
}

bool CAudioFilterSerialGen::reaches(const CAudioFilterSerialGen* target) const {
    ChainList visited;
    return chainReaches(this, target, visited);
}

CError* CAudioFilterSerialGen::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    for (CObject* child : children()) {
        if (auto* item = dynamic_cast<CAudioFilterSerialGenItem*>(child)) items.append(item);
    }
    // Every other chain of a loop has collected its items before the last one does, so the last
    // chain of any loop finds it here.
    if (reaches(this))
        return MQD_ERROR(fullName(),
                         "@mqdstr_CAudioFilterSerialGen_initChilds_Recursion Serial filter '%1' "
                         "refers to itself through its items.",
                         fullName());
    return nullptr;
}

void CAudioFilterSerialGen::generate(ZOFRAFilterDesign* design, double sampleRate, const double* params,
                                     int32_t paramCount, const CAudioFilterParamNames& paramNames,
                                     CZOFRAContext* context, const double* pointsData) const {
    if (paramCount < 0) paramCount = 0;
    CArray<double, 4> values;
    values.resize(paramCount);
    for (const CAudioFilterSerialGenItem* item : items) {
        if (item->generator == nullptr) continue;
        // Each item's values come afresh from the caller's: multipliers do not carry over.
        for (int32_t k = 0; k < paramCount; ++k)
            values[k] = item->adjust.valueAt(k, 1.0) * params[k];
        item->generator->generate(design, sampleRate, values.data(), paramCount, paramNames, context,
                                  pointsData);
    }
}

} // namespace mqd
