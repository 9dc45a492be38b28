// Base of the editor's drawing data sets: brush sets, palettes, image sets and fonts.
//
// Every data-set format is little-endian with int32 and f64 fields, stored strings and sized
// blocks (int32 byte count, then the bytes), and starts with an int32 version; only version 1 is
// read, any other version reads as an empty set without error. A set read from an embedded
// resource keeps pointers into the resource memory for its large arrays instead of copying them;
// a set read from any other stream copies them.
#pragma once

#include <cstdint>

#include "Core/CCheckedObject.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;
class CString;

class CDataSet : public CCheckedObject {
public:
    // The four-letter type id, its first letter in the low byte ("plte", "brsh", "imgs", "font").
    virtual uint32_t getTypeId() const = 0;
    // Reads the whole set, replacing what it held.
    virtual CError* read(CInputStream& stream) = 0;
    virtual CError* write(COutputStream& stream) = 0;

    // Reads the set from the embedded resource of that name, else from the file of that name.
    // A failed read leaves the set partly filled; the caller discards it.
    CError* loadResource(const CString& name);

protected:
    // Reads the leading version; `current` tells whether it is the one version read (1).
    static CError* readVersion(CInputStream& stream, bool& current);
};

} // namespace mqd
