// The host's samples into the graph's doubles and back: 32- and 64-bit host buffers, bounded as
// they enter (see samplesIn), and cleared host buffers.
#pragma once

#include <cstdint>
#include <cstring>

namespace mqd::hostaudio {

// Host samples to doubles, bounded to +-1000 (a NaN enters as 0); finite samples inside the
// bound pass bit for bit.
void samplesIn(double* out, const float* in, int32_t n);
void samplesIn(double* out, const double* in, int32_t n);
// Doubles to host samples (32-bit: rounded as the processor's rounding mode says).
void samplesOut(float* out, const double* in, int32_t n);
void samplesOut(double* out, const double* in, int32_t n);

// Zeros n samples (the C library's clearing runs at the widest vector width the processor has).
template <typename Sample> void clearSamples(Sample* out, int32_t n) {
    if (n > 0) std::memset(out, 0, size_t(n) * sizeof(Sample));
}

} // namespace mqd::hostaudio
