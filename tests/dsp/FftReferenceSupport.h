// Long-double references of the real transforms, for the FFT engine's tests. Defined in
// FftReferenceSupport.cpp, which keeps the build's optimisation: at -O0 the references of 2^16 to
// 2^20 points took several times as long as the transforms they check.
#pragma once

#include <cstddef>
#include <vector>

namespace dsptest {

// Packed spectrum of x (DC, Nyquist, then the real and imaginary part of each bin) by the direct
// DFT (up to 1024 points) or an iterative radix-2 FFT in long double.
std::vector<long double> refPacked(const std::vector<double>& x);
// Real samples of a packed spectrum by the unscaled inverse formula (the long-double FFT).
std::vector<long double> refInverse(const std::vector<double>& p);
// The largest |got[i] - want[i]| over want's length.
long double maxError(const double* got, const std::vector<long double>& want);
// The largest |v[i]|.
long double maxAbs(const std::vector<long double>& v);

} // namespace dsptest
