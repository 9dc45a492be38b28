// The blocked (cache-friendly) complex transform of large sizes around the passes of a kernel set:
// its bit reversals, leaves, strip copies and outer passes, plus the scaling and zero fills. The
// leaves and the outer passes keep the data in the kernel set's split layout; the last step of the
// outermost level interleaves it again. The inverse runs the conjugate form of every pass.

#include "fft/FftInternal.h"

#include <cstring>

namespace {

constexpr int32_t kRev2[4] = {0, 2, 1, 3};

// Blocked transform of a block of 2^k points already in bit-reversed order, at nesting depth d.
void blockedLevel(const FftKernelSet& kernels, const FftRealSpec* fftSetup, double* block, int32_t k,
                  int32_t depth, double* work, bool scaled, bool inverse) {
    const int32_t n = fftOuterExponent(k);
    const int32_t c = k - n;
    const int64_t C = int64_t(1) << c;
    const int64_t rows = int64_t(1) << n;
    for (int64_t r = 0; r < rows; ++r) {
        double* leaf = block + 2 * r * C;
        if (c > 14) {
            blockedLevel(kernels, fftSetup, leaf, c, depth + 1, work, scaled, inverse);
        } else {
            kernels.leaf(leaf, int32_t(C), fftSetup->passTwiddles, inverse);
            if (scaled) fftScaleVector(fftSetup->scale, leaf, 2 * C);
        }
    }
    const int64_t B = int64_t(1) << (fftBlockExponent(k) - n);
    int32_t radices[4];
    const int32_t passes = fftOuterPlan(n, radices);
    const double* tw = fftSetup->outerTwiddles[depth];
    for (int64_t o = 0; o < C; o += B) {
        fftGatherRows(block + 2 * o, work, C, int32_t(rows), int32_t(B));
        int64_t width = B;
        for (int32_t p = 0; p < passes; ++p) {
            const int32_t R = radices[p];
            const int64_t groups = rows * B / (R * width);
            kernels.columnPass(work, width, groups, tw, R, inverse);
            tw += p == passes - 1 ? 2 * width : 2 * (R - 1) * width;
            width *= R;
        }
        // The outermost level interleaves the result again; nested levels stay in the split layout.
        if (depth == 0)
            kernels.interleaveRows(block + 2 * o, work, C, int32_t(rows), int32_t(B));
        else
            fftScatterRows(block + 2 * o, work, C, int32_t(rows), int32_t(B));
    }
}

// Tiled bit reversal for 2^m points, m >= 19: 64 rows of 2^(m-6) values, tiles of 64 x 64.
void tileBitReverse(double* data, int32_t m, const int32_t* tileTable, double* work) {
    const int32_t tiles = 1 << (m - 12);
    const int64_t stride = int64_t(1) << (m - 6);
    const int32_t* swapList = tileTable + tiles;
    double* a = work;
    double* b = work + 2 * 4096;
    for (int32_t i = 0; i < tiles; ++i) {
        const int64_t col = int64_t(64) * i;
        const int64_t f = tileTable[i];
        if (col < f) {
            fftGatherRows(data + 2 * col, a, stride, 64, 64);
            fftGatherRows(data + 2 * f, b, stride, 64, 64);
            fftTilePermute(a, 4096, swapList);
            fftTilePermute(b, 4096, swapList);
            fftScatterRows(data + 2 * f, a, stride, 64, 64);
            fftScatterRows(data + 2 * col, b, stride, 64, 64);
        } else if (col == f) {
            fftGatherRows(data + 2 * col, a, stride, 64, 64);
            fftTilePermute(a, 4096, swapList);
            fftScatterRows(data + 2 * col, a, stride, 64, 64);
        }
    }
}

inline void swapComplex(double* data, int64_t i, int64_t j) {
    const double r = data[2 * i], im = data[2 * i + 1];
    data[2 * i] = data[2 * j];
    data[2 * i + 1] = data[2 * j + 1];
    data[2 * j] = r;
    data[2 * j + 1] = im;
}

} // namespace

void fftBitReverseInPlace(double* data, int32_t M, const int32_t* bitReverseTable) {
    const int64_t quarter = M / 4;
    const int32_t groups = M / 16;
    double a[32], b[32];
    for (int32_t c = groups - 1; c >= 0; --c) {
        const int32_t r = bitReverseTable[c] / 8;
        if (c > r) continue;
        // element (quarter h, group c, lane l) goes to (quarter rev2(l), group r, lane rev2(h))
        for (int32_t h = 0; h < 4; ++h)
            for (int32_t l = 0; l < 4; ++l) {
                std::memcpy(&a[2 * (4 * h + l)], &data[2 * (h * quarter + 4 * c + l)], 16);
                std::memcpy(&b[2 * (4 * h + l)], &data[2 * (h * quarter + 4 * r + l)], 16);
            }
        for (int32_t h = 0; h < 4; ++h)
            for (int32_t l = 0; l < 4; ++l) {
                std::memcpy(&data[2 * (kRev2[l] * quarter + 4 * r + kRev2[h])], &a[2 * (4 * h + l)], 16);
                if (c != r)
                    std::memcpy(&data[2 * (kRev2[l] * quarter + 4 * c + kRev2[h])], &b[2 * (4 * h + l)], 16);
            }
    }
}

void fftTilePermute(double* tile, int32_t count, const int32_t* swapList) {
    // Groups of four: (top bit t, middle k, low bit l) -> (l, rev(k), t), with half = count / 2.
    const int64_t half = count / 2;
    const int32_t groups = count / 4;
    int32_t pos = 0;
    while (swapList[pos] != 0) {
        const int64_t k2 = swapList[pos] / 2, r2 = swapList[pos + 1] / 2; // complex element 2k, 2r
        double g[8], h[8];
        const int64_t gi[4] = {k2, k2 + 1, k2 + half, k2 + half + 1};
        const int64_t hi[4] = {r2, r2 + 1, r2 + half, r2 + half + 1};
        for (int i = 0; i < 4; ++i) {
            std::memcpy(&g[2 * i], &tile[2 * gi[i]], 16);
            std::memcpy(&h[2 * i], &tile[2 * hi[i]], 16);
        }
        // old (t, k, l) at index t*2 + l  ->  new (l, r, t) at index l*2 + t
        const int perm[4] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i) {
            std::memcpy(&tile[2 * hi[perm[i]]], &g[2 * i], 16);
            std::memcpy(&tile[2 * gi[perm[i]]], &h[2 * i], 16);
        }
        pos += 2;
    }
    for (int32_t back = groups; back > pos; --back) {
        const int64_t k2 = swapList[back] / 2;
        swapComplex(tile, k2 + 1, k2 + half);
    }
}

void fftGatherRows(const double* src, double* dst, int64_t rowStride, int32_t rows, int32_t cols) {
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + 2 * int64_t(r) * cols, src + 2 * r * rowStride, sizeof(double) * 2 * size_t(cols));
}

void fftScatterRows(double* dst, const double* src, int64_t rowStride, int32_t rows, int32_t cols) {
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + 2 * r * rowStride, src + 2 * int64_t(r) * cols, sizeof(double) * 2 * size_t(cols));
}

void fftComplexBlocked(const FftKernelSet& kernels, const FftRealSpec* fftSetup, double* data, int32_t m,
                       double* work, bool inverse) {
    if (m < 19)
        fftBitReverseInPlace(data, int32_t(1) << m, fftSetup->bitReverseTable);
    else
        tileBitReverse(data, m, fftSetup->bitReverseTable, work);
    const bool scaled = (inverse ? fftSetup->scaleInverse : fftSetup->scaleForward) == 1;
    blockedLevel(kernels, fftSetup, data, m, 0, work, scaled, inverse);
}

int32_t fftScaleVector(double scale, double* data, int64_t count) {
    if (!data) return kFftErrNullPtr;
    if (count < 1) return kFftErrSize;
    if (scale == 1.0) return kFftOk;
    if (scale == 0.0) return fftZeroDoubles(data, count);
    fftScaleArray(scale, data, count);
    return kFftOk;
}

void fftScaleArray(double scale, double* data, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        data[i] *= scale;
}

int32_t fftZeroDoubles(double* data, int64_t count) {
    if (!data) return kFftErrNullPtr;
    if (count <= 0) return kFftErrSize;
    fftZeroBytes(data, count * 8);
    return kFftOk;
}
