// "audio:fltgen-firlp": a linear-phase low-pass FIR filter, a Blackman-windowed sinc whose length
// grows with the requested duration and with the ratio of sample rate to cut-off, optionally
// convolved with itself so that its response is raised to the power 2^n.
//
// Parameters (by name): "length" (seconds: the filter's duration at a cut-off of a quarter of the
// sample rate), "freq" (cut-off, Hz), "power" (rounded to n; the response is raised to 2^n).
// generate appends one FIR tap section (no kernel set) and adds the delay of the taps' centre to
// the design's latency. It runs on the audio thread when a parameter changes, so the design is
// bounded: at most kMaxHalfWidth taps on each side of the centre before the power, and at most
// kMaxTaps taps after it (the power is lowered until the taps fit). A finished design is kept by
// the generator, so the filter modules of every channel, oversampling stage and instance that ask
// for the same one take a copy instead of designing it again in the same processing call.
#pragma once

#include "Filters/CAudioFilterGen.h"
#include "Core/CArray.h"

#include <atomic>
#include <cstdint>

namespace mqd {

class CAudioFilterFIRLPGen : public CAudioFilterGen {
public:
    static constexpr int32_t kMaxHalfWidth = 32767; // 2 * 32767 + 1 < 2^16 taps before the power
    static constexpr int32_t kMaxTaps = 1 << 18;    // taps after the power

    static CObject* create(CObjectClassRecord* record);

    void generate(ZOFRAFilterDesign* design, double sampleRate, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames& paramNames, CZOFRAContext* context,
                  const double* pointsData) const override;

    // The design itself. length in seconds, freq in Hz; hasPower says whether "power" was given.
    // Fills taps (index 0 the earliest) and the latency in samples, and returns true; returns false,
    // leaving both untouched, when the sample rate or the cut-off is not a positive finite number or
    // the length is not a positive finite number.
    static bool design(double sampleRate, double length, double freq, bool hasPower, double power,
                       CArray<double, 4>& taps, int32_t* latency);

    // Designs computed by the generators of this process (those copied from a kept design do not
    // count).
    static uint64_t designsComputed();

    // Designs the filter for these inputs and keeps it, unless it is kept already: for a thread
    // that is not processing audio, so that a processing call that asks for it later copies it.
    // Returns the kept taps (they stay while the generator does), or null when the inputs are
    // refused or no entry was left to keep them in.
    const CArray<double, 4>* keepAhead(double sampleRate, double length, double freq, bool hasPower,
                                       double power) const;

private:
    // A kept design. Whichever thread designs first (several audio threads may at once) claims a
    // free entry, fills it and marks it ready; a ready entry never changes until the generator goes.
    struct Kept {
        std::atomic<int32_t> state{0}; // 0 free, 1 being filled, 2 ready
        double sampleRate = 0.0, length = 0.0, freq = 0.0, power = 0.0;
        bool hasPower = false;
        int32_t latency = 0;
        CArray<double, 4> taps;
    };
    static constexpr int32_t kKeptDesigns = 8;
    // The ready entry for these inputs, or null.
    const Kept* findKept(double sampleRate, double length, double freq, bool hasPower, double power) const;
    // Keeps a design in a free entry (none left: it is not kept).
    void keep(double sampleRate, double length, double freq, bool hasPower, double power,
              const CArray<double, 4>& taps, int32_t latency) const;
    mutable Kept m_kept[kKeptDesigns];
};

} // namespace mqd
