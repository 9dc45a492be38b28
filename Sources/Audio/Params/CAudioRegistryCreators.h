// The object classes of the registries, the undo history, the host-exposed parameters and the
// controller table, by tag, for the creator registry.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

class CError;

class CAudioRegistryCreators {
public:
    static const CCreatorRow* rows();
    // Registers every row with the object tree (rows already registered are skipped).
    static CError* registerAll();
};

} // namespace mqd
