// Fingerprints of the factory programs' output (the drum-like signal of test_factory_sound at
// 44.1 kHz, 2.5 s, through the whole main process): for program p, channel c and tenth of a
// second k, entry (p * 2 + c) * kFactoryFingerprintSegments + k holds the sum of the samples and
// the sum of their magnitudes. Recorded with MQD_WRITE_FACTORY_FINGERPRINTS on the tree before the
// processing kernels took their faster forms.
#pragma once

struct FactoryFingerprint {
    double sum, magnitude;
};

constexpr int kFactoryFingerprintSegments = 25;

constexpr FactoryFingerprint kFactoryFingerprints[18 * 2 * kFactoryFingerprintSegments] = {
#include "FactoryRenderFingerprints.inc"
};
