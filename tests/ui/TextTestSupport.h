// Helpers of the text-view tests: the text classes registered with the view-base ones, the real
// embedded fonts under "font.<typeface>" (as the shared tree has them), a small image set "is.button"
// with the ranges the text views use (the rule "HR", the sub-list arrow "DynListArrow" and a
// two-layer "Knob"), a palette "Text" of flat colours, and a tree that holds
// them together with the view-base tree's window objects.
#pragma once

#include <string>
#include <vector>

#include "Core/CResourceTable.h"
#include "Core/CSystem.h"
#include "Core/CTimer.h"
#include "Core/CValueList.h"
#include "Gfx/CFont.h"
#include "Gfx/CImage.h"
#include "Gfx/CImageLayer.h"
#include "Gfx/CImageSet.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/TextLayer.h"
#include "ViewBaseSupport.h"

namespace texttest {

using namespace mqd;
using namespace viewbase;

// One layer of a solid w x h rectangle (shade format) in a colour slot.
inline CImageLayer* solidLayer(int32_t slot, int32_t w, int32_t h) {
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 255);
    auto* layer = new CImageLayer();
    layer->encode(1.0, slot, pixels.data(), w, h, 32, 0, 0, 0, 0, double(w), 2, true);
    return layer;
}

// A right-pointing triangle w x h.
inline CImageLayer* arrowLayer(int32_t w, int32_t h) {
    std::vector<uint8_t> pixels(size_t(w) * h * 4, 0);
    for (int32_t y = 0; y < h; y++) {
        const int32_t reach = (y < h / 2 ? y + 1 : h - y) * w / (h / 2);
        for (int32_t x = 0; x < w && x < reach; x++)
            for (int k = 0; k < 4; k++)
                pixels[(size_t(y) * w + x) * 4 + k] = 255;
    }
    auto* layer = new CImageLayer();
    layer->encode(1.0, 0, pixels.data(), w, h, 32, 0, 0, 0, 0, double(w), 2, true);
    return layer;
}

// The image set of "is.button": image 0 a 10 x 10 square, 1 the rule (200 x 2, range "HR"), 2 the
// sub-list arrow (6 x 8, "DynListArrow"), 3 a two-layer 12 x 12 knob ("Knob": slots 0 and 1).
inline gfxtest::ByteVector buttonSetBytes() {
    CImageSet set;
    set.images.resizeWithNulls(4);
    auto image = [&](int32_t index, std::initializer_list<CImageLayer*> layers) {
        auto* img = new CImage();
        for (CImageLayer* l : layers)
            img->layers.append(l);
        set.images[index] = img;
    };
    image(0, {solidLayer(0, 10, 10)});
    image(1, {solidLayer(0, 200, 2)});
    image(2, {arrowLayer(6, 8)});
    image(3, {solidLayer(0, 12, 12), solidLayer(1, 6, 6)});
    set.insertRange(CString("")) = CImageRange{0, 0};
    set.insertRange(CString("HR")) = CImageRange{1, 1};
    set.insertRange(CString("DynListArrow")) = CImageRange{2, 2};
    set.insertRange(CString("Knob")) = CImageRange{3, 3};
    return gfxtest::bytesOf(set);
}

// A font whose printable ASCII glyphs are solid blocks `glyph` pixels wide and 8 high with the
// advance given, with ascent 10, descent 4 and cap offset 2 (cap height 8): exact widths for the
// layout tables.
inline gfxtest::ByteVector blockFontBytes(double advance, int32_t glyph) {
    CFont font;
    font.images.resizeWithNulls(128);
    for (int32_t c = 32; c < 128; c++) {
        auto* img = new CImage();
        std::vector<uint8_t> pixels(size_t(glyph) * 8 * 4, c == 32 ? 0 : 255);
        auto* layer = new CImageLayer();
        layer->encode(1.0, 0, pixels.data(), glyph, 8, 32, 0, -8, 0, 0, advance, 2, true);
        img->layers.append(layer);
        font.images[c] = img;
    }
    font.ascent = 10;
    font.descent = 4;
    font.capOffset = 2;
    return gfxtest::bytesOf(font);
}

inline void registerTextClasses() {
    registerViewBaseClasses();
    registerPanel();
    static bool done = false;
    if (done) return;
    done = true;
    static const CCreatorRow rows[] = {
        {"test:value-list", &CValueList::create, nullptr},
        {"core:timer", &CTimer::create, &CTimer::initClass},
        {nullptr, nullptr, nullptr},
    };
    for (const CCreatorRow* table :
         {static_cast<const CCreatorRow*>(kTextCreators), static_cast<const CCreatorRow*>(rows)})
        if (CError* e = CObject::registerMissingCreators(table)) ADD_FAILURE() << errorText(e);
    if (CError* e = CResourceTable::registerTable(embeddedResources)) delete e;
    registerResource("text-test/button.is", buttonSetBytes());
    registerResource("text-test/block.fnt", blockFontBytes(10.0, 8));
    registerResource("text-test/block_b.fnt", blockFontBytes(12.0, 10));
    registerResource("text-test/Text.pal", paletteBytes({{"Default", 128, 128, 128},
                                                         {"Back", 24, 28, 36},
                                                         {"Ink", 220, 224, 230},
                                                         {"Accent1", 250, 180, 40},
                                                         {"Accent2", 90, 200, 250},
                                                         {"Hover", 50, 60, 90},
                                                         {"Select", 40, 110, 170},
                                                         {"SelectInk", 255, 255, 255},
                                                         {"Knob", 200, 60, 60},
                                                         {"Knob[1]", 250, 240, 120},
                                                         {"Disabled", 100, 100, 100},
                                                         {"DisabledText", 160, 160, 160}}));
}

// The key-focus requests the test window received ("key-focus-view", "is-tab").
inline std::vector<std::pair<std::string, int>>& keyFocusRequests() {
    static std::vector<std::pair<std::string, int>> requests;
    return requests;
}

inline CError* ignoreEvent(CObject*) {
    return nullptr;
}

inline CError* recordKeyFocus(CObject*, CAttrMap& a) {
    keyFocusRequests().emplace_back(u8(a.getString("key-focus-view")), a.getInt("is-tab"));
    return nullptr;
}

// The view-base tree with the text resources in the shared tree ("font.*", "is.button",
// "pal.Text"), on the in-memory clipboard.
class TextTree : public ViewTree {
public:
    TextTree() {
        registerTextClasses();
        CSystem::setClipboardBackend(nullptr);
        window->classRecord()->addEventHandler(CString("change-key-focus"), &recordKeyFocus);
        window->classRecord()->addEventHandler(CString("reset-auto-click"), &ignoreEvent);
        keyFocusRequests().clear();
        CObject* pal = root->findChild(CString("pal"));
        CObject* p = add(pal, "palette", "Text");
        EXPECT_EQ(errorText(p->setAttribute(CString("file"), CString("text-test/Text.pal"), true)), "");
        EXPECT_EQ(errorText(CObject::loadTree(root, CString(MQD_UI_FIXTURES "/text_shared.tree"), true)), "");
    }

    // Loads a fixture window below "ui" and returns its root view "ui.main".
    CView* load(const char* fixture) {
        const std::string path = std::string(MQD_UI_FIXTURES "/") + fixture + ".tree";
        EXPECT_EQ(errorText(CObject::loadTree(ui, CString(path.c_str()), true)), "");
        return dynamic_cast<CView*>(root->findObject(CString("ui.main")));
    }
    CTextView* text(const char* path) { return dynamic_cast<CTextView*>(root->findObject(CString(path))); }
};

// The texts of the paragraphs, joined by "|".
inline std::string paragraphs(CTextWrapper& w) {
    std::string out;
    w.updateLayout();
    for (int32_t i = 0; i < w.paragraphCount(); i++) {
        if (i > 0) out += "|";
        out += u8(w.getParagraph(i).text);
    }
    return out;
}

} // namespace texttest
