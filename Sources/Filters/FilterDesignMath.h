// Coefficient formulas of the filter generators, free of any object-tree plumbing: the cookbook
// biquads, the peaking/band-pass designs that match the analog prototype's high-frequency gain,
// and the one-pole sections.
#pragma once

#include <cstdint>

namespace mqd {

// A biquad before normalisation: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2).
struct BiquadDesign {
    double b0, b1, b2, a0, a1, a2;
};

// Process kernel shape of a biquad section.
enum BiquadShape : int32_t {
    BIQUAD_SHAPE_COMMON = 0,
    BIQUAD_SHAPE_LOWPASS = 1,  // numerator b0 (1, 2, 1)
    BIQUAD_SHAPE_HIGHPASS = 2, // numerator b0 (1, -2, 1)
    BIQUAD_SHAPE_BANDPASS = 3, // numerator b0 (1, 0, -1)
    BIQUAD_SHAPE_NOTCH = 4,    // numerator (b0, b1, b0)
};

constexpr int32_t RBJ_TYPE_COUNT = 11;
constexpr int32_t ORVATH_TYPE_COUNT = 6;

// Cookbook biquad of the given type (0..10) for sample rate fs, frequency f (Hz), linear gain g and
// bandwidth bw (octaves, or Q with isQ, or the pole radius for type 9). Returns the kernel shape.
BiquadShape designRBJ(int32_t type, bool isQ, bool isType2, bool isInverted, double fs, double f, double g,
                      double bw, BiquadDesign& out);

// Bell (types 0..2) or band-pass (types 3..5) whose gain at the Nyquist frequency matches the analog
// prototype's, while DC and centre gains are exact. bw is the bandwidth in octaves.
void designOrvath(int32_t type, double fs, double f, double g, double bw, BiquadDesign& out);

// Normalises to a0 = 1: out = b0, b1, b2, a1, a2. Returns false, leaving out unspecified, when any
// of the five values is not finite, so that such a design is never handed to a filter.
bool normaliseBiquad(const BiquadDesign& design, double out[5]);

// First-order section of type 0 (low-pass), 1 (high-pass) or 2 (high-pass scaled to -3 dB at f).
// a receives the numerator (two values), b the feedback coefficient (one value). Returns false when
// a value is not finite.
bool designOnePole(int32_t type, double fs, double f, double a[2], double b[1]);

} // namespace mqd
