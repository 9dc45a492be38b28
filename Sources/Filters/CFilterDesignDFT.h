// A compact in-place real DFT of power-of-two size with its own cosine and sine tables, used by
// filter design (raising a filter's spectrum to a power). It is independent of the FFT engine and
// of the kernel context and has its own packed layout and scaling:
//
//   position 0: R0 = sum x[j]                      (DC)
//   position 1: Rh = sum x[j] (-1)^j               (half the rate)
//   2k, 2k+1:   R_k = sum x[j] cos(2 pi j k / n),  I_k = sum x[j] sin(2 pi j k / n),  k = 1 .. n/2 - 1
//
// The inverse maps that spectrum to (n/2) x; multiply by inverseScale (2/n) to get x back.
#pragma once

#include "Core/CArray.h"

#include <cstdint>

namespace mqd {

class CFilterDesignDFT {
public:
    // A record for transforms of `size` points (a power of two from 2 to 2^30; any other size
    // leaves the record empty and its transforms do nothing). The tables are built on first use.
    explicit CFilterDesignDFT(int32_t size);

    // Transforms the n doubles of data in place with the given tables: direction >= 0 forward
    // (block to packed spectrum), direction < 0 inverse. n must be the record's size.
    static void transform(int32_t n, int32_t direction, double* data, int32_t* indexTable,
                          double* valueTable);

    // The same with this record's size and tables.
    void transform(int32_t direction, double* data);

    int32_t order = 0;             // e, with size = 2^e
    int32_t size = 0;              // N
    double inverseScale = 0.0;     // 2/N
    CArray<int32_t, 8> indexTable; // [0] twiddles built, [1] cosines built, [2..] bit-reversal scratch
    CArray<double, 4> valueTable;  // twiddle values, then cosine values (N/2 entries)
};

} // namespace mqd
