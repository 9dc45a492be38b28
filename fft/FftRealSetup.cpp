// Real FFT set-up: the memory size query and the builder of the set-up record (FftRealSpec) with every
// table the transforms read (bit reversal, pass twiddles, the blocked plan of large orders and the
// tables of the real post- and pre-processing). No table is computed at transform time.

#include "fft/FftInternal.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// Record sizes are returned as int32_t. At order 29 the outermost twiddles alone would take 16 *
// 2^27 = 2^31 bytes, which no longer fits.
constexpr int32_t kMaxOrder = 28;

inline uint8_t* roundUp32(uint8_t* p) {
    return fftAlign32(p);
}

// Mirrors the low bits of value within a field of the given width: 3 in 4 bits (0011) becomes 12
// (1100).
inline int32_t reverseBits(int32_t value, int32_t bits) {
    int32_t r = 0;
    for (int32_t i = 0; i < bits; ++i)
        r |= ((value >> i) & 1) << (bits - 1 - i);
    return r;
}

// Bytes of the plan of a complex transform of 2^k points (leaf twiddles plus outer twiddles).
int64_t planBytes(int32_t k) {
    const int32_t c = k - fftOuterExponent(k);
    const int64_t inner = c <= 14 ? 16 * (int64_t(1) << c) + 32 : planBytes(c);
    return inner + 16 * (int64_t(1) << (k - 1));
}

// Bytes of work buffer the blocked transform of 2^k points needs.
int64_t planWorkBytes(int32_t k) {
    const int32_t c = k - fftOuterExponent(k);
    const int64_t strip = 16 * (int64_t(1) << fftBlockExponent(k));
    const int64_t inner = c <= 14 ? 16 * (int64_t(1) << c) : planWorkBytes(c);
    return strip > inner ? strip : inner;
}

// Writes four doubles (re w_j, re w_j+1, im w_j, im w_j+1) of W_L^(k j) and W_L^(k (j+1)).
inline double* putTwiddlePair(double* out, const double* sine, int32_t sineOrder, int64_t L, int64_t x0,
                              int64_t x1) {
    // The remainder keeps the exponent within the 0 to L range that the quadrant tests of
    // fftTwiddle cover.
    fftTwiddle(sine, sineOrder, L, x0 % L, &out[0], &out[2]);
    fftTwiddle(sine, sineOrder, L, x1 % L, &out[1], &out[3]);
    return out + 4;
}

} // namespace

// Number of index bits the outer passes take from a 2^k transform; the other k - n bits form the
// inner one. Up to k = 22 the inner size is at most 2^14, a leaf. From 23 to 27 it is 2^15 to 2^19
// and is split once more.
int32_t fftOuterExponent(int32_t k) {
    if (k <= 18) return 4;
    if (k <= 20) return 6;
    return 8;
}

// Size exponent of one strip in complex values. Less the outer exponent it gives the columns per
// strip: 16 at k = 15, 64 at k = 18, 128 at k = 20 and 64 above that. The count must stay even
// because twiddles are written in pairs.
int32_t fftBlockExponent(int32_t k) {
    if (k <= 15) return 8;
    if (k <= 18) return 10;
    if (k <= 20) return 13;
    return 14;
}

// Splits 2^m into radix 4 and 8 passes and returns their number; for m up to 3 one pass does
// everything. For m = 7 the result is 8, 4, 4.
int32_t fftPassPlan(int32_t m, int32_t radices[8]) {
    if (m <= 3) {
        radices[0] = 1 << m;
        return 1;
    }
    int32_t count = 0;
    const int32_t first = (m == 4 || m == 6) ? 2 : 3;
    radices[count++] = 1 << first;
    int32_t p = first;
    while (p < m) {
        // With 4 bits left a radix 8 pass would leave a single bit, so two radix 4 passes are
        // taken instead.
        if (m - p == 2 || m - p == 4) {
            radices[count++] = 4;
            p += 2;
        } else {
            radices[count++] = 8;
            p += 3;
        }
    }
    return count;
}

// The same splitting for the outer passes: n = 4 gives 4, 4, n = 6 gives 4, 4, 4 and n = 8 gives
// 8, 8, 4. For these sizes the last radix is 4, which the table layout of fftBuildBlockedLevel
// relies on.
int32_t fftOuterPlan(int32_t n, int32_t radices[4]) {
    int32_t count = 0;
    int32_t left = n;
    while (left > 0) {
        const int32_t bits = (left == 2 || left == 4 || left == 6) ? 2 : 3;
        radices[count++] = 1 << bits;
        left -= bits;
    }
    return count;
}

// Returns cos and -sin of 2 pi x / L from a quarter-wave sine table of 2^sineOrder points. L must
// be at least 4 and divide that size, and x must lie in 0 to L. With sineOrder = 10, L = 64 and x
// = 20, s and q are both 16, so *c = -S[64] and *ns = -S[192].
void fftTwiddle(const double* S, int32_t sineOrder, int64_t L, int64_t x, double* c, double* ns) {
    const int64_t s = (int64_t(1) << sineOrder) / L;
    const int64_t q = L / 4;
    if (x <= q)
        *c = S[s * (q - x)];
    else if (x <= 2 * q)
        *c = 0.0 - S[s * (x - q)];
    else if (x <= 3 * q)
        *c = 0.0 - S[s * (3 * q - x)];
    else
        *c = S[s * (x - 3 * q)];
    if (x <= q)
        *ns = 0.0 - S[s * x];
    else if (x <= 2 * q)
        *ns = 0.0 - S[s * (2 * q - x)];
    else if (x <= 3 * q)
        *ns = S[s * (x - 2 * q)];
    else
        *ns = S[s * (L - x)];
}

// Fills N/4 + 1 entries, both ends of the quarter wave included, since fftTwiddle reads S[N/4].
// The upper half uses the cosine of the complement, so no argument exceeds pi/4 and the last entry
// is cos(0) = 1.
uint8_t* fftBuildSineTable(int32_t order, uint8_t* dst) {
    double* S = reinterpret_cast<double*>(dst);
    const int32_t N = 1 << order;
    const double c = 6.283185307179586 / double(N);
    for (int32_t i = 0; i <= N / 8; ++i)
        S[i] = std::sin(double(i) * c);
    for (int32_t i = N / 8 + 1; i <= N / 4; ++i)
        S[i] = std::cos(double(N / 4 - i) * c);
    return roundUp32(dst + 8 * (int64_t(N / 4) + 1));
}

// Stores twice the bit-reversed value of each (m - 2)-bit index, then a closing zero. For m = 5
// the table is 0, 8, 4, 12, 2, 10, 6, 14, 0. An m below 2 writes nothing.
uint8_t* fftBuildBitReverseTable(int32_t m, uint8_t* dst) {
    if (m < 2) return dst;
    int32_t* t = reinterpret_cast<int32_t*>(dst);
    const int32_t b = 1 << (m - 2);
    int32_t counter = 0;
    t[0] = 0;
    for (int32_t i = 1; i < b; ++i) {
        int32_t h = b / 2;
        // Adds one to a counter whose bits run in reverse: the carry clears set bits from the top
        // down until a clear one is found. Higher bits are already clear, so h <= counter holds
        // exactly when bit h is set.
        while (h >= 1 && h <= counter) {
            counter -= h;
            h /= 2;
        }
        counter += h;
        t[i] = 2 * counter;
    }
    t[b] = 0;
    return roundUp32(dst + 4 * (int64_t(b) + 1));
}

uint8_t* fftBuildTileSwapList(int32_t bits, uint8_t* dst) {
    // bits = 12: 4096-element tiles handled as 1024 groups of four (top bit, 10 middle bits, low bit).
    int32_t* list = reinterpret_cast<int32_t*>(dst);
    const int32_t groups = 1 << (bits - 2);
    std::memset(list, 0, sizeof(int32_t) * (groups + 1));
    int32_t front = 0;
    int32_t back = groups - 1;
    // Index pairs fill the list from the front, and indices that are their own reversal fill it
    // from the back. For bits = 12 there are 496 pairs in entries 0 to 991 and 31 single ones in
    // 993 to 1023. Group 0 is left out because its value would look like the end mark.
    for (int32_t k = 1; k < groups; ++k) {
        const int32_t r = reverseBits(k, bits - 2);
        if (k < r) {
            list[front++] = 4 * k;
            list[front++] = 4 * r;
        } else if (k == r) {
            list[back--] = 4 * k;
        }
    }
    // Two zeros end the two runs: this one closes the pairs, list[groups] the single entries.
    list[front] = 0;
    list[groups] = 0;
    return dst + 4 * (int64_t(groups) + 1);
}

// Joins the reversed tile numbers, scaled by the tile width, with the swap list for use inside a
// tile. For m = 19 and tileBits = 6 there are 128 tiles, and t[1] is 64 * 64 = 4096.
uint8_t* fftBuildBlockBitReverseTable(int32_t m, int32_t tileBits, uint8_t* dst) {
    int32_t* t = reinterpret_cast<int32_t*>(dst);
    const int32_t tileCount = 1 << (m - 2 * tileBits);
    const int32_t width = 1 << tileBits;
    for (int32_t i = 0; i < tileCount; ++i)
        t[i] = reverseBits(i, m - 2 * tileBits) * width;
    uint8_t* end = fftBuildTileSwapList(2 * tileBits, dst + 4 * int64_t(tileCount));
    return roundUp32(end);
}

uint8_t* fftBuildPassTwiddles(int32_t m, const double* sine, int32_t sineOrder, uint8_t* dst) {
    // The passes write 16 * (2^m - radices[0]) bytes, so this reserve is enough. For m = 7 the
    // radices 8, 4, 4 need 24 + 96 = 120 twiddles out of 128 reserved.
    const int64_t reserve = 16 * (int64_t(1) << m);
    if (m <= 3) return roundUp32(dst + reserve);
    int32_t radices[8];
    const int32_t passes = fftPassPlan(m, radices);
    double* out = reinterpret_cast<double*>(dst);
    int64_t span = radices[0];
    // The first pass has no entries here; each later one combines R spans into a transform of
    // length L and stores the powers 1 to R - 1 for every position j in the span.
    for (int32_t p = 1; p < passes; ++p) {
        const int32_t R = radices[p];
        const int64_t L = span * R;
        const int64_t a = span;
        for (int64_t j = 0; j < a; j += 2)
            for (int32_t k = 1; k < R; ++k)
                out = putTwiddlePair(out, sine, sineOrder, L, k * j, k * (j + 1));
        span = L;
    }
    return roundUp32(dst + reserve);
}

// Writes the inner levels before its own twiddles, so the leaf tables come first in memory and
// depth 0, the outermost level, last. passTwiddles is set only at the leaf.
uint8_t* fftBuildBlockedLevel(FftRealSpec* fftSetup, int32_t k, const double* sine, int32_t sineOrder,
                              int32_t depth, uint8_t* dst) {
    const int32_t n = fftOuterExponent(k);
    const int32_t c = k - n;
    if (c <= 14) {
        fftSetup->passTwiddles = reinterpret_cast<double*>(dst);
        dst = fftBuildPassTwiddles(c, sine, sineOrder, dst);
        const int32_t leafWork = 16 << c;
        if (fftSetup->workBytes < leafWork) fftSetup->workBytes = leafWork;
    } else {
        dst = fftBuildBlockedLevel(fftSetup, c, sine, sineOrder, depth + 1, dst);
    }
    fftSetup->outerTwiddles[depth] = reinterpret_cast<double*>(dst);
    double* out = reinterpret_cast<double*>(dst);
    const int64_t C = int64_t(1) << c;
    const int64_t B = int64_t(1) << (fftBlockExponent(k) - n);
    int32_t radices[4];
    const int32_t passes = fftOuterPlan(n, radices);
    // Tables are laid out strip by strip, and within a strip pass by pass.
    for (int64_t o = 0; o < C; o += B) {
        int64_t u = 1;
        for (int32_t p = 0; p < passes; ++p) {
            const int32_t R = radices[p];
            const int64_t L = C * u * R;
            const bool last = p == passes - 1;
            // The last pass stores only the first half of the q range and the powers 1 and 2. For
            // n = 4 that makes 3 + 4 = 7 twiddles per column, within the 8 per column reserved
            // below.
            const int64_t qCount = last ? u / 2 : u;
            const int32_t kCount = last ? 2 : R - 1;
            for (int64_t q = 0; q < qCount; ++q)
                for (int64_t t = o; t < o + B; t += 2) {
                    const int64_t j = t + C * q;
                    for (int32_t kk = 1; kk <= kCount; ++kk)
                        out = putTwiddlePair(out, sine, sineOrder, L, kk * j, kk * (j + 1));
                }
            u *= R;
        }
    }
    const int32_t stripWork = 16 << fftBlockExponent(k);
    if (fftSetup->workBytes < stripWork) fftSetup->workBytes = stripWork;
    return roundUp32(dst + 16 * (int64_t(1) << (k - 1)));
}

uint8_t* fftBuildBlockedPlan(FftRealSpec* fftSetup, int32_t m, const double* sine, int32_t sineOrder,
                             uint8_t* dst) {
    fftSetup->bitReverseTable = reinterpret_cast<int32_t*>(dst);
    dst = m < 19 ? fftBuildBitReverseTable(m, dst) : fftBuildBlockBitReverseTable(m, 6, dst);
    // Must be reset before the levels run, since each of them only raises it to its own need.
    fftSetup->workBytes = 0;
    dst = fftBuildBlockedLevel(fftSetup, m, sine, sineOrder, 0, dst);
    // fftRealGetSizeL0 applies the same floor and adds 32 bytes; the two have to agree, or the
    // size told to the caller no longer covers workBytes.
    if (m >= 19 && fftSetup->workBytes < 131072) fftSetup->workBytes = 131072;
    return dst;
}

// Below order 18 the factors are stored ready to use, N/4 of them in 4N bytes. From order 18 a
// fine table of 512 twiddles and a coarse one of N/2048 replace the full list.
uint8_t* fftBuildForwardPostTable(int32_t order, const double* sine, int32_t sineOrder, uint8_t* dst) {
    const int64_t N = int64_t(1) << order;
    double* out = reinterpret_cast<double*>(dst);
    if (order < 18) {
        for (int64_t j = 1; j <= N / 4; j += 2) {
            double c0, s0, c1, s1;
            fftTwiddle(sine, sineOrder, N, j, &c0, &s0);
            fftTwiddle(sine, sineOrder, N, j + 1, &c1, &s1);
            // s0, s1 hold -sin: 0.5 - 0.5 sin = 0.5 + 0.5 (-sin)
            *out++ = 0.5 * c0;
            *out++ = 0.5 * c1;
            *out++ = 0.5 + 0.5 * s0;
            *out++ = 0.5 + 0.5 * s1;
        }
    } else {
        for (int64_t j = 1; j <= 512; j += 2)
            out = putTwiddlePair(out, sine, sineOrder, N, j, j + 1);
        // Coarse steps are 512 apart, so each k from 1 to N/4 is 512 t + j with j from 1 to 512; k
        // = 513 is t = 1, j = 1. These entries are plain (cos, -sin) pairs, unlike the four-double
        // groups before them.
        for (int64_t t = 0; t < N / 2048; ++t) {
            fftTwiddle(sine, sineOrder, N, 512 * t, &out[0], &out[1]);
            out += 2;
        }
    }
    return roundUp32(reinterpret_cast<uint8_t*>(out));
}

// Holds unscaled cos and -sin where the small forward table holds halved factors, but takes the
// same number of bytes, which is why the size query counts 2 * P for both.
uint8_t* fftBuildInversePreTable(int32_t order, const double* sine, int32_t sineOrder, uint8_t* dst) {
    const int64_t N = int64_t(1) << order;
    double* out = reinterpret_cast<double*>(dst);
    const int64_t fineEnd = order < 18 ? N / 4 : 512;
    for (int64_t j = 1; j <= fineEnd; j += 2)
        out = putTwiddlePair(out, sine, sineOrder, N, j, j + 1);
    if (order >= 18)
        for (int64_t t = 0; t < N / 2048; ++t) {
            fftTwiddle(sine, sineOrder, N, 512 * t, &out[0], &out[1]);
            out += 2;
        }
    return roundUp32(reinterpret_cast<uint8_t*>(out));
}

int32_t fftRealGetSizeL0(int32_t order, int32_t flag, int32_t /*hint*/, int32_t* specSize, int32_t* initSize,
                         int32_t* workSize) {
    if (order < 0 || order > 30) return kFftErrOrder;
    if (!specSize || !initSize || !workSize) return kFftErrNullPtr;
    if (flag != 1 && flag != 2 && flag != 4 && flag != 8) return kFftErrFlag;
    // Orders 29 and 30 are refused only here, so for them a null pointer or a bad flag is reported
    // first.
    if (order > kMaxOrder) return kFftErrOrder;
    const int64_t N = int64_t(1) << order;
    const int32_t m = order - 1;
    int64_t fftSetup = 0, init = 0, work = 0;
    if (order <= 5) {
        fftSetup = 168;
    } else if (order == 6) {
        fftSetup = 704;
    } else if (order <= 15) {
        const int64_t M = int64_t(1) << m;
        // With M complex points, bit reversal takes about M bytes, pass twiddles 16 M and the two
        // real tables 8 M each, 33 M in all; the 256 bytes cover the header and rounding. Order 10
        // has M = 512 and gives 17152.
        fftSetup = 33 * M + 256;
        work = 16 * M + 32;
        // Up to order 10 the built-in sine table serves. Above that the N/4 + 1 doubles take 2N +
        // 8 bytes, and the rest leaves room for alignment.
        init = order <= 10 ? 0 : 2 * N + 64;
    } else {
        const int64_t P = order < 18 ? 4 * N : (int64_t(1) << (order - 7)) + 8192;
        const int64_t B = m < 19 ? (int64_t(1) << m) + 32 : (int64_t(1) << (m - 10)) + 4128;
        fftSetup = planBytes(m) + B + 2 * P + 192;
        int64_t v = planWorkBytes(m);
        if (m >= 19 && v < 131072) v = 131072;
        work = v + 32;
        init = 2 * N + 64;
    }
    *specSize = int32_t(fftSetup);
    *initSize = int32_t(init);
    *workSize = int32_t(work);
    return kFftOk;
}

int32_t fftZeroBytesChecked(void* p, int64_t bytes) {
    if (!p) return kFftErrNullPtr;
    if (bytes <= 0) return kFftErrSize;
    fftZeroBytes(p, bytes);
    return kFftOk;
}

void fftZeroBytes(void* p, int64_t bytes) {
    if (bytes > 0) std::memset(p, 0, size_t(bytes));
}

namespace {

// The header of a record at base for (order, flag, hint): kFftOk, or kFftErrFlag with the id 0.
int32_t fillRecordHeader(FftRealSpec* rec, int32_t order, int32_t flag, int32_t hint) {
    rec->order = order;
    rec->hint = hint;
    rec->reserved = 0;
    rec->scaleForward = rec->scaleInverse = 0;
    rec->scale = 0.0;
    const double N = double(int32_t(1) << order);
    switch (flag) {
    case 8:
        rec->id = kFftRealSpecId;
        break;
    case 4:
        rec->id = kFftRealSpecId;
        rec->scaleForward = rec->scaleInverse = 1;
        // Applied in both directions, so a round trip is scaled by 1/N: at order 10 the factor is
        // 1/32 each way, 1/1024 together.
        rec->scale = 1.0 / std::sqrt(N);
        break;
    case 1:
        rec->id = kFftRealSpecId;
        rec->scaleForward = 1;
        rec->scale = 1.0 / N;
        break;
    case 2:
        rec->id = kFftRealSpecId;
        rec->scaleInverse = 1;
        rec->scale = 1.0 / N;
        break;
    default:
        rec->id = 0;
        return kFftErrFlag;
    }
    return kFftOk;
}

} // namespace

// The record returned lies inside specMem at its first 32-byte boundary and holds absolute
// pointers into it, so that memory must neither move nor be freed while the record is in use.
// initMem is needed only during this call, because no table in the record points to it.
int32_t fftRealInitL0(FftRealSpec** fftSetup, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                      uint8_t* initMem) {
    if (!fftSetup) return kFftErrNullPtr;
    if (order < 0 || order > kMaxOrder) return kFftErrOrder;
    if (!specMem) return kFftErrNullPtr;
    uint8_t* base = fftAlign32(specMem);
    FftRealSpec* rec = reinterpret_cast<FftRealSpec*>(base);
    // Clears every table pointer, so those an order does not use stay null; fftRealInitFromKept
    // depends on that.
    fftZeroBytesChecked(rec, sizeof(FftRealSpec));
    if (const int32_t status = fillRecordHeader(rec, order, flag, hint); status != kFftOk) return status;
    if (order <= 5) {
        rec->workBytes = 0;
        *fftSetup = rec;
        return kFftOk;
    }
    const double* sine = kFftBuiltinSine;
    int32_t sineOrder = 10;
    if (order > 10) {
        if (!initMem) return kFftErrNullPtr;
        uint8_t* table = fftAlign32(initMem);
        fftBuildSineTable(order, table);
        sine = reinterpret_cast<const double*>(table);
        sineOrder = order;
    }
    const int32_t m = order - 1;
    uint8_t* dst = base + sizeof(FftRealSpec);
    if (order == 6) {
        rec->workBytes = 0;
        dst = roundUp32(dst);
    } else if (order <= 15) {
        rec->bitReverseTable = reinterpret_cast<int32_t*>(dst);
        dst = fftBuildBitReverseTable(m, dst);
        rec->passTwiddles = reinterpret_cast<double*>(dst);
        dst = fftBuildPassTwiddles(m, sine, sineOrder, dst);
        rec->workBytes = 16 << m;
    } else {
        dst = fftBuildBlockedPlan(rec, m, sine, sineOrder, dst);
    }
    // The real tables follow the complex ones, each starting where the last builder ended. The
    // sizes in fftRealGetSizeL0 add up the same sequence.
    rec->forwardPostTable = reinterpret_cast<double*>(dst);
    dst = fftBuildForwardPostTable(order, sine, sineOrder, dst);
    rec->inversePreTable = reinterpret_cast<double*>(dst);
    fftBuildInversePreTable(order, sine, sineOrder, dst);
    *fftSetup = rec;
    return kFftOk;
}

// ---- set-ups kept for the whole process ----------------------------------------------------------

namespace {

// The kept record of each order (unscaled, hint 1), at the start of its own memory of the order's
// record size; published once, never changed or freed afterwards.
std::atomic<FftRealSpec*> gKeptSetups[kMaxOrder + 1];

} // namespace

// Returns null until fftRealKeepSetup has published the order. The acquire load makes the finished
// tables visible together with the pointer.
const FftRealSpec* fftRealKeptSetup(int32_t order) {
    if (order < 0 || order > kMaxOrder) return nullptr;
    return gKeptSetups[order].load(std::memory_order_acquire);
}

// Builds the record without a lock, so several threads may do so at once, but only one result is
// published and all callers get that one. Null means a bad order, or that sizing, allocation or
// set-up failed.
const FftRealSpec* fftRealKeepSetup(int32_t order) {
    if (order < 0 || order > kMaxOrder) return nullptr;
    if (const FftRealSpec* kept = fftRealKeptSetup(order)) return kept;
    int32_t recordSize = 0, initSize = 0, workSize = 0;
    if (fftRealGetSize(order, kFftNoScale, 1, &recordSize, &initSize, &workSize) != kFftOk) return nullptr;
    // Aligned memory: the record sits at its start, where a copy into any record memory of the
    // order's size finds every table within the bytes it copies.
    auto* record = static_cast<uint8_t*>(fftAlignedAlloc(recordSize));
    auto* init = initSize > 0 ? static_cast<uint8_t*>(fftAlignedAlloc(initSize + 32)) : nullptr;
    FftRealSpec* made = nullptr;
    int32_t status = record && (initSize == 0 || init) ? kFftOk : kFftErrMemAlloc;
    if (status == kFftOk) {
        fftZeroBytes(record, recordSize);
        status = fftRealInit(&made, order, kFftNoScale, 1, record, init);
    }
    // The sine table served only to build the record, so it goes whether or not the set-up worked.
    if (init) fftAlignedFree(init);
    // The record must sit exactly at the start of its block, because fftRealInitFromKept copies
    // from there and measures table offsets from it.
    if (status != kFftOk || made != reinterpret_cast<FftRealSpec*>(record)) {
        if (record) fftAlignedFree(record);
        return nullptr;
    }
    FftRealSpec* expected = nullptr;
    if (!gKeptSetups[order].compare_exchange_strong(expected, made, std::memory_order_acq_rel,
                                                    std::memory_order_acquire)) {
        // Another thread published the same record first; this one was never seen by anyone.
        fftAlignedFree(record);
        // The failed exchange has put the winning pointer into expected.
        return expected;
    }
    return made;
}

// Makes a record by copying the kept one instead of computing its tables. The order must have been
// kept before, otherwise kFftErrContext is returned. A size too small for the order is refused
// before anything is written.
int32_t fftRealInitFromKept(FftRealSpec** fftSetup, int32_t order, int32_t flag, int32_t hint,
                            uint8_t* specMem, int32_t specBytes) {
    if (!fftSetup) return kFftErrNullPtr;
    if (order < 0 || order > kMaxOrder) return kFftErrOrder;
    if (!specMem) return kFftErrNullPtr;
    const FftRealSpec* kept = fftRealKeptSetup(order);
    if (!kept) return kFftErrContext;
    int32_t specSize = 0, initSize = 0, workSize = 0;
    if (const int32_t status = fftRealGetSize(order, flag, hint, &specSize, &initSize, &workSize);
        status != kFftOk)
        return status;
    if (specBytes < specSize) return kFftErrSize;
    uint8_t* base = fftAlign32(specMem);
    const int64_t offset = base - specMem;
    // The record and its tables lie at the same offsets from the aligned start whatever the memory,
    // and fftRealInit writes nothing past the record memory: these bytes hold all of them.
    std::memcpy(base, kept, size_t(specSize - offset));
    FftRealSpec* rec = reinterpret_cast<FftRealSpec*>(base);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(kept);
    auto relocate = [&](auto*& p) {
        using T = std::remove_reference_t<decltype(*p)>;
        // Moves a pointer by its distance from the kept record's start, so the copy uses its own
        // tables. Null stays null, which covers the unused depths of outerTwiddles.
        if (p) p = reinterpret_cast<T*>(base + (reinterpret_cast<const uint8_t*>(p) - from));
    };
    relocate(rec->bitReverseTable);
    relocate(rec->passTwiddles);
    relocate(rec->forwardPostTable);
    relocate(rec->inversePreTable);
    for (double*& p : rec->outerTwiddles)
        relocate(p);
    // The kept record is unscaled with hint 1, so the scaling and hint asked for are written over
    // the copied values.
    if (const int32_t status = fillRecordHeader(rec, order, flag, hint); status != kFftOk) return status;
    *fftSetup = rec;
    return kFftOk;
}
