// Visualisation records as a "viz-data" reply carries them: kind, body length, body, one record
// after another. A record never reads beyond its own body.
#include "Audio/Interface/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "FuzzSupport.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

Bytes record(const CAudioVizData& r) {
    // The body is written to its own buffer first, because its length has to stand before it and
    // is known only once it is written.
    Bytes body = writeBytes([&](COutputStream& s) { return r.write(s); });
    Bytes out;
    putInt(out, r.kind);
    putInt(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<Bytes> seeds() {
    CAudioVizDataMeter meter;
    meter.channel = 1;
    meter.value1 = -6.0;
    meter.value2 = -3.0;
    CAudioVizDataInfo info;
    info.text = CString("-12.5 dB");
    info.value = 7;
    CAudioVizDataSpectrum spectrum;
    // Nine bins, rising from 0.0 to 4.0 in steps of 0.5.
    for (int i = 0; i < 9; i++)
        spectrum.bins.append(double(i) * 0.5);
    spectrum.aux1 = 1.0;
    CAudioVizDataRGB rgb;
    rgb.red = 0.5;
    CAudioVizData plain;
    std::vector<Bytes> out = {record(meter), record(info), record(spectrum), record(rgb), record(plain)};
    // The five records end to end make a sixth seed, so that reading also goes on past a first
    // record.
    Bytes all;
    for (const Bytes& b : out)
        all.insert(all.end(), b.begin(), b.end());
    out.push_back(all);
    return out;
}

void readInput(const uint8_t* data, size_t size) {
    CMemoryReader reader(data, int32_t(size));
    readEach(reader, [&] {
        // Input that ends exactly between two records is a normal end, not an error, so it stops
        // here before another record is asked for.
        if (reader.position() >= reader.size()) return false;
        CAudioVizData* r = nullptr;
        if (CError* e = CAudioVizData::createFromStream(reader, r)) {
            delete e;
            fuzzCheck(r == nullptr, "a refused record was made");
            return false;
        }
        // Success may still leave r null; there is then nothing to check and reading goes on with
        // the next record.
        if (r) {
            // An accepted record writes and copies as any other.
            Bytes again = writeBytes([&](COutputStream& s) { return r->write(s); });
            (void)again;
            CAudioVizData* copy = r->create();
            fuzzCheck(copy && copy->kind == r->kind, "copy of a record");
            delete copy;
            delete r;
        }
        return true;
    });
}

} // namespace

// The minimum is 0 because readInput takes no selector byte, so data[0] is never read directly.
MQD_FUZZ_ENTRIES(seeds, nullptr, 0, 1u << 20, readInput)
