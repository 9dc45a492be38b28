// Floating-point control word: mapping to the registers, the entry guard and its write economy.
#include "Platform/FpControl.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <xmmintrin.h>

using namespace mqd::platform;

namespace {

// Reads the x87 control word from the hardware, so the tests can check that unit without going
// through getFpControl(). The volatile asm makes each call store the word anew, as it changes
// between calls.
std::uint16_t x87ControlWord() {
    std::uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}

constexpr std::uint32_t kAllFields = kFpExceptionBits | kFpRoundBits | kFpPrecisionBits | kFpDenormalBits;

// A quotient whose last bit depends on the rounding mode.
double third() {
    // The volatile operands force a division at run time under the current rounding mode; plain
    // constants could be folded by the compiler, and the mode would then have no effect.
    volatile double one = 1.0, three = 3.0;
    return one / three;
}

class FpControl : public ::testing::Test {
protected:
    // The control word belongs to the thread and outlives a test, so it is saved here and
    // TearDown() writes back all four fields. Without that, a rounding mode or an unmasked
    // exception would carry over into the next test.
    void SetUp() override { m_saved = getFpControl(); }
    void TearDown() override { setFpControl(m_saved, kAllFields); }
    std::uint32_t m_saved = 0;
};

} // namespace

TEST_F(FpControl, RoundingModesReachBothUnits) {
    struct Case {
        std::uint32_t word;
        unsigned hardware; // rounding field of MXCSR and of the x87 word
        int fenv;
    };
    const Case cases[] = {
        {kFpRoundNearest, 0, FE_TONEAREST},
        {kFpRoundDown, 1, FE_DOWNWARD},
        {kFpRoundUp, 2, FE_UPWARD},
        {kFpRoundTowardZero, 3, FE_TOWARDZERO},
    };
    for (const Case& c : cases) {
        const std::uint32_t result = setFpControl(c.word, kFpRoundBits);
        EXPECT_EQ(result & kFpRoundBits, c.word);
        EXPECT_EQ(getFpControl() & kFpRoundBits, c.word);
        // MXCSR keeps the rounding field in bits 13 and 14, the x87 word in bits 10 and 11. Both
        // use the same encoding, so one expected number serves for both: rounding up is 2 in each.
        EXPECT_EQ((_mm_getcsr() >> 13) & 3u, c.hardware);
        EXPECT_EQ((x87ControlWord() >> 10) & 3u, c.hardware);
        EXPECT_EQ(std::fegetround(), c.fenv);
    }
    setFpControl(kFpRoundDown, kFpRoundBits);
    const double down = third();
    setFpControl(kFpRoundUp, kFpRoundBits);
    const double up = third();
    // One third has no exact double, so rounding down and rounding up must give two different
    // neighbours.
    EXPECT_LT(down, up);
}

TEST_F(FpControl, ExceptionMasksDenormalModesAndPrecisionMapToRegisters) {
    // Unmask the denormal exception only (no arithmetic on denormals happens here).
    setFpControl(kFpExceptionBits & ~kFpMaskDenormal, kFpExceptionBits);
    EXPECT_EQ(getFpControl() & kFpExceptionBits, kFpExceptionBits & ~kFpMaskDenormal);
    EXPECT_EQ(_mm_getcsr() & (1u << 8), 0u);          // MXCSR denormal mask clear
    // The six MXCSR masks are bits 7 to 12, together 0x1F80. Without bit 8, the denormal mask,
    // 0x1E80 remains.
    EXPECT_EQ(_mm_getcsr() & 0x1E80u, 0x1E80u);       // the other five masks set
    // The x87 masks are bits 0 to 5 with the denormal mask at bit 1, so 0x3F becomes 0x3D.
    EXPECT_EQ(x87ControlWord() & 0x3Fu, 0x3Fu & ~2u); // x87 denormal mask clear
    setFpControl(kFpExceptionBits, kFpExceptionBits);
    EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u);

    struct Denormal {
        std::uint32_t word;
        bool daz, ftz;
    };
    for (const Denormal d :
         {Denormal{kFpDenormalKeep, false, false}, Denormal{kFpDenormalFlush, true, true},
          Denormal{kFpDenormalFlushInputs, true, false}, Denormal{kFpDenormalFlushResults, false, true}}) {
        setFpControl(d.word, kFpDenormalBits);
        EXPECT_EQ(getFpControl() & kFpDenormalBits, d.word);
        // Bit 6 makes denormal inputs count as zero and bit 15 flushes denormal results to zero.
        // The two single modes prove that the bits are set independently.
        EXPECT_EQ((_mm_getcsr() & (1u << 6)) != 0, d.daz);
        EXPECT_EQ((_mm_getcsr() & (1u << 15)) != 0, d.ftz);
    }

    for (const std::uint32_t pc : {kFpPrecision24, kFpPrecision53, kFpPrecision64}) {
        // Precision control exists only in the x87 word, so there is no MXCSR bit to compare with
        // here.
        setFpControl(pc, kFpPrecisionBits);
        EXPECT_EQ(getFpControl() & kFpPrecisionBits, pc);
    }
}

TEST_F(FpControl, SetKeepsFieldsOutsideTheMaskAndStickyFlags) {
    setFpControl(kFpRoundUp | kFpDenormalFlush, kFpRoundBits | kFpDenormalBits);
    volatile double tiny = 1e-300;
    volatile double r = tiny * tiny; // raises underflow and inexact flags
    (void)r;
    // The product would be 1e-600, far below the smallest denormal double, so the sticky flags in
    // bits 0 to 5 are set. They share MXCSR with the control fields, so a rounding change has to
    // carry them over when it writes the register.
    const std::uint32_t flags = _mm_getcsr() & 0x3Fu;
    ASSERT_NE(flags, 0u);
    setFpControl(kFpRoundDown, kFpRoundBits);
    EXPECT_EQ(getFpControl() & kFpDenormalBits, kFpDenormalFlush);
    EXPECT_EQ(_mm_getcsr() & 0x3Fu, flags);
}

TEST_F(FpControl, GuardForcesEntrySettingAndRestoresIt) {
    const std::uint32_t before =
        setFpControl(kFpRoundUp | (kFpExceptionBits & ~kFpMaskDenormal), kFpRoundBits | kFpExceptionBits);
    // The count is taken after the setup write, so only the writes from here on are measured.
    const std::uint64_t writes = fpControlWriteCount();
    {
        FpGuard guard;
        EXPECT_TRUE(guard.changed());
        EXPECT_EQ(fpControlWriteCount(), writes + 1);
        EXPECT_EQ(getFpControl() & kFpEntryMask, kFpEntryValue);
        EXPECT_EQ((_mm_getcsr() >> 13) & 3u, 0u);
        EXPECT_EQ((x87ControlWord() >> 10) & 3u, 0u);
        setFpControl(kFpRoundNearest, kFpRoundBits); // what the guarded code does is its own
        // The compiler works out the right side in round to nearest, so equality shows that the
        // run-time division rounds the same way.
        EXPECT_EQ(third(), 1.0 / 3.0);
    }
    // Three writes: the guard's entry, the setFpControl() call inside, which counts although the
    // mode was already nearest, and the guard's restore.
    EXPECT_EQ(fpControlWriteCount(), writes + 3);
    EXPECT_EQ(getFpControl(), before);
    EXPECT_EQ((x87ControlWord() >> 10) & 3u, 2u);
}

TEST_F(FpControl, GuardRestoresOnlyTheFieldsItForces) {
    // Rounding down gives the guard something to change, and keeping denormals gives a known start
    // for the change made inside the guard.
    setFpControl(kFpRoundDown | kFpExceptionBits | kFpDenormalKeep, kAllFields & ~kFpPrecisionBits);
    {
        FpGuard guard;
        ASSERT_TRUE(guard.changed());
        // The denormal field lies outside the entry mask, so this change must outlive the guard
        // while the rounding mode goes back to down.
        setFpControl(kFpDenormalFlush, kFpDenormalBits);
    }
    EXPECT_EQ(getFpControl() & kFpRoundBits, kFpRoundDown);
    EXPECT_EQ(getFpControl() & kFpDenormalBits, kFpDenormalFlush);
}

TEST_F(FpControl, GuardWritesNothingWhenTheWordIsRight) {
    // Fields outside the entry mask (here denormal flushing) do not make the word wrong.
    for (const std::uint32_t other : {kFpDenormalKeep, kFpDenormalFlush}) {
        setFpControl(kFpEntryValue | other, kFpEntryMask | kFpDenormalBits);
        const std::uint32_t before = getFpControl();
        const std::uint64_t writes = fpControlWriteCount();
        {
            FpGuard guard;
            EXPECT_FALSE(guard.changed());
            {
                // The nested guard finds the word already right as well. The count is compared
                // after both have ended, so neither entry nor exit may write.
                FpGuard nested;
                EXPECT_FALSE(nested.changed());
            }
        }
        EXPECT_EQ(fpControlWriteCount(), writes);
        EXPECT_EQ(getFpControl(), before);
    }
}
