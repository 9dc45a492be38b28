/*
 * Loads, checks, builds and writes one image layer as run-length coded pixel blocks. A block
 * starts with its row count in two bytes and a four-byte offset per row, then holds the runs. read
 * picks the variant for the UI scale, references or copies its block, and lets validate drop a
 * malformed one before sampleFillShade follows its offsets. encode goes the other way: it gathers
 * pixels into runs through CRunEncoder and stores the result as the active block or as an
 * authoring variant. write saves only the variants.
 */
#include "Gfx/CImageLayer.h"

#include <climits>
#include <cstring>
#include <vector>

#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Gfx/CScaleChoice.h"

namespace mqd {

namespace {

// Joins little-endian bytes one at a time, so p needs no alignment and the host's byte order does
// not matter.
uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t loadInt(const uint8_t* p) {
    return int32_t(load32(p));
}
double loadDouble(const uint8_t* p) {
    const uint64_t bits = uint64_t(load32(p)) | uint64_t(load32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Stored sizes of the fixed parts: the header (colour slot, bytes per pixel, variant count) and
// a variant's box followed by its block's size field.
constexpr int32_t kHeaderBytes = 12;
// 4 + 4 + 8 + 4 * 4 bytes. The size field is not included, so read adds 4 for it.
constexpr int32_t kBoxBytes = 32;

// The offsets follow the field order of readBox and writeBox; a new field means changing all three
// and kBoxBytes.
void loadBox(const uint8_t* p, CImageLayerBox& box) {
    box.imageWidth = loadInt(p);
    box.imageHeight = loadInt(p + 4);
    box.advance = loadDouble(p + 8);
    box.left = loadInt(p + 16);
    box.top = loadInt(p + 20);
    box.width = loadInt(p + 24);
    box.height = loadInt(p + 28);
}

CError* readBox(CInputStream& stream, CImageLayerBox& box) {
    CError* e = stream.readInt(box.imageWidth);
    if (e == nullptr) e = stream.readInt(box.imageHeight);
    if (e == nullptr) e = stream.readDouble(box.advance);
    if (e == nullptr) e = stream.readInt(box.left);
    if (e == nullptr) e = stream.readInt(box.top);
    if (e == nullptr) e = stream.readInt(box.width);
    if (e == nullptr) e = stream.readInt(box.height);
    return e;
}

CError* writeBox(COutputStream& stream, const CImageLayerBox& box) {
    CError* e = stream.writeInt(box.imageWidth);
    if (e == nullptr) e = stream.writeInt(box.imageHeight);
    if (e == nullptr) e = stream.writeDouble(box.advance);
    if (e == nullptr) e = stream.writeInt(box.left);
    if (e == nullptr) e = stream.writeInt(box.top);
    if (e == nullptr) e = stream.writeInt(box.width);
    if (e == nullptr) e = stream.writeInt(box.height);
    return e;
}

} // namespace

void CImageLayer::clear() {
    m_owned.clear();
    m_inPlace = nullptr;
    m_blockSize = 0;
    m_valid = false;
    box = CImageLayerBox();
}

CError* CImageLayer::read(CInputStream& stream) {
    clear();
    // A stream that reads memory (the embedded data sets: thousands of layers at start-up) gives
    // each fixed part in one step where it holds all of it; anything it does not hold is read
    // field by field, which reports the shortage as before.
    int32_t count = 0;
    CScaleChoice choice(uiScale());
    const uint8_t* header = stream.peek(kHeaderBytes);
    const int32_t stored = header ? loadInt(header + 8) : -1;
    // The largest count let through is 268435454, for which 12 + 8 * count is 2147483644 and still
    // fits 32 bits. A missing header (-1) or a negative count takes the field-by-field path.
    if (stored >= 0 && stored <= (INT32_MAX - kHeaderBytes) / 8 && stream.peek(kHeaderBytes + 8 * stored)) {
        colorSlot = loadInt(header);
        bytesPerPixel = loadInt(header + 4);
        count = stored;
        for (int32_t i = 0; i < count; i++)
            choice.offer(i, loadDouble(header + kHeaderBytes + 8 * i));
        if (CError* e = stream.consume(kHeaderBytes + 8 * count))
            return MQD_ANNOTATE(e, CString::emptyString);
    } else {
        if (CError* e = stream.readInt(colorSlot)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.readInt(bytesPerPixel)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.readInt(count)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = choice.readKeys(stream, count)) return MQD_ANNOTATE(e, CString::emptyString);
    }
    for (int32_t i = 0; i < count; i++) {
        CImageLayerBox fields;
        if (const uint8_t* p = stream.peek(kBoxBytes + 4)) {
            const int32_t size = loadInt(p + kBoxBytes);
            // Bounded before the addition again, here of 36 bytes for box and size field. A block
            // that is not held whole falls through to the slower path with nothing consumed.
            if (size >= 0 && size <= INT32_MAX - kBoxBytes - 4 && stream.peek(kBoxBytes + 4 + size)) {
                if (i == choice.chosen()) {
                    loadBox(p, box);
                    // The layer keeps a pointer into the stream's memory, which therefore has to
                    // outlive it.
                    m_inPlace = size > 0 ? p + kBoxBytes + 4 : nullptr;
                    m_blockSize = size;
                }
                if (CError* e = stream.consume(kBoxBytes + 4 + size))
                    return MQD_ANNOTATE(e, CString::emptyString);
                continue;
            }
        }
        // Read into a local box, so that a variant that is not chosen can't overwrite the active
        // one.
        if (CError* e = readBox(stream, fields)) return MQD_ANNOTATE(e, CString::emptyString);
        if (i != choice.chosen()) {
            if (CError* e = stream.skipBlock()) return MQD_ANNOTATE(e, CString::emptyString);
            continue;
        }
        box = fields;
        const uint8_t* data = stream.getDataPointer();
        if (data != nullptr) {
            int32_t size = 0;
            if (CError* e = stream.skipBlock(&size)) return MQD_ANNOTATE(e, CString::emptyString);
            // The block starts after its size field, 4 bytes on from where the pointer was taken.
            m_inPlace = size > 0 ? data + 4 : nullptr;
            m_blockSize = size;
        } else {
            if (CError* e = stream.readBlock(m_owned)) return MQD_ANNOTATE(e, CString::emptyString);
            m_blockSize = m_owned.size();
        }
    }
    // Validation has to come first, because the sampling relies on the row table lying inside the
    // block.
    validate();
    sampleFillShade();
    return nullptr;
}

// A malformed block is dropped without an error, so read still succeeds. A layer with no block has
// size 0 and counts as invalid too.
void CImageLayer::validate() {
    const uint8_t* data = m_inPlace != nullptr ? m_inPlace : m_owned.data();
    m_valid = checkBlock(data, m_blockSize, box.width, box.height, bytesPerPixel);
    if (!m_valid) {
        m_inPlace = nullptr;
        m_owned.clear();
        m_blockSize = 0;
    }
}

bool CImageLayer::checkBlock(const uint8_t* block, int32_t size, int32_t width, int32_t height,
                             int32_t bytesPerPixel) {
    if (block == nullptr || size < 2 || width < 0 || height < 0 || bytesPerPixel < 1) return false;
    // The row table must fit: 3 rows need 2 + 12 = 14 bytes. The 64-bit sum keeps a huge height
    // from overflowing.
    if (int64_t(height) * 4 + 2 > size) return false;
    int64_t previousEnd = int64_t(height) * 4 + 2;
    for (int32_t row = 0; row < height; row++) {
        const uint32_t offset = load32(block + 2 + 4 * row);
        if (offset == 0) continue;
        // Rows have to lie in order, clear of the table and of each other. Gaps are allowed, and
        // encode leaves one where a transparent row's run was written before its entry became 0.
        if (offset < previousEnd || offset >= uint32_t(size)) return false;
        int64_t pos = offset;
        int64_t covered = 0;
        // Runs of length 0 can't make this endless, as each run takes at least its header byte and
        // pos then reaches size.
        while (covered < width) {
            if (pos >= size) return false;
            uint32_t header = block[pos++];
            // Bit 2 announces a second byte. Bytes 70 and 1 join to 326: type 326 & 3 = 2, length
            // 326 >> 3 = 40.
            if (header & 4) {
                if (pos >= size) return false;
                header |= uint32_t(block[pos++]) << 8;
            }
            const uint32_t type = header & 3;
            const int64_t length = header >> 3;
            if (type == 3 || covered + length > width) return false;
            // Type 1 stores each pixel with its alpha, type 2 leaves the alpha out and type 0
            // stores nothing. A type 2 run of 40 pixels at 4 bytes per pixel takes 120 bytes.
            if (type == 1) pos += length * bytesPerPixel;
            if (type == 2) pos += length * (bytesPerPixel - 1);
            if (pos > size) return false;
            covered += length;
        }
        previousEnd = pos;
    }
    return true;
}

// Takes one byte near the first runs as the layer's shade. No block, a stored row count of 0 or a
// box without rows gives 255; 128 stays when no row has runs or ten steps meet no type 1 or 2.
void CImageLayer::sampleFillShade() {
    const uint8_t* data = block();
    const int32_t size = blockSize();
    if (data == nullptr || (data[0] | data[1] << 8) == 0 || box.height == 0) {
        fillShade = 255;
        return;
    }
    fillShade = 128;
    // The sample starts at the first row that has runs.
    int64_t pos = 0;
    for (int32_t row = 0; row < box.height && pos == 0; row++)
        pos = load32(data + 2 + 4 * row);
    if (pos == 0) return;
    for (int32_t step = 0; step < 10 && pos < size; step++) {
        const uint8_t header = data[pos];
        pos += 2;
        if ((header & 3) == 1 || (header & 3) == 2) {
            if (pos < size) fillShade = data[pos];
            return;
        }
    }
}

// Saves the keys first, then boxes and blocks in the same map order, as read matches them by
// position.
CError* CImageLayer::write(COutputStream& stream) const {
    if (CError* e = stream.writeInt(colorSlot)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(bytesPerPixel)) return MQD_ANNOTATE(e, CString::emptyString);
    if (CError* e = stream.writeInt(variants.count())) return MQD_ANNOTATE(e, CString::emptyString);
    for (auto it = variants.first(); it; ++it)
        if (CError* e = stream.writeDouble(it.key())) return MQD_ANNOTATE(e, CString::emptyString);
    for (auto it = variants.first(); it; ++it) {
        const CImageLayerVariant& v = *it.value();
        if (CError* e = writeBox(stream, v.box)) return MQD_ANNOTATE(e, CString::emptyString);
        if (CError* e = stream.writeInt(v.block.size())) return MQD_ANNOTATE(e, CString::emptyString);
        if (v.block.size() > 0)
            if (CError* e = stream.write(v.block.data(), v.block.size()))
                return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

namespace {

// Builds the run-length block of a pixel source.
class CRunEncoder {
public:
    CRunEncoder(int32_t bytesPerPixel, int32_t width, int32_t height) : m_width(width) {
        m_out.reserve(8192);
        m_out.resize(2 + 4 * size_t(height), 0);
        m_out[0] = uint8_t(height);
        m_out[1] = uint8_t(height >> 8);
        // A run's payload is gathered here, at most a byte per pixel per channel; bytes are copied in
        // instead of appended so that each pixel costs a copy of at most four bytes.
        m_payload.resize(size_t(bytesPerPixel) * CImageLayer::kMaxRunLength);
    }

    // Points the row at the end of the output, where its first run will go; flush resets the entry
    // if the row turns out wholly transparent.
    void beginRow(int32_t row) {
        m_row = row;
        setEntry(uint32_t(m_out.size()));
        m_length = 0;
    }
    // A run closes at a change of type or at the longest length; the second also keeps the payload
    // within its buffer.
    void pixel(int32_t type, const uint8_t* payload, int32_t bytes) {
        if (type != m_type || m_length == CImageLayer::kMaxRunLength) {
            flush();
            m_type = type;
            m_length = 0;
        }
        std::memcpy(m_payload.data() + m_used, payload, size_t(bytes));
        m_used += size_t(bytes);
        m_length++;
    }
    // A run must not reach into the next row, since checkBlock adds up the lengths row by row.
    void endRow() { flush(); }
    std::vector<uint8_t>& bytes() { return m_out; }

private:
    void setEntry(uint32_t offset) {
        uint8_t* p = m_out.data() + 2 + 4 * size_t(m_row);
        p[0] = uint8_t(offset);
        p[1] = uint8_t(offset >> 8);
        p[2] = uint8_t(offset >> 16);
        p[3] = uint8_t(offset >> 24);
    }
    void flush() {
        if (m_type == 0 && m_length == 0) return;
        const uint32_t header = uint32_t(m_length) << 3 | uint32_t(m_type);
        // One byte has five bits for the length, so up to 31. Length 40 of type 2 gives 322: the
        // low byte 66 with flag 4 is 70, and the high byte is 1.
        if (m_length < 32) {
            m_out.push_back(uint8_t(header));
        } else {
            m_out.push_back(uint8_t(header | 4));
            m_out.push_back(uint8_t(header >> 8));
        }
        m_out.insert(m_out.end(), m_payload.data(), m_payload.data() + m_used);
        m_used = 0;
        // A single type 0 run spans the row, so entry 0 marks it as having no runs. A row wider
        // than kMaxRunLength is split and keeps its offset.
        if (m_type == 0 && m_length == m_width) setEntry(0);
        m_length = 0;
    }

    int32_t m_width;
    int32_t m_row = 0;
    int32_t m_type = 0;
    int32_t m_length = 0;
    std::vector<uint8_t> m_out;
    std::vector<uint8_t> m_payload;
    size_t m_used = 0;
};

} // namespace

// Pixels come row after row without padding. The arguments are checked before anything changes, so
// a false return leaves the layer as it was.
bool CImageLayer::encode(double scale, int32_t slot, const uint8_t* pixels, int32_t width, int32_t height,
                         int32_t sourceBitsPerPixel, int32_t left, int32_t top, int32_t extraWidth,
                         int32_t extraHeight, double advance, int32_t format, bool asVariant) {
    if (format != 1 && format != 2 && format != 4) return false;
    if (width < 0 || height < 0 || height > kMaxRows) return false;
    const int32_t sourceBytes = sourceBitsPerPixel / 8;
    if (sourceBitsPerPixel % 8 != 0 || sourceBytes < (format == 4 ? 3 : 1)) return false;
    if (pixels == nullptr && width > 0 && height > 0) return false;
    const bool hasAlpha = sourceBitsPerPixel == 32;

    CRunEncoder encoder(format, width, height);
    for (int32_t row = 0; row < height; row++) {
        encoder.beginRow(row);
        const uint8_t* s = pixels + size_t(row) * size_t(width) * size_t(sourceBytes);
        for (int32_t x = 0; x < width; x++, s += sourceBytes) {
            const uint8_t alpha = hasAlpha ? s[3] : 255;
            // Nearly clear and nearly opaque pixels are snapped: alpha 3 becomes type 0, 4 and 248
            // stay type 1, and 249 becomes type 2. Without an alpha channel every pixel is type 2.
            const int32_t type = alpha < 4 ? 0 : (alpha > 248 ? 2 : 1);
            uint8_t payload[4];
            int32_t n = 0;
            if (type != 0) {
                if (format == 2) payload[n++] = s[0];
                if (format == 4) {
                    payload[n++] = s[0];
                    payload[n++] = s[1];
                    payload[n++] = s[2];
                }
                // Alpha comes last, which gives format bytes per pixel for type 1 and one fewer
                // for type 2, as checkBlock expects.
                if (type == 1) payload[n++] = alpha;
            }
            encoder.pixel(type, payload, n);
        }
        encoder.endRow();
    }

    CImageLayerBox fields;
    fields.imageWidth = width + extraWidth;
    fields.imageHeight = height + extraHeight;
    fields.advance = roundNearest(advance);
    fields.left = left;
    fields.top = top;
    fields.width = width;
    fields.height = height;
    std::vector<uint8_t>& bytes = encoder.bytes();
    // One slot and one format are stored for the whole layer, so variants added one by one need
    // the same format.
    colorSlot = slot;
    bytesPerPixel = format;
    if (asVariant) {
        // Encoding a scale again replaces the contents of its variant.
        auto& variant = variants.findOrInsert(scale)->value;
        if (!variant) variant = std::make_unique<CImageLayerVariant>();
        variant->box = fields;
        variant->block.assign(bytes.data(), int32_t(bytes.size()));
    } else {
        m_owned.assign(bytes.data(), int32_t(bytes.size()));
        m_inPlace = nullptr;
        m_blockSize = m_owned.size();
        box = fields;
        validate();
    }
    return true;
}

} // namespace mqd
