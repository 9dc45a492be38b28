// The object classes of the parameter model, by tag, for the creator registry (the value
// converters have a table of their own, CAudioConverterCreators).
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

class CError;

class CAudioParamCreators {
public:
    // The creator rows, ended by an empty row.
    static const CCreatorRow* rows();
    // Registers every row with the object tree (once per process).
    static CError* registerAll();
};

} // namespace mqd
