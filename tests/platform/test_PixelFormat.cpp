// Pixels for windows whose visual stores them otherwise than ours (0x00RRGGBB in 32 bits): other
// channel orders, 16 and 24 bits a pixel, channels wider than 8 bits; and the formats refused.
#include "Platform/PixelFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace mqd::platform;

namespace {

struct FormatCase {
    const char* name;
    PixelFormat format;
    std::uint32_t colour;
    std::uint32_t pixel;    // the colour's pixel value
    std::uint32_t readBack; // the colour that value reads back as
};

const FormatCase kCases[] = {
    {"ours", {0xFF0000, 0x00FF00, 0x0000FF, 4}, 0x123456, 0x123456, 0x123456},
    {"blue first", {0x0000FF, 0x00FF00, 0xFF0000, 4}, 0x123456, 0x563412, 0x123456},
    {"packed 24 bits", {0xFF0000, 0x00FF00, 0x0000FF, 3}, 0xA0B0C0, 0xA0B0C0, 0xA0B0C0},
    // 5, 6 and 5 bits: 0x12 -> 2, 0x34 -> 13, 0x56 -> 10 (each to the nearest); back 0x10, 0x35, 0x52.
    {"565", {0xF800, 0x07E0, 0x001F, 2}, 0x123456, 2u << 11 | 13u << 5 | 10u, 0x103552},
    {"565 white", {0xF800, 0x07E0, 0x001F, 2}, 0xFFFFFF, 0xFFFF, 0xFFFFFF},
    // 10 bits a channel: 0xFF -> 1023, 0x80 -> 514.
    {"10 bits", {0x3FF00000, 0x000FFC00, 0x000003FF, 4}, 0xFF8000, 1023u << 20 | 514u << 10, 0xFF8000},
};

} // namespace

TEST(PixelFormat, ColoursBecomeThePixelsOfEachFormatAndReadBack) {
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.format.isSupported());
        EXPECT_EQ(pixelOfColour(c.format, c.colour), c.pixel);
        EXPECT_EQ(colourOfPixel(c.format, c.pixel), c.readBack);
        // Rows of two pixels into rows padded to 4 bytes more than they need, least significant
        // byte first; bits outside the masks carry no colour (our own format copies them as they
        // are) and the padding is not written.
        const std::uint32_t source[4] = {0xFF000000u | c.colour, 0, c.colour, 0xFFFFFF};
        const std::int32_t bytes = c.format.bytesPerPixel, stride = 2 * bytes + 4;
        std::vector<std::uint8_t> target(std::size_t(stride) * 2, 0xEE);
        convertToFormat(c.format, source, 2, 2, 2, target.data(), stride);
        for (std::int32_t row = 0; row < 2; row++)
            for (std::int32_t col = 0; col < 2; col++) {
                std::uint32_t got = 0;
                for (std::int32_t i = 0; i < bytes; i++)
                    got |= std::uint32_t(target[std::size_t(row * stride + col * bytes + i)]) << (8 * i);
                const std::uint32_t masks = c.format.redMask | c.format.greenMask | c.format.blueMask;
                EXPECT_EQ(got & masks, pixelOfColour(c.format, source[row * 2 + col]));
            }
        EXPECT_EQ(target[std::size_t(2 * bytes)], 0xEE);
        EXPECT_EQ(target[std::size_t(stride + 2 * bytes + 3)], 0xEE);
    }
}

TEST(PixelFormat, EveryByteOfAChannelSurvivesAWiderOrEqualChannel) {
    const PixelFormat formats[] = {{0xFF0000, 0x00FF00, 0x0000FF, 4},
                                   {0x0000FF, 0x00FF00, 0xFF0000, 3},
                                   {0x3FF00000, 0x000FFC00, 0x000003FF, 4}};
    for (const PixelFormat& f : formats)
        for (std::uint32_t v = 0; v < 256; v++) {
            const std::uint32_t colour = v << 16 | (255 - v) << 8 | (v ^ 0x5A);
            EXPECT_EQ(colourOfPixel(f, pixelOfColour(f, colour)), colour);
        }
}

TEST(PixelFormat, FormatsTheConvertersCannotServeAreRefused) {
    const PixelFormat refused[] = {
        {0xFF0000, 0x00FF00, 0x0000FF, 1},       // one byte a pixel
        {0xFF0000, 0x00FF00, 0x0000FF, 5},       // five bytes
        {0xFF0000, 0x00FF00, 0x0000FF, 2},       // masks beyond the pixel
        {0xFF0000, 0x00FF00, 0, 4},              // no blue
        {0xFF0000, 0x00F0F0, 0x0000FF, 4},       // green in two runs
        {0xFF0000, 0x01FF00, 0x0000FF, 4},       // red and green overlap
        {0xFFFF0000u, 0x0000FF00, 0x000000FF, 4} // red of 16 bits is fine, see below
    };
    for (std::size_t i = 0; i + 1 < std::size(refused); i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(refused[i].isSupported());
    }
    EXPECT_TRUE(refused[std::size(refused) - 1].isSupported());
    EXPECT_FALSE((PixelFormat{0x1FFFF000u, 0x00000F00, 0x000000FF, 4}.isSupported())); // 17-bit red
}
