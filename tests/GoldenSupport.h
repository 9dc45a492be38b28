// Comparison of a picture with its golden picture (a PNG checked in beside the tests, looked at by a
// person once): the picture is always written out for looking at, and MQD_UPDATE_GOLDEN=1 writes it
// over the golden one instead of comparing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/PngFile.h"

namespace goldentest {

// The width x height pixels at (x0, y0) of a window's 0xRRGGBB framebuffer (`stride` pixels a row)
// as 3 bytes a pixel, rows top-down.
inline std::vector<uint8_t> regionRgb(const std::vector<std::uint32_t>& pixels, int stride, int x0, int y0,
                                      int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const std::uint32_t p = pixels[size_t(y + y0) * size_t(stride) + size_t(x + x0)];
            uint8_t* o = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            o[0] = uint8_t(p >> 16);
            o[1] = uint8_t(p >> 8);
            o[2] = uint8_t(p);
        }
    return rgb;
}

// The top-left width x height pixels of a framebuffer, as regionRgb gives them.
inline std::vector<uint8_t> topLeftRgb(const std::vector<std::uint32_t>& pixels, int stride, int width,
                                       int height) {
    return regionRgb(pixels, stride, 0, 0, width, height);
}

// `rgb`: 3 bytes a pixel, rows top-down. Writes the picture to `written` (its folder is made),
// then compares it with `golden`; returns "" when they are the same, else what differs.
inline std::string compare(const std::vector<uint8_t>& rgb, int width, int height, const std::string& golden,
                           const std::string& written) {
    const size_t slash = written.rfind('/');
    if (slash != std::string::npos) ::mkdir(written.substr(0, slash).c_str(), 0755);
    if (!mqdpng::writePng(written, rgb, width, height)) return "cannot write " + written;
    const char* update = std::getenv("MQD_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1")
        return mqdpng::writePng(golden, rgb, width, height) ? "" : "cannot write " + golden;
    std::vector<uint8_t> expected;
    int w = 0, h = 0;
    if (!mqdpng::readPng(golden, expected, w, h))
        return golden + " is missing or unreadable (MQD_UPDATE_GOLDEN=1 writes it)";
    if (w != width || h != height)
        return golden + " is " + std::to_string(w) + " x " + std::to_string(h) + ", the picture " +
               std::to_string(width) + " x " + std::to_string(height);
    if (expected != rgb) {
        size_t differing = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            if (rgb[i] != expected[i] || rgb[i + 1] != expected[i + 1] || rgb[i + 2] != expected[i + 2])
                differing++;
        return std::to_string(differing) + " pixels differ from " + golden + "; see " + written;
    }
    return "";
}

} // namespace goldentest
