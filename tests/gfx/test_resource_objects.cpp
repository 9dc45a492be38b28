// The drawing-resource objects of the shared tree: loading through "file", keeping the previous
// set on failure, the font object's styles and the image lookup by range.
#include <gtest/gtest.h>

#include "GfxTestSupport.h"
#include "Gfx/CBrushSet.h"
#include "Gfx/CBrushSetObject.h"
#include "Gfx/CFontObject.h"
#include "Gfx/CImageSetObject.h"
#include "Gfx/CPaletteObject.h"
#include "Gfx/GfxLayer.h"
#include "core/ObjectTestSupport.h"

namespace test_resource_objects {

using namespace gfxtest;
using objtest::LogCapture;
using objtest::Root;

namespace {

// The flag is set before any registration, so the work is tried once per process and later tests
// reuse its result. The shared test classes go in first, then the drawing creators.
void registerGfxClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    objtest::registerTestClasses();
    // ASSERT_EQ returns from this helper only: a failure is recorded, and SetUp still goes on to
    // the resources.
    ASSERT_EQ(errorText(CObject::registerCreatorTable(kGfxCreators)), "");
}

// The name written here is the key the palette test looks up in colors(), which is how it tells
// A.pal from B.pal.
ByteVector paletteWith(const char* name) {
    Bytes b;
    b.i32(1).i32(1).str(name).f64(1.0).raw(ByteVector(768, 3)).i32(0);
    return b.v;
}

// An image set with images 1 and 2 and the ranges "" (1..8) and "Active" (21..28).
ByteVector imageSetBytes() {
    Bytes b;
    b.i32(1).i32(2).str("").i32(1).i32(8).str("Active").i32(21).i32(28).i32(2);
    // Each image is stored as its index and a 0. Indices 1 and 2 give the loaded set slots 0 to 2,
    // with nothing stored for slot 0.
    for (int index : {1, 2})
        b.i32(index).i32(0);
    return b.v;
}

// Registers the embedded test resources once.
void registerResources() {
    static bool done = false;
    if (done) return;
    done = true;
    // The tests pass these same path strings as the "file" attribute, so a path changed here has
    // to change there too.
    registerResource("../../../Gfx/Palettes/A.pal", paletteWith("A"));
    registerResource("../../../Gfx/Palettes/B.pal", paletteWith("B"));
    // Five bytes hold the first 32-bit value and one byte of the second, so the reader runs out in
    // the middle of a number.
    registerResource("../../../Gfx/Palettes/Broken.pal", ByteVector{1, 0, 0, 0, 5});
    Bytes brushes;
    // After the two leading integers the brush follows the layout that TestBrush writes in the
    // stroke tests: size 2.0, 0 sub-pixel bits, side 2, centre 1.0. With 0 bits there is one
    // phase, so the block needs 1 * 2 * 2 = 4 stamp bytes.
    brushes.i32(1).i32(1).f64(2.0).i32(0).i32(1).f64(1.0).i32(2).f64(1.0).block(ByteVector(4, 200));
    registerResource("../../../Gfx/Brushes/brushes.bs", brushes.v);
    registerResource("../../../Gfx/Imagesets/button.is", imageSetBytes());
    Bytes font;
    // The 14 after the embedded image set is read back as the font's ascent. The bold file differs
    // only in having 15 there, so the ascent tells which file filled a slot.
    font.i32(1).raw(imageSetBytes()).i32(14).i32(3).i32(3);
    registerResource("../../../Gfx/Fonts/base.fnt", font.v);
    Bytes bold;
    bold.i32(1).raw(imageSetBytes()).i32(15).i32(3).i32(3);
    registerResource("../../../Gfx/Fonts/base_b.fnt", bold.v);
}

// Each test gets an object tree of its own through root, while the registered classes and
// resources are shared by the whole process.
class ResourceObjects : public ::testing::Test {
protected:
    void SetUp() override {
        registerGfxClasses();
        registerResources();
    }
    // Goes through the general attribute path, as opposed to calling attrFile directly. The result
    // is meant for errorText, where an empty text stands for success.
    CError* setFile(CObject* object, const char* file) {
        return object->setAttribute(CString("file"), CString(file), true);
    }
    Root root;
};

} // namespace

TEST_F(ResourceObjects, PaletteFileLoadsReplacesAndKeepsThePreviousSetOnFailure) {
    auto* object = dynamic_cast<CPaletteObject*>(root.add(root.get(), "palette", "dark"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->dataSet(), nullptr);
    // An empty file name is accepted without an error and creates no set.
    ASSERT_EQ(errorText(setFile(object, "")), "");
    EXPECT_EQ(object->dataSet(), nullptr);

    ASSERT_EQ(errorText(setFile(object, "../../../Gfx/Palettes/A.pal")), "");
    const CPalette* first = object->dataSet();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->colors().contains(CString("A")));

    ASSERT_EQ(errorText(setFile(object, "../../../Gfx/Palettes/B.pal")), "");
    const CPalette* second = object->dataSet();
    EXPECT_TRUE(second->colors().contains(CString("B")));

    // The load fails partway through the data. The error text must carry the reader's message, the
    // source location and the object's full name.
    const std::string text = errorText(setFile(object, "../../../Gfx/Palettes/Broken.pal"));
    EXPECT_NE(text.find("Premature end of memory resource"), std::string::npos) << text;
    EXPECT_NE(text.find("Sources/Gfx/CPaletteObject( "), std::string::npos) << text;
    EXPECT_NE(text.find(" // " + u8(object->fullName())), std::string::npos) << text;
    // Compares pointers, so the set must be the very object that B.pal produced and not a reloaded
    // one.
    EXPECT_EQ(object->dataSet(), second);

    // Clearing the file name does not unload: the set from B.pal stays in place.
    ASSERT_EQ(errorText(setFile(object, "")), "");
    EXPECT_EQ(object->dataSet(), second);

    // Frozen attributes change nothing.
    object->setReadOnly(true);
    // Calls the attribute's handler directly on the read-only object. A.pal loaded earlier in this
    // test, so the unchanged pointer comes from the frozen state and not from a bad path.
    CAttrValue value;
    value.setFromText(CString("../../../Gfx/Palettes/A.pal"));
    ASSERT_EQ(errorText(object->attrFile(value)), "");
    EXPECT_EQ(object->dataSet(), second);
}

TEST_F(ResourceObjects, BrushSetAndImageSetObjectsLoadTheirSets) {
    auto* brushes = dynamic_cast<CBrushSetObject*>(root.add(root.get(), "brushset", "bs"));
    auto* images = dynamic_cast<CImageSetObject*>(root.add(root.get(), "imageset", "button"));
    ASSERT_NE(brushes, nullptr);
    ASSERT_NE(images, nullptr);
    ASSERT_EQ(errorText(setFile(brushes, "../../../Gfx/Brushes/brushes.bs")), "");
    ASSERT_EQ(errorText(setFile(images, "../../../Gfx/Imagesets/button.is")), "");
    EXPECT_EQ(brushes->dataSet()->brushes.count(), 1);
    // Two images were stored, but the count covers slots 0 to 2, as images sit at their own index.
    EXPECT_EQ(images->dataSet()->images.count(), 3);
    // No resource is registered under this path, so the load fails and the earlier set with its 3
    // slots must remain.
    const std::string text = errorText(setFile(images, "../../../Gfx/Imagesets/none.is"));
    EXPECT_NE(text.find("Sources/Gfx/CImageSetObject( "), std::string::npos) << text;
    EXPECT_EQ(images->dataSet()->images.count(), 3);
}

namespace {

// A null flag or file leaves that attribute unset, which is a different case from "false". The
// checks are EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a
// value.
CObject* addStyle(Root& root, CObject* font, const char* name, const char* flag, const char* file) {
    CObject* child = root.add(font, "core:object", name);
    if (flag) {
        EXPECT_EQ(errorText(child->setAttribute(CString("is-font-style"), CString(flag), true)), "");
    }
    if (file) {
        EXPECT_EQ(errorText(child->setAttribute(CString("file"), CString(file), true)), "");
    }
    return child;
}

} // namespace

TEST_F(ResourceObjects, FontObjectLoadsOneFontPerStyleChild) {
    auto* font = dynamic_cast<CFontObject*>(root.add(root.get(), "font", "base"));
    ASSERT_NE(font, nullptr);
    addStyle(root, font, "regular", "true", "../../../Gfx/Fonts/base.fnt");
    addStyle(root, font, "bold", "true", "../../../Gfx/Fonts/base.fnt");
    // Italic lacks the flag and superscript has it set to "false". Both name a loadable file, so
    // their empty slots show that only the flag decides.
    addStyle(root, font, "italic", nullptr, "../../../Gfx/Fonts/base.fnt");
    addStyle(root, font, "superscript", "false", "../../../Gfx/Fonts/base.fnt");
    ASSERT_EQ(errorText(font->initChilds()), "");
    // There is one slot per style, filled or not: two fonts are loaded here and the count is still
    // 5.
    ASSERT_EQ(font->fonts.count(), 5);
    EXPECT_EQ(font->font(CFontObject::kRegular)->ascent, 14);
    EXPECT_EQ(font->font(CFontObject::kBoldItalic), nullptr);
    EXPECT_EQ(font->font(CFontObject::kItalic), nullptr);
    EXPECT_EQ(font->font(CFontObject::kSuperscript), nullptr);
    ASSERT_NE(font->font(CFontObject::kBold), nullptr);
}

TEST_F(ResourceObjects, TwoChildrenOfOneStyleKeepTheLaterFont) {
    auto* font = dynamic_cast<CFontObject*>(root.add(root.get(), "font", "title"));
    CObject* first = addStyle(root, font, "one", "true", "../../../Gfx/Fonts/base.fnt");
    CObject* second = addStyle(root, font, "two", "true", "../../../Gfx/Fonts/base_b.fnt");
    // Both children become "bold" only after they were created, so the style has to be taken from
    // the name at the time initChilds runs.
    ASSERT_EQ(errorText(first->setAttribute(CString("name"), CString("bold"), true)), "");
    ASSERT_EQ(errorText(second->setAttribute(CString("name"), CString("bold"), true)), "");
    ASSERT_EQ(errorText(font->initChilds()), "");
    // 15 is the ascent in base_b.fnt; 14 would mean the first child's font was kept.
    EXPECT_EQ(font->font(CFontObject::kBold)->ascent, 15);
}

TEST_F(ResourceObjects, StyleNamesOutsideTheFiveFailAndEarlierFontsStay) {
    // "Regular" differs from a valid style only in its capital letter, so style names are matched
    // by case.
    for (const char* name : {"Regular", "thin"}) {
        SCOPED_TRACE(name);
        // A fresh tree for each name keeps the failing child of one round out of the next.
        Root local;
        auto* font = dynamic_cast<CFontObject*>(local.add(local.get(), "font", "micro"));
        // The valid child is added before the bad one, so its font is already loaded when
        // initChilds fails.
        addStyle(local, font, "bold", "true", "../../../Gfx/Fonts/base.fnt");
        addStyle(local, font, name, "true", "../../../Gfx/Fonts/base.fnt");
        const std::string text = errorText(font->initChilds());
        EXPECT_NE(text.find(std::string("Unknown font style '") + name + "'."), std::string::npos) << text;
        EXPECT_NE(text.find("Sources/Gfx/CFontObject( "), std::string::npos) << text;
        EXPECT_NE(font->font(CFontObject::kBold), nullptr);
    }
    Root local;
    auto* font = dynamic_cast<CFontObject*>(local.add(local.get(), "font", "small"));
    addStyle(local, font, "regular", "true", "../../../Gfx/Fonts/missing.fnt");
    const std::string text = errorText(font->initChilds());
    EXPECT_NE(text.find("Sources/Core/CDataSet"), std::string::npos) << text;
    EXPECT_NE(font->font(CFontObject::kRegular), nullptr); // stays in its slot, not loaded
}

TEST_F(ResourceObjects, FindImageRangeGivesTheFirstImageOfARange) {
    // findImageRange is static and takes no root: it resolves its path from the shared root, which
    // is therefore swapped for this test's tree and put back at the end.
    CObject* shared = CObject::sharedRoot();
    CObject::setSharedRoot(root.get());
    CObject* group = root.add(root.get(), "core:object", "is");
    auto* images = dynamic_cast<CImageSetObject*>(root.add(group, "imageset", "button"));
    ASSERT_EQ(errorText(setFile(images, "../../../Gfx/Imagesets/button.is")), "");
    root.add(group, "imageset", "unloaded");
    const CImageSet* set = images->dataSet();
    LogCapture log;
    struct Case {
        const char* path;
        const char* range;
        bool fallback;
        int expected; // image index, -1 for null
        bool logged;
    } cases[] = {
        {"is.button", "", false, 1, false},
        {"is.button", "Active", false, -1, false}, // first 21 lies beyond the images
        {"is.button", "Active", true, 0, false},   // image 0 itself is empty
        {"is.button", "Pushed", false, 0, true},   // missing: index 0
        // No set there (not loaded, no object, not an image set): logged too.
        {"is.unloaded", "", true, -1, true},
        {"is.nothing", "", true, -1, true},
        {"is", "", true, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        log.lines.clear();
        const CImage* image = CImageSetObject::findImageRange(CString(c.path), CString(c.range), c.fallback);
        // Compares by identity with the set's own image. For "Active" the first index 21 is past
        // slot 2, giving null without the fallback and slot 0 with it.
        EXPECT_EQ(image, c.expected < 0 ? nullptr : set->imageAt(c.expected));
        EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u);
        if (c.logged && !log.lines.empty()) {
            // The expected index also picks the message: among the logged cases, -1 means that no
            // set was found and the path is named, otherwise the range is named.
            EXPECT_EQ(log.lines[0], c.expected < 0 ? std::string("Image set not found <") + c.path + ">"
                                                   : std::string("Range not found <") + c.range + ">");
        }
    }
    // The fixture's tree ends with the test, so the shared root must not go on pointing to it.
    CObject::setSharedRoot(shared);
}

} // namespace test_resource_objects
