/*
 * Designs a low-pass filter as a windowed sinc, optionally sharpened by repeatedly squaring its
 * spectrum, and appends the taps as a section of a filter design. design does the arithmetic and
 * holds no state. generate and keepAhead look for a finished result in the slots of m_kept first,
 * then compute and store it with keep. Each slot carries an atomic state: 0 is free, 1 is being
 * filled, 2 is readable. A slot's other fields may be read only after state 2 has been seen.
 */
#include "Filters/CAudioFilterFIRLPGen.h"

#include "Core/CError.h"

#include "Filters/CFilterDesignDFT.h"

#include <cmath>

namespace mqd {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// Counts designs computed by generate and keepAhead, not those found in a slot. Relaxed order
// suffices because no other data depends on the count.
std::atomic<uint64_t> g_designsComputed{0};

// The power exponent: p rounded to the nearest integer, halves away from zero.
int32_t powerExponent(double p) {
    // 2.5 gives 3 and -2.5 gives -3. The clamp to 64 either way keeps the conversion to int32_t in
    // range, and a non-finite power counts as 0.
    if (!std::isfinite(p)) return 0;
    if (p > 64.0) p = 64.0;
    if (p < -64.0) p = -64.0;
    return p >= 0.0 ? int32_t(std::floor(p + 0.5)) : -int32_t(std::floor(0.5 - p));
}

} // namespace

CObject* CAudioFilterFIRLPGen::create(CObjectClassRecord* record) {
    auto* object = new CAudioFilterFIRLPGen();
    object->setClassRecord(record);
    return object;
}

bool CAudioFilterFIRLPGen::design(double fs, double L, double f, bool hasPower, double power,
                                  CArray<double, 4>& taps, int32_t* latency) {
    // A refused design leaves taps and latency untouched, and generate then appends no section.
    if (!std::isfinite(fs) || !std::isfinite(L) || !std::isfinite(f) || fs <= 0.0 || f <= 0.0 || L <= 0.0)
        return false;
    // Half-width of the window in samples; it reaches zero at +-X, at or just beyond the outer taps.
    double X = ((fs * fs) * L / f) * 0.125;
    if (!std::isfinite(X)) return false;
    bool capped = false;
    if (X >= double(kMaxHalfWidth) + 1.0) {
        // The added half makes the floor below give exactly kMaxHalfWidth, while the window still
        // reaches zero beyond the outer taps.
        X = double(kMaxHalfWidth) + 0.5;
        capped = true;
    }
    // For fs 48000, L 0.001 and f 1000, X is 288, so v is 288 and there are 577 taps, centred on
    // index v.
    const int32_t v = int32_t(std::floor(X));
    const int32_t count = 2 * v + 1;
    const double t = (f * kTwoPi) / fs; // cut-off in radians per sample

    const int32_t asked = hasPower ? powerExponent(power) : 0;
    int32_t n = asked;
    if (n > 18) n = 18; // 2^18 = kMaxTaps: more could never fit
    // With 101 taps and a power of 12, 101 * 4096 = 413696 exceeds 2^18 = 262144, so n drops to 11
    // (206848). The 64-bit shift keeps the test itself from overflowing. A negative n passes
    // through and later means no squaring.
    while (n > 0 && (int64_t(count) << n) > kMaxTaps)
        --n;
    // A design longer than the tap limit is shortened; say so, with the latency that matches.
    if (capped || n != asked)
        writeTraceLine("FIR low-pass design capped: %d taps, power %d instead of %d, latency %d frames",
                       count << (n > 0 ? n : 0), n > 0 ? n : 0, asked, v << (n > 0 ? n : 0));

    taps.resize(count);
    double* a = taps.data();
    // Sines and cosines by three-term recurrences: next = current * C - previous.
    const double d1 = kTwoPi / (2.0 * X);
    const double d2 = d1 + d1;
    const double vd = double(v);
    // Each recurrence needs the value at the first tap, -v, and the one a step before it. The
    // cosines are written as sines shifted by a quarter turn.
    double s = std::sin(0.0 - t * vd), sPrev = std::sin((0.0 - t * vd) - t);
    double c1 = std::sin((0.0 - vd * d1) + kHalfPi), c1Prev = std::sin(((0.0 - vd * d1) + kHalfPi) - d1);
    double c2 = std::sin((0.0 - vd * d2) + kHalfPi), c2Prev = std::sin(((0.0 - vd * d2) + kHalfPi) - d2);
    const double cs = std::cos(t) + std::cos(t);
    const double cc1 = std::cos(d1) + std::cos(d1);
    const double cc2 = std::cos(d2) + std::cos(d2);
    double denominator = vd * (0.0 - kPi);
    for (int32_t k = -v; k <= v; ++k) {
        // The Blackman window, 0.42 + 0.5 cos(pi k / X) + 0.08 cos(2 pi k / X), which is 1 at the
        // centre tap.
        const double window = (0.5 * c1 + 0.42) + 0.08 * c2;
        if (k < 0) {
            a[k + v] = (s * window) / denominator;
            // The denominator is pi times k and reaches 0 after k = -1. The centre tap therefore
            // uses the limit t / pi, and positive k advance the denominator before dividing.
            denominator += kPi;
        } else if (k == 0) {
            a[v] = (t * window) / kPi;
        } else {
            denominator += kPi;
            a[k + v] = (s * window) / denominator;
        }
        const double sNext = s * cs - sPrev;
        sPrev = s;
        s = sNext;
        const double c1Next = c1 * cc1 - c1Prev;
        c1Prev = c1;
        c1 = c1Next;
        const double c2Next = c2 * cc2 - c2Prev;
        c2Prev = c2;
        c2 = c2Next;
    }
    if (n <= 0) {
        *latency = v;
        return true;
    }

    // Raise the response to the power 2^n: square the spectrum n times, without wrap-around.
    const int32_t M = count << n;
    int32_t N = 2;
    while (N < M)
        N *= 2;
    CArray<double, 4> buffer;
    buffer.resize(N); // zeros
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = a[i];
    CFilterDesignDFT dft(N);
    double* b = buffer.data();
    dft.transform(1, b);
    for (int32_t r = 0; r < n; ++r) {
        // The first two entries are squared as separate real values; the remaining ones are pairs
        // of real and imaginary part, squared as complex numbers.
        b[0] = b[0] * b[0];
        b[1] = b[1] * b[1];
        for (int32_t k = 2; k < N; k += 2) {
            // Both parts are read before b[k] is overwritten, as the imaginary result needs the
            // old real part.
            const double re = b[k], im = b[k + 1];
            b[k] = re * re - im * im;
            b[k + 1] = (im + im) * re;
        }
    }
    dft.transform(-1, b);
    // The short design already sits in buffer, so taps can grow here; the pointer a must not be
    // used after this.
    taps.resize(M);
    const double scale = 2.0 / double(N);
    for (int32_t i = 0; i < M; ++i)
        taps[i] = b[i] * scale;
    *latency = v << n;
    return true;
}

uint64_t CAudioFilterFIRLPGen::designsComputed() {
    return g_designsComputed.load(std::memory_order_relaxed);
}

// Inputs match bit for bit (a NaN never reaches a kept design: design refuses it).
const CAudioFilterFIRLPGen::Kept* CAudioFilterFIRLPGen::findKept(double sampleRate, double length,
                                                                 double freq, bool hasPower,
                                                                 double power) const {
    for (const Kept& k : m_kept) {
        // The acquire pairs with the release store in keep, so the fields and taps written before
        // state 2 are visible here.
        if (k.state.load(std::memory_order_acquire) != 2) continue;
        if (k.sampleRate == sampleRate && k.length == length && k.freq == freq && k.hasPower == hasPower &&
            (!hasPower || k.power == power))
            return &k;
    }
    return nullptr;
}

void CAudioFilterFIRLPGen::keep(double sampleRate, double length, double freq, bool hasPower, double power,
                                const CArray<double, 4>& taps, int32_t latency) const {
    for (Kept& k : m_kept) {
        // Declared inside the loop because a failed exchange overwrites it with the state it
        // found.
        int32_t free = 0;
        // Moving 0 to 1 atomically gives the slot to one thread. Filled slots are not claimed
        // again, so pointers returned by findKept keep their contents. When no slot is free, the
        // loop ends and the design is simply not kept.
        if (!k.state.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            continue;
        k.sampleRate = sampleRate;
        k.length = length;
        k.freq = freq;
        k.hasPower = hasPower;
        k.power = power;
        k.latency = latency;
        k.taps = taps;
        k.state.store(2, std::memory_order_release);
        return;
    }
}

// Computes a design before it is needed, so that a later generate with the same inputs merely
// copies it.
const CArray<double, 4>* CAudioFilterFIRLPGen::keepAhead(double sampleRate, double length, double freq,
                                                         bool hasPower, double power) const {
    if (const Kept* k = findKept(sampleRate, length, freq, hasPower, power)) return &k->taps;
    CArray<double, 4> taps;
    int32_t latency = 0;
    if (!CAudioFilterFIRLPGen::design(sampleRate, length, freq, hasPower, power, taps, &latency))
        return nullptr;
    g_designsComputed.fetch_add(1, std::memory_order_relaxed);
    keep(sampleRate, length, freq, hasPower, power, taps, latency);
    const Kept* k = findKept(sampleRate, length, freq, hasPower, power);
    // Null here means that the design was computed but found no free slot; a refused design
    // returned null earlier.
    return k ? &k->taps : nullptr;
}

void CAudioFilterFIRLPGen::generate(ZOFRAFilterDesign* design, double sampleRate, const double* params,
                                    int32_t paramCount, const CAudioFilterParamNames& paramNames,
                                    CZOFRAContext*, const double*) const {
    double length = 0.0, freq = 0.0, power = 0.0;
    // Length and frequency are required, and without either nothing is appended. Power is
    // optional, and its absence is part of what findKept matches.
    if (!findParam(paramNames, params, paramCount, "length", length)) return;
    if (!findParam(paramNames, params, paramCount, "freq", freq)) return;
    const bool hasPower = findParam(paramNames, params, paramCount, "power", power);
    if (const Kept* k = findKept(sampleRate, length, freq, hasPower, power)) {
        ZOFRAFilterSection* section = design->appendSection();
        section->a = k->taps;
        // Added rather than assigned, so latency from sections appended earlier is preserved.
        design->latency += k->latency;
        return;
    }
    CArray<double, 4> taps;
    int32_t latency = 0;
    if (!CAudioFilterFIRLPGen::design(sampleRate, length, freq, hasPower, power, taps, &latency)) return;
    g_designsComputed.fetch_add(1, std::memory_order_relaxed);
    keep(sampleRate, length, freq, hasPower, power, taps, latency);
    ZOFRAFilterSection* section = design->appendSection();
    // Uses the local taps, not a slot, because keep may have had no room.
    section->a = taps;
    design->latency += latency;
}

} // namespace mqd
