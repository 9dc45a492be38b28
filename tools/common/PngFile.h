// A small PNG writer and reader (the raster tests' golden scenes, the demo's plot): 8-bit RGB, one IDAT
// chunk, every row with filter 0. The reader takes only what the writer makes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace mqdpng {

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 3; k >= 0; k--)
        out.push_back(uint8_t(v >> (8 * k)));
}

inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// RGB bytes (3 per pixel, rows top-down) of a 32-bit BGRX bitmap.
inline std::vector<uint8_t> rgbOf(const uint8_t* bgrx, int width, int height, int stride) {
    // Written through a pointer: the tests compile this without optimisation, where appending pixel by
    // pixel to a vector was the most of a golden test's time.
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    uint8_t* out = rgb.data();
    for (int y = 0; y < height; y++) {
        const uint8_t* p = bgrx + size_t(y) * stride;
        for (int x = 0; x < width; x++, p += 4, out += 3) {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
    }
    return rgb;
}

inline bool writePng(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
    const size_t rowBytes = size_t(width) * 3;
    std::vector<uint8_t> raw(size_t(height) * (rowBytes + 1)); // each row after its filter byte 0
    for (int y = 0; y < height; y++)
        std::memcpy(raw.data() + size_t(y) * (rowBytes + 1) + 1, rgb.data() + size_t(y) * rowBytes, rowBytes);
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
    packed.resize(packedSize);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, uint32_t(width));
    put32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk(file, "IHDR", header);
    chunk(file, "IDAT", packed);
    chunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

// The RGB bytes of a PNG this writer made; false for anything else.
inline bool readPng(const std::string& path, std::vector<uint8_t>& rgb, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 8 + 25 || std::memcmp(file.data() + 1, "PNG", 3) != 0) return false;
    std::vector<uint8_t> packed;
    size_t pos = 8;
    while (pos + 12 <= file.size()) {
        const uint32_t length = get32(&file[pos]);
        if (pos + 12 + length > file.size()) return false;
        const char* type = reinterpret_cast<const char*>(&file[pos + 4]);
        const uint8_t* data = &file[pos + 8];
        if (std::memcmp(type, "IHDR", 4) == 0) {
            width = int(get32(data));
            height = int(get32(data + 4));
            if (data[8] != 8 || data[9] != 2) return false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            packed.insert(packed.end(), data, data + length);
        }
        pos += 12 + length;
    }
    uLongf rawSize = uLongf(size_t(width) * height * 3 + size_t(height));
    std::vector<uint8_t> raw(rawSize);
    if (uncompress(raw.data(), &rawSize, packed.data(), uLong(packed.size())) != Z_OK) return false;
    rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; y++) {
        const uint8_t* row = raw.data() + size_t(y) * (size_t(width) * 3 + 1);
        if (row[0] != 0) return false;
        std::memcpy(rgb.data() + size_t(y) * width * 3, row + 1, size_t(width) * 3);
    }
    return true;
}

// FNV-1a over the bytes.
inline uint64_t hashOf(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    const uint8_t* p = bytes.data();
    for (size_t i = 0, n = bytes.size(); i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

} // namespace mqdpng
