/*
 * Both generators keep their state local, so calls never affect each other.
 */
#include "dsp/NoiseTestSupport.h"

#include <random>

namespace dsptest {

std::vector<double> noise(size_t n, unsigned seed, double amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(rng);
    return v;
}

// A zero state stays zero under the shifts, making every output -1.0.
void xorshiftFill(double* out, size_t n, uint64_t state) {
    for (size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits fit a double exactly and scale to [0, 2).
        out[i] = double(state >> 11) * 0x1.0p-52 - 1.0;
    }
}

} // namespace dsptest
