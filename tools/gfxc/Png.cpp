// PNG sources of image layers: 8-bit grey, grey + alpha, RGB or RGBA, not interlaced. The image is
// unpacked with zlib and its rows unfiltered into 32-bit pixels for the layer encoder.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "GfxSources.h"

namespace gfxc {

namespace {

// Reads a big-endian number, the byte order of PNG lengths and sizes: bytes 0, 0, 1, 2 give 258.
// The casts keep the shift by 24 out of the sign bit of an int.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Picks the neighbour (a left, b above, c above left) closest to a + b - c. With 10, 20, 12 the
// estimate is 18, the distances are 8, 2 and 6, and b wins. Ties go to a, then b; another order
// would decode different pixels.
int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

} // namespace

std::vector<uint8_t> readPng(const std::string& path, int format, int& width, int& height) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path};
    std::ostringstream all;
    all << in.rdbuf();
    const std::string file = all.str();
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (file.size() < 8 || std::memcmp(bytes, kSignature, 8) != 0) throw Failure{path + ": not a PNG file"};
    std::vector<uint8_t> packed;
    int channels = 0;
    width = height = 0;
    // A chunk has 12 bytes besides its data: length, type and checksum.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(bytes + at);
        // The loop condition keeps this subtraction from wrapping below zero.
        if (length > file.size() - at - 12) throw Failure{path + ": chunk beyond the end"};
        const std::string type(file.data() + at + 4, 4);
        const uint8_t* data = bytes + at + 8;
        if (type == "IHDR") {
            if (length < 13) throw Failure{path + ": short header"};
            width = int(be32(data));
            height = int(be32(data + 4));
            // Indexed by the header's colour type; 0 marks palette images and undefined types,
            // which are refused.
            static const int kChannels[7] = {1, 0, 3, 0, 2, 0, 4};
            if (data[8] != 8 || data[9] > 6 || kChannels[data[9]] == 0 || data[12] != 0)
                throw Failure{path + ": only 8-bit grey, grey-alpha, RGB or RGBA without interlacing"};
            channels = kChannels[data[9]];
            // A size too big for int turns negative and fails here too.
            if (width < 1 || height < 1 || width > 4096 || height > 4096) throw Failure{path + ": bad size"};
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of one zlib stream, cut at arbitrary points, so they are
            // joined before unpacking.
            packed.insert(packed.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    if (channels == 0) throw Failure{path + ": no header"};
    const size_t rowBytes = size_t(width) * channels;
    // Each row is preceded by its filter byte: 10 RGB pixels take 31 bytes.
    std::vector<uint8_t> raw((rowBytes + 1) * height);
    uLongf rawSize = uLongf(raw.size());
    // A stream that ends early can still return Z_OK, so the unpacked size is compared as well.
    if (uncompress(raw.data(), &rawSize, packed.data(), uLong(packed.size())) != Z_OK ||
        rawSize != raw.size())
        throw Failure{path + ": damaged image data"};
    std::vector<uint8_t> rows(rowBytes * height);
    for (int y = 0; y < height; y++) {
        const uint8_t filter = raw[y * (rowBytes + 1)];
        const uint8_t* src = &raw[y * (rowBytes + 1) + 1];
        uint8_t* dst = &rows[y * rowBytes];
        // Filters refer to finished bytes, so rows go top to bottom and read neighbours from the
        // output. Neighbours outside the image count as 0.
        const uint8_t* up = y > 0 ? dst - rowBytes : nullptr;
        for (size_t i = 0; i < rowBytes; i++) {
            // The left neighbour is the same channel one pixel back, not the previous byte.
            const int a = i >= size_t(channels) ? dst[i - channels] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= size_t(channels) ? up[i - channels] : 0;
            int v = src[i];
            switch (filter) {
            case 0:
                break;
            case 1:
                v += a;
                break;
            case 2:
                v += b;
                break;
            case 3:
                v += (a + b) / 2;
                break;
            case 4:
                v += paeth(a, b, c);
                break;
            default:
                throw Failure{path + ": unknown row filter"};
            }
            // Filter sums wrap modulo 256: 250 + 10 is stored as 4.
            dst[i] = uint8_t(v);
        }
    }
    // 32-bit pixels for the encoder: format 4 takes blue, green, red, alpha; formats 1 and 2 take
    // the grey level (the red channel of a colour image) as the shade, and the alpha.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < size_t(width) * height; i++) {
        const uint8_t* p = &rows[i * channels];
        const uint8_t r = p[0], g = channels >= 3 ? p[1] : p[0], b = channels >= 3 ? p[2] : p[0];
        // Images without an alpha channel become fully opaque.
        const uint8_t alpha = channels == 2 ? p[1] : (channels == 4 ? p[3] : 255);
        uint8_t* o = &pixels[i * 4];
        if (format == 4) {
            o[0] = b, o[1] = g, o[2] = r;
        } else {
            o[0] = o[1] = o[2] = r;
        }
        o[3] = alpha;
    }
    return pixels;
}

} // namespace gfxc
