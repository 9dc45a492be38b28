// Visualisation records: bodies by kind, copies, and rebuilding from a stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Audio/Interface/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "ParamTestUtil.h"

namespace mqdtest {
namespace {

// Checks the byte layout of the visualisation records, their polymorphic copies and their
// rebuilding by createFromStream. A record is filled in, turned into bytes by body, given its kind
// and length by framed, and read back through a CMemoryReader, so that both the fields and the
// final reader position can be compared. The expected numbers rest on a 24-byte common part that
// comes first in each body, followed by the fields of the kind. Damaged or unusual frames are made
// by editing those bytes at fixed offsets, so a change of layout means changing the offsets here
// too.
Bytes body(const CAudioVizData& r) {
    return writeBytes([&](COutputStream& s) { return r.write(s); });
}

// A record as a viz item block carries it: kind, body length, body.
Bytes framed(uint32_t kind, const Bytes& b) {
    Bytes out;
    putInt(out, kind);
    // The length counts the body alone, not these 8 header bytes: a 40-byte meter body gives a
    // 48-byte frame.
    putInt(out, uint32_t(b.size()));
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Exposes the representation of a double, because == calls -0.0 equal to 0.0 and a NaN unequal to
// itself.
uint64_t bits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return u;
}

TEST(VizData, BodySizesByKind) {
    CAudioVizDataMeter meter;
    CAudioVizData plain;
    CAudioVizDataInfo info;
    CAudioVizDataSpectrum spectrum;
    CAudioVizDataRGB rgb;
    // Two doubles follow the 24 common bytes: 24 + 16 = 40.
    EXPECT_EQ(body(meter).size(), 40u);
    EXPECT_EQ(body(plain).size(), 24u);
    // An empty text still costs its 4-byte length, and value takes 4 more: 24 + 4 + 4 = 32. The
    // five letters below bring it to 37.
    EXPECT_EQ(body(info).size(), 32u);
    info.text = CString("abcde");
    EXPECT_EQ(body(info).size(), 37u);
    // With no bins the body holds the common part, a 4-byte bin count and 24 bytes of aux fields:
    // 24 + 4 + 24 = 52. Each bin adds a double, hence 60 with one.
    EXPECT_EQ(body(spectrum).size(), 52u);
    spectrum.bins.append(1.0);
    EXPECT_EQ(body(spectrum).size(), 60u);
    EXPECT_EQ(body(rgb).size(), 48u);
    EXPECT_EQ(plain.kind, CAudioVizData::kPlain);
    // Export slot -1 is written as FF FF FF FF.
    Bytes b = body(meter);
    // The export slot is the last common field, at bytes 20 to 23.
    EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 24), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(VizData, MeterRoundTripKeepsExactBits) {
    CAudioVizDataMeter m;
    m.channel = 5;
    m.group = 7;
    m.band = 2;
    // Negative zero and the NaN below would expose a path that goes through text or normalises
    // values; they are compared through bits for that reason.
    m.time = -0.0;
    m.exportSlot = 47;
    m.value1 = std::nan("");
    m.value2 = -1.5e-300;
    Bytes b = framed(m.kind, body(m));
    CMemoryReader r(b.data(), int32_t(b.size()));
    CAudioVizData* out = nullptr;
    ASSERT_EQ(message(CAudioVizData::createFromStream(r, out)), "");
    std::unique_ptr<CAudioVizData> own(out);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->kind, CAudioVizData::kMeter);
    auto* back = static_cast<CAudioVizDataMeter*>(out);
    EXPECT_EQ(back->channel, 5u);
    EXPECT_EQ(back->group, 7u);
    EXPECT_EQ(back->band, 2u);
    EXPECT_EQ(bits(back->time), bits(-0.0));
    EXPECT_EQ(back->exportSlot, 47);
    EXPECT_EQ(bits(back->value1), bits(m.value1));
    EXPECT_EQ(bits(back->value2), bits(m.value2));
    // The reader must stand after header and body, 8 + 40 = 48, or the next record of a block
    // would be read from the wrong place.
    EXPECT_EQ(r.position(), int32_t(b.size()));
}

TEST(VizData, SpectrumKeepsSmallSpectraInside) {
    CAudioVizDataSpectrum s;
    for (int i = 0; i < 4; i++)
        s.bins.append(i);
    // Four bins fit in the storage inside the record; the fifth forces them out of it.
    EXPECT_TRUE(s.bins.isInline());
    s.bins.append(4.0);
    EXPECT_FALSE(s.bins.isInline());
    s.aux1 = 1.5;
    s.aux2 = 2;
    s.aux3 = 3;
    s.aux4 = 4.5;
    // Reading a two-bin body into a record that held five.
    CAudioVizDataSpectrum two;
    two.bins.append(8.0);
    two.bins.append(9.0);
    Bytes b = body(two);
    CMemoryReader r(b.data(), int32_t(b.size()));
    // Reading replaces the old content instead of adding to it: five bins become two, which are
    // stored inside the record again, and aux2 goes from 2 to the 0 that was written.
    ASSERT_EQ(message(s.read(r)), "");
    EXPECT_EQ(s.bins.count(), 2);
    EXPECT_TRUE(s.bins.isInline());
    EXPECT_EQ(s.bins[1], 9.0);
    EXPECT_EQ(s.aux2, 0u);
    // An empty spectrum.
    CAudioVizDataSpectrum none;
    Bytes e = body(none);
    CMemoryReader re(e.data(), int32_t(e.size()));
    ASSERT_EQ(message(s.read(re)), "");
    EXPECT_EQ(s.bins.count(), 0);
}

TEST(VizData, CopiesAreIndependent) {
    CAudioVizDataInfo info;
    info.channel = 3;
    info.text = CString(u"Caf\u00e9 \u4e2d");
    info.value = 9;
    // create is called on a filled record and returns a copy of the same kind that the caller
    // owns. Changing info.text afterwards shows that the copy has its own text.
    std::unique_ptr<CAudioVizData> copy(info.create());
    ASSERT_EQ(copy->kind, CAudioVizData::kInfo);
    info.text = CString("changed");
    EXPECT_EQ(static_cast<CAudioVizDataInfo*>(copy.get())->text, CString(u"Caf\u00e9 \u4e2d"));
    EXPECT_EQ(copy->channel, 3u);
    CAudioVizDataMeter m;
    m.value1 = 0.5;
    std::unique_ptr<CAudioVizData> mc(m.create());
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(mc.get())->value1, 0.5);
    CAudioVizDataSpectrum s;
    for (int i = 0; i < 9; i++)
        s.bins.append(i);
    // Nine bins are past the four kept inside the record, so this covers copying the outside
    // storage as well.
    std::unique_ptr<CAudioVizData> sc(s.create());
    EXPECT_EQ(static_cast<CAudioVizDataSpectrum*>(sc.get())->bins.count(), 9);
    CAudioVizData odd;
    // A base object with an unknown kind number is copied as a plain record: the kind becomes
    // kPlain while common fields such as band survive.
    odd.kind = 77;
    odd.band = 4;
    std::unique_ptr<CAudioVizData> oc(odd.create());
    EXPECT_EQ(oc->kind, CAudioVizData::kPlain);
    EXPECT_EQ(oc->band, 4u);
}

TEST(VizData, UnknownAndPlainKindsAreSkipped) {
    CAudioVizData plain;
    Bytes stream = framed(2, body(plain));
    Bytes odd(100, 0xAB);
    Bytes tail = framed(9, odd);
    stream.insert(stream.end(), tail.begin(), tail.end());
    CMemoryReader r(stream.data(), int32_t(stream.size()));
    // The held record is passed in through out and not deleted by the test, which relies on
    // createFromStream to dispose of a record it replaces.
    auto* held = new CAudioVizDataMeter();
    CAudioVizData* out = held;
    ASSERT_EQ(message(CAudioVizData::createFromStream(r, out)), "");
    EXPECT_EQ(out, nullptr);
    // A skipped record counts as success, gives null and still moves the reader past its body: 8 +
    // 24 = 32, then 32 + 8 + 100 = 140 for the second one.
    EXPECT_EQ(r.position(), 32);
    ASSERT_EQ(message(CAudioVizData::createFromStream(r, out)), "");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(r.position(), 140);
}

TEST(VizData, DamagedRecordsFailAndKeepThePreviousRecord) {
    CAudioVizDataMeter m;
    Bytes full = body(m);
    auto* previous = new CAudioVizDataMeter();
    CAudioVizData* out = previous;
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"meter body cut after 30 bytes",
         [&] {
             // The frame agrees with itself, stating 30 bytes and holding 30, so the failure has
             // to come from the meter needing 40.
             Bytes b = framed(0, Bytes(full.begin(), full.begin() + 30));
             return b;
         }()},
        {"length beyond the data",
         [&] {
             Bytes b = framed(0, full);
             // Changes the low byte of the length, so 40 becomes 255 while 40 bytes follow.
             b[4] = 0xFF;
             return b;
         }()},
        {"length far beyond the data",
         [&] {
             Bytes b = framed(0, full);
             // Changes the high byte of the length, giving 0x7F000028, close to the top of the
             // signed 32-bit range.
             b[7] = 0x7F;
             return b;
         }()},
        {"spectrum count beyond its body",
         [&] {
             CAudioVizDataSpectrum s;
             Bytes b = body(s);
             // Bytes 24 to 27 are the bin count, which becomes 0x0F0000FF. Eight times that is
             // 0x780007F8, still a positive 32-bit number, so the count has to be held against the
             // bytes left in the body.
             b[24] = 0xFF;
             b[27] = 0x0F;
             return framed(3, b);
         }()},
        {"information text longer than a stored string",
         [&] {
             // Zeros fill the common part so that 70000 lands where the text length is expected.
             Bytes b(24, 0);
             putInt(b, 70000);
             return framed(1, b);
         }()},
        {"kind and length cut", Bytes{0, 0, 0}},
    };
    for (const Case& c : cases) {
        CMemoryReader r(c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_NE(message(CAudioVizData::createFromStream(r, out)), "") << c.what;
        // A failed call leaves both the pointer and the ownership with the caller, which is why
        // one record serves all cases and is deleted once at the end.
        EXPECT_EQ(out, previous) << c.what;
    }
    delete previous;
}

TEST(VizData, BodiesAreReadThroughAViewOfTheirOwnLength) {
    // A meter whose stated length is shorter than its layout cannot read the next record's bytes;
    // one whose length is longer leaves the reader behind the whole body, in step with the next.
    CAudioVizDataMeter m;
    m.value1 = 1.0;
    Bytes b = body(m);
    // Eight bytes short, so value2 is missing. The next frame supplies plenty of further bytes,
    // and a read that ran on into them would succeed wrongly.
    Bytes shortFrame = framed(0, Bytes(b.begin(), b.begin() + 32));
    Bytes next = framed(0, b);
    shortFrame.insert(shortFrame.end(), next.begin(), next.end());
    CMemoryReader r(shortFrame.data(), int32_t(shortFrame.size()));
    CAudioVizData* out = nullptr;
    EXPECT_NE(message(CAudioVizData::createFromStream(r, out)), "");
    EXPECT_EQ(out, nullptr);

    Bytes padded = b;
    // The stated length becomes 56, of which a meter uses 40. Without the skip to the end of the
    // body, the second call would take 0xEE filler for a kind and length.
    padded.resize(b.size() + 16, 0xEE);
    Bytes longFrame = framed(0, padded);
    longFrame.insert(longFrame.end(), next.begin(), next.end());
    CMemoryReader r2(longFrame.data(), int32_t(longFrame.size()));
    ASSERT_EQ(message(CAudioVizData::createFromStream(r2, out)), "");
    ASSERT_EQ(message(CAudioVizData::createFromStream(r2, out)), "");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(static_cast<CAudioVizDataMeter*>(out)->value1, 1.0);
    EXPECT_EQ(r2.position(), int32_t(longFrame.size()));
    delete out;
}

TEST(VizData, LongInformationTextsAreCutOnWrite) {
    CAudioVizDataInfo info;
    // 61436 bytes of two-byte characters, then three-byte characters that cross 61440.
    std::u16string longText(30718, u'\u00e9');
    longText += u"\u4e2d\u4e2d\u4e2d";
    longText.append(1000, u'x');
    info.text = CString(longText.c_str());
    info.value = 5;
    Bytes b = body(info);
    CMemoryReader r(b.data(), int32_t(b.size()));
    CAudioVizDataInfo back;
    ASSERT_EQ(message(back.read(r)), "");
    // Cut before the character that would cross the limit.
    EXPECT_EQ(back.text.utf8Length(), 61439);
    EXPECT_EQ(back.text.charAt(back.text.length() - 1), 0x4e2d);
    // The field after the text reads correctly only if the stored length is that of the cut text.
    EXPECT_EQ(back.value, 5u);
}

} // namespace
} // namespace mqdtest
