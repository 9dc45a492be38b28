// Floating-point control word. The framework describes the floating-point environment with one
// 32-bit word: exception masks, rounding, precision and denormal handling, each in a bit field of
// its own (the constants below). On x86-64 the word is kept in two registers: MXCSR for the SSE
// unit, which does all float and double arithmetic, and the x87 control word, used for long
// double. Reading takes exceptions, rounding and denormal handling from MXCSR and the precision
// from the x87 word; writing sets the fields named by a mask in both.
//
// Every entry from outside (host calls, timer ticks, bridge messages) runs under an FpGuard that
// forces all exceptions masked and rounding to nearest for its duration and restores the previous
// setting afterwards; it writes nothing when the word is already so.
#pragma once

#include <cstdint>

namespace mqd::platform {

// Exception masks: a set bit masks (silences) the exception.
constexpr std::uint32_t kFpMaskInexact = 0x00000001u;
constexpr std::uint32_t kFpMaskUnderflow = 0x00000002u;
constexpr std::uint32_t kFpMaskOverflow = 0x00000004u;
constexpr std::uint32_t kFpMaskZeroDivide = 0x00000008u;
constexpr std::uint32_t kFpMaskInvalid = 0x00000010u;
constexpr std::uint32_t kFpMaskDenormal = 0x00080000u;
constexpr std::uint32_t kFpExceptionBits = 0x0008001Fu;

// Rounding.
constexpr std::uint32_t kFpRoundBits = 0x00000300u;
constexpr std::uint32_t kFpRoundNearest = 0x00000000u;
constexpr std::uint32_t kFpRoundDown = 0x00000100u;
constexpr std::uint32_t kFpRoundUp = 0x00000200u;
constexpr std::uint32_t kFpRoundTowardZero = 0x00000300u;

// Precision of the x87 unit (long double only).
constexpr std::uint32_t kFpPrecisionBits = 0x00030000u;
constexpr std::uint32_t kFpPrecision64 = 0x00000000u;
constexpr std::uint32_t kFpPrecision53 = 0x00010000u;
constexpr std::uint32_t kFpPrecision24 = 0x00020000u;

// Denormal handling of the SSE unit.
constexpr std::uint32_t kFpDenormalBits = 0x03000000u;
constexpr std::uint32_t kFpDenormalKeep = 0x00000000u;         // denormals are computed exactly
constexpr std::uint32_t kFpDenormalFlush = 0x01000000u;        // operands and results flushed to zero
constexpr std::uint32_t kFpDenormalFlushInputs = 0x02000000u;  // operands read as zero
constexpr std::uint32_t kFpDenormalFlushResults = 0x03000000u; // results flushed to zero

// The setting of every entry: all exceptions masked, denormal included, and rounding to nearest.
constexpr std::uint32_t kFpEntryMask = kFpExceptionBits | kFpRoundBits;     // 0x8031F
constexpr std::uint32_t kFpEntryValue = kFpExceptionBits | kFpRoundNearest; // 0x8001F

// The current control word.
std::uint32_t getFpControl();

// Sets the fields of the word selected by mask to those of value, leaving the others and the
// sticky exception flags as they are, and returns the resulting word. Every call with a non-zero
// mask writes the registers.
std::uint32_t setFpControl(std::uint32_t value, std::uint32_t mask);

// How many times this layer has written the calling thread's registers (each thread has its own
// registers and its own count).
std::uint64_t fpControlWriteCount();

// Forces the entry setting for the lifetime of the guard when (word & kFpEntryMask) differs from
// kFpEntryValue, and then restores the fields it changed. Writes nothing when the word is right.
class FpGuard {
public:
    FpGuard();
    ~FpGuard();

    FpGuard(const FpGuard&) = delete;
    FpGuard& operator=(const FpGuard&) = delete;

    // True when the guard had to change the word (and so restores it on destruction).
    bool changed() const { return m_changed; }

private:
    std::uint32_t m_savedMxcsr = 0;
    std::uint16_t m_savedX87 = 0;
    bool m_changed = false;
};

} // namespace mqd::platform
