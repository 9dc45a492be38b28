// Presets that share a frozen body of entries: what they read and write is what an unshared copy
// with the same changes reads and writes; a change of an entry of the body copies the body's
// entries first, and only into the preset that changes.
#include <gtest/gtest.h>

#include <string>

#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

using namespace mqd;

namespace {

CByteBuffer sharingBytes(const std::string& text) {
    return CByteBuffer(text.data(), int32_t(text.size()));
}

// The preset record, as the host's chunk and the bank file hold it.
std::string sharingRecord(const CAudioPreset& p) {
    CMemoryWriteBuffer out;
    EXPECT_EQ(p.write(out), nullptr);
    CByteBuffer data;
    out.takeData(data, true);
    return std::string(reinterpret_cast<const char*>(data.data()), size_t(data.size()));
}

// A factory preset with entries "b", "d" (longer than a buffer keeps inline) and "f".
void sharingFill(CAudioPreset& p) {
    p.setName(CString("97d2:Factory"));
    p.setEntry(CString("b"), sharingBytes("bee"));
    p.setEntry(CString("d"), sharingBytes(std::string(100, 'd')));
    p.setEntry(CString("f"), sharingBytes("eff"));
}

} // namespace

// Each change made to a program that shares the factory body and to a plain copy gives the same
// record; whether the program still shares afterwards, and the factory preset stays as it was.
TEST(PresetSharing, ASharedProgramReadsAndWritesAsAPlainCopyAndCopiesOnlyWhenAnEntryChanges) {
    struct Case {
        const char* what;
        void (*change)(CAudioPreset&);
        bool stillShares;
    } cases[] = {
        {"nothing", [](CAudioPreset&) {}, true},
        {"an entry of the body stored with the same bytes",
         [](CAudioPreset& p) { p.setEntry(CString("d"), sharingBytes(std::string(100, 'd'))); }, true},
        {"entries of its own before, between and after the body's",
         [](CAudioPreset& p) {
             p.setEntry(CString("a"), sharingBytes("own a"));
             p.setEntry(CString("c"), sharingBytes("own c"));
             p.setEntry(CString("g"), sharingBytes("own g"));
         },
         true},
        {"a new name", [](CAudioPreset& p) { p.setName(CString("97d2:Mine")); }, true},
        {"an entry of the body with other bytes",
         [](CAudioPreset& p) { p.setEntry(CString("d"), sharingBytes("new")); }, false},
        {"an entry of the body erased", [](CAudioPreset& p) { p.eraseEntry(CString("b")); }, false},
        {"an entry of its own erased",
         [](CAudioPreset& p) {
             p.setEntry(CString("c"), sharingBytes("own c"));
             p.eraseEntry(CString("c"));
         },
         true},
        {"entries cleared", [](CAudioPreset& p) { p.clearEntries(); }, false},
        {"entries gathered again, the body's unchanged and one more",
         [](CAudioPreset& p) {
             CAudioPreset::EntryMap fresh;
             fresh.findOrInsert(CString("b"))->value = sharingBytes("bee");
             fresh.findOrInsert(CString("d"))->value = sharingBytes(std::string(100, 'd'));
             fresh.findOrInsert(CString("e"))->value = sharingBytes("own e");
             fresh.findOrInsert(CString("f"))->value = sharingBytes("eff");
             p.takeEntries(fresh);
         },
         true},
        {"entries gathered again, one of the body's changed",
         [](CAudioPreset& p) {
             CAudioPreset::EntryMap fresh;
             fresh.findOrInsert(CString("b"))->value = sharingBytes("bee");
             fresh.findOrInsert(CString("d"))->value = sharingBytes("changed");
             fresh.findOrInsert(CString("f"))->value = sharingBytes("eff");
             p.takeEntries(fresh);
         },
         false},
        {"entries gathered again without one of the body's",
         [](CAudioPreset& p) {
             CAudioPreset::EntryMap fresh;
             fresh.findOrInsert(CString("b"))->value = sharingBytes("bee");
             fresh.findOrInsert(CString("f"))->value = sharingBytes("eff");
             p.takeEntries(fresh);
         },
         false},
    };
    for (const Case& c : cases) {
        CAudioPreset factory;
        sharingFill(factory);
        const std::string factoryRecord = sharingRecord(factory);
        factory.shareEntries();
        EXPECT_EQ(sharingRecord(factory), factoryRecord) << c.what;
        CAudioPreset plain;
        sharingFill(plain);
        CAudioPreset program, other;
        program.assign(factory);
        other.assign(factory);
        ASSERT_TRUE(program.sharesEntriesWith(factory)) << c.what;
        EXPECT_EQ(factory.sharedHolders(), 3) << c.what;

        c.change(program);
        c.change(plain);
        EXPECT_EQ(sharingRecord(program), sharingRecord(plain)) << c.what;
        EXPECT_EQ(program.entryCount(), plain.entryCount()) << c.what;
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
            const CByteBuffer* mine = program.entry(CString(name));
            const CByteBuffer* expected = plain.entry(CString(name));
            ASSERT_EQ(mine != nullptr, expected != nullptr) << c.what << ", " << name;
            if (mine) EXPECT_TRUE(*mine == *expected) << c.what << ", " << name;
        }
        EXPECT_EQ(program.sharesEntriesWith(factory), c.stillShares) << c.what;
        EXPECT_EQ(factory.sharedHolders(), c.stillShares ? 3 : 2) << c.what;
        EXPECT_EQ(sharingRecord(factory), factoryRecord) << c.what;
        EXPECT_EQ(sharingRecord(other), factoryRecord) << c.what;
        EXPECT_TRUE(other.sharesEntriesWith(factory)) << c.what;

        // A copy of the changed program (what a program switch applies) reads the same, and a
        // record read back holds entries of its own only.
        CAudioPreset copy;
        copy.assign(program);
        EXPECT_EQ(sharingRecord(copy), sharingRecord(plain)) << c.what;
        CMemoryWriteBuffer out;
        ASSERT_EQ(program.write(out), nullptr);
        CByteBuffer data;
        out.takeData(data, true);
        CMemoryReader in(data.data(), data.size());
        CAudioPreset read;
        read.assign(factory);
        ASSERT_EQ(read.read(in), nullptr) << c.what;
        EXPECT_FALSE(read.holdsSharedEntries()) << c.what;
        EXPECT_EQ(sharingRecord(read), sharingRecord(plain)) << c.what;
    }
}

// The body goes with its last holder, whichever preset that is; swapping moves it along.
TEST(PresetSharing, TheBodyLastsAsLongAsAPresetHoldsIt) {
    auto* factory = new CAudioPreset();
    sharingFill(*factory);
    factory->shareEntries();
    const std::string expected = sharingRecord(*factory);
    CAudioPreset program, swapped;
    program.assign(*factory);
    delete factory;
    EXPECT_EQ(program.sharedHolders(), 1);
    EXPECT_EQ(sharingRecord(program), expected);
    program.swap(swapped);
    EXPECT_FALSE(program.holdsSharedEntries());
    EXPECT_EQ(program.entryCount(), 0);
    EXPECT_EQ(swapped.sharedHolders(), 1);
    EXPECT_EQ(sharingRecord(swapped), expected);
}

// A bank assigned from a shared one shares every preset's body, and writes the same bank record.
TEST(PresetSharing, ABankAssignedFromASharedBankSharesEachPreset) {
    CAudioPresetBank factory, plain;
    for (CAudioPresetBank* bank : {&factory, &plain}) {
        bank->setName(CString("Factory ROM"));
        bank->setPresetCount(3);
        for (int32_t i = 0; i < 3; i++) {
            sharingFill(*bank->preset(i));
            bank->preset(i)->setEntry(CString("n"), sharingBytes(std::string(size_t(i + 1), 'n')));
        }
    }
    factory.shareEntries();
    CAudioPresetBank programs;
    programs.assign(factory);
    auto bankRecord = [](const CAudioPresetBank& b) {
        CMemoryWriteBuffer out;
        EXPECT_EQ(b.write(out), nullptr);
        CByteBuffer data;
        out.takeData(data, true);
        return std::string(reinterpret_cast<const char*>(data.data()), size_t(data.size()));
    };
    EXPECT_EQ(bankRecord(programs), bankRecord(plain));
    EXPECT_EQ(bankRecord(factory), bankRecord(plain));
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_TRUE(programs.preset(i)->sharesEntriesWith(*factory.preset(i))) << i;
        EXPECT_FALSE(programs.preset(i)->sharesEntriesWith(*factory.preset((i + 1) % 3))) << i;
    }
}
