// Images, image sets and fonts: sparse indices, ranges, versions, the limits on indices and
// layer counts, and the line metrics of fonts.
#include <gtest/gtest.h>

#include "GfxTestSupport.h"
#include "Gfx/CFont.h"
#include "Gfx/CImageSet.h"

using namespace gfxtest;

namespace {

// An image of one format-1 layer of w x 1 opaque pixels, as stored (one variant at scale 1).
void appendImage(Bytes& b, int w, int layers = 1) {
    b.i32(layers);
    for (int l = 0; l < layers; l++) {
        ByteVector block{1, 0, 6, 0, 0, 0, uint8_t(w << 3 | 2)};
        b.i32(l).i32(1).i32(1).f64(1.0).i32(w).i32(1).f64(w + 1).i32(0).i32(-1).i32(w).i32(1).block(block);
    }
}

ByteVector sampleSet(std::initializer_list<int> indices) {
    Bytes b;
    b.i32(1).i32(3).str("").i32(1).i32(8).str("Active").i32(21).i32(28).str("LabelBG").i32(100).i32(100);
    b.i32(int(indices.size()));
    for (int index : indices) {
        b.i32(index);
        appendImage(b, 1 + index % 7);
    }
    return b.v;
}

} // namespace

TEST(ImageSets, SparseIndicesLeaveEmptySlotsAndWriteBackOnlyTheImages) {
    ScaleGuard scale(1.0);
    const ByteVector bytes = sampleSet({1, 2, 10});
    CImageSet set;
    ASSERT_EQ(readFrom(set, bytes), "");
    ASSERT_EQ(set.images.count(), 11);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(set.images[i] != nullptr, i == 1 || i == 2 || i == 10) << i;
    EXPECT_EQ(set.imageAt(10)->layers[0]->box.width, 4);
    EXPECT_EQ(set.imageAt(11), nullptr);
    EXPECT_EQ(set.imageAt(-1), nullptr);
    EXPECT_EQ(set.ranges.find(CString(""))->value.first, 1);
    EXPECT_EQ(set.ranges.find(CString("Active"))->value.last, 28);

    // Written back: three images with their indices; reading that gives the same set.
    const ByteVector written = bytesOf(set);
    CImageSet again;
    ASSERT_EQ(readFrom(again, written), "");
    EXPECT_EQ(again.images.count(), 11);
    EXPECT_EQ(bytesOf(again), written);
}

// A font's character codes reach into the thousands for a few hundred glyphs: the slots are kept
// in pages of 256 made where an image lies, and read as one array of empty and full slots.
TEST(ImageSets, FarApartIndicesKeepOnlyThePagesTheyUse) {
    ScaleGuard scale(1.0);
    CImageSet set;
    ASSERT_EQ(readFrom(set, sampleSet({1, 2, 10, 300, 8710})), "");
    ASSERT_EQ(set.images.count(), 8711);
    EXPECT_EQ(set.images.pagesMade(), 3);
    int present = 0, visited = 0;
    for (const CImage* image : set.images) {
        present += image != nullptr ? 1 : 0;
        visited++;
    }
    EXPECT_EQ(present, 5);
    EXPECT_EQ(visited, 8711);
    EXPECT_NE(set.imageAt(8710), nullptr);
    EXPECT_EQ(set.imageAt(8709), nullptr);
    EXPECT_EQ(set.imageAt(5000), nullptr);
    EXPECT_EQ(set.images.pagesMade(), 3) << "reading a slot makes no page";

    // Shrinking drops the images past the count and the pages past it; growing again gives empty
    // slots; a slot written by index or appended makes its page.
    set.images.resizeWithNulls(20);
    EXPECT_EQ(set.images.count(), 20);
    EXPECT_EQ(set.images.pagesMade(), 1);
    EXPECT_EQ(set.imageAt(300), nullptr);
    set.images.resizeWithNulls(600);
    EXPECT_EQ(set.imageAt(300), nullptr);
    set.images[512] = new CImage();
    set.images.append(new CImage());
    EXPECT_EQ(set.images.count(), 601);
    EXPECT_NE(set.imageAt(512), nullptr);
    EXPECT_NE(set.imageAt(600), nullptr);
    EXPECT_EQ(set.images.pagesMade(), 2);
    EXPECT_EQ(set.imageAt(1)->layers[0]->box.width, 2);
}

TEST(ImageSets, ALaterImageUnderTheSameIndexReplacesTheEarlierOne) {
    ScaleGuard scale(1.0);
    Bytes b;
    b.i32(1).i32(0).i32(2).i32(4);
    appendImage(b, 2);
    b.i32(4);
    appendImage(b, 5, 2);
    CImageSet set;
    ASSERT_EQ(readFrom(set, b.v), "");
    ASSERT_EQ(set.images.count(), 5);
    EXPECT_EQ(set.imageAt(4)->layers.count(), 2);
    EXPECT_EQ(set.imageAt(4)->layers[1]->colorSlot, 1);
}

TEST(ImageSets, IndicesAndLayerCountsOutsideTheirLimitsFail) {
    ScaleGuard scale(1.0);
    struct Case {
        const char* what;
        int index, layers;
        const char* message;
    } cases[] = {
        {"index -1", -1, 1, "Invalid image index -1"},
        {"index 65536", 65536, 1, "Invalid image index 65536"},
        {"65 layers", 3, 65, "Invalid image layer count 65"},
        {"-2 layers", 3, -2, "Invalid image layer count -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b;
        b.i32(1).i32(0).i32(2).i32(0);
        appendImage(b, 1);
        b.i32(c.index).i32(c.layers);
        CImageSet set;
        const std::string text = readFrom(set, b.v);
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_NE(text.find("Sources/Gfx/CImageSet"), std::string::npos) << text;
        EXPECT_EQ(set.images.count(), 1); // the image before stays
    }
    Bytes top;
    top.i32(1).i32(0).i32(1).i32(65535);
    appendImage(top, 1, 64);
    CImageSet set;
    ASSERT_EQ(readFrom(set, top.v), "");
    EXPECT_EQ(set.imageAt(65535)->layers.count(), 64);
}

TEST(ImageSets, ALayerThatFailsLeavesTheImageOutAndVersionsOtherThanOneReadEmpty) {
    ScaleGuard scale(1.0);
    ByteVector bytes = sampleSet({1, 2});
    bytes.erase(bytes.end() - 3, bytes.end()); // cut inside the last layer
    CImageSet set;
    const std::string text = readFrom(set, bytes);
    EXPECT_NE(text.find("Sources/Gfx/CImageLayer"), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/Gfx/CImage("), std::string::npos) << text;
    EXPECT_EQ(set.images.count(), 2);
    EXPECT_EQ(set.imageAt(2), nullptr);

    Bytes v2;
    v2.i32(2);
    ASSERT_EQ(readFrom(set, v2.v), "");
    EXPECT_EQ(set.images.count(), 0);
    EXPECT_EQ(set.ranges.count(), 0);
}

TEST(Fonts, MetricsFollowTheGlyphsAndOtherVersionsKeepTheFont) {
    ScaleGuard scale(1.0);
    Bytes b;
    b.i32(1).raw(sampleSet({65, 66})).i32(14).i32(3).i32(3);
    CFont font;
    ASSERT_EQ(readFrom(font, b.v), "");
    EXPECT_EQ(font.ascent, 14);
    EXPECT_EQ(font.descent, 3);
    EXPECT_EQ(font.capOffset, 3);
    EXPECT_EQ(font.imageAt('A')->layers[0]->box.advance, double(1 + 65 % 7 + 1));

    Bytes v3;
    v3.i32(3).raw(ByteVector(40, 0xEE));
    ASSERT_EQ(readFrom(font, v3.v), "");
    EXPECT_EQ(font.images.count(), 67);
    EXPECT_EQ(font.ascent, 14);
}

TEST(Fonts, LineMetricsAtAUIScale) {
    CFont base, title;
    base.ascent = 14, base.descent = 3, base.capOffset = 3;
    title.ascent = 16, title.descent = 5, title.capOffset = 4;
    const CFont* only[] = {&base, nullptr};
    // 14 x 1.25 = 17.5 -> 18, 3 x 1.25 = 3.75 -> 4; images centred at (18 - 4) / 2.
    CFontLineMetrics m = CFontLineMetrics::of(only, 2, 1.25);
    EXPECT_EQ(m.above, 18);
    EXPECT_EQ(m.below, 4);
    EXPECT_EQ(m.imageCentre, 7.0);
    const CFont* both[] = {&base, &title};
    m = CFontLineMetrics::of(both, 2, 1.0);
    EXPECT_EQ(m.above, 16);
    EXPECT_EQ(m.below, 5);
    EXPECT_EQ(m.imageCentre, 6.0);
}
