// The settings of the compressor stages' tables that the factory programs need, and the
// oversampling factor each runs at, as the programs make them at 48 kHz. Resume makes these sets
// ahead at the host's rate (see CAudioWrapper::prepareStageTables), so that the first switch into
// a factory program while audio runs copies its stages' tables instead of computing them, several
// hundred cosines and logarithms a set, in the processing call.
//
// Made by the factory bank itself: a test of the wrapper (FactoryProgramsFirstSwitchesComputeNo-
// StageTables) switches through every program with the kept sets forgotten, compares the sets
// made with this list, and on a difference prints the list to put here. The values are written
// as hexadecimal floating-point literals, the very bits the stages compute from the programs.
#pragma once

#include "kernels/ZOFRAKernels.h"

namespace mqd {

struct FactoryStageSet {
    ZOFRABrakkTableKey key;
    double factor; // the stage's rate over the host's
};

inline constexpr FactoryStageSet kFactoryStageSets[] = {
    {{0, 0, 1, 0x1.eb851eb851eb8p-6, 0x0p+0}, 1.0},
    {{0, 0, 0, 0x1.999999999999ap-5, 0x0p+0}, 2.0},
    {{0, 1, 0, 0x1.47ae147ae147bp-7, 0x0p+0}, 2.0},
    {{0, 0, 0, 0x1.0624dd2f1a9fcp-7, 0x0p+0}, 1.0},
    {{0, 0, 0, 0x1.47ae147ae147bp-5, 0x0p+0}, 1.0},
    {{0, 1, 0, 0x1.47ae147ae147bp-7, 0x0p+0}, 1.0},
    {{0, 0, 0, 0x1.1eb851eb851ecp-5, 0x0p+0}, 1.0},
    {{0, 0, 1, 0x1.999999999999ap-6, 0x0p+0}, 1.0},
    {{0, 0, 2, 0x1.47ae147ae147bp-6, 0x0p+0}, 1.0},
    {{0, 0, 2, 0x1.0624dd2f1a9fcp-9, 0x0p+0}, 1.0},
    {{0, 0, 0, 0x1.47ae147ae147bp-7, 0x0p+0}, 1.0},
    {{0, 0, 2, 0x1.0624dd2f1a9fcp-11, 0x0p+0}, 1.0},
    {{0, 0, 2, 0x1.0624dd2f1a9fcp-11, 0x0p+0}, 4.0},
    {{0, 0, 0, 0x1.0624dd2f1a9fcp-10, 0x0p+0}, 1.0},
    {{0, 0, 0, 0x1.eb851eb851eb8p-7, 0x0p+0}, 1.0},
    {{0, 0, 0, 0x1.47ae147ae147bp-6, 0x0p+0}, 1.0},
    {{0, 0, 0, 0x1.999999999999ap-6, 0x0p+0}, 1.0},
    {{1, 0, 0, 0x1.3333333333333p-2, 0x1.fec982d5bb8bp+0}, 1.0},
    {{1, 0, 0, 0x1.3333333333333p-1, 0x1.95bb8f6d46052p+0}, 2.0},
    {{1, 0, 0, 0x1.999999999999ap-2, 0x1.40c28430012e7p+2}, 1.0},
    {{1, 0, 0, 0x1.8p+0, 0x1.fc5ebcec1354p+2}, 1.0},
    {{1, 0, 0, 0x1.47ae147ae147bp-4, 0x1.93d00d2348995p+2}, 1.0},
    {{1, 0, 0, 0x1.eb851eb851eb8p-4, 0x1.40c28430012e7p+2}, 1.0},
    {{1, 0, 0, 0x1.70a3d70a3d70ap-4, 0x1.fc5ebcec1354p+2}, 1.0},
    {{1, 0, 0, 0x1.eb851eb851eb8p-5, 0x1.8fffffffffffdp+6}, 1.0},
    {{1, 0, 0, 0x1.3333333333333p-3, 0x1.1c86531b4ac69p+4}, 1.0},
    {{1, 0, 0, 0x1.47ae147ae147bp-5, 0x1.f9f6e4990f226p+4}, 1.0},
    {{1, 0, 0, 0x1.47ae147ae147bp-6, 0x1.63a7e7e21d782p+7}, 4.0},
    {{1, 0, 0, 0x1.eb851eb851eb8p-5, 0x1.3ffffffffffffp+3}, 1.0},
    {{1, 0, 0, 0x1p-2, 0x1.fd93c1f526dep+1}, 1.0},
    {{1, 0, 0, 0x1.999999999999ap-2, 0x1.95bb8f6d46052p+0}, 1.0},
    {{1, 0, 0, 0x1.999999999999ap-3, 0x1.94c583ada5b52p+1}, 1.0},
    {{1, 0, 0, 0x1p-2, 0x1.94c583ada5b52p+1}, 1.0},
    {{1, 0, 0, 0x1p-2, 0x1.fec982d5bb8bp+0}, 1.0},
    {{1, 0, 0, 0x1p-1, 0x1.94c583ada5b52p+1}, 1.0},
    {{1, 0, 0, 0x1p-2, 0x1p+0}, 1.0},
};

// The tube shaper's settings (cutoff, bias, curvature, drive) of every factory mode and program, as
// the shapers take them. Their calibrations do not depend on the rate: resume makes them once per
// process (see CAudioWrapper::prepareStageTables), so that the first switch into a mode or a
// program while audio runs takes the kept result instead of calibrating the shaper (some 6,500
// instructions) in the processing call. Made as the list above, by a test of the wrapper
// (FactoryModesAndProgramsFirstSwitchesCalibrateNoShaper).
struct FactoryTubeSetting {
    double cutoff, bias, curvature, drive;
};

inline constexpr FactoryTubeSetting kFactoryTubeSettings[] = {
    {0x1.4p+4, 0x1.0137987dd704cp-2, 0x1p-2, 0x1.fd93c1f526dep+1},
    {0x1.4p+4, 0x1.0137987dd704cp-2, 0x1.999999999999ap-3, 0x1.94c583ada5b52p+1},
    {0x1.4p+4, 0x1.97a967f7524b3p-2, 0x1.999999999999ap-2, 0x1.fc5ebcec1354p+2},
};

} // namespace mqd
