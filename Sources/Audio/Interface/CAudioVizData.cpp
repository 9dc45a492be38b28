/*
 * Holds the display records that pass from audio code to editors, copies them and turns them to
 * and from bytes. A record's write and read first handle the shared base fields and then their
 * own, in the same order, since the bytes carry no field tags. The kind and body length are not
 * part of write; createFromStream expects them in front of the body, picks the record class by
 * kind and lets its read parse the body. create makes an independent copy of a record. Errors go
 * up as CError pointers, null meaning success, and the first failure ends the work.
 */
#include "Audio/Interface/CAudioVizData.h"

#include <cstring>
#include <vector>

#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "Core/CPosInputStream.h"

namespace mqd {

namespace {

// Bytes left in a stream that can tell, or -1.
int64_t remainingBytes(CInputStream& stream) {
    // Asks at run time whether the stream knows its size and position. Callers take a negative
    // result as unknown and fall back to kMaxUnboundedBody as their limit.
    auto* ps = dynamic_cast<CPosInputStream*>(&stream);
    if (ps == nullptr) return -1;
    int64_t size = 0, pos = 0;
    if (ps->getSize(size) || ps->getPosition(pos)) return -1;
    return size - pos;
}

CError* fail(CError* e) {
    return MQD_ANNOTATE(e, CString::emptyString);
}

} // namespace

CAudioVizBins& CAudioVizBins::operator=(const CAudioVizBins& other) {
    // Without this check, resize would discard the values before they could be copied.
    if (this == &other) return *this;
    resize(other.m_count);
    std::memcpy(data(), other.data(), sizeof(double) * size_t(m_count));
    return *this;
}

// Keeps no old values and leaves the new ones unset, so callers must fill the bins afterwards. A
// negative count becomes 0. Up to kInline values need no heap array; above that one of exactly the
// new count is made.
void CAudioVizBins::resize(int32_t n) {
    delete[] m_heap;
    m_heap = nullptr;
    m_count = n < 0 ? 0 : n;
    if (m_count > kInline) m_heap = new double[size_t(m_count)];
}

// Unlike resize, keeps the values. Once kInline are held, each further append allocates an array
// one longer and copies everything, so a long spectrum is cheaper to size once with resize. The
// old array is freed after the copy, because data() may still point into it.
void CAudioVizBins::append(double value) {
    if (m_count < kInline) {
        m_inline[m_count++] = value;
        return;
    }
    auto* grown = new double[size_t(m_count) + 1];
    std::memcpy(grown, data(), sizeof(double) * size_t(m_count));
    grown[m_count] = value;
    delete[] m_heap;
    m_heap = grown;
    m_count++;
}

// Leaves kind out: it belongs to the newly built object, whose class it has to match.
void CAudioVizData::copyBase(const CAudioVizData& from) {
    channel = from.channel;
    group = from.group;
    band = from.band;
    time = from.time;
    exportSlot = from.exportSlot;
}

// The order here is the format; a change must be made in read too, and shifts the fields of every
// derived record behind it.
CError* CAudioVizData::write(COutputStream& s) const {
    if (CError* e = s.writeInt(channel)) return fail(e);
    if (CError* e = s.writeInt(group)) return fail(e);
    if (CError* e = s.writeInt(band)) return fail(e);
    if (CError* e = s.writeDouble(time)) return fail(e);
    if (CError* e = s.writeInt(exportSlot)) return fail(e);
    return nullptr;
}

CError* CAudioVizData::read(CInputStream& s) {
    if (CError* e = s.readInt(channel)) return fail(e);
    if (CError* e = s.readInt(group)) return fail(e);
    if (CError* e = s.readInt(band)) return fail(e);
    if (CError* e = s.readDouble(time)) return fail(e);
    if (CError* e = s.readInt(exportSlot)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataMeter::write(COutputStream& s) const {
    if (CError* e = CAudioVizData::write(s)) return fail(e);
    if (CError* e = s.writeDouble(value1)) return fail(e);
    if (CError* e = s.writeDouble(value2)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataMeter::read(CInputStream& s) {
    if (CError* e = CAudioVizData::read(s)) return fail(e);
    if (CError* e = s.readDouble(value1)) return fail(e);
    if (CError* e = s.readDouble(value2)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataInfo::write(COutputStream& s) const {
    if (CError* e = CAudioVizData::write(s)) return fail(e);
    // The length is measured in encoded bytes, not characters, as the limit below counts bytes.
    const int32_t full = text.utf8Length();
    std::vector<uint8_t> bytes(size_t(full) + 1);
    text.encodeUtf8(bytes.data(), full + 1);
    int32_t n = full;
    if (n > CInputStream::kMaxStringBytes) {
        // Cut before the character that would cross the limit (never inside a UTF-8 sequence).
        n = CInputStream::kMaxStringBytes;
        // bytes[n] is the first byte left out. If a three-byte character starts one byte before
        // the limit, bytes[n] is a continuation byte, n drops by one to the lead byte and the loop
        // stops, leaving out the whole character.
        while (n > 0 && (bytes[size_t(n)] & 0xC0) == 0x80)
            n--;
    }
    if (CError* e = s.writeInt(n)) return fail(e);
    if (n > 0)
        if (CError* e = s.write(bytes.data(), n)) return fail(e);
    if (CError* e = s.writeInt(value)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataInfo::read(CInputStream& s) {
    if (CError* e = CAudioVizData::read(s)) return fail(e);
    if (CError* e = s.readString(text)) return fail(e);
    if (CError* e = s.readInt(value)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataSpectrum::write(COutputStream& s) const {
    if (CError* e = CAudioVizData::write(s)) return fail(e);
    // The count goes first so that read can size the bins; the values follow as they lie in
    // memory, 8 bytes each.
    if (CError* e = s.writeInt(uint32_t(bins.count()))) return fail(e);
    if (bins.count() > 0)
        if (CError* e = s.write(bins.data(), bins.count() * 8)) return fail(e);
    if (CError* e = s.writeDouble(aux1)) return fail(e);
    if (CError* e = s.writeInt(aux2)) return fail(e);
    if (CError* e = s.writeInt(aux3)) return fail(e);
    if (CError* e = s.writeDouble(aux4)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataSpectrum::read(CInputStream& s) {
    if (CError* e = CAudioVizData::read(s)) return fail(e);
    uint32_t n = 0;
    if (CError* e = s.readInt(n)) return fail(e);
    // The count is checked against what the stream still holds before any room is taken.
    const int64_t left = remainingBytes(s);
    // Multiplied in 64 bits: 536870912 bins need 4294967296 bytes, which would wrap to 0 in 32
    // bits and pass the check.
    const uint64_t need = uint64_t(n) * 8;
    if ((left >= 0 && need > uint64_t(left)) || (left < 0 && n > kMaxUnboundedBody / 8))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioVizData_read_BinCount Spectrum of %1 bins exceeds its data.",
                         CInputStream::numberText(n));
    bins.resize(int32_t(n));
    if (n > 0)
        if (CError* e = s.read(bins.data(), int32_t(need))) return fail(e);
    if (CError* e = s.readDouble(aux1)) return fail(e);
    if (CError* e = s.readInt(aux2)) return fail(e);
    if (CError* e = s.readInt(aux3)) return fail(e);
    if (CError* e = s.readDouble(aux4)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataRGB::write(COutputStream& s) const {
    if (CError* e = CAudioVizData::write(s)) return fail(e);
    if (CError* e = s.writeDouble(red)) return fail(e);
    if (CError* e = s.writeDouble(green)) return fail(e);
    if (CError* e = s.writeDouble(blue)) return fail(e);
    return nullptr;
}

CError* CAudioVizDataRGB::read(CInputStream& s) {
    if (CError* e = CAudioVizData::read(s)) return fail(e);
    if (CError* e = s.readDouble(red)) return fail(e);
    if (CError* e = s.readDouble(green)) return fail(e);
    if (CError* e = s.readDouble(blue)) return fail(e);
    return nullptr;
}

namespace {

// Null for a kind without a case here, which tells createFromStream to skip the body.
CAudioVizData* newOfKind(uint32_t kind) {
    switch (kind) {
    case CAudioVizData::kMeter:
        return new CAudioVizDataMeter();
    case CAudioVizData::kInfo:
        return new CAudioVizDataInfo();
    case CAudioVizData::kSpectrum:
        return new CAudioVizDataSpectrum();
    case CAudioVizData::kRGB:
        return new CAudioVizDataRGB();
    default:
        return nullptr;
    }
}

} // namespace

// The caller owns the copy. The casts rely on kind naming the object's real class, and a field
// added to a record must be copied here as well. A kind without a case gives a kPlain record with
// just the base fields.
CAudioVizData* CAudioVizData::create() const {
    switch (kind) {
    case kMeter: {
        auto* r = new CAudioVizDataMeter();
        r->copyBase(*this);
        auto& src = static_cast<const CAudioVizDataMeter&>(*this);
        r->value1 = src.value1;
        r->value2 = src.value2;
        return r;
    }
    case kInfo: {
        auto* r = new CAudioVizDataInfo();
        r->copyBase(*this);
        auto& src = static_cast<const CAudioVizDataInfo&>(*this);
        r->text = src.text;
        r->value = src.value;
        return r;
    }
    case kSpectrum: {
        auto* r = new CAudioVizDataSpectrum();
        r->copyBase(*this);
        auto& src = static_cast<const CAudioVizDataSpectrum&>(*this);
        r->bins = src.bins;
        r->aux1 = src.aux1;
        r->aux2 = src.aux2;
        r->aux3 = src.aux3;
        r->aux4 = src.aux4;
        return r;
    }
    case kRGB: {
        auto* r = new CAudioVizDataRGB();
        r->copyBase(*this);
        auto& src = static_cast<const CAudioVizDataRGB&>(*this);
        r->red = src.red;
        r->green = src.green;
        r->blue = src.blue;
        return r;
    }
    default: {
        auto* r = new CAudioVizData(kPlain);
        r->copyBase(*this);
        return r;
    }
    }
}

// On success out is deleted and replaced, so it must be null or own a heap record; on an error it
// keeps its old one. An unknown kind counts as success with out null, and the stream stands behind
// the body, ready for the next record.
CError* CAudioVizData::createFromStream(CInputStream& stream, CAudioVizData*& out) {
    uint32_t kind = 0, length = 0;
    if (CError* e = stream.readInt(kind)) return fail(e);
    if (CError* e = stream.readInt(length)) return fail(e);
    const int64_t left = remainingBytes(stream);
    // Checked before any allocation: with 100 bytes left, a length of 101 is refused. The
    // INT32_MAX limit keeps n from turning negative in the cast below.
    if ((left >= 0 && int64_t(length) > left) || (left < 0 && length > kMaxUnboundedBody) ||
        length > uint32_t(INT32_MAX))
        return MQD_ERROR(CString::emptyString,
                         "@mqdstr_CAudioVizData_createFromStream_BodyLength Record body of %1 bytes exceeds "
                         "its data.",
                         CInputStream::numberText(length));
    const int32_t n = int32_t(length);
    CAudioVizData* record = newOfKind(kind);
    if (record == nullptr) {
        if (n > 0)
            if (CError* e = stream.consume(n)) return fail(e);
        delete out;
        out = nullptr;
        return nullptr;
    }
    std::vector<uint8_t> copy;
    const uint8_t* body = stream.getDataPointer();
    // A stream that offers no pointer to its data has the body read into copy, which also moves it
    // past the body.
    if (body == nullptr && n > 0) {
        copy.resize(size_t(n));
        if (CError* e = stream.read(copy.data(), n)) {
            delete record;
            return fail(e);
        }
        body = copy.data();
    }
    // The record parses from its own reader over the n bytes, so the stream does not move with it.
    // If the length is 50 and the record reads 40, the stream still advances 50, and the next
    // record is found.
    CMemoryReader view(body, n);
    if (CError* e = record->read(view)) {
        delete record;
        return fail(e);
    }
    // An empty copy means the body was parsed in place, so the stream still stands at its start.
    // This must follow the parsing, which uses the stream's own bytes.
    if (copy.empty() && n > 0)
        if (CError* e = stream.consume(n)) {
            delete record;
            return fail(e);
        }
    delete out;
    out = record;
    return nullptr;
}

} // namespace mqd
