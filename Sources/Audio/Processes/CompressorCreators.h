// The object classes of the compressor's modules, by tag, for the creator registry.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

class CError;

class CCompressorCreators {
public:
    // The creator rows, ended by an empty row.
    static const CCreatorRow* rows();
    // Registers every row that is not registered yet.
    static CError* registerAll();
};

} // namespace mqd
