// Helpers shared by the filter tests: running a kernel on plain buffers and the configured
// half-band coefficient sets.
#pragma once

#include "kernels/ZOFRAKernelCall.h"

#include <complex>
#include <initializer_list>
#include <vector>

namespace filtertest {

// Runs a kernel with the given argument pointers, sample count and constant, as an issued call would.
inline void runKernel(void (*kernel)(ZOFRAKernelCall*), int count, double constant,
                      std::initializer_list<const void*> args) {
    ZOFRAKernelCall call{};
    call.sampleCount = count;
    call.constant = constant;
    int i = 0;
    // The pointers fill argData from slot 0 in list order, so the list must follow the kernel's
    // own argument order. Dropping const lets inputs and outputs share one list; the kernel still
    // writes through its output pointers, so those buffers must be writable.
    for (const void* arg : args)
        call.argData[i++] = static_cast<unsigned char*>(const_cast<void*>(arg));
    kernel(&call);
}

// Response at omega of a biquad given as b0, b1, b2, a1, a2 (a0 = 1).
inline std::complex<double> biquadResponse(const double* c, double omega) {
    // z1 is a delay of one sample at omega radians per sample. At omega = 0 it is 1 and the result
    // is (b0 + b1 + b2) / (1 + a1 + a2); at pi it is -1, which flips the signs of b1 and a1.
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> z2 = z1 * z1;
    return (c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2);
}

// One half-band design as two branches of second-order all-pass sections, one coefficient per
// section. A width of 0.05 centred on 0.25 puts the transition between 0.225 and 0.275 of the
// rate.
struct HalfBandSet {
    const char* name;
    double attenuationDb;   // stop-band attenuation the name promises
    double transitionWidth; // fraction of the rate, centred on a quarter of it
    // Sections of the branch without delay.
    std::vector<double> a;
    // Sections of the branch behind the one-sample delay; swapping a and b gives a different
    // filter.
    std::vector<double> b;
};

// Built on the first call and shared afterwards, so the reference stays valid between tests. In
// each name the first number equals attenuationDb and the second is 1 / transitionWidth: hbf212t20
// has 212 and 1 / 0.05 = 20. Within a set a and b have equal length, and their coefficients
// interleave in rising order between 0 and 1, starting with a.
inline const std::vector<HalfBandSet>& configuredHalfBandSets() {
    static const std::vector<HalfBandSet> sets = {
        {"hbf212t20",
         212,
         0.05,
         {0.009671236272564429, 0.082947356972484801, 0.210366155920985650, 0.364041004654972740,
          0.519643573857522910, 0.663202022419399520, 0.791622976783688200, 0.910330668655478850},
         {0.037984028660154184, 0.141586217109648530, 0.285641118181376830, 0.442747446534294100,
          0.593353291960788230, 0.729134762155008610, 0.851584164747336450, 0.969559720402660590}},
        {"hbf186t20",
         186,
         0.05,
         {0.012500522167405909, 0.105747433722917600, 0.261796878516555860, 0.440053513749852690,
          0.610578536468152080, 0.761838034206636870, 0.898198515064526860},
         {0.048836243587834394, 0.178515367048370090, 0.350431758889910900, 0.527433427130388320,
          0.688657059416373780, 0.831119517689171810, 0.965418189413303370}},
        {"hbf159t20",
         159,
         0.05,
         {0.016774666777235565, 0.139021488197177990, 0.332501111739473050, 0.537661053144879890,
          0.721418402421580060, 0.882185840207816210},
         {0.065013192744459603, 0.230941299908409170, 0.436494234842035420, 0.632960955139934890,
          0.803780867911122350, 0.959968740480067970}},
        {"hbf133t20",
         133,
         0.05,
         {0.023668314198834743, 0.189894762271801710, 0.431573180621185550, 0.663202022419399520,
          0.860015542499582230},
         {0.090565559049933811, 0.307857572374903960, 0.551678240250793480, 0.765214686377980620,
          0.952472837866753300}},
        {"hbf106t20",
         106,
         0.05,
         {0.035832788431062100, 0.272040143396457710, 0.572057197235700250, 0.827124761997323770},
         {0.134090141943066930, 0.424324871271868350, 0.706292142138639220, 0.941503094173755220}},
        {"hbf80t20",
         80,
         0.05,
         {0.060297390957124358, 0.412590720361056260, 0.772715653742923840},
         {0.215971444560929480, 0.604358626465836160, 0.923886138653290720}},
        {"hbf53t20",
         53,
         0.05,
         {0.120732117516754470, 0.663202022419399520},
         {0.390362187234500670, 0.890786832653498230}},
        {"hbf225t4",
         225,
         0.25,
         {0.011895121747543543, 0.107298815124090190, 0.302691477841015800, 0.624310405189227980},
         {0.047600688803108131, 0.191701916664550910, 0.444308384398486580, 0.856804935666758530}},
        {"hbf171t4",
         171,
         0.25,
         {0.020342469726993929, 0.184299628014595620, 0.535754127708285230},
         {0.081470965110413199, 0.332445500134007090, 0.816782360082087490}},
        {"hbf116t4",
         116,
         0.25,
         {0.042454709865267684, 0.393319893190328010},
         {0.170739850497499070, 0.745713588720222980}},
        {"hbf62t4", 62, 0.25, {0.138024994073021350}, {0.584683257487323190}},
    };
    return sets;
}

// Response of the half-band filter 1/2 (A(z) + z^-1 B(z)) at omega.
inline std::complex<double> halfBandResponse(const std::vector<double>& a, const std::vector<double>& b,
                                             double omega) {
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> z2 = z1 * z1;
    // Both products start at 1, so an empty branch passes its input unchanged. Each section has
    // magnitude 1 at any omega and only turns the phase.
    std::complex<double> A = 1.0, B = 1.0;
    for (double c : a)
        A *= (c + z2) / (1.0 + c * z2);
    for (double c : b)
        B *= (c + z2) / (1.0 + c * z2);
    // The phase between the branches therefore sets the gain. At omega = 0 both are 1 and the sum
    // is 1; at pi, z1 = -1 cancels them to 0. At pi / 2 each section is -1, so branches of equal
    // length give 0.5 * |1 - i|, about 0.707 or -3 dB.
    return 0.5 * (A + z1 * B);
}

} // namespace filtertest
