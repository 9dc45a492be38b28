// Reproducible test signals: uniform white noise from a fixed seed.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace dsptest {

// n values spread evenly over [-amplitude, amplitude); the same seed gives the same values.
inline std::vector<double> noise(size_t n, unsigned seed, double amplitude = 1.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> v(n);
    for (double& x : v)
        x = dist(rng);
    return v;
}

} // namespace dsptest
