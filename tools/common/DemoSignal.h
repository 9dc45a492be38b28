// The demonstration's test signal, used by the demo and by the tests that run the plug-in on it:
// left and right, a 110 Hz tone with a slow swell, a kick (falling sine with a fast decay) every
// half second and a snare-like noise burst on the off-beats, peaking near full scale.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace mqdtools {

// `frames` stereo frames at `rate` Hz, interleaved (left, right); the right channel is the left at
// 0.95.
inline std::vector<float> demoSignal(int frames, double rate) {
    std::vector<float> x(size_t(frames) * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; i++) {
        const double t = double(i) / rate;
        const double swell = 0.12 + 0.08 * std::sin(2.0 * M_PI * 0.25 * t);
        double v = swell * std::sin(2.0 * M_PI * 110.0 * t);
        const double beat = std::fmod(t, 0.5);
        v += 0.6 * std::exp(-beat * 18.0) *
             std::sin(2.0 * M_PI * (50.0 + 90.0 * std::exp(-beat * 30.0)) * beat);
        const double off = std::fmod(t + 0.25, 0.5);
        noise = noise * 1664525u + 1013904223u;
        const double n = double(int32_t(noise)) / 2147483648.0;
        v += 0.3 * std::exp(-off * 35.0) * n;
        x[size_t(i) * 2] = float(v);
        x[size_t(i) * 2 + 1] = float(0.95 * v);
    }
    return x;
}

} // namespace mqdtools
