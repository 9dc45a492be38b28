/*
 * Translates colours held as 0x00RRGGBB into the pixel values that a set of channel masks
 * describes, and back. Each mask is first reduced to a shift and a largest value, and 8-bit values
 * are then scaled to and from that range in integer arithmetic. Whole images are copied row by row
 * when the layout is already our own, and otherwise go through tables filled once per call. A mask
 * that cannot be reduced yields 0 or leaves the target untouched, without an error, so
 * isSupported() is the place to find out beforehand.
 */
#include "Platform/PixelFormat.h"

#include <bit>
#include <cstring>

namespace mqd::platform {

namespace {

struct Channel {
    int shift = 0;
    std::uint32_t top = 0; // the largest value of the channel: 2^bits - 1
};

// The mask as one run of bits; false when it is empty, broken or wider than 16 bits.
bool channelOf(std::uint32_t mask, Channel& c) {
    // Tested before the shift: countr_zero(0) is 32, and shifting a 32-bit value by 32 is
    // undefined.
    if (mask == 0) return false;
    c.shift = std::countr_zero(mask);
    const std::uint32_t run = mask >> c.shift;
    // A run of ones plus one shares no bit with the run: 0xF800 gives 0x1F, and 0x1F & 0x20 is 0.
    // A broken mask such as 5 gives 5 & 6 = 4 and is refused.
    if ((run & (run + 1)) != 0 || run > 0xFFFFu) return false;
    c.top = run;
    return true;
}

// Adding 127 makes the division round to the nearest: 128 in a 5-bit channel (top 31) is (3968 +
// 127) / 255 = 16.
std::uint32_t toChannel(const Channel& c, std::uint32_t value8) {
    return ((value8 * c.top + 127) / 255) << c.shift;
}

// Needs a channel that channelOf() accepted, because a top of 0 would divide by zero. Narrow
// channels lose detail: 128 stored as 16 of 31 comes back as 132.
std::uint32_t fromChannel(const Channel& c, std::uint32_t pixel) {
    const std::uint32_t v = (pixel >> c.shift) & c.top;
    return (v * 255 + c.top / 2) / c.top;
}

} // namespace

bool PixelFormat::isSupported() const {
    Channel r, g, b;
    if (bytesPerPixel < 2 || bytesPerPixel > 4) return false;
    if (!channelOf(redMask, r) || !channelOf(greenMask, g) || !channelOf(blueMask, b)) return false;
    // Computed in 64 bits because four bytes shift by 32; two bytes give 0xFFFF.
    const std::uint64_t room = (std::uint64_t(1) << (8 * bytesPerPixel)) - 1;
    return ((redMask | greenMask | blueMask) & ~room) == 0 && (redMask & greenMask) == 0 &&
           (redMask & blueMask) == 0 && (greenMask & blueMask) == 0;
}

std::uint32_t pixelOfColour(const PixelFormat& format, std::uint32_t colour) {
    Channel r, g, b;
    if (!channelOf(format.redMask, r) || !channelOf(format.greenMask, g) || !channelOf(format.blueMask, b))
        return 0;
    return toChannel(r, (colour >> 16) & 255) | toChannel(g, (colour >> 8) & 255) |
           toChannel(b, colour & 255);
}

std::uint32_t colourOfPixel(const PixelFormat& format, std::uint32_t pixel) {
    Channel r, g, b;
    if (!channelOf(format.redMask, r) || !channelOf(format.greenMask, g) || !channelOf(format.blueMask, b))
        return 0;
    return fromChannel(r, pixel) << 16 | fromChannel(g, pixel) << 8 | fromChannel(b, pixel);
}

void convertToFormat(const PixelFormat& format, const std::uint32_t* source, std::int32_t sourceStride,
                     std::int32_t width, std::int32_t height, std::uint8_t* target,
                     std::int32_t targetStride) {
    if (width <= 0 || height <= 0) return;
    if (format.isOurs() && std::endian::native == std::endian::little) {
        for (std::int32_t y = 0; y < height; y++)
            std::memcpy(target + std::size_t(y) * std::size_t(targetStride),
                        source + std::size_t(y) * std::size_t(sourceStride), std::size_t(width) * 4);
        return;
    }
    // One table per channel: the bits each 8-bit value sets in the pixel.
    Channel channels[3];
    if (!channelOf(format.redMask, channels[0]) || !channelOf(format.greenMask, channels[1]) ||
        !channelOf(format.blueMask, channels[2]))
        return;
    std::uint32_t tables[3][256];
    for (int k = 0; k < 3; k++)
        for (std::uint32_t v = 0; v < 256; v++)
            tables[k][v] = toChannel(channels[k], v);
    const std::int32_t bytes = format.bytesPerPixel;
    for (std::int32_t y = 0; y < height; y++) {
        const std::uint32_t* s = source + std::size_t(y) * std::size_t(sourceStride);
        std::uint8_t* d = target + std::size_t(y) * std::size_t(targetStride);
        for (std::int32_t x = 0; x < width; x++, d += bytes) {
            const std::uint32_t c = s[x];
            const std::uint32_t p =
                tables[0][(c >> 16) & 255] | tables[1][(c >> 8) & 255] | tables[2][c & 255];
            // Shifting the bytes out fixes their order whatever the processor's own, and lets
            // 3-byte pixels lie at unaligned addresses.
            for (std::int32_t i = 0; i < bytes; i++)
                d[i] = std::uint8_t(p >> (8 * i));
        }
    }
}

} // namespace mqd::platform
