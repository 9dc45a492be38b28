// Visualisation records: one reading an audio module produces for display (a meter reading, a
// text with a number, a spectrum, a colour). They are queued by the collector, copied into export
// slots, written into "viz-data" and rebuilt from it on the editor's side; the body format is the
// same on both sides.
//
// Body (the kind travels in front of it, with the body's length): u32 channel, u32 group, u32
// band, 8-byte time, i32 export slot (24 bytes), then by kind: meter two 8-byte readings;
// information a stored string and a u32; spectrum u32 N, N 8-byte bins, 8 bytes, u32, u32,
// 8 bytes; colour three 8-byte components; plain nothing.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CCheckedObject.h"
#include "Core/CString.h"

namespace mqd {

class CError;
class CInputStream;
class COutputStream;

class CAudioVizData : public CCheckedObject {
public:
    static constexpr uint32_t kMeter = 0;
    static constexpr uint32_t kInfo = 1;
    static constexpr uint32_t kPlain = 2;
    static constexpr uint32_t kSpectrum = 3;
    static constexpr uint32_t kRGB = 4;
    static constexpr int32_t kHeaderBytes = 24;
    // Largest body a stream that cannot say how much it holds may announce.
    static constexpr uint32_t kMaxUnboundedBody = 1u << 24;

    CAudioVizData() = default;
    ~CAudioVizData() override = default;

    virtual CError* write(COutputStream& stream) const;
    virtual CError* read(CInputStream& stream);

    // A new record of this one's kind holding a copy of it (any unknown kind: a plain record).
    CAudioVizData* create() const;
    // Reads one record as a viz item block carries it: u32 kind, u32 body length, body. The body
    // is read through a view of exactly its length, so a body that claims less or more than its
    // kind's layout can never pull in the bytes of the next record. Unknown kinds (and plain
    // records) are skipped and yield null. On failure `out` keeps the record it held.
    static CError* createFromStream(CInputStream& stream, CAudioVizData*& out);

    uint32_t kind = kPlain;
    uint32_t channel = 0;
    uint32_t group = 0;
    uint32_t band = 0;
    double time = 0.0;
    int32_t exportSlot = -1;

protected:
    explicit CAudioVizData(uint32_t k) : kind(k) {}
    void copyBase(const CAudioVizData& from);
};

class CAudioVizDataMeter : public CAudioVizData {
public:
    CAudioVizDataMeter() : CAudioVizData(kMeter) {}
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    double value1 = 0.0;
    double value2 = 0.0;
};

class CAudioVizDataInfo : public CAudioVizData {
public:
    CAudioVizDataInfo() : CAudioVizData(kInfo) {}
    // The text is cut (at a character boundary) to the longest stored string a reader accepts.
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    CString text;
    uint32_t value = 0;
};

// The bin values of a spectrum: up to four inside the record, more in one block of the ordinary
// heap of exactly their number.
class CAudioVizBins {
public:
    static constexpr int32_t kInline = 4;
    CAudioVizBins() = default;
    CAudioVizBins(const CAudioVizBins& other) { *this = other; }
    CAudioVizBins& operator=(const CAudioVizBins& other);
    ~CAudioVizBins() { delete[] m_heap; }
    int32_t count() const { return m_count; }
    bool isInline() const { return m_heap == nullptr; }
    double* data() { return m_heap ? m_heap : m_inline; }
    const double* data() const { return m_heap ? m_heap : m_inline; }
    double operator[](int32_t i) const { return data()[i]; }
    // Gives up the current values and makes room for n (their content undefined).
    void resize(int32_t n);
    void append(double value);

private:
    double m_inline[kInline] = {};
    double* m_heap = nullptr;
    int32_t m_count = 0;
};

class CAudioVizDataSpectrum : public CAudioVizData {
public:
    CAudioVizDataSpectrum() : CAudioVizData(kSpectrum) {}
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    CAudioVizBins bins;
    double aux1 = 0.0;
    uint32_t aux2 = 0;
    uint32_t aux3 = 0;
    double aux4 = 0.0;
};

class CAudioVizDataRGB : public CAudioVizData {
public:
    CAudioVizDataRGB() : CAudioVizData(kRGB) {}
    CError* write(COutputStream& stream) const override;
    CError* read(CInputStream& stream) override;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
};

} // namespace mqd
