// "audio:fltgen-serial-item": one link of a serial chain. Attributes: "fltgen", the path of the
// generator (which must stand earlier in the tree), and "adjust", multipliers separated by commas,
// the k-th applying to parameter position k (missing ones are 1).
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace mqd {

class CAudioFilterGen;

class CAudioFilterSerialGenItem : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);

    // Resolves "fltgen" and reads "adjust"; a piece that is not a plain decimal number is 1.
    CError* init() override;

    CAudioFilterGen* generator = nullptr;
    CArray<double, 4> adjust;
};

} // namespace mqd
