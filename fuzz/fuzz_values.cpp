// Value storage and what travels with it: the stored form of a parameter's values (for a format
// taken from the first byte), data-item stores and change records. A refused input leaves the
// target as it was; an accepted storage stores again into bytes that read back the same.
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "FuzzSupport.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

// Selector: bits 0-1 the reader (storage, data store, change record), bits 2-3 the element size
// less one, bits 4-5 the data type.
CAudioParamFormat formatOf(uint8_t selector) {
    CAudioParamFormat f;
    f.elementSize = 1 + ((selector >> 2) & 3);
    f.dataType = (selector >> 4) & 3;
    if (f.dataType > CAudioParamFormat::kRaw) f.dataType = CAudioParamFormat::kNumeric;
    return f;
}

uint8_t selectorOf(int reader, const CAudioParamFormat& f) {
    return uint8_t(reader | (f.elementSize - 1) << 2 | f.dataType << 4);
}

CAudioParamChange changeOf(const CAudioParamFormat& f, int32_t group, int32_t start,
                           const std::vector<double>& v, const CAudioParamData* data) {
    CAudioParamChange c;
    c.group = group;
    c.startElement = start;
    c.elementCount = f.holdsItems() ? int32_t(v.size()) : int32_t(v.size()) / f.elementSize;
    c.truncate = true;
    c.format = f;
    c.values = v.data();
    c.data = data;
    return c;
}

Bytes saved(const CAudioParamStorage& s) {
    return writeBytes([&](COutputStream& o) { return s.save(o, -1); });
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    // Numeric storage of element size 2 with a default row and two groups.
    CAudioParamFormat num;
    num.elementSize = 2;
    CAudioParamStorage numeric;
    numeric.setFormat(num);
    const double row[] = {0.5, -0.5};
    numeric.setDefaultRow(row, 2, nullptr);
    numeric.applyChange(changeOf(num, 0, 0, {1, 2, 3, 4}, nullptr));
    numeric.applyChange(changeOf(num, 2, 1, {5, 6}, nullptr));
    out.push_back(tagged(selectorOf(0, num), saved(numeric)));
    // String and raw storages with their items.
    CAudioParamData items;
    const std::vector<double> ids = {double(items.addString(CString("Left"))),
                                     double(items.addString(CString("Right"))),
                                     double(items.addRaw(CByteBuffer("\x01\x02\x03", 3)))};
    CAudioParamFormat str;
    str.elementSize = 1;
    str.dataType = CAudioParamFormat::kString;
    CAudioParamStorage strings;
    strings.setFormat(str);
    strings.setDefaultRow(ids.data(), 1, &items);
    strings.applyChange(changeOf(str, 1, 0, {ids[0], ids[1]}, &items));
    out.push_back(tagged(selectorOf(0, str), saved(strings)));
    CAudioParamFormat raw = str;
    raw.dataType = CAudioParamFormat::kRaw;
    CAudioParamStorage raws;
    raws.setFormat(raw);
    raws.applyChange(changeOf(raw, 0, 0, {ids[2]}, &items));
    out.push_back(tagged(selectorOf(0, raw), saved(raws)));
    // The item store on its own, and change records of each kind.
    out.push_back(tagged(1, writeBytes([&](COutputStream& o) { return items.save(o); })));
    const std::vector<double> values = {1, 2, 3, 4, 5, 6};
    CAudioParamChange c = changeOf(num, 3, 1, values, nullptr);
    out.push_back(tagged(selectorOf(2, num), writeBytes([&](COutputStream& o) { return c.write(o); })));
    const std::vector<double> pair = {7, 8}, names = {ids[0], ids[1]};
    CAudioParamChange all = changeOf(num, CAudioParamChange::kAllGroups, 0, pair, nullptr);
    out.push_back(tagged(selectorOf(2, num), writeBytes([&](COutputStream& o) { return all.write(o); })));
    CAudioParamChange sc = changeOf(str, 0, 0, names, &items);
    out.push_back(tagged(selectorOf(2, str), writeBytes([&](COutputStream& o) { return sc.write(o); })));
    return out;
}

void readInput(const uint8_t* data, size_t size) {
    const uint8_t selector = data[0];
    CMemoryReader reader(data + 1, int32_t(size - 1));
    switch (selector & 3) {
    case 0:
    case 3: {
        const CAudioParamFormat f = formatOf(selector);
        CAudioParamStorage s;
        s.setFormat(f);
        const double row[] = {0.25, 0.5, 0.75, 1.0};
        s.setDefaultRow(row, f.holdsItems() ? 0 : f.elementSize, nullptr);
        const Bytes before = saved(s);
        if (CError* e = s.load(reader)) {
            delete e;
            fuzzCheck(saved(s) == before, "a refused storage changed");
            break;
        }
        // What was accepted stores and reads back to the same stored form.
        const Bytes once = saved(s);
        CAudioParamStorage again;
        again.setFormat(f);
        CMemoryReader r2(once.data(), int32_t(once.size()));
        CError* e = again.load(r2);
        fuzzCheck(e == nullptr, "a stored storage did not read back");
        fuzzCheck(saved(again) == once, "a stored storage read back differently");
        for (int32_t g = 0; g < s.groupCount() && g < 8; g++)
            (void)s.value(g, s.elementCount(g), f.elementSize - 1);
        break;
    }
    case 1: {
        CAudioParamData store;
        store.addString(CString("kept"));
        if (CError* e = store.load(reader)) {
            delete e;
            fuzzCheck(store.itemCount() == 1 && store.getString(1).equals("kept"),
                      "a refused item store changed");
        }
        break;
    }
    case 2: {
        CAudioParamChangeBuffer buffer;
        CAudioParamChange change;
        if (CError* e = CAudioParamChange::read(buffer, reader, change)) {
            delete e;
            fuzzCheck(change.values == nullptr && change.elementCount == 0, "a refused change was filled");
            break;
        }
        // An accepted change applies (or is dropped) on a storage of its format within the limits.
        CAudioParamStorage s;
        s.setFormat(change.format);
        s.applyChange(change);
        fuzzCheck(s.groupCount() <= CAudioParamStorage::kMaxGroups, "groups beyond the limit");
        break;
    }
    }
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, nullptr, 1, 1u << 20, readInput)
