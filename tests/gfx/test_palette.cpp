// Colours and palettes: the stored form, references into embedded memory against owned copies,
// gradient lookups and the palette default.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "Core/CFileReader.h"
#include "GfxTestSupport.h"
#include "Gfx/CPalette.h"
#include "TempDirTest.h"

using namespace gfxtest;

namespace {

// A palette like the embedded ones in miniature: plain colours, "Default", and the steps of a
// 64-step and a 32-step gradient, each step with its own blue so lookups can be told apart.
ByteVector samplePalette() {
    // Builds the palette in memory and returns its stored form, so the tests go through the same
    // reading code as real palettes.
    CPalette palette;
    auto add = [&](const std::string& name, uint8_t blue, double factor) {
        auto& slot = palette.colors().findOrInsert(CString(name.c_str()))->value;
        slot = std::make_unique<CColor>(factor);
        setTestRamps(*slot, blue);
    };
    add("Default", 200, 1.0);
    add("Default_Hover", 201, 1.0);
    add("Panel", 7, 0.8);
    // A gradient is a step count in one map plus ordinary colours named "name|step" in the other;
    // a lookup joins the two by that name.
    for (int k = 0; k < 64; k++)
        add("LevelMeterZoneGradient|" + std::to_string(k), uint8_t(k), 1.0);
    for (int k = 0; k < 32; k++)
        add("Alarm|" + std::to_string(k), uint8_t(100 + k), 1.0);
    palette.gradients().set(CString("LevelMeterZoneGradient"), 64);
    palette.gradients().set(CString("Alarm"), 32);
    return bytesOf(palette);
}

} // namespace

TEST(Palette, WriteReadWriteIsByteIdentical) {
    const ByteVector first = samplePalette();
    CPalette palette;
    ASSERT_EQ(readFrom(palette, first), "");
    // Gradient steps count as colours of their own: 3 + 64 + 32 = 99.
    EXPECT_EQ(palette.colors().count(), 3 + 64 + 32);
    EXPECT_EQ(palette.gradients().count(), 2);
    EXPECT_EQ(bytesOf(palette), first);
    // Names sort by code unit: "Alarm|10" before "Alarm|2".
    auto it = palette.colors().first();
    // "Default" was inserted first, yet the walk starts at "Alarm|0": order comes from the names,
    // which keeps the written bytes independent of insertion order.
    EXPECT_EQ(u8(it.key()), "Alarm|0");
    ++it;
    EXPECT_EQ(u8(it.key()), "Alarm|1");
    ++it;
    EXPECT_EQ(u8(it.key()), "Alarm|10");
}

TEST(Palette, GradientLookupsPickTheStepByPosition) {
    const ByteVector bytes = samplePalette();
    CPalette palette;
    ASSERT_EQ(readFrom(palette, bytes), "");
    // Lookups that find nothing return this very object, so the cases below compare addresses
    // rather than colour values.
    const CColor* fallback = palette.defaultColor();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double position;
        const char* expected; // null: the palette default
    } cases[] = {
        {"LevelMeterZoneGradient", 0.5, "LevelMeterZoneGradient|32"}, // 31.5 away from zero
        {"LevelMeterZoneGradient", 0.0, "LevelMeterZoneGradient|0"},
        {"LevelMeterZoneGradient", 1.0, "LevelMeterZoneGradient|63"},
        {"LevelMeterZoneGradient", -0.01, nullptr}, // step -1 does not exist
        {"LevelMeterZoneGradient", std::nan(""), "LevelMeterZoneGradient|0"},
        {"LevelMeterZoneGradient", inf, "LevelMeterZoneGradient|63"},
        {"LevelMeterZoneGradient", -inf, "LevelMeterZoneGradient|0"},
        {"LevelMeterZoneGradient", 1e300, nullptr},
        {"Alarm", 0.5, "Alarm|16"}, // 15.5 away from zero
        {"Panel", 0.7, "Panel"},
        {"Missing", 0.0, nullptr},
    };
    // The step is position x (count - 1), rounded: 0.5 x 63 = 31.5 gives 32, and -0.01 x 63 =
    // -0.63 gives -1, a name that is not stored. NaN takes step 0 and the infinities the end
    // steps, while the finite 1e300 gets the default. "Panel" has no gradient, so its position is
    // ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.position));
        const CColor* found = palette.findColor(CString(c.name), c.position);
        if (c.expected == nullptr)
            EXPECT_EQ(found, fallback);
        else
            EXPECT_EQ(found, palette.colors().find(CString(c.expected))->value.get());
    }
    // "Default" is the stored colour; the palette default is a copy of it.
    const CColor* stored = palette.findColor(CString("Default"), 0);
    EXPECT_NE(stored, fallback);
    EXPECT_EQ(std::memcmp(stored->ramps(), fallback->ramps(), CColor::kRampBytes), 0);
    EXPECT_EQ(stored->ramps(), fallback->ramps()); // in place: the same resource bytes
}

TEST(Palette, GradientStepsResolveOneLevelOnly) {
    // "Loop" has one step, "Loop|0", which is itself only a gradient name: the lookup stops there.
    CPalette palette;
    // With one step the position 0.0 gives step 0. No colour is stored as "Loop|0", so the answer
    // is the palette default, although that name has a gradient entry too.
    palette.gradients().set(CString("Loop"), 1);
    palette.gradients().set(CString("Loop|0"), 1);
    palette.gradients().set(CString("Loop|0|0"), 1);
    EXPECT_EQ(palette.findColor(CString("Loop"), 0.0), palette.defaultColor());
}

TEST(Palette, PaletteWithoutDefaultGetsAGreyRamp) {
    Bytes b;
    // The stored order is version, colour count, then name, factor and 768 ramp bytes for each
    // colour, and last the gradient count.
    b.i32(1).i32(1).str("Red").f64(1.0);
    ByteVector ramps(768, 0);
    // Only the red ramp is filled, so the sole stored colour is pure red at every shade and could
    // not pass for the grey expected below.
    std::memset(ramps.data(), 255, 256);
    b.raw(ramps).i32(0);
    CPalette palette;
    ASSERT_EQ(readFrom(palette, b.v), "");
    const CColor* d = palette.defaultColor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->factor, 1.0);
    // The made-up default maps each shade to itself in all three channels.
    for (int s : {0, 17, 128, 255}) {
        EXPECT_EQ(d->red(s), s);
        EXPECT_EQ(d->green(s), s);
        EXPECT_EQ(d->blue(s), s);
    }
}

TEST(Palette, OtherVersionsReadEmptyAndASecondReadKeepsUnlistedGradients) {
    CPalette palette;
    ASSERT_EQ(readFrom(palette, samplePalette()), "");
    Bytes v2;
    v2.i32(2);
    // An unknown version is no error: it empties the colours but leaves the gradient counts from
    // the earlier read.
    EXPECT_EQ(readFrom(palette, v2.v), "");
    EXPECT_EQ(palette.colors().count(), 0);
    EXPECT_EQ(palette.gradients().count(), 2);

    Bytes second;
    // Lists only "Alarm", now with 4 steps instead of 32, and a "Default" with factor 0.5.
    second.i32(1).i32(1).str("Default").f64(0.5).raw(ByteVector(768, 9)).i32(1).str("Alarm").i32(4);
    ASSERT_EQ(readFrom(palette, second.v), "");
    EXPECT_EQ(palette.colors().count(), 1);
    EXPECT_EQ(palette.gradients().find(CString("Alarm"))->value, 4);
    // Listed gradients are overwritten and the others stay, even though the colours of their steps
    // are gone after this read.
    EXPECT_EQ(palette.gradients().find(CString("LevelMeterZoneGradient"))->value, 64);
    // The palette default follows the newly read "Default" and does not keep the factor 1.0 of the
    // first palette.
    EXPECT_EQ(palette.defaultColor()->factor, 0.5);
}

// Gives a directory to the one test here that needs a real file on disk.
class PaletteFiles : public TempDirTest {
protected:
    PaletteFiles() : TempDirTest("mqd-palette") {}
};

TEST_F(PaletteFiles, EmbeddedColoursPointIntoTheResourceAndFileColoursOwnCopies) {
    const ByteVector bytes = samplePalette();
    registerResource("../../../Gfx/Palettes/Test.pal", bytes);
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the palette reads the file. Binary mode keeps the bytes from being altered as text.
    const std::string file = path("copy.pal");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    CPalette embedded;
    // The same call serves both palettes: a registered name is read from memory, any other is
    // opened as a file.
    ASSERT_EQ(errorText(embedded.loadResource(CString("../../../Gfx/Palettes/Test.pal"))), "");
    auto* fromFile = new CPalette();
    ASSERT_EQ(errorText(fromFile->loadResource(CString(file.c_str()))), "");

    const CColor* a = embedded.findColor(CString("Panel"), 0);
    const CColor* b = fromFile->findColor(CString("Panel"), 0);
    // The palettes differ only in who holds the ramps; the bytes, the factor and the written form
    // must agree.
    EXPECT_FALSE(a->ownsRamps());
    EXPECT_NE(a->inPlaceRamps(), nullptr);
    EXPECT_TRUE(b->ownsRamps());
    EXPECT_EQ(std::memcmp(a->ramps(), b->ramps(), CColor::kRampBytes), 0);
    EXPECT_EQ(a->factor, b->factor);
    EXPECT_EQ(bytesOf(embedded), bytesOf(*fromFile));
    // Frees the colour b points to, so it has to come after the last use of b.
    delete fromFile;
}

TEST(PaletteResources, ANameThatIsNeitherEmbeddedNorAFileFailsWithTheLocationChain) {
    CPalette palette;
    const std::string text = errorText(palette.loadResource(CString("../../../Gfx/Palettes/Nowhere.pal")));
    // A name that is not registered is tried as a file, so the message is about opening a file.
    // The source names checked after it are the places the error passed on its way out.
    EXPECT_NE(text.find("Unable to open file '../../../Gfx/Palettes/Nowhere.pal'"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Sources/Core/CResourceReader"), std::string::npos) << text;
    EXPECT_NE(text.rfind("Sources/Core/CDataSet"), std::string::npos) << text;
}

TEST(PaletteResources, ATruncatedColourFailsWithTheReadersEndOfData) {
    ByteVector bytes = samplePalette();
    // The first colour in stored order is "Alarm|0", a 7-character name. The cut keeps version,
    // count, name length, name and factor, 27 bytes, and then 100 of the 768 ramp bytes.
    bytes.resize(4 + 4 + 4 + 7 + 8 + 100); // inside the ramps of the first colour
    registerResource("../../../Gfx/Palettes/Short.pal", bytes);
    CPalette palette;
    const std::string text = errorText(palette.loadResource(CString("../../../Gfx/Palettes/Short.pal")));
    EXPECT_NE(text.find("Premature end of memory resource"), std::string::npos) << text;
    // The failure starts in the colour and is passed out through the palette to the data set, and
    // each of them must appear in the text.
    EXPECT_NE(text.find("Sources/Gfx/CColor"), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/Gfx/CPalette"), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/Core/CDataSet"), std::string::npos) << text;
}
