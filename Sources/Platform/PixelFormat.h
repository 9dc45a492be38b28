// How a window system stores one pixel: where red, green and blue lie (the channel masks of the
// window's visual) and how many bytes a pixel takes. Our own pixels are 0x00RRGGBB in 32 bits;
// windows whose visual stores them another way (other masks, 16 or 24 bits a pixel) get them
// converted channel by channel.
#pragma once

#include <cstdint>

namespace mqd::platform {

struct PixelFormat {
    std::uint32_t redMask = 0xFF0000u;
    std::uint32_t greenMask = 0x00FF00u;
    std::uint32_t blueMask = 0x0000FFu;
    std::int32_t bytesPerPixel = 4; // 2, 3 or 4; the value is stored least significant byte first

    // Whether the format is our own: pixels copy as they are.
    bool isOurs() const {
        return redMask == 0xFF0000u && greenMask == 0x00FF00u && blueMask == 0x0000FFu && bytesPerPixel == 4;
    }
    // Whether the converters handle it: 2 to 4 bytes, three masks that fit the pixel and each hold
    // one run of 1 to 16 bits.
    bool isSupported() const;
};

// The pixel value of a 0x00RRGGBB colour, and the colour of a pixel value (each channel scaled to
// and from the mask's bit count, rounded to the nearest).
std::uint32_t pixelOfColour(const PixelFormat& format, std::uint32_t colour);
std::uint32_t colourOfPixel(const PixelFormat& format, std::uint32_t pixel);

// Converts width x height colours (rows `sourceStride` pixels apart) into rows of the format,
// `targetStride` bytes apart.
void convertToFormat(const PixelFormat& format, const std::uint32_t* source, std::int32_t sourceStride,
                     std::int32_t width, std::int32_t height, std::uint8_t* target,
                     std::int32_t targetStride);

} // namespace mqd::platform
