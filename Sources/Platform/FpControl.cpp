#include "Platform/FpControl.h"

namespace mqd::platform {

namespace {

// Writes on this thread: the registers belong to the thread, and so does the count.
thread_local std::uint64_t t_writeCount = 0;

#if defined(__x86_64__) || defined(__i386__)

// MXCSR fields.
constexpr std::uint32_t kMxInvalid = 1u << 7;
constexpr std::uint32_t kMxDenormal = 1u << 8;
constexpr std::uint32_t kMxZeroDivide = 1u << 9;
constexpr std::uint32_t kMxOverflow = 1u << 10;
constexpr std::uint32_t kMxUnderflow = 1u << 11;
constexpr std::uint32_t kMxInexact = 1u << 12;
constexpr std::uint32_t kMxRoundShift = 13;
constexpr std::uint32_t kMxRoundBits = 3u << kMxRoundShift;
constexpr std::uint32_t kMxDaz = 1u << 6;
constexpr std::uint32_t kMxFtz = 1u << 15;

// x87 control word fields.
constexpr std::uint16_t kX87Invalid = 1u << 0;
constexpr std::uint16_t kX87Denormal = 1u << 1;
constexpr std::uint16_t kX87ZeroDivide = 1u << 2;
constexpr std::uint16_t kX87Overflow = 1u << 3;
constexpr std::uint16_t kX87Underflow = 1u << 4;
constexpr std::uint16_t kX87Inexact = 1u << 5;
constexpr std::uint16_t kX87PrecisionShift = 8;
constexpr std::uint16_t kX87PrecisionBits = 3u << kX87PrecisionShift;
constexpr std::uint16_t kX87RoundShift = 10;
constexpr std::uint16_t kX87RoundBits = 3u << kX87RoundShift;

// Pairs of (word bit, MXCSR bit, x87 bit) for the exception masks.
struct MaskBit {
    std::uint32_t word;
    std::uint32_t mxcsr;
    std::uint16_t x87;
};
constexpr MaskBit kMaskBits[] = {
    {kFpMaskInvalid, kMxInvalid, kX87Invalid},          {kFpMaskDenormal, kMxDenormal, kX87Denormal},
    {kFpMaskZeroDivide, kMxZeroDivide, kX87ZeroDivide}, {kFpMaskOverflow, kMxOverflow, kX87Overflow},
    {kFpMaskUnderflow, kMxUnderflow, kX87Underflow},    {kFpMaskInexact, kMxInexact, kX87Inexact},
};

// The hardware's rounding field: 0 nearest, 1 down, 2 up, 3 toward zero.
std::uint32_t roundingToHardware(std::uint32_t word) {
    switch (word & kFpRoundBits) {
    case kFpRoundDown:
        return 1;
    case kFpRoundUp:
        return 2;
    case kFpRoundTowardZero:
        return 3;
    default:
        return 0;
    }
}

std::uint32_t roundingFromHardware(std::uint32_t field) {
    static constexpr std::uint32_t kWord[] = {kFpRoundNearest, kFpRoundDown, kFpRoundUp, kFpRoundTowardZero};
    return kWord[field & 3u];
}

std::uint32_t readMxcsr() {
    return __builtin_ia32_stmxcsr();
}
void writeMxcsr(std::uint32_t value) {
    __builtin_ia32_ldmxcsr(value);
}

std::uint16_t readX87() {
    std::uint16_t cw = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
void writeX87(std::uint16_t cw) {
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

std::uint32_t wordFromRegisters(std::uint32_t mxcsr, std::uint16_t x87) {
    std::uint32_t word = 0;
    for (const MaskBit& b : kMaskBits)
        if (mxcsr & b.mxcsr) word |= b.word;
    word |= roundingFromHardware((mxcsr & kMxRoundBits) >> kMxRoundShift);
    const bool daz = (mxcsr & kMxDaz) != 0;
    const bool ftz = (mxcsr & kMxFtz) != 0;
    if (daz && ftz)
        word |= kFpDenormalFlush;
    else if (daz)
        word |= kFpDenormalFlushInputs;
    else if (ftz)
        word |= kFpDenormalFlushResults;
    switch ((x87 & kX87PrecisionBits) >> kX87PrecisionShift) {
    case 0:
        word |= kFpPrecision24;
        break;
    case 2:
        word |= kFpPrecision53;
        break;
    default:
        word |= kFpPrecision64;
        break;
    }
    return word;
}

// Applies the fields of word selected by mask to both registers, keeping everything else.
void applyToRegisters(std::uint32_t word, std::uint32_t mask, std::uint32_t& mxcsr, std::uint16_t& x87) {
    for (const MaskBit& b : kMaskBits) {
        if (!(mask & b.word)) continue;
        if (word & b.word) {
            mxcsr |= b.mxcsr;
            x87 |= b.x87;
        } else {
            mxcsr &= ~b.mxcsr;
            x87 = static_cast<std::uint16_t>(x87 & ~b.x87);
        }
    }
    if (mask & kFpRoundBits) {
        const std::uint32_t rc = roundingToHardware(word);
        mxcsr = (mxcsr & ~kMxRoundBits) | (rc << kMxRoundShift);
        x87 = static_cast<std::uint16_t>((x87 & ~kX87RoundBits) | (rc << kX87RoundShift));
    }
    if (mask & kFpDenormalBits) {
        mxcsr &= ~(kMxDaz | kMxFtz);
        switch (word & kFpDenormalBits) {
        case kFpDenormalFlush:
            mxcsr |= kMxDaz | kMxFtz;
            break;
        case kFpDenormalFlushInputs:
            mxcsr |= kMxDaz;
            break;
        case kFpDenormalFlushResults:
            mxcsr |= kMxFtz;
            break;
        default:
            break;
        }
    }
    if (mask & kFpPrecisionBits) {
        std::uint16_t pc = 3;
        if ((word & kFpPrecisionBits) == kFpPrecision24)
            pc = 0;
        else if ((word & kFpPrecisionBits) == kFpPrecision53)
            pc = 2;
        x87 = static_cast<std::uint16_t>((x87 & ~kX87PrecisionBits) | (pc << kX87PrecisionShift));
    }
}

// The register bits that the entry setting touches, for restoring exactly those.
constexpr std::uint32_t kMxEntryBits =
    kMxInvalid | kMxDenormal | kMxZeroDivide | kMxOverflow | kMxUnderflow | kMxInexact | kMxRoundBits;
constexpr std::uint16_t kX87EntryBits =
    kX87Invalid | kX87Denormal | kX87ZeroDivide | kX87Overflow | kX87Underflow | kX87Inexact | kX87RoundBits;
// The entry fields of the word come from MXCSR alone (the x87 word adds only its precision), so
// the entry setting reads there as every exception masked and rounding field 0 (to nearest).
constexpr std::uint32_t kMxEntryValue =
    kMxInvalid | kMxDenormal | kMxZeroDivide | kMxOverflow | kMxUnderflow | kMxInexact;
constexpr bool entryFieldsComeFromMxcsr() {
    std::uint32_t words = 0, mxcsr = 0;
    for (const MaskBit& b : kMaskBits) {
        words |= b.word;
        mxcsr |= b.mxcsr;
    }
    return words == kFpExceptionBits && mxcsr == kMxEntryValue && kFpRoundNearest == 0 &&
           (kFpEntryMask & (kFpPrecisionBits | kFpDenormalBits)) == 0;
}
static_assert(entryFieldsComeFromMxcsr(), "the guard's test of MXCSR is the test of the entry word");

#endif

} // namespace

#if defined(__x86_64__) || defined(__i386__)

std::uint32_t getFpControl() {
    return wordFromRegisters(readMxcsr(), readX87());
}

std::uint32_t setFpControl(std::uint32_t value, std::uint32_t mask) {
    std::uint32_t mxcsr = readMxcsr();
    std::uint16_t x87 = readX87();
    if (mask != 0) {
        applyToRegisters(value, mask, mxcsr, x87);
        writeMxcsr(mxcsr);
        writeX87(x87);
        ++t_writeCount;
    }
    return wordFromRegisters(mxcsr, x87);
}

FpGuard::FpGuard() {
    // (word & kFpEntryMask) == kFpEntryValue, read from MXCSR without making the word: every
    // processing call passes here.
    const std::uint32_t mxcsr = readMxcsr();
    if ((mxcsr & kMxEntryBits) == kMxEntryValue) return;
    const std::uint16_t x87 = readX87();
    m_savedMxcsr = mxcsr;
    m_savedX87 = x87;
    m_changed = true;
    setFpControl(kFpEntryValue, kFpEntryMask);
}

FpGuard::~FpGuard() {
    if (!m_changed) return;
    // Put back exactly the fields that the guard set, in both registers as they were; what the
    // guarded code changed elsewhere (sticky flags, denormal handling) stays.
    const std::uint32_t mxcsr = (readMxcsr() & ~kMxEntryBits) | (m_savedMxcsr & kMxEntryBits);
    const std::uint16_t x87 =
        static_cast<std::uint16_t>((readX87() & ~kX87EntryBits) | (m_savedX87 & kX87EntryBits));
    writeMxcsr(mxcsr);
    writeX87(x87);
    ++t_writeCount;
}

#else

std::uint32_t getFpControl() {
    return kFpEntryValue;
}
std::uint32_t setFpControl(std::uint32_t, std::uint32_t) {
    return kFpEntryValue;
}
FpGuard::FpGuard() {}
FpGuard::~FpGuard() {}

#endif

std::uint64_t fpControlWriteCount() {
    return t_writeCount;
}

} // namespace mqd::platform
