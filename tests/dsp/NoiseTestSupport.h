// Reproducible test signals: uniform white noise from a fixed seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsptest {

// n values spread evenly over [-amplitude, amplitude); the same seed gives the same values
// (a Mersenne twister seeded with `seed`, through a uniform distribution). Defined in
// NoiseTestSupport.cpp, which keeps the build's optimisation: at -O0 the generator of the larger
// signals took as long as the code they test.
std::vector<double> noise(size_t n, unsigned seed, double amplitude = 1.0);

// n values in [-1, 1) from a 64-bit xorshift generator (shifts 13, 7, 17) started at `state`:
// cheap enough for 2^24 values.
void xorshiftFill(double* out, size_t n, uint64_t state);

} // namespace dsptest
