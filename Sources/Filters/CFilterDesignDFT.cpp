#include "Filters/CFilterDesignDFT.h"

#include <cmath>

namespace mqd {

namespace {

// Bit-reversal permutation of the n/2 complex pairs of a. scratch receives the partial index sums
// (the offsets of the reversed counter's top bits), at most sqrt(n/2) entries.
void bitReversePairs(int32_t n, int32_t* scratch, double* a) {
    const int32_t pairs = n / 2;
    int32_t bits = 0;
    while ((int32_t(1) << bits) < pairs)
        ++bits;
    // Partial sums for the upper half of the bits: rev of the high part, used as a base offset.
    const int32_t highBits = bits / 2;
    const int32_t lowBits = bits - highBits;
    const int32_t highCount = int32_t(1) << highBits;
    for (int32_t h = 0; h < highCount; ++h) {
        int32_t r = 0;
        for (int32_t b = 0; b < highBits; ++b)
            r |= ((h >> b) & 1) << (highBits - 1 - b);
        scratch[h] = r; // reversed high part, becomes the low bits of the reversed index
    }
    const int32_t lowCount = int32_t(1) << lowBits;
    for (int32_t l = 0; l < lowCount; ++l) {
        int32_t rl = 0;
        for (int32_t b = 0; b < lowBits; ++b)
            rl |= ((l >> b) & 1) << (lowBits - 1 - b);
        for (int32_t h = 0; h < highCount; ++h) {
            // index i = h * lowCount + l  ->  rev(i) = rl * highCount + rev(h)
            const int32_t i = h * lowCount + l;
            const int32_t j = rl * highCount + scratch[h];
            if (i < j) {
                const double re = a[2 * i], im = a[2 * i + 1];
                a[2 * i] = a[2 * j];
                a[2 * i + 1] = a[2 * j + 1];
                a[2 * j] = re;
                a[2 * j + 1] = im;
            }
        }
    }
}

// e^(+2 pi i p / M) for 0 <= p < M/2, from the twiddle part (pairs for p < M/4 in bit-reversed order).
inline void twiddle(const double* W, int32_t M, int32_t p, double* c, double* s) {
    const int32_t quarter = M / 4;
    const bool upper = p >= quarter;
    const int32_t q = upper ? p - quarter : p;
    double wc = 1.0, ws = 0.0;
    if (q > 0) {
        int32_t bits = 0;
        while ((int32_t(1) << bits) < quarter)
            ++bits;
        int32_t r = 0;
        for (int32_t b = 0; b < bits; ++b)
            r |= ((q >> b) & 1) << (bits - 1 - b);
        wc = W[2 * r];
        ws = W[2 * r + 1];
    }
    if (upper) {
        // times i
        *c = 0.0 - ws;
        *s = wc;
    } else {
        *c = wc;
        *s = ws;
    }
}

// Complex transform Z_k = sum z_q e^(+2 pi i q k / M) of M = n/2 pairs already in bit-reversed
// order: radix-4 stages (a radix-2 stage first when log2 M is odd), results in natural order.
void complexTransform(int32_t n, double* a, const double* W) {
    const int32_t M = n / 2;
    int32_t span = 1;
    int32_t bits = 0;
    while ((int32_t(1) << bits) < M)
        ++bits;
    if (bits % 2 == 1) {
        for (int32_t i = 0; i < M; i += 2) {
            const double xr = a[2 * i + 2], xi = a[2 * i + 3];
            a[2 * i + 2] = a[2 * i] - xr;
            a[2 * i + 3] = a[2 * i + 1] - xi;
            a[2 * i] += xr;
            a[2 * i + 1] += xi;
        }
        span = 2;
    }
    while (span < M) {
        const int32_t L = 4 * span;
        const int32_t stride = M / L; // twiddle index step
        for (int32_t j = 0; j < span; ++j) {
            double c1, s1, c2, s2, c3, s3;
            twiddle(W, M, j * stride * 2, &c2, &s2);
            twiddle(W, M, j * stride, &c1, &s1);
            // W^3j = W^j * W^2j
            c3 = c1 * c2 - s1 * s2;
            s3 = s1 * c2 + c1 * s2;
            for (int32_t base = 0; base < M; base += L) {
                double* x0 = a + 2 * (base + j);
                double* x1 = x0 + 2 * span; // residue 2 (bit-reversed order)
                double* x2 = x1 + 2 * span; // residue 1
                double* x3 = x2 + 2 * span; // residue 3
                const double b1r = x1[0] * c2 - x1[1] * s2, b1i = x1[1] * c2 + x1[0] * s2;
                const double b2r = x2[0] * c1 - x2[1] * s1, b2i = x2[1] * c1 + x2[0] * s1;
                const double b3r = x3[0] * c3 - x3[1] * s3, b3i = x3[1] * c3 + x3[0] * s3;
                const double s0r = x0[0] + b1r, s0i = x0[1] + b1i;
                const double d0r = x0[0] - b1r, d0i = x0[1] - b1i;
                const double s1r = b2r + b3r, s1i = b2i + b3i;
                const double d1r = b2r - b3r, d1i = b2i - b3i;
                x0[0] = s0r + s1r;
                x0[1] = s0i + s1i;
                x2[0] = s0r - s1r;
                x2[1] = s0i - s1i;
                // +i * d1 = (-d1i, d1r)
                x1[0] = d0r - d1i;
                x1[1] = d0i + d1r;
                x3[0] = d0r + d1i;
                x3[1] = d0i - d1r;
            }
        }
        span = L;
    }
}

void buildTables(int32_t n, int32_t* T, double* W) {
    if (n > 4 * T[0]) {
        const int32_t nw = n / 4;
        T[0] = nw;
        T[1] = 1;
        if (nw > 2) {
            const int32_t h = nw / 2;
            const double delta = std::atan(1.0) / h;
            W[0] = 1.0;
            W[1] = 0.0;
            W[h] = W[h + 1] = std::cos(delta * h);
            if (h > 2)
                for (int32_t j = 2; j < h; j += 2) {
                    const double c = std::cos(delta * j), s = std::sin(delta * j);
                    W[j] = c;
                    W[j + 1] = s;
                    W[nw - j] = s;
                    W[nw - j + 1] = c;
                }
            bitReversePairs(nw, T + 2, W);
        }
    }
    if (n > 4 * T[1]) {
        const int32_t nc = n / 4;
        T[1] = nc;
        if (nc > 1) {
            double* C = W + T[0];
            const int32_t h = nc / 2;
            const double delta = std::atan(1.0) / h;
            C[0] = std::cos(delta * h);
            C[h] = 0.5 * C[0];
            for (int32_t j = 1; j < h; ++j) {
                C[j] = 0.5 * std::cos(delta * j);
                C[nc - j] = 0.5 * std::sin(delta * j);
            }
        }
    }
}

// The pass between the half-length complex transform and the real spectrum: after it on the way
// forward, before it on the way back. The two directions differ only in the rotation's signs and in
// how the imaginary parts are stored; the arithmetic of each stays in its own order.
template <bool inverse> void realTwiddlePass(int32_t n, double* a, const double* C, int32_t nc) {
    const int32_t m = n / 2;
    const int32_t ks = 2 * nc / m;
    int32_t kk = 0;
    for (int32_t j = 2; j < m; j += 2) {
        const int32_t k = n - j;
        kk += ks;
        const double wkr = 0.5 - C[nc - kk];
        const double wki = C[kk];
        const double xr = a[j] - a[k];
        const double xi = a[j + 1] + a[k + 1];
        if constexpr (!inverse) {
            const double yr = wkr * xr - wki * xi;
            const double yi = wkr * xi + wki * xr;
            a[j] -= yr;
            a[j + 1] -= yi;
            a[k] += yr;
            a[k + 1] -= yi;
        } else {
            const double yr = wkr * xr + wki * xi;
            const double yi = wkr * xi - wki * xr;
            a[j] -= yr;
            a[j + 1] = yi - a[j + 1];
            a[k] += yr;
            a[k + 1] = yi - a[k + 1];
        }
    }
}

// The size-4 case: one sum-and-difference of the two complex values, the same both ways.
inline void butterfly4(double* a) {
    const double x0 = a[0] + a[2], x1 = a[1] + a[3], x2 = a[0] - a[2], x3 = a[1] - a[3];
    a[0] = x0;
    a[1] = x1;
    a[2] = x2;
    a[3] = x3;
}

} // namespace

CFilterDesignDFT::CFilterDesignDFT(int32_t n) {
    if (n < 2 || n > (int32_t(1) << 30) || (n & (n - 1)) != 0) return;
    size = n;
    while ((int32_t(1) << order) < n)
        ++order;
    inverseScale = 2.0 / double(n);
    // sqrt(n/2) + 2 entries, rounded up.
    indexTable.resize(static_cast<int32_t>(std::ceil(std::sqrt(double(n / 2)) + 2.0)));
    valueTable.resize(n / 2 > 0 ? n / 2 : 1);
    indexTable[0] = 0;
}

void CFilterDesignDFT::transform(int32_t direction, double* data) {
    if (size < 2 || !data) return;
    transform(size, direction, data, indexTable.data(), valueTable.data());
}

void CFilterDesignDFT::transform(int32_t n, int32_t direction, double* a, int32_t* T, double* W) {
    buildTables(n, T, W);
    const int32_t nw = T[0];
    const int32_t nc = T[1];
    const double* C = W + nw;
    const int32_t m = n / 2;
    if (direction >= 0) {
        if (n > 4) {
            bitReversePairs(n, T + 2, a);
            complexTransform(n, a, W);
            realTwiddlePass<false>(n, a, C, nc);
        } else if (n == 4) {
            butterfly4(a);
        }
        const double d = a[0] - a[1];
        a[0] += a[1];
        a[1] = d;
        return;
    }
    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) {
        a[1] = 0.0 - a[1];
        realTwiddlePass<true>(n, a, C, nc);
        a[m + 1] = 0.0 - a[m + 1];
        bitReversePairs(n, T + 2, a);
        complexTransform(n, a, W);
        for (int32_t i = 1; i < n; i += 2)
            a[i] = 0.0 - a[i];
    } else if (n == 4) {
        butterfly4(a);
    }
}

} // namespace mqd
