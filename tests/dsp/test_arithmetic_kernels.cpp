// Every arithmetic and mixing kernel against a plain one-element-at-a-time reference, bit for
// bit, over lengths 0..33 (and a long block), aligned and offset starts, out of place and in
// place, with guard zones around every buffer.

#include "fft/FftEngine.h"
#include "kernels/ZOFRACompressorBlocks.h"
#include "kernels/ZOFRAKernels.h"

#include "dsp/KernelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using kerneltest::run;

namespace {

using Ref = double (*)(const double* x, double out, double v0, double k);

struct ArithCase {
    const char* name;
    ZOFRAKernelFunction kernel;
    int inputs;       // sample inputs after the output
    bool valueBuffer; // the one input is a value buffer (first element only)
    Ref ref;
};

double mx(double x, double y) {
    return x > y ? x : y;
}
double mn(double x, double y) {
    return x < y ? x : y;
}

const ArithCase kCases[] = {
    {"copy", ZOFRA_copy, 1, false, [](const double* x, double, double, double) { return x[0]; }},
    {"add2", ZOFRA_add2, 2, false, [](const double* x, double, double, double) { return x[0] + x[1]; }},
    {"add3", ZOFRA_add3, 3, false,
     [](const double* x, double, double, double) { return (x[0] + x[1]) + x[2]; }},
    {"add4", ZOFRA_add4, 4, false,
     [](const double* x, double, double, double) { return ((x[0] + x[1]) + x[2]) + x[3]; }},
    {"add2i", ZOFRA_add2i, 1, false, [](const double* x, double o, double, double) { return o + x[0]; }},
    {"addcid", ZOFRA_addcid, 1, true, [](const double*, double o, double v, double) { return o + v; }},
    {"add2mul", ZOFRA_add2mul, 2, false,
     [](const double* x, double, double, double k) { return (x[0] + x[1]) * k; }},
    {"add3mul", ZOFRA_add3mul, 3, false,
     [](const double* x, double, double, double k) { return ((x[0] + x[1]) + x[2]) * k; }},
    {"mulc", ZOFRA_mulc, 1, false, [](const double* x, double, double, double k) { return x[0] * k; }},
    {"mul2", ZOFRA_mul2, 2, false, [](const double* x, double, double, double) { return x[0] * x[1]; }},
    {"mul2addi", ZOFRA_mul2addi, 2, false,
     [](const double* x, double o, double, double) { return x[0] * x[1] + o; }},
    {"div2", ZOFRA_div2, 2, false, [](const double* x, double, double, double) { return x[0] / x[1]; }},
    {"abs", ZOFRA_abs, 1, false,
     [](const double* x, double, double, double) {
         return std::bit_cast<double>(std::bit_cast<uint64_t>(x[0]) & ~(uint64_t(1) << 63));
     }},
    {"max2", ZOFRA_max2, 2, false, [](const double* x, double, double, double) { return mx(x[0], x[1]); }},
    {"max3", ZOFRA_max3, 3, false,
     [](const double* x, double, double, double) { return mx(mx(x[0], x[1]), x[2]); }},
    {"max4", ZOFRA_max4, 4, false,
     [](const double* x, double, double, double) { return mx(mx(x[0], x[1]), mx(x[2], x[3])); }},
    {"min2", ZOFRA_min2, 2, false, [](const double* x, double, double, double) { return mn(x[0], x[1]); }},
    {"min3", ZOFRA_min3, 3, false,
     [](const double* x, double, double, double) { return mn(mn(x[0], x[1]), x[2]); }},
    {"min4", ZOFRA_min4, 4, false,
     [](const double* x, double, double, double) { return mn(mn(x[0], x[1]), mn(x[2], x[3])); }},
    {"mix", ZOFRA_mix, 2, false,
     [](const double* x, double, double, double k) { return (x[0] - x[1]) * k + x[1]; }},
    {"mixb", ZOFRA_mixb, 3, false,
     [](const double* x, double, double, double) { return (x[0] - x[1]) * x[2] + x[1]; }},
    {"mixbc", ZOFRA_mixbc, 3, false,
     [](const double* x, double, double, double k) { return ((x[0] - x[1]) * x[2] + x[1]) * k; }},
    {"fill0", ZOFRA_fill0, 0, false, [](const double*, double, double, double) { return 0.0; }},
    {"fillc", ZOFRA_fillc, 0, false, [](const double*, double, double, double k) { return k; }},
    {"filld", ZOFRA_filld, 1, true, [](const double*, double, double v, double) { return v; }},
};

constexpr int kGuard = 8;
constexpr uint64_t kGuardBits = 0x7FF4DEADBEEF0001ull; // a signalling-NaN pattern nothing computes

// A 64-byte aligned buffer of `n` doubles starting `offset` doubles in, with guard zones on both sides.
class GuardedBuffer {
public:
    GuardedBuffer(int n, int offset) : m_n(n), m_offset(offset) {
        m_total = kGuard + offset + n + kGuard;
        m_block = static_cast<double*>(std::aligned_alloc(64, ((m_total * 8 + 63) / 64) * 64));
        for (int i = 0; i < m_total; ++i)
            m_block[i] = std::bit_cast<double>(kGuardBits);
    }
    ~GuardedBuffer() { std::free(m_block); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    double* data() { return m_block + kGuard + m_offset; }
    bool guardsIntact() const {
        for (int i = 0; i < m_total; ++i) {
            if (i >= kGuard + m_offset && i < kGuard + m_offset + m_n) continue;
            if (std::bit_cast<uint64_t>(m_block[i]) != kGuardBits) return false;
        }
        return true;
    }

private:
    double* m_block;
    int m_n, m_offset, m_total;
};

bool sameBits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Sample values with the special cases that matter: signed zeros, infinities, one NaN pattern,
// tiny and huge values, and ordinary audio.
double sampleValue(std::mt19937& rng) {
    static const double specials[] = {0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      1e-310,
                                      1e300,
                                      -3.5};
    std::uniform_int_distribution<int> pick(0, 19);
    int p = pick(rng);
    if (p < 10) return specials[p];
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    return u(rng);
}

// shared: the sample input whose range the output takes over (in place), or -1 (out of place).
void runCase(const ArithCase& c, int n, int offset, int shared, double k, std::mt19937& rng) {
    SCOPED_TRACE(testing::Message() << c.name << " n=" << n << " offset=" << offset << " shared=" << shared
                                    << " k=" << k);
    const int vecLen = n > 0 ? n : 1;
    GuardedBuffer out(vecLen, offset);
    std::vector<std::unique_ptr<GuardedBuffer>> ins;
    for (int i = 0; i < c.inputs; ++i) {
        // Each input starts at a different alignment than the output.
        ins.push_back(std::make_unique<GuardedBuffer>(c.valueBuffer ? 1 : vecLen, (offset + i + 1) % 2));
        for (int j = 0; j < (c.valueBuffer ? 1 : vecLen); ++j)
            ins.back()->data()[j] = sampleValue(rng);
    }
    for (int j = 0; j < vecLen; ++j)
        out.data()[j] = sampleValue(rng);

    // In place: the output range doubles as one of the sample inputs.
    const bool canShare = shared >= 0 && shared < c.inputs && !c.valueBuffer;
    if (canShare) std::memcpy(out.data(), ins[shared]->data(), sizeof(double) * vecLen);

    std::vector<double> expected(vecLen);
    const double v0 = c.valueBuffer ? ins[0]->data()[0] : 0.0;
    for (int j = 0; j < vecLen; ++j) {
        double x[4] = {0, 0, 0, 0};
        for (int i = 0; i < c.inputs; ++i)
            x[i] = c.valueBuffer ? 0.0 : ins[i]->data()[j];
        if (canShare) x[shared] = out.data()[j];
        expected[j] = j < n ? c.ref(x, out.data()[j], v0, k) : out.data()[j];
    }

    ZOFRAKernelCall call{};
    call.sampleCount = n;
    call.constant = k;
    call.argData[0] = reinterpret_cast<unsigned char*>(out.data());
    for (int i = 0; i < c.inputs; ++i)
        call.argData[1 + i] = reinterpret_cast<unsigned char*>(ins[i]->data());
    if (canShare) call.argData[1 + shared] = call.argData[0];
    c.kernel(&call);

    // Kernels that only move or select values must keep NaN bits exactly. Where arithmetic meets
    // two NaNs, IEEE leaves open which one propagates (and compilers may swap the operands of a
    // commutative operation), so there only the NaN itself is pinned.
    const std::string name = c.name;
    const bool selects = name == "copy" || name.rfind("fill", 0) == 0 || name == "abs" ||
                         name.rfind("max", 0) == 0 || name.rfind("min", 0) == 0;
    for (int j = 0; j < vecLen; ++j)
        ASSERT_TRUE(sameBits(out.data()[j], expected[j]) ||
                    (!selects && std::isnan(out.data()[j]) && std::isnan(expected[j])))
            << "element " << j << ": got " << out.data()[j] << " expected " << expected[j];
    EXPECT_TRUE(out.guardsIntact());
    for (auto& in : ins)
        EXPECT_TRUE(in->guardsIntact());
}

TEST(ArithmeticKernels, MatchScalarReferenceBitForBit) {
    // The baseline loops, and the four-wide forms of processor level 5 where the machine has it.
    for (int level : kerneltest::processorLevels()) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        ZOFRABrakkBlocksUseLevel(level);
        std::mt19937 rng(12345);
        const double constants[] = {0.5, -0.0, 1.0, 0.0, -3.25};
        int ci = 0;
        for (const ArithCase& c : kCases) {
            std::vector<int> lengths;
            for (int n = 0; n <= 33; ++n)
                lengths.push_back(n);
            lengths.push_back(999);
            for (int n : lengths)
                for (int offset = 0; offset < 2; ++offset)
                    for (int shared = -1; shared < std::max(c.inputs, 1); ++shared)
                        runCase(c, n, offset, shared, constants[ci++ % 5], rng);
        }
        ZOFRABrakkBlocksUseLevel(-1);
    }
}

// Negative counts touch nothing.
TEST(ArithmeticKernels, NegativeCountWritesNothing) {
    for (const ArithCase& c : kCases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer out(4, 0), a(4, 0), b(4, 0), d(4, 0), e(4, 0);
        for (int i = 0; i < 4; ++i)
            out.data()[i] = a.data()[i] = b.data()[i] = d.data()[i] = e.data()[i] = 7.0;
        ZOFRAKernelCall call{};
        call.sampleCount = -5;
        call.constant = 2.0;
        unsigned char* args[] = {
            reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<unsigned char*>(a.data()),
            reinterpret_cast<unsigned char*>(b.data()), reinterpret_cast<unsigned char*>(d.data()),
            reinterpret_cast<unsigned char*>(e.data())};
        std::memcpy(call.argData, args, sizeof(args));
        c.kernel(&call);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out.data()[i], 7.0);
        EXPECT_TRUE(out.guardsIntact());
    }
}

// What the kernels give for special operands (NaN, infinities, signed zeros, a tiny value beside a
// large one) and for an input range that overlaps the output, as reference values.
TEST(ArithmeticKernels, SpecialOperandsAndOverlappingRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // max2/min2: a NaN in either operand yields the second operand.
    double a[2] = {nan, 1.0}, b[2] = {2.0, nan}, o[2];
    run(ZOFRA_max2, 2, 0, {o, a, b});
    EXPECT_EQ(o[0], 2.0);
    EXPECT_TRUE(std::isnan(o[1]));
    run(ZOFRA_min2, 2, 0, {o, a, b});
    EXPECT_EQ(o[0], 2.0);
    EXPECT_TRUE(std::isnan(o[1]));

    // mix: k = 0 gives b unless the difference is not finite; k = 1 loses a tiny a beside a large b.
    double ma[3] = {5.0, inf, 1e-20}, mb[3] = {-3.0, 1.0, 1.0}, mo[3];
    run(ZOFRA_mix, 3, 0.0, {mo, ma, mb});
    EXPECT_EQ(mo[0], -3.0);
    EXPECT_TRUE(std::isnan(mo[1]));
    run(ZOFRA_mix, 3, 1.0, {mo, ma, mb});
    EXPECT_EQ(mo[0], 5.0);
    EXPECT_EQ(mo[2], 0.0); // (1e-20 - 1) + 1 rounds to 0

    // fillc copies -0.0; fill0 always writes +0.0; abs(-0.0) is +0.0 and keeps a NaN's payload.
    double f[3];
    run(ZOFRA_fillc, 3, -0.0, {f});
    EXPECT_TRUE(std::signbit(f[0]) && f[0] == 0.0);
    run(ZOFRA_fill0, 3, -1.0, {f});
    EXPECT_TRUE(sameBits(f[2], 0.0));
    const double payloadNaN = std::bit_cast<double>(0xFFF800000000ABCDull);
    double absIn[2] = {-0.0, payloadNaN}, absOut[2];
    run(ZOFRA_abs, 2, 0, {absOut, absIn});
    EXPECT_TRUE(sameBits(absOut[0], 0.0));
    EXPECT_EQ(std::bit_cast<uint64_t>(absOut[1]), 0x7FF800000000ABCDull);

    // add2i on the same range doubles it.
    double d[3] = {1.5, -2.0, 0.25};
    run(ZOFRA_add2i, 3, 0, {d, d});
    EXPECT_EQ(d[0], 3.0);
    EXPECT_EQ(d[1], -4.0);
    EXPECT_EQ(d[2], 0.5);

    // filld and addcid use the value as it was before the call, also when it lies in the output.
    double v[4] = {1.0, 2.0, 3.0, 4.0};
    run(ZOFRA_addcid, 4, 0, {v, v + 2});
    EXPECT_EQ(v[0], 4.0);
    EXPECT_EQ(v[1], 5.0);
    EXPECT_EQ(v[2], 6.0);
    EXPECT_EQ(v[3], 7.0);
    double w[4] = {1.0, 2.0, 3.0, 4.0};
    run(ZOFRA_filld, 4, 0, {w, w + 3});
    for (double x : w)
        EXPECT_EQ(x, 4.0);
}

// The per-channel kernels' forms for calls a plan joins (the products, the absolute values, the
// weighted mixes) run their calls in turn whatever memory one call shares with the other, and
// their wide loops without asking whether a call's output and inputs are the same or apart: the
// form refuses a call whose output overlaps one of its own inputs in part (it runs alone), in
// either place of the pair; an output over its own input, or over the other call's memory, joins.
// Joined calls in turn give the bits of the single calls (the kernel context's plan tests).
TEST(ArithmeticKernels, PerChannelFormsRefuseCallsWhoseOwnRangesOverlapInPart) {
    std::vector<double> m(6 * 64, 0.5);
    double* p = m.data();
    auto call = [](std::initializer_list<const void*> args) { return kerneltest::callOf(64, 0.0, args); };
    const struct {
        const char* name;
        const ZOFRAKernelDescriptor* kernel;
        ZOFRAKernelCall first, inPlace, overFirst, overlapsOwnInput;
    } forms[] = {
        {"mul2", &zofra::mul2, call({p, p + 64, p + 128}), call({p + 192, p + 192, p + 256}),
         call({p + 64, p, p + 128}), call({p + 192, p + 256, p + 193})},
        {"abs", &zofra::abs, call({p, p + 64}), call({p + 192, p + 192}), call({p + 64, p}),
         call({p + 192, p + 191})},
        {"mixb", &zofra::mixb, call({p, p + 64, p + 128, p + 320}),
         call({p + 192, p + 192, p + 256, p + 320}), call({p + 64, p, p + 128, p + 320}),
         call({p + 192, p + 256, p + 128, p + 200})},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        const ZOFRACallsTogether* together = ZOFRACallsTogetherOf(f.kernel);
        ASSERT_NE(together, nullptr);
        EXPECT_TRUE(together->apart(&f.first, &f.inPlace));
        EXPECT_TRUE(together->apart(&f.first, &f.overFirst));
        EXPECT_TRUE(together->apart(&f.overFirst, &f.first));
        EXPECT_FALSE(together->apart(&f.first, &f.overlapsOwnInput));
        EXPECT_FALSE(together->apart(&f.overlapsOwnInput, &f.first));
    }
}

// The fast cosines give the library's bits everywhere, in the baseline set and the AVX set: at the
// edges of the range they compute themselves (2^-27 and 0.5, with their neighbours), on signed
// zeros, non-finite and large arguments, in place and with counts that leave part of a vector, and
// on a few million arguments spread over every scale of the small range, where rounding is decided
// by what the series left.
TEST(Cosines, SameBitsAsTheLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> edges = {0.0,
                                 -0.0,
                                 0x1p-27,
                                 -0x1p-27,
                                 0.5,
                                 -0.5,
                                 1.0,
                                 3.0,
                                 1e5,
                                 1e300,
                                 inf,
                                 -inf,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::denorm_min(),
                                 0.0123,
                                 -0.0456};
    for (double e : {0x1p-27, 0.5})
        for (double d : {std::nextafter(e, 0.0), std::nextafter(e, 1.0)})
            edges.push_back(d);
    for (int level : kerneltest::processorLevels()) {
        SCOPED_TRACE(testing::Message() << "processor level " << level);
        ZOFRABrakkBlocksUseLevel(level);
        for (size_t n = 1; n <= edges.size(); ++n) {
            std::vector<double> out(n), inPlace(edges.begin(), edges.begin() + static_cast<long>(n));
            ZOFRACosines(out.data(), edges.data(), static_cast<int32_t>(n));
            ZOFRACosines(inPlace.data(), inPlace.data(), static_cast<int32_t>(n));
            for (size_t k = 0; k < n; ++k) {
                const double want = std::cos(edges[k]);
                ASSERT_TRUE(sameBits(out[k], want) || (std::isnan(out[k]) && std::isnan(want))) << edges[k];
                ASSERT_TRUE(sameBits(inPlace[k], out[k]) || std::isnan(want)) << edges[k];
            }
        }
        std::mt19937_64 rng(7);
        std::vector<double> x(1 << 16), out(x.size());
        for (int scale = 1; scale <= 40; ++scale) {
            for (double& v : x) {
                v = std::ldexp(static_cast<double>(rng() >> 11), -53 - scale);
                if (rng() & 1) v = -v;
            }
            ZOFRACosines(out.data(), x.data(), static_cast<int32_t>(x.size()));
            for (size_t k = 0; k < x.size(); ++k)
                ASSERT_TRUE(sameBits(out[k], std::cos(x[k]))) << std::hexfloat << x[k];
        }
    }
    ZOFRABrakkBlocksUseLevel(-1);
}

} // namespace
