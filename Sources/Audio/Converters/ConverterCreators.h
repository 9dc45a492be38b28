// The object classes of the value converters, by tag, for the creator registry.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

class CError;

class CAudioConverterCreators {
public:
    // The creator rows, ended by an empty row.
    static const CCreatorRow* rows();
    // Registers every row that is not registered yet.
    static CError* registerAll();
};

} // namespace mqd
