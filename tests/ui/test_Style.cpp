// The global look switches: the derived attributes of the style object for the switch
// combinations, views linked to them following at once, and a switch stored by one editor
// restyling a second editor of the process, with one redraw of every window of both.
#include <gtest/gtest.h>

#include "ParamTestSupport.h"
#include "Core/CApplicationData.h"
#include "Core/CSharedAttribute.h"
#include "Platform/MessageLoop.h"
#include "UI/Params/CStyle.h"
#include "UI/Windows/CWindowSharedData.h"
#include "core/AppTestSupport.h"

namespace test_Style {

using namespace paramtest;

namespace {

// The order matters: the defaults, the links and the values of each test case are matched to these
// names by index.
const char* const kSwitches[] = {"ui-flat-panels", "ui-textures", "ui-spotlight", "ui-shadows"};

// One editor's objects below its "ui": the look records, the style linked to them, a main window
// (root view with its renderer) and a view that hides with the shadows.
struct Editor {
    CObject* ui = nullptr;
    CStyle* style = nullptr;
    CView* main = nullptr;
    CView* shadow = nullptr;

    // Builds from the source of a switch towards its users: the records first, then the style that
    // links to them, then a view that links to the style. Without a window, main and shadow stay
    // null and only look() is of use.
    void build(ParamTree& t, CObject* editorUi, bool withWindow) {
        ui = editorUi;
        CObject* data = t.make<CObject>(ui, "core:object", "global-data");
        const char* defaults[] = {"false", "true", "true", "true"};
        for (int i = 0; i < 4; i++)
            t.make<CObject>(data, "core:shared-attribute", kSwitches[i],
                            {{"is-global", "true"}, {"attribute", kSwitches[i]}, {"def-value", defaults[i]}});
        std::vector<std::string> links;
        for (const char* s : kSwitches)
            links.push_back(std::string("{*/ui.global-data.") + s + " " + s + "}");
        style = t.make<CStyle>(ui, CStyle::kTag, "style",
                               {{kSwitches[0], links[0].c_str()},
                                {kSwitches[1], links[1].c_str()},
                                {kSwitches[2], links[2].c_str()},
                                {kSwitches[3], links[3].c_str()}});
        if (!withWindow) return;
        main = t.make<CView>(ui, "ui:view", "main",
                             {{"is-root-view", "true"},
                              {"palette", "Test"},
                              {"window", "ui.win"},
                              {"width", "100"},
                              {"height", "60"}});
        // Hidden through two links in a row: the record sets the style's "ui-shadows", the style
        // derives "is-shadow-hidden" from it, and this view follows that.
        shadow = t.view(main, "shadow",
                        {{"width", "10"}, {"height", "10"}, {"is-hidden", "{*/ui.style is-shadow-hidden}"}});
        auto* renderer = t.make<CUIWindowBase>(main, "test:window", "renderer");
        auto* shared = CWindowSharedData::find(ui);
        if (shared != nullptr && renderer != nullptr) {
            EXPECT_EQ(errorText(shared->addWindow(renderer)), "");
        }
    }
    // How often the main window's root view stands on its redraw list (emptied afterwards).
    int redraws() {
        // -1 means there is no window, area or record to look at, so a broken set-up can't pass
        // for "no redraw", which is 0.
        if (main == nullptr || main->area == nullptr || main->area->record() == nullptr) return -1;
        CAreaList*& list = main->area->record()->redrawList;
        if (list == nullptr) return 0;
        int n = 0;
        // Counts entries instead of stopping at the first, so a view listed twice gives 2 and
        // fails a check for exactly one redraw.
        for (CViewArea* a : *list)
            n += a == main->area ? 1 : 0;
        list->clear();
        return n;
    }
    // Joins nine derived values with blanks, in the order the expected strings use. In the
    // defaults, "0 0 0 0.66 0.33 1" reads: light hidden, shadow hidden, title frame spread, then
    // the gradient, scroller shadow and texture opacities.
    std::string look() {
        auto text = [this](const char* n) { return u8(style->getAttributeString(CString(n))); };
        auto real = [this](const char* n) { return num(style->getAttributeDouble(CString(n))); };
        auto integer = [this](const char* n) { return std::to_string(style->getAttributeInt(CString(n))); };
        return text("button-image-set") + " " + integer("is-global-light-hidden") + " " +
               integer("is-shadow-hidden") + " " + text("title-frame-spread") + " " +
               real("overlay-gradient-opacity") + " " + real("scroller-shadow-opacity") + " " +
               real("overlay-texture-opacity") + " " + text("panel-color") + " " +
               text("panel-gradient-color");
    }
};

class StyleTest : public ::testing::Test {
protected:
    StyleTest() : xdg(tmp.str() + "/user", tmp.str() + "/common") {}
    void SetUp() override {
        CApplicationData::releaseStores();
        t = std::make_unique<ParamTree>();
    }
    void TearDown() override {
        // The tree goes first, then the pump runs what is still posted, and the stores are
        // released last.
        t.reset();
        platform::pump();
        CApplicationData::releaseStores();
    }
    // Stores a switch as its checkbox does, then lets the posted updates run.
    void store(Editor& e, const char* name, const char* value) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        auto* record = dynamic_cast<CSharedAttribute*>(
            e.ui->findObject(CString((std::string("ui.global-data.") + name).c_str())));
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(errorText(record->setValue(CString(value))), "");
        // Several rounds, so that an update posted during one pump can still run in a later one.
        for (int i = 0; i < 4; i++)
            platform::pump();
    }

    // Must stay declared before xdg, whose constructor argument is built from this directory's
    // path.
    apptest::TempDir tmp;
    apptest::XdgScope xdg;
    std::unique_ptr<ParamTree> t;
};

} // namespace

TEST_F(StyleTest, DerivedAttributesOfTheSwitches) {
    Editor e;
    e.build(*t, t->ui, false);
    ASSERT_NE(e.style, nullptr);
    EXPECT_EQ(e.look(), "shared::is.button 0 0 0 0.66 0.33 1 Panel PanelGradient") << "defaults";
    // The first four fields follow kSwitches. In the expected looks, the gradient opacity is 0
    // when flat, otherwise 0.66 with the spotlight and 1 without; "RealisticPanel" needs both flat
    // panels and textures off, while "RealisticPanelGradient" needs only textures off.
    struct Case {
        const char* flat;
        const char* textures;
        const char* spotlight;
        const char* shadows;
        const char* look;
    } cases[] = {
        {"false", "false", "false", "false",
         "shared::is.button 1 1 0 1 0 0.33 RealisticPanel RealisticPanelGradient"},
        {"true", "true", "true", "true", "shared::is.buttonreal 0 0 1 0 0.33 0.5 Panel PanelGradient"},
        {"true", "false", "false", "true",
         "shared::is.buttonreal 1 0 1 0 0.33 0 Panel RealisticPanelGradient"},
        {"false", "true", "false", "false", "shared::is.button 1 1 0 1 0 1 Panel PanelGradient"},
    };
    // One style goes through all the cases without a reset, so a value left over from the case
    // before would show up. The look is compared only once all four switches are set.
    for (const Case& c : cases) {
        const char* values[] = {c.flat, c.textures, c.spotlight, c.shadows};
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(errorText(e.style->setAttribute(CString(kSwitches[i]), CString(values[i]), true)), "");
        EXPECT_EQ(e.look(), c.look) << c.flat << c.textures << c.spotlight << c.shadows;
    }
}

TEST_F(StyleTest, ASwitchRestylesEveryEditorAndRedrawsEachWindowOnce) {
    Editor first;
    first.build(*t, t->ui, true);
    // The second editor: a tree of its own with its own thread owner and window shared data.
    CObject* root2 = new CObject();
    root2->makeRoot();
    root2->setNotifyServer(new CNotifyServer());
    // Named "ui" like the first editor's, so the paths written in build() fit both trees.
    CObject* ui2 = viewbase::ViewTree::add(root2, "ui:ui-event-bridge", "ui");
    CObject* shared2 = viewbase::ViewTree::add(ui2, CWindowSharedData::kTag, "window-shared-data");
    viewbase::ViewTree::add(shared2, "test:opener", "window-opener");
    auto* win2 = t->make<viewbase::ViewBaseWindow>(ui2, "test:window", "win");
    ASSERT_NE(win2, nullptr);
    win2->windowHandle = 2;
    Editor second;
    second.build(*t, ui2, true);
    ASSERT_NE(first.shadow, nullptr);
    ASSERT_NE(second.shadow, nullptr);
    EXPECT_FALSE(first.shadow->getAttributeBool(CString("is-hidden")));
    // Empties what the set-up put on the lists, so that later counts cover the switch alone.
    first.redraws();
    second.redraws();

    // Only the first editor's record is written; the second editor can change only through what
    // the two share.
    store(first, "ui-shadows", "false");
    for (Editor* e : {&first, &second}) {
        EXPECT_EQ(e->style->getAttributeInt(CString("is-shadow-hidden")), 1);
        EXPECT_DOUBLE_EQ(e->style->getAttributeDouble(CString("scroller-shadow-opacity")), 0.0);
        EXPECT_TRUE(e->shadow->getAttributeBool(CString("is-hidden")));
        EXPECT_EQ(e->redraws(), 1);
    }
    // The same value again still derives everything and redraws.
    ASSERT_EQ(errorText(second.style->setAttribute(CString("ui-shadows"), CString("false"), true)), "");
    EXPECT_EQ(second.redraws(), 1);
    EXPECT_EQ(first.redraws(), 0);
    // TearDown only drops the fixture's own tree, so this one, made with new above, is destroyed
    // here.
    CObject::destroyTree(root2);
}

} // namespace test_Style
