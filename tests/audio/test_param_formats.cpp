// Stored formats of the parameter model: data item stores, value storage, change records and
// information records. Every damaged input must fail with an error and leave the target as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Params/CAudioQueuedParamChange.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Converters/CAudioParamConverterText.h"
#include "ParamTestUtil.h"

using namespace mqd;
using namespace mqdtest;

namespace {

Bytes saveData(const CAudioParamData& d) {
    return writeBytes([&](COutputStream& s) { return d.save(s); });
}

CError* loadData(CAudioParamData& d, const Bytes& b) {
    CMemoryReader r(b.data(), int32_t(b.size()));
    return d.load(r);
}

CAudioParamFormat numericFormat(int32_t es = 1, uint32_t counter = 0) {
    CAudioParamFormat f;
    f.elementSize = es;
    f.defCounter = counter;
    return f;
}

CAudioParamFormat stringFormat() {
    CAudioParamFormat f;
    f.elementSize = 1;
    f.dataType = CAudioParamFormat::kString;
    return f;
}

CAudioParamChange makeChange(const CAudioParamFormat& f, int32_t group, int32_t start,
                             const std::vector<double>& v, bool truncate,
                             const CAudioParamData* data = nullptr) {
    CAudioParamChange c;
    c.group = group;
    c.startElement = start;
    c.elementCount = f.elementSize > 0 ? int32_t(v.size()) / f.elementSize : 0;
    c.truncate = truncate;
    c.format = f;
    c.values = v.empty() ? nullptr : v.data();
    c.data = data;
    return c;
}

std::vector<double> groupOf(const CAudioParamStorage& s, int32_t g) {
    int64_t n = int64_t(s.elementCount(g)) * s.format().elementSize;
    const double* p = s.groupValues(g);
    return std::vector<double>(p, p + n);
}

std::vector<std::string> groupTexts(const CAudioParamStorage& s, int32_t g) {
    std::vector<std::string> out;
    for (double v : groupOf(s, g))
        out.push_back(str(s.data().getString(paramItemId(v))));
    return out;
}

Bytes saveStorage(const CAudioParamStorage& s, int32_t group = -1) {
    return writeBytes([&](COutputStream& o) { return s.save(o, group); });
}

CError* loadStorage(CAudioParamStorage& s, const Bytes& b) {
    CMemoryReader r(b.data(), int32_t(b.size()));
    return s.load(r);
}

// A storage of three groups of numeric values of element size 2.
void fillNumeric(CAudioParamStorage& s) {
    s.setFormat(numericFormat(2));
    std::vector<double> row = {0.5, -0.5};
    s.setDefaultRow(row.data(), 2, nullptr);
    s.applyChange(makeChange(numericFormat(2), 0, 0, {1, 2, 3, 4}, true));
    s.applyChange(makeChange(numericFormat(2), 2, 0, {5, 6}, true));
}

// A string storage with two groups.
void fillStrings(CAudioParamStorage& s) {
    CAudioParamData src;
    std::vector<double> ids = {double(src.addString("L")), double(src.addString("R")),
                               double(src.addString("Side"))};
    s.setFormat(stringFormat());
    s.setDefaultRow(ids.data(), 1, &src);
    s.applyChange(makeChange(stringFormat(), 0, 0, {ids[0], ids[1]}, true, &src));
    s.applyChange(makeChange(stringFormat(), 1, 0, {ids[2]}, true, &src));
}

// Every prefix of the bytes must fail to read; random single-byte damage must fail or read.
template <typename Try> void damageSweep(const Bytes& good, Try&& tryRead, int flips = 400) {
    for (size_t n = 0; n < good.size(); n++) {
        Bytes cut(good.begin(), good.begin() + n);
        EXPECT_FALSE(tryRead(cut)) << "prefix of " << n << " bytes read as complete";
    }
    std::mt19937 rng(1234);
    for (int i = 0; i < flips; i++) {
        Bytes bad = good;
        int k = 1 + int(rng() % 3);
        for (int j = 0; j < k; j++)
            bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        tryRead(bad); // either outcome is fine; it must not crash or leak
    }
}

} // namespace

// --- Data item stores ---------------------------------------------------------------------

TEST(ParamData, IdAllocation) {
    CAudioParamData d;
    EXPECT_EQ(d.addString("a"), 1);
    EXPECT_EQ(d.addEmptyRaw(), 2);
    EXPECT_EQ(d.addRaw(CByteBuffer("xy", 2)), 3);

    Bytes b;
    putInt(b, 2);
    putInt(b, 4), putInt(b, 1), putInt(b, 1), b.push_back('p');
    putInt(b, 9), putInt(b, 2), putInt(b, 0);
    ASSERT_EQ(message(loadData(d, b)), "");
    EXPECT_EQ(d.itemCount(), 2);
    EXPECT_FALSE(d.hasItem(1)); // loading replaces everything
    EXPECT_EQ(d.addString("x"), 10);
    d.eraseItem(10);
    EXPECT_EQ(d.addString("y"), 11);

    CAudioParamData fresh;
    EXPECT_EQ(fresh.copyItem(d, 4), 1);
    EXPECT_EQ(str(fresh.getString(1)), "p");
    EXPECT_EQ(fresh.copyItem(d, 77), 0); // no such item: nothing added
    EXPECT_EQ(fresh.itemCount(), 1);
}

TEST(ParamData, StoredForms) {
    CAudioParamData empty;
    EXPECT_EQ(saveData(empty), (Bytes{0, 0, 0, 0}));
    CAudioParamData d;
    d.addString("old");
    ASSERT_EQ(loadData(d, Bytes{0, 0, 0, 0}), nullptr);
    EXPECT_EQ(d.itemCount(), 0);
    EXPECT_EQ(d.lastId(), 0);
    d.addString("old");
    ASSERT_EQ(loadData(d, Bytes{0, 0, 0, 0x80}), nullptr); // top bit: an empty store
    EXPECT_EQ(d.itemCount(), 0);

    // A repeated id keeps the later item.
    Bytes rep;
    putInt(rep, 2);
    putInt(rep, 3), putInt(rep, 1), putInt(rep, 1), rep.push_back('a');
    putInt(rep, 3), putInt(rep, 1), putInt(rep, 1), rep.push_back('b');
    ASSERT_EQ(loadData(d, rep), nullptr);
    EXPECT_EQ(d.itemCount(), 1);
    EXPECT_EQ(str(d.getString(3)), "b");

    // Raw items of 40 bytes (heap), 32 bytes (inline) and 0 bytes come back unchanged.
    uint8_t bytes[40];
    for (int i = 0; i < 40; i++)
        bytes[i] = uint8_t(i * 7);
    CAudioParamData raw;
    int32_t big = raw.addRaw(CByteBuffer(bytes, 40));
    int32_t small = raw.addRaw(CByteBuffer(bytes, 32));
    int32_t none = raw.addEmptyRaw();
    int32_t text = raw.addString(u"\u00e9t\u00e9 \u4e2d");
    EXPECT_FALSE(raw.getRaw(big).isInline());
    EXPECT_TRUE(raw.getRaw(small).isInline());
    CAudioParamData back;
    ASSERT_EQ(loadData(back, saveData(raw)), nullptr);
    EXPECT_TRUE(back.getRaw(big) == CByteBuffer(bytes, 40));
    EXPECT_TRUE(back.getRaw(small) == CByteBuffer(bytes, 32));
    EXPECT_EQ(back.getRaw(none).size(), 0);
    EXPECT_TRUE(back.getString(text) == raw.getString(text));
    EXPECT_EQ(str(back.getString(big)), ""); // a raw item has no text
    EXPECT_EQ(back.getRaw(text).size(), 0);  // a string item has no bytes
    EXPECT_EQ(saveData(back), saveData(raw));
}

TEST(ParamData, DamagedStoresFailAndKeepContent) {
    CAudioParamData d;
    d.addString("keep");
    Bytes type3;
    putInt(type3, 1), putInt(type3, 1), putInt(type3, 3);
    EXPECT_EQ(message(loadData(d, type3)), "Unknown data type 3 encountered");
    Bytes hugeRaw;
    putInt(hugeRaw, 1), putInt(hugeRaw, 1), putInt(hugeRaw, 2), putInt(hugeRaw, 0x80000010u);
    EXPECT_NE(message(loadData(d, hugeRaw)), "");
    Bytes longRaw; // a 1 GB raw item announced in a few bytes
    putInt(longRaw, 1), putInt(longRaw, 1), putInt(longRaw, 2), putInt(longRaw, 0x40000000u),
        putInt(longRaw, 0);
    EXPECT_NE(message(loadData(d, longRaw)), "");
    Bytes manyItems; // two billion items announced, one present
    putInt(manyItems, 0x7fffffffu), putInt(manyItems, 5), putInt(manyItems, 2), putInt(manyItems, 0);
    EXPECT_NE(message(loadData(d, manyItems)), "");
    EXPECT_EQ(d.itemCount(), 1);
    EXPECT_EQ(str(d.getString(1)), "keep");

    CAudioParamData good;
    good.addString("abc");
    good.addRaw(CByteBuffer("0123456789", 10));
    damageSweep(saveData(good), [&](const Bytes& b) {
        CAudioParamData t;
        t.addString("x");
        CError* e = loadData(t, b);
        bool ok = e == nullptr;
        if (!ok) {
            EXPECT_EQ(str(t.getString(1)), "x");
        }
        delete e;
        return ok;
    });
}

// --- Value storage ------------------------------------------------------------------------

TEST(ParamStorage, ChangesTruncateExtendAndFillGaps) {
    CAudioParamStorage s;
    fillNumeric(s);
    // Without truncate an empty change does nothing; with truncate it empties the group.
    EXPECT_TRUE(s.applyChange(makeChange(numericFormat(2), 0, 0, {}, false)));
    EXPECT_EQ(s.elementCount(0), 2);
    s.applyChange(makeChange(numericFormat(2), 0, 0, {}, true));
    EXPECT_EQ(s.elementCount(0), 0);
    // A change to group 5 of three groups creates the groups in between, empty.
    s.applyChange(makeChange(numericFormat(2), 5, 0, {7, 8}, true));
    EXPECT_EQ(s.groupCount(), 6);
    EXPECT_EQ(s.elementCount(3), 0);
    EXPECT_EQ(s.elementCount(4), 0);
    EXPECT_EQ(groupOf(s, 5), (std::vector<double>{7, 8}));
    // A start beyond the end fills the gap from the default row (its element 0 beyond its end).
    std::vector<double> row = {0.5, -0.5, 1.5, -1.5};
    s.setDefaultRow(row.data(), 4, nullptr);
    s.applyChange(makeChange(numericFormat(2), 5, 4, {9, 9}, false));
    EXPECT_EQ(groupOf(s, 5), (std::vector<double>{7, 8, 1.5, -1.5, 0.5, -0.5, 0.5, -0.5, 9, 9}));
    // Overwrite inside without truncate keeps the rest; with truncate ends the group.
    s.applyChange(makeChange(numericFormat(2), 5, 1, {3, 3}, false));
    EXPECT_EQ(s.elementCount(5), 5);
    s.applyChange(makeChange(numericFormat(2), 5, 1, {4, 4}, true));
    EXPECT_EQ(groupOf(s, 5), (std::vector<double>{7, 8, 4, 4}));
    // Readers answer for missing elements from the default row.
    EXPECT_EQ(s.value(5, 1, 1), 4.0);
    EXPECT_EQ(s.value(3, 1, 1), -1.5);
    EXPECT_EQ(s.value(9, 7, 0), 0.5);
}

TEST(ParamStorage, FormatRulesAndAllGroupChanges) {
    CAudioParamStorage s;
    // Before a format is set only a change for all groups acts.
    EXPECT_FALSE(s.applyChange(makeChange(numericFormat(1), 0, 0, {1}, true)));
    EXPECT_FALSE(s.isSet());
    fillNumeric(s);
    EXPECT_FALSE(s.applyChange(makeChange(numericFormat(2, 1), 0, 0, {1, 1}, true))); // other counter
    EXPECT_FALSE(s.applyChange(makeChange(numericFormat(1), 0, 0, {1}, true)));       // other size
    EXPECT_EQ(groupOf(s, 0), (std::vector<double>{1, 2, 3, 4}));
    // All groups: new format, one group holding the values, which also become the default row.
    CAudioParamFormat f = numericFormat(1, 3);
    EXPECT_TRUE(s.applyChange(makeChange(f, CAudioParamChange::kAllGroups, 0, {6, 7, 8}, true)));
    EXPECT_EQ(s.format(), f);
    EXPECT_EQ(s.groupCount(), 1);
    EXPECT_EQ(groupOf(s, 0), (std::vector<double>{6, 7, 8}));
    EXPECT_EQ(s.defaultRow().count(), 3);
    EXPECT_EQ(s.defaultValue(2), 8.0);
    // One number written over an element the group holds, kept and then ending the group.
    EXPECT_TRUE(s.applyChange(makeChange(f, 0, 1, {9}, false)));
    EXPECT_EQ(groupOf(s, 0), (std::vector<double>{6, 9, 8}));
    EXPECT_TRUE(s.applyChange(makeChange(f, 0, 1, {5}, true)));
    EXPECT_EQ(groupOf(s, 0), (std::vector<double>{6, 5}));
    // Changes that would need unbounded memory or address nothing are dropped.
    EXPECT_FALSE(s.applyChange(makeChange(f, 0, 0x7ffffff0, {1}, false)));
    EXPECT_FALSE(s.applyChange(makeChange(f, 50000, 0, {1}, false)));
    EXPECT_FALSE(s.applyChange(makeChange(f, -1, 0, {1}, false)));
    EXPECT_EQ(s.groupCount(), 1);
}

TEST(ParamStorage, LimitsCountTheElementSizeAndTheCostOfItems) {
    // A few wide elements far out would ask for terabytes; a text record far out for millions of
    // items. Both are refused before anything is allocated, and the storage stays as it was.
    CAudioParamStorage wide;
    std::vector<double> row(40000, 0.5);
    ASSERT_TRUE(
        wide.applyChange(makeChange(numericFormat(40000), CAudioParamChange::kAllGroups, 0, row, true)));
    EXPECT_FALSE(wide.applyChange(makeChange(numericFormat(40000), 0, 1000000, {}, false)));
    EXPECT_EQ(wide.elementCount(0), 1);

    CAudioParamData d;
    d.addString("x");
    CAudioParamStorage text;
    ASSERT_TRUE(
        text.applyChange(makeChange(stringFormat(), CAudioParamChange::kAllGroups, 0, {1}, true, &d)));
    EXPECT_FALSE(text.applyChange(makeChange(stringFormat(), 0, 4000000, {1}, false, &d)));
    EXPECT_EQ(text.elementCount(0), 1);
    // Within the limits the same kinds of change still apply.
    EXPECT_TRUE(text.applyChange(makeChange(stringFormat(), 0, 1000, {1}, false, &d)));
    EXPECT_EQ(text.elementCount(0), 1001);
}

namespace {
// A stream that cannot tell how many bytes it holds (as a decompressing stream cannot).
class UnsizedReader : public CInputStream {
public:
    explicit UnsizedReader(const Bytes& b) : m_reader(b.data(), int32_t(b.size())) {}
    CError* consume(int32_t count) override { return m_reader.consume(count); }
    CError* read(void* buffer, int32_t count) override { return m_reader.read(buffer, count); }

private:
    CMemoryReader m_reader;
};
} // namespace

TEST(ParamStorage, LargeGroupsLoadInOnePassAndDamagedCountsFailAtOnce) {
    // Half a million values: block by block growth that copies everything read so far would take
    // minutes here.
    const int32_t n = 500000;
    CAudioParamStorage big;
    std::vector<double> values(size_t(n), 0.0);
    values[size_t(n) - 1] = 7.0;
    ASSERT_TRUE(big.applyChange(makeChange(numericFormat(1), CAudioParamChange::kAllGroups, 0, {0.0}, true)));
    Bytes stored = saveStorage(big);
    // Patch the stored group: the values follow its count at the end of the record.
    const size_t countAt = stored.size() - 8 - 4;
    ASSERT_EQ(stored[countAt], 1);
    stored.resize(countAt);
    putInt(stored, uint32_t(n));
    for (double v : values) {
        uint8_t raw[8];
        std::memcpy(raw, &v, 8);
        stored.insert(stored.end(), raw, raw + 8);
    }
    for (bool sized : {true, false}) {
        CAudioParamStorage t;
        t.setFormat(numericFormat(1));
        CError* e = nullptr;
        if (sized) {
            e = loadStorage(t, stored);
        } else {
            UnsizedReader r(stored);
            e = t.load(r);
        }
        ASSERT_EQ(message(e), "") << sized;
        ASSERT_EQ(t.elementCount(0), n);
        EXPECT_EQ(t.value(0, n - 1, 0), 7.0);
    }

    // A count far beyond the bytes is refused before anything is read.
    Bytes damaged(stored.begin(), stored.begin() + long(countAt));
    putInt(damaged, 0x7ffffff0u);
    damaged.resize(damaged.size() + 64, 0);
    CAudioParamStorage t;
    t.setFormat(numericFormat(1));
    EXPECT_NE(message(loadStorage(t, damaged)).find("runs past the end of the data"), std::string::npos);
    UnsizedReader r(damaged);
    EXPECT_NE(message(t.load(r)), "");
}

TEST(ParamStorage, StringItemsFollowTheirValues) {
    CAudioParamStorage s;
    fillStrings(s);
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(groupTexts(s, 1), (std::vector<std::string>{"Side"}));
    // Default row 1 item + 3 group values, each its own item.
    EXPECT_EQ(s.data().itemCount(), 4);
    CAudioParamData src;
    double id = src.addString("New");
    s.applyChange(makeChange(stringFormat(), 0, 0, {id}, true, &src));
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"New"}));
    EXPECT_EQ(s.data().itemCount(), 3); // the items of L and R are gone
    // A gap is filled with copies of the default item.
    s.applyChange(makeChange(stringFormat(), 1, 3, {id}, false, &src));
    EXPECT_EQ(groupTexts(s, 1), (std::vector<std::string>{"Side", "L", "L", "New"}));
    // A change naming an item its store lacks is refused whole.
    EXPECT_FALSE(s.applyChange(makeChange(stringFormat(), 1, 0, {id, 42}, true, &src)));
    EXPECT_EQ(s.elementCount(1), 4);
    s.setGroupCount(1);
    EXPECT_EQ(s.data().itemCount(), 2);
}

// The audio side's copy writes texts into the items it has: ids and item objects stay, also for
// elements cut off by one change and written again by a later one; the values read the same as
// in a storage that makes new items.
TEST(ParamStorage, ItemsReplacedInPlaceKeepTheirObjects) {
    CAudioParamStorage inPlace, fresh;
    inPlace.setReplacesItemsInPlace(true);
    fillStrings(inPlace);
    fillStrings(fresh);
    CAudioParamData src;
    const double a = src.addString("A long name for the first channel, beyond the inline room");
    const double b = src.addString("B"), c = src.addString("C");
    const double first = inPlace.groupValues(0)[0], second = inPlace.groupValues(0)[1];
    const CAudioParamDataItem* firstItem = inPlace.data().item(paramItemId(first));
    const CAudioParamDataItem* secondItem = inPlace.data().item(paramItemId(second));
    for (CAudioParamStorage* s : {&inPlace, &fresh}) {
        s->applyChange(makeChange(stringFormat(), 0, 0, {a}, true, &src));
        s->applyChange(makeChange(stringFormat(), 0, 0, {b, c}, true, &src));
        EXPECT_EQ(groupTexts(*s, 0), (std::vector<std::string>{"B", "C"}));
        EXPECT_EQ(groupTexts(*s, 1), (std::vector<std::string>{"Side"}));
    }
    EXPECT_EQ(inPlace.groupValues(0)[0], first);
    EXPECT_EQ(inPlace.data().item(paramItemId(inPlace.groupValues(0)[0])), firstItem);
    EXPECT_EQ(inPlace.data().item(paramItemId(inPlace.groupValues(0)[1])), secondItem);
    EXPECT_NE(fresh.groupValues(0)[0], first);
    // A whole new format starts over.
    inPlace.applyChange(makeChange(stringFormat(), CAudioParamChange::kAllGroups, 0, {c}, true, &src));
    EXPECT_EQ(groupTexts(inPlace, 0), (std::vector<std::string>{"C"}));
    inPlace.applyChange(makeChange(stringFormat(), 0, 0, {a, b}, true, &src));
    EXPECT_EQ(groupTexts(inPlace, 0).size(), 2u);
    EXPECT_EQ(groupTexts(inPlace, 0)[1], "B");
}

TEST(ParamStorage, ClampTakesBoundsInEitherOrder) {
    for (auto bounds : {std::pair{10.0, 0.0}, std::pair{0.0, 10.0}}) {
        CAudioParamStorage s;
        s.setFormat(numericFormat(1));
        s.applyChange(makeChange(numericFormat(1), 0, 0, {-5, 0, 5, 10, 15, std::nan("")}, true));
        CAudioParamInfo info;
        setBounds(info, {bounds});
        s.clamp(info);
        std::vector<double> v = groupOf(s, 0);
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 5), (std::vector<double>{0, 0, 5, 10, 10}));
        EXPECT_TRUE(std::isnan(v[5]));
    }
}

TEST(ParamStorage, StoredFormRoundTrips) {
    CAudioParamStorage s;
    fillNumeric(s);
    Bytes all = saveStorage(s);
    // Version, size 2, type 0, 3 groups: 2 elements, 0 elements, 1 element.
    EXPECT_EQ(all.size(), 16u + 4 + 32 + 4 + 4 + 16);
    CAudioParamStorage t;
    t.setFormat(numericFormat(2));
    ASSERT_EQ(message(loadStorage(t, all)), "");
    EXPECT_EQ(t.groupCount(), 3);
    EXPECT_EQ(groupOf(t, 2), (std::vector<double>{5, 6}));
    // One group is written as a stored form of one group.
    CAudioParamStorage one;
    one.setFormat(numericFormat(2));
    ASSERT_EQ(loadStorage(one, saveStorage(s, 2)), nullptr);
    EXPECT_EQ(one.groupCount(), 1);
    EXPECT_EQ(groupOf(one, 0), (std::vector<double>{5, 6}));
    CMemoryWriteBuffer sink;
    EXPECT_NE(message(s.save(sink, 7)), ""); // no such group

    // Strings: stored ids run 1, 2, 3 whatever the storage's own ids, so saves repeat exactly.
    CAudioParamStorage str1;
    fillStrings(str1);
    Bytes first = saveStorage(str1);
    CAudioParamData src;
    double id = src.addString("R");
    str1.applyChange(makeChange(stringFormat(), 0, 1, {id}, false, &src));
    EXPECT_EQ(saveStorage(str1), first);
    CAudioParamStorage str2;
    str2.setFormat(stringFormat());
    ASSERT_EQ(loadStorage(str2, first), nullptr);
    EXPECT_EQ(groupTexts(str2, 0), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(groupTexts(str2, 1), (std::vector<std::string>{"Side"}));
    EXPECT_EQ(saveStorage(str2), first);
}

TEST(ParamStorage, LoadErrorsKeepTheStorage) {
    CAudioParamStorage s;
    fillNumeric(s);
    Bytes before = saveStorage(s);
    Bytes v2 = before;
    v2[0] = 2;
    EXPECT_EQ(message(loadStorage(s, v2)),
              "mqdstr_CAudioParamStorage_load_VersionError Unsupported data set version 2.");
    CAudioParamStorage narrow;
    narrow.setFormat(numericFormat(1));
    EXPECT_EQ(message(loadStorage(narrow, before)),
              "Unsupported storage format (esize=2, dtype=0; should be: esize=1, dtype=0).");
    Bytes hugeGroups = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    putInt(hugeGroups, 0x7fffffff);
    putInt(hugeGroups, 0);
    EXPECT_NE(message(loadStorage(s, hugeGroups)), "");
    Bytes negative = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    putInt(negative, 0x80000001u);
    EXPECT_NE(message(loadStorage(s, negative)), "");
    Bytes hugeElements = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    putInt(hugeElements, 1);
    putInt(hugeElements, 0x40000000); // times 16 bytes overflows 32 bits
    putInt(hugeElements, 0);
    EXPECT_NE(message(loadStorage(s, hugeElements)), "");
    EXPECT_EQ(saveStorage(s), before);
    // A value that is not a finite number is damage: no parameter holds one.
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Bytes nonFinite = before;
        std::memcpy(&nonFinite[20 + 8], &bad, 8); // group 0, element 0, component 1
        EXPECT_EQ(message(loadStorage(s, nonFinite)), "Stored value 1 of group 0 is not a finite number.");
        EXPECT_EQ(saveStorage(s), before);
    }
    damageSweep(before, [&](const Bytes& b) {
        CError* e = loadStorage(s, b);
        bool ok = e == nullptr;
        if (!ok) {
            EXPECT_EQ(saveStorage(s), before);
        }
        delete e;
        if (ok) loadStorage(s, before);
        return ok;
    });

    CAudioParamStorage strings;
    fillStrings(strings);
    Bytes good = saveStorage(strings);
    Bytes missing = good; // the first stored id names an item the block lacks
    size_t idPos = good.size() - 4 * 5;
    ASSERT_EQ(missing[idPos], 2); // group 0 count
    missing[idPos + 4] = 9;
    EXPECT_NE(message(loadStorage(strings, missing)), "");
    EXPECT_EQ(saveStorage(strings), good);
    damageSweep(good, [&](const Bytes& b) {
        CError* e = loadStorage(strings, b);
        bool ok = e == nullptr;
        if (!ok) {
            EXPECT_EQ(saveStorage(strings), good);
        }
        delete e;
        if (ok) loadStorage(strings, good);
        return ok;
    });
}

// --- Change records -----------------------------------------------------------------------

TEST(ParamChange, StoredSizesAndItems) {
    CAudioParamChange c = makeChange(numericFormat(1), 0, 0, {}, false);
    EXPECT_EQ(writeBytes([&](COutputStream& s) { return c.write(s); }).size(), 36u);
    CAudioParamData none;
    CAudioParamChange sc = makeChange(stringFormat(), 0, 0, {}, false, &none);
    Bytes sb = writeBytes([&](COutputStream& s) { return sc.write(s); });
    EXPECT_EQ(sb.size(), 40u);

    // Values naming items 7, 7 and 12 are written as ids 1, 2, 3 with three items.
    CAudioParamData d;
    for (int i = 1; i <= 12; i++)
        d.addString(CString::fromInt(i));
    std::vector<double> v3 = {7, 7, 12};
    CAudioParamChange s3 = makeChange(stringFormat(), 1, 2, v3, true, &d);
    Bytes b = writeBytes([&](COutputStream& s) { return s3.write(s); });
    Bytes expectIds;
    putInt(expectIds, 1), putInt(expectIds, 2), putInt(expectIds, 3), putInt(expectIds, 3);
    EXPECT_TRUE(std::equal(expectIds.begin(), expectIds.end(), b.begin() + 36));
    CAudioParamChangeBuffer buf;
    CAudioParamChange r;
    CMemoryReader rd(b.data(), int32_t(b.size()));
    ASSERT_EQ(CAudioParamChange::read(buf, rd, r), nullptr);
    EXPECT_EQ(r.elementCount, 3);
    EXPECT_TRUE(r.truncate);
    EXPECT_EQ(r.startElement, 2);
    EXPECT_EQ(buf.data.itemCount(), 3);
    EXPECT_EQ(str(r.data->getString(paramItemId(r.values[0]))), "7");
    EXPECT_EQ(str(r.data->getString(paramItemId(r.values[1]))), "7");
    EXPECT_EQ(str(r.data->getString(paramItemId(r.values[2]))), "12");
    EXPECT_NE(r.values[0], r.values[1]);
    // A value whose item is missing cannot be written.
    std::vector<double> v99 = {99};
    CAudioParamChange bad = makeChange(stringFormat(), 0, 0, v99, false, &d);
    CMemoryWriteBuffer sink;
    EXPECT_NE(message(bad.write(sink)), "");
}

TEST(ParamChange, FlagsGroupsAndDamage) {
    CAudioParamFormat f = numericFormat(2, 7);
    f.singleGroup = true;
    std::vector<double> v = {1, 2, 3, 4};
    CAudioParamChange c = makeChange(f, CAudioParamChange::kAllGroups, 0, v, true);
    Bytes b = writeBytes([&](COutputStream& s) { return c.write(s); });
    ASSERT_EQ(b.size(), 36u + 32);
    b[4 * 6] = 5; // single-group stored as 5
    b[4 * 3] = 5; // truncate stored as 5
    CAudioParamChangeBuffer buf;
    CAudioParamChange r;
    CMemoryReader rd(b.data(), int32_t(b.size()));
    ASSERT_EQ(CAudioParamChange::read(buf, rd, r), nullptr);
    EXPECT_EQ(r.group, 9999);
    EXPECT_TRUE(r.truncate);
    EXPECT_TRUE(r.format.singleGroup);
    EXPECT_EQ(r.format.defCounter, 7u);
    EXPECT_EQ(std::vector<double>(r.values, r.values + 4), v);

    // Counts with the top bit, and counts far beyond the bytes, fail without allocating.
    for (uint32_t count : {0x80000000u, 0x7fffffffu, 0x10000000u}) {
        Bytes h;
        for (uint32_t x : {0u, 0u, count, 0u, 4u, 0u, 0u, 0u, 0u})
            putInt(h, x);
        CAudioParamChangeBuffer bb;
        CAudioParamChange rr;
        CMemoryReader r2(h.data(), int32_t(h.size()));
        EXPECT_NE(message(CAudioParamChange::read(bb, r2, rr)), "") << count;
    }
    CAudioParamData d;
    d.addString("x");
    d.addRaw(CByteBuffer("abc", 3));
    std::vector<double> v11 = {1, 1};
    CAudioParamChange sc = makeChange(stringFormat(), 3, 1, v11, false, &d);
    for (const Bytes& good : {b, writeBytes([&](COutputStream& s) { return sc.write(s); })}) {
        damageSweep(good, [](const Bytes& x) {
            CAudioParamChangeBuffer bb;
            CAudioParamChange rr;
            rr.elementCount = -5;
            CMemoryReader r2(x.data(), int32_t(x.size()));
            CError* e = CAudioParamChange::read(bb, r2, rr);
            if (e) {
                EXPECT_EQ(rr.elementCount, -5); // the record is untouched
                EXPECT_EQ(bb.values.count(), 0);
            }
            delete e;
            return e == nullptr;
        });
    }
}

TEST(ParamChange, ItemRecordsWithOtherElementSizesAreRefused) {
    // A string record that claims three components per element: 67 bytes that once made the
    // consumers read far past the value buffer.
    CAudioParamData d;
    d.addString("x");
    std::vector<double> one = {1};
    Bytes b = writeBytes(
        [&](COutputStream& s) { return makeChange(stringFormat(), 0, 0, one, true, &d).write(s); });
    b[4 * 4] = 3; // element size
    for (uint32_t type : {CAudioParamFormat::kString, CAudioParamFormat::kRaw}) {
        b[4 * 5] = uint8_t(type);
        CAudioParamChangeBuffer buf;
        CAudioParamChange r;
        CMemoryReader rd(b.data(), int32_t(b.size()));
        EXPECT_NE(message(CAudioParamChange::read(buf, rd, r)).find("element size 3"), std::string::npos);
    }
}

// Whatever a damaged record holds once it reads, every consumer takes it without reading or
// writing outside its values: applied to all groups, applied to its group, queued and merged.
TEST(ParamChange, DamagedRecordsAreSafeForEveryConsumer) {
    CAudioParamData d;
    d.addString("x");
    d.addRaw(CByteBuffer("abc", 3));
    std::vector<double> numbers = {1, 2, 3, 4, 5, 6};
    std::vector<double> ids = {1, 1, 1};
    CAudioParamFormat raw = stringFormat();
    raw.dataType = CAudioParamFormat::kRaw;
    std::vector<double> rawIds = {2};
    const Bytes seeds[] = {
        writeBytes(
            [&](COutputStream& s) { return makeChange(numericFormat(2), 1, 1, numbers, false).write(s); }),
        writeBytes(
            [&](COutputStream& s) { return makeChange(stringFormat(), 0, 2, ids, true, &d).write(s); }),
        writeBytes([&](COutputStream& s) { return makeChange(raw, 2, 0, rawIds, false, &d).write(s); }),
    };
    std::mt19937 rng(5105);
    int read = 0;
    for (int round = 0; round < 1500; round++) {
        Bytes b = seeds[round % 3];
        // Header words get small values (large groups and starts only make the run slow: their
        // limits have tests of their own); the values and items get random flips.
        const int edits = 1 + int(rng() % 3);
        for (int k = 0; k < edits; k++) {
            if (rng() % 2) {
                b[4 * (rng() % 9)] = uint8_t(rng() % 5);
            } else {
                b[36 + rng() % (b.size() - 36)] ^= uint8_t(1u << (rng() % 8));
            }
        }
        CAudioParamChangeBuffer buf;
        CAudioParamChange r;
        CMemoryReader rd(b.data(), int32_t(b.size()));
        CError* e = CAudioParamChange::read(buf, rd, r);
        if (e != nullptr) {
            delete e;
            continue;
        }
        read++;
        ASSERT_TRUE(!r.format.holdsItems() || r.format.elementSize == 1) << round;
        CAudioParamStorage storage;
        CAudioParamChange all = r;
        all.group = CAudioParamChange::kAllGroups;
        storage.applyChange(all);
        storage.applyChange(r);
        CAudioQueuedParamChange* q = CAudioQueuedParamChange::create(nullptr, r, 0.0);
        q->merge(r);
        q->release();
    }
    EXPECT_GT(read, 100); // the consumers saw many records
}

// --- Information records ------------------------------------------------------------------

namespace {

CAudioParamConverterReal g_real;
CAudioParamConverterText g_text;

CAudioParamConverter* testLookup(const CString& name) {
    if (name == "real") return &g_real;
    if (name == "text") return &g_text;
    return nullptr;
}

struct LookupScope {
    LookupScope() { CAudioParamInfo::setConverterLookup(testLookup); }
    ~LookupScope() { CAudioParamInfo::setConverterLookup(nullptr); }
};

void makeInfo(CAudioParamInfo& info, uint32_t type, int32_t es, const char* def) {
    info.m_format.elementSize = es;
    info.m_format.dataType = type;
    info.m_name = "a.b.param";
    info.m_visualName = "Param";
    for (int32_t c = 0; c < es; c++)
        info.m_converterNames.appendNew(CString(type ? "text" : "real"));
    ASSERT_EQ(info.parseConverterNames(), nullptr);
    ASSERT_EQ(info.convertMinMaxValues("0 0 0", "10 10 10"), nullptr);
    ASSERT_EQ(message(info.parseDefValues(def)), "");
    info.m_defined = true;
}

Bytes writeInfo(const CAudioParamInfo& info) {
    return writeBytes([&](COutputStream& s) { return info.write(s); });
}

CError* loadInfo(CAudioParamInfo& info, const Bytes& b) {
    CMemoryReader r(b.data(), int32_t(b.size()));
    return info.load(r);
}

} // namespace

TEST(ParamInfoStream, UndefinedAndVersions) {
    LookupScope scope;
    CAudioParamInfo undefined;
    EXPECT_EQ(writeInfo(undefined), (Bytes{0, 0, 0, 0}));
    CAudioParamInfo info;
    makeInfo(info, 0, 1, "3");
    Bytes good = writeInfo(info);
    CAudioParamInfo r;
    ASSERT_EQ(loadInfo(r, Bytes{0, 0, 0, 0}), nullptr);
    EXPECT_FALSE(r.m_defined);
    Bytes v2 = good;
    v2[0] = 2;
    EXPECT_EQ(message(loadInfo(r, v2)), "Unsupported data set version 2.");
    // Numeric, element size 1, one row of one value: the stream ends with R, n and the value.
    double three = 3.0;
    Bytes tail;
    putInt(tail, 1), putInt(tail, 1);
    tail.insert(tail.end(), reinterpret_cast<uint8_t*>(&three), reinterpret_cast<uint8_t*>(&three) + 8);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), good.end() - 16));
    ASSERT_EQ(loadInfo(r, good), nullptr);
    EXPECT_TRUE(r.m_defined);
    EXPECT_EQ(writeInfo(r), good);
    // Flags are true for any non-zero value and written back as 1.
    Bytes flags = good;
    flags[4] = 9;
    ASSERT_EQ(loadInfo(r, flags), nullptr);
    EXPECT_TRUE(r.m_global);
    EXPECT_EQ(writeInfo(r)[4], 1);
}

TEST(ParamInfoStream, StringRowsAndDamage) {
    LookupScope scope;
    CAudioParamInfo info;
    makeInfo(info, 1, 1, "x,y");
    // Make the row name ids 5 and 9 of its own store.
    info.m_data.clear();
    for (int i = 1; i <= 9; i++)
        info.m_data.addString(CString::fromInt(i));
    info.m_defaultRows[0]->at(0) = 5;
    info.m_defaultRows[0]->at(1) = 9;
    Bytes b = writeInfo(info);
    CAudioParamInfo r;
    ASSERT_EQ(message(loadInfo(r, b)), "");
    ASSERT_EQ(r.rowCount(), 1);
    EXPECT_EQ(r.row(0)->at(0), 1.0);
    EXPECT_EQ(r.row(0)->at(1), 2.0);
    EXPECT_EQ(str(r.m_data.getString(1)), "5");
    EXPECT_EQ(str(r.m_data.getString(2)), "9");
    // The same id twice becomes two items; no rows still writes an empty store.
    info.m_defaultRows[0]->at(1) = 5;
    ASSERT_EQ(loadInfo(r, writeInfo(info)), nullptr);
    EXPECT_EQ(r.m_data.itemCount(), 2);
    EXPECT_EQ(str(r.m_data.getString(2)), "5");
    info.m_defaultRows.clear();
    Bytes noRows = writeInfo(info);
    EXPECT_EQ(Bytes(noRows.end() - 8, noRows.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));

    // An unknown converter fails; damaged bytes fail and leave the record as it was.
    CAudioParamInfo keep;
    makeInfo(keep, 0, 2, "1 2,3 4;5 6");
    Bytes good = writeInfo(keep);
    CAudioParamInfo::setConverterLookup([](const CString&) -> CAudioParamConverter* { return nullptr; });
    EXPECT_EQ(message(loadInfo(keep, good)), "Audio parameter converter 'real' not found.");
    CAudioParamInfo::setConverterLookup(testLookup);
    damageSweep(good, [&](const Bytes& x) {
        CError* e = loadInfo(keep, x);
        bool ok = e == nullptr;
        if (!ok) {
            EXPECT_EQ(writeInfo(keep), good);
        }
        delete e;
        if (ok) loadInfo(keep, good);
        return ok;
    });
}

TEST(ParamStorage, SetupFromADefinition) {
    LookupScope scope;
    CAudioParamInfo info;
    makeInfo(info, 0, 1, "1,2;3,4,5");
    CAudioParamStorage one;
    one.setup(info, 1, -1);
    EXPECT_EQ(one.groupCount(), 2);
    EXPECT_EQ(one.elementCount(0), 0);
    EXPECT_EQ(groupOf(one, 1), (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(one.defaultRow().count(), 2);
    CAudioParamStorage firsts;
    firsts.setup(info, -1, 0);
    EXPECT_EQ(groupOf(firsts, 0), (std::vector<double>{1}));
    EXPECT_EQ(groupOf(firsts, 1), (std::vector<double>{3}));

    CAudioParamInfo names;
    makeInfo(names, 1, 1, "L,R");
    CAudioParamStorage s;
    s.setup(names, -1, -1);
    EXPECT_EQ(groupTexts(s, 0), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(s.data().itemCount(), 4); // default row and group values each own their items
}
