// Presets and banks: records, their order, the compressed container, embedded factory data and
// damaged input.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CResourceTable.h"
#include "ParamTestUtil.h"

using namespace mqd;
using namespace mqdtest;

namespace {

// The length comes from strlen, so the closing zero is not part of the bytes.
CByteBuffer bytesOf(const char* s) {
    return CByteBuffer(s, int32_t(std::strlen(s)));
}

// The salt sets both the length and the letter of "Threshold": salt 2 gives 42 bytes of 'c'.
// Presets made with different salts therefore differ in their records, and the euro sign puts a
// name outside ASCII through them too.
void makePreset(CAudioPreset& p, const char* name, int salt) {
    p.setName(name);
    p.setEntry("gain", bytesOf("g"));
    p.setEntry("Threshold", CByteBuffer(std::string(40 + salt, char('a' + salt)).data(), 40 + salt));
    p.setEntry(CString(u"ratio\u20ac"), bytesOf("r"));
}

// Preset i is named "P" plus i and takes i as its salt, so a swapped or lost preset shows in the
// bank's record.
void makeBank(CAudioPresetBank& b, int n) {
    b.setName("Factory ROM");
    for (int i = 0; i < n; i++) {
        CAudioPreset* p = new CAudioPreset();
        makePreset(*p, ("P" + std::to_string(i)).c_str(), i);
        b.appendPreset(p);
    }
}

template <typename T> Bytes record(const T& x) {
    return writeBytes([&](COutputStream& s) { return x.write(s); });
}

template <typename T> Bytes container(const T& x) {
    return writeBytes([&](COutputStream& s) { return x.writeContainer(s); });
}

// A null result means success. Otherwise the caller gets an error object to dispose of, as the
// sweep below does with delete.
template <typename T> CError* readRecord(T& x, const Bytes& b) {
    CMemoryReader r(b.data(), int32_t(b.size()));
    return x.read(r);
}

template <typename T> CError* readContainer(T& x, const Bytes& b) {
    CMemoryReader r(b.data(), int32_t(b.size()));
    return x.readContainer(r);
}

} // namespace

TEST(Presets, RecordLayoutAndOrder) {
    CAudioPreset empty;
    // Four zero bytes for the length of the empty name and four for the entry count.
    EXPECT_EQ(record(empty), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));

    CAudioPreset p;
    // Stored out of order on purpose. The record must come out by character code: 'B' before 'a',
    // and "x-y" before "x.y" because '-' is 0x2D and '.' is 0x2E.
    for (const char* n : {"b", "x.y", "a", "x-y", "B"})
        p.setEntry(n, bytesOf(n));
    Bytes b = record(p);
    std::string order;
    CMemoryReader r(b.data(), int32_t(b.size()));
    CString name;
    int32_t count = 0;
    ASSERT_EQ(r.readString(name), nullptr);
    ASSERT_EQ(r.readInt(count), nullptr);
    ASSERT_EQ(count, 5);
    for (int i = 0; i < count; i++) {
        CString key;
        int32_t len = 0;
        ASSERT_EQ(r.readString(key), nullptr);
        ASSERT_EQ(r.readInt(len), nullptr);
        // Skips the value's bytes so that the next readString starts at the next key.
        ASSERT_EQ(r.consume(len), nullptr);
        order += str(key) + " ";
    }
    EXPECT_EQ(order, "B a b x-y x.y ");

    // The same name twice in a record: one entry with the later bytes.
    Bytes twice;
    putInt(twice, 1), twice.push_back('n');
    // The count is of the entries written, 2, although only one name is left after reading.
    putInt(twice, 2);
    for (const char* v : {"first", "second"}) {
        putInt(twice, 1), twice.push_back('k');
        putInt(twice, uint32_t(std::strlen(v)));
        twice.insert(twice.end(), v, v + std::strlen(v));
    }
    CAudioPreset t;
    ASSERT_EQ(readRecord(t, twice), nullptr);
    EXPECT_EQ(t.entryCount(), 1);
    EXPECT_TRUE(*t.entry("k") == bytesOf("second"));
    EXPECT_EQ(str(t.name()), "n");

    // A negative count reads as an empty preset.
    Bytes neg;
    // As a signed number 0x80000000 is the lowest int32_t. The preset still holds "k" from the
    // read above, so a count of 0 afterwards also shows that reading drops old entries.
    putInt(neg, 0), putInt(neg, 0x80000000u);
    ASSERT_EQ(readRecord(t, neg), nullptr);
    EXPECT_EQ(t.entryCount(), 0);
}

TEST(Presets, BankSizesFollowTheRecord) {
    CAudioPresetBank three;
    makeBank(three, 3);
    Bytes rec = record(three);
    CAudioPresetBank five;
    makeBank(five, 5);
    // Held across the read to tell whether the bank reuses its preset objects or makes new ones.
    CAudioPreset* first = five.preset(0);
    ASSERT_EQ(readRecord(five, rec), nullptr);
    EXPECT_EQ(five.presetCount(), 3);
    EXPECT_EQ(five.preset(0), first); // kept and overwritten
    EXPECT_EQ(record(five), rec);
    CAudioPresetBank none;
    ASSERT_EQ(readRecord(none, rec), nullptr);
    EXPECT_EQ(none.presetCount(), 3);
    CAudioPresetBank copy;
    copy.assign(three);
    EXPECT_EQ(record(copy), rec);
    // The copy has equal contents but preset objects of its own.
    EXPECT_NE(copy.preset(1), three.preset(1));
}

TEST(Presets, CompressedContainerRoundTrip) {
    CAudioPresetBank bank;
    makeBank(bank, 4);
    Bytes c = container(bank);
    ASSERT_GE(c.size(), 12u);
    // Read as a little-endian number these four bytes are 0x6B6E6261, or 1802396257, the expected
    // ID in the message further down.
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 4), (Bytes{'a', 'b', 'n', 'k'}));
    CAudioPresetBank back;
    ASSERT_EQ(readContainer(back, c), nullptr);
    EXPECT_EQ(container(back), c);
    EXPECT_EQ(record(back), record(bank));

    CAudioPreset p;
    makePreset(p, "Solo", 2);
    Bytes pc = container(p);
    CAudioPreset pb;
    ASSERT_EQ(readContainer(pb, pc), nullptr);
    EXPECT_EQ(container(pb), pc);
    // A preset file handed to the bank reader.
    EXPECT_EQ(message(readContainer(back, pc)),
              "Invalid ID encountered when reading compressed data (expected 1802396257, read 1936879713).");
    // The refused read left the bank loaded earlier as it was.
    EXPECT_EQ(record(back), record(bank));

    // Bytes after the record inside the container are ignored.
    CMemoryWriteBuffer buf;
    ASSERT_EQ(p.write(buf), nullptr);
    ASSERT_EQ(buf.writeInt(12345), nullptr);
    CByteBuffer payload;
    buf.takeData(payload, true);
    Bytes extra = writeBytes(
        [&](COutputStream& s) { return s.writeCompressedData(payload, CAudioPreset::kContainerId); });
    ASSERT_EQ(readContainer(pb, extra), nullptr);
    EXPECT_EQ(record(pb), record(p));
}

TEST(Presets, DamagedBanksAreRefusedWithoutChange) {
    CAudioPresetBank bank;
    makeBank(bank, 2);
    Bytes before = record(bank);
    // A count that the bytes cannot hold is refused before any preset is made.
    Bytes huge;
    // An empty name, a count of 2147483647 and then just two more integers.
    putInt(huge, 0), putInt(huge, 0x7fffffffu), putInt(huge, 0), putInt(huge, 0);
    EXPECT_NE(message(readRecord(bank, huge)), "");
    Bytes negative;
    // Unlike a preset, which reads a negative count as empty, a bank has to refuse it.
    putInt(negative, 0), putInt(negative, 0x80000000u);
    EXPECT_NE(message(readRecord(bank, negative)), "");
    EXPECT_EQ(record(bank), before);

    // Tries every proper prefix of the good bytes, from none to all but the last, and each must
    // fail. Then it flips one random bit per round: a refused read must leave the target's
    // snapshot as it was, while an accepted one is allowed.
    auto sweep = [](const Bytes& good, auto readInto, auto snapshot, int flips) {
        for (size_t n = 0; n < good.size(); n++) {
            Bytes cut(good.begin(), good.begin() + n);
            CError* e = readInto(cut);
            EXPECT_NE(e, nullptr) << n;
            delete e;
        }
        // The fixed seed repeats the same flips on each run, so a failure can be reproduced.
        std::mt19937 rng(99);
        Bytes original = snapshot();
        for (int i = 0; i < flips; i++) {
            Bytes bad = good;
            bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
            CError* e = readInto(bad);
            if (e) {
                EXPECT_EQ(snapshot(), original);
                delete e;
            } else {
                // A flip inside a name or a value can still give a well-formed record. The target
                // then holds the altered contents, which later refusals are compared with.
                original = snapshot();
            }
        }
    };
    CAudioPreset preset;
    makePreset(preset, "Keep", 1);
    CAudioPreset target;
    makePreset(target, "Target", 0);
    sweep(
        record(preset), [&](const Bytes& b) { return readRecord(target, b); }, [&] { return record(target); },
        300);
    // The bank is both source and target. Its record is taken once, before the first read, so the
    // good bytes stay fixed while the bank changes.
    sweep(
        record(bank), [&](const Bytes& b) { return readRecord(bank, b); }, [&] { return record(bank); }, 300);
    CAudioPresetBank fromFile;
    sweep(
        container(bank), [&](const Bytes& b) { return readContainer(fromFile, b); },
        [&] { return record(fromFile); }, 300);
}

TEST(Presets, FactoryDataComesOnlyFromTheLibrary) {
    CAudioPresetBank bank;
    makeBank(bank, 2);
    Bytes c = container(bank);
    // A file of the resource's name is not read.
    const char* name = "params-test-factory.bank";
    // The file holds a valid container, so a reader that fell back to the disk would succeed and
    // the expected error would not appear.
    FILE* f = std::fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.data(), 1, c.size(), f);
    std::fclose(f);
    CAudioPresetBank fromFile;
    EXPECT_EQ(message(fromFile.readResource(name)),
              "Embedded resource 'params-test-factory.bank' not found.");
    std::remove(name);

    // An embedded resource of that name is.
    static Bytes block;
    block.clear();
    // The container's length goes in front of its bytes, and the row's size counts this prefix as
    // well.
    putInt(block, uint32_t(c.size()));
    block.insert(block.end(), c.begin(), c.end());
    static SResourceRow rows[2];
    rows[0] = SResourceRow{block.data(), "params-test-factory.bank", uint32_t(block.size())};
    // The table is passed without a count, so the row of nulls marks its end.
    rows[1] = SResourceRow{nullptr, nullptr, 0};
    ASSERT_EQ(CResourceTable::registerTable(rows), nullptr);
    CAudioPresetBank embedded;
    ASSERT_EQ(message(embedded.readResource(name)), "");
    EXPECT_EQ(record(embedded), record(bank));
    CAudioPreset asPreset;
    // The resource is found but holds a bank, which the preset reader must refuse.
    EXPECT_NE(message(asPreset.readResource(name)), "");
}
