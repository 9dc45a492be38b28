// The text view object: its attribute handlers, selection check, sources and tab groups, the
// automatic height and scroll ratios, the edit box it builds, the auto-scrolling group label and
// its routing title. Views are made below a 400 x 300 root view of the test tree; the block font
// ("shared::font.block": lines of 14 pixels, glyphs advancing 10) gives exact figures.
#include <gtest/gtest.h>

#include <cmath>

#include "UI/Text/CGroupLabel.h"
#include "UI/Windows/CGlobalSettings.h"
#include "UI/Views/UIClock.h"
#include "TextTestSupport.h"

namespace test_TextView {

using namespace texttest;

namespace {

// Fixture for the text view tests. SetUp makes the root view and the helpers below add views and
// value lists to it, so a list made as "src" is named elsewhere as "ui.main.src". Errors come back
// from the calls as objects: errorText turns them into a string, and an empty string means
// success. The tree is a member, so each test starts with a new one and names can be used again
// from test to test.
class TextViewTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use main without
    // checking it again.
    void SetUp() override {
        main = tree.rootView({{"palette", "Text"}});
        ASSERT_NE(main, nullptr);
    }
    // Pass an error string where set-up is expected to fail; the test then looks for a phrase in
    // it.
    CTextView* view(const char* name, Attrs attrs, std::string* error = nullptr) {
        return tree.make<CTextView>(main, "ui:textview", name, attrs, error);
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    CValueList* list(const char* name, std::initializer_list<const char*> values) {
        auto* l = tree.make<CValueList>(main, "test:value-list", name);
        CStringArray strings;
        for (const char* v : values)
            strings.appendNew(CString(v));
        EXPECT_EQ(errorText(l->setValues(strings)), "");
        return l;
    }
    // Replaces the values of a list that views may already be bound to. The tests read the view
    // straight afterwards, with no layout pass, so the change has to reach it within this call.
    void setValues(CValueList* l, std::initializer_list<const char*> values) {
        CStringArray strings;
        for (const char* v : values)
            strings.appendNew(CString(v));
        EXPECT_EQ(errorText(l->setValues(strings)), "");
    }
    // The ASSERT leaves only this helper: a failed pass is recorded, but the calling test goes on.
    void layout() { ASSERT_EQ(errorText(main->area->layout()), ""); }

    TextTree tree;
    CView* main = nullptr;
};

TEST_F(TextViewTest, AttributeHandlers) {
    CTextView* v = view("v", {{"font-name", "shared::font.block"}, {"title", "abc"}});
    ASSERT_NE(v, nullptr);
    // An ascent of 10 belongs to the block font, so the font named in the attributes was bound
    // while the view was made.
    EXPECT_DOUBLE_EQ(v->wrapper->ascent, 10);
    // The rows run in order on one view and build on each other. The two vertical rows leave the
    // horizontal alignment alone, so they still expect the 3 set by "justify". "Left" gives 0
    // where "left" gives 1: the value is matched with its case, and one that isn't known falls
    // back to 0.
    struct Case {
        const char* attribute;
        const char* value;
        int32_t alignment, topAligned;
    } cases[] = {
        {"text-alignment", "left", 1, 1},     {"text-alignment", "Left", 0, 1},
        {"text-alignment", "right", 2, 1},    {"text-alignment", "justify", 3, 1},
        {"text-alignment-v", "bottom", 3, 0}, {"text-alignment-v", "top", 3, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(v->setAttribute(CString(c.attribute), CString(c.value), true)), "");
        EXPECT_EQ(v->wrapper->alignment, c.alignment) << c.attribute << " " << c.value;
        EXPECT_EQ(v->wrapper->topAligned, c.topAligned) << c.attribute << " " << c.value;
    }
    // Spacings are scaled by the UI scale.
    setLayoutUIScale(1.5);
    ASSERT_EQ(errorText(v->setAttribute(CString("line-height-modifier"), CString("2"), true)), "");
    ASSERT_EQ(errorText(v->setAttribute(CString("paragraph-spacing"), CString("4"), true)), "");
    // 2 x 1.5 = 3 for the lines and 4 x 1.5 = 6 for the paragraphs: the wrapper holds the scaled
    // figures, not those written in the attributes.
    EXPECT_DOUBLE_EQ(v->wrapper->lineSpacing, 3);
    EXPECT_DOUBLE_EQ(v->wrapper->paragraphSpacing, 6);
    // The scale is set through a free function and not on the view, so it is put back before
    // anything else is measured.
    setLayoutUIScale(0);
    // "title": equal to the only paragraph changes nothing; equal to the first of several replaces them.
    const CTextParagraph* before = &v->wrapper->getParagraph(0);
    ASSERT_EQ(errorText(v->setAttribute(CString("title"), CString("abc"), true)), "");
    // The address is compared, not the text: a paragraph rebuilt with the same "abc" would pass a
    // text check, although the title had been set anew.
    EXPECT_EQ(&v->wrapper->getParagraph(0), before);
    v->wrapper->addParagraph(CString("second"));
    ASSERT_EQ(errorText(v->setAttribute(CString("title"), CString("abc"), true)), "");
    // The first paragraph already read "abc", yet "second" is gone. The shortcut for an equal
    // title therefore holds only while there is a single paragraph.
    EXPECT_EQ(paragraphs(*v->wrapper), "abc");
    // While focused the title is ignored.
    v->hasFocus = true;
    // Setting the title still reports success while focused; the value is dropped without an
    // error, so text being typed isn't overwritten.
    ASSERT_EQ(errorText(v->setAttribute(CString("title"), CString("new"), true)), "");
    EXPECT_EQ(paragraphs(*v->wrapper), "abc");
}

TEST_F(TextViewTest, FontNameIsKeptOnlyOnceBound) {
    CTextView* v = view("v", {{"title", "abc"}});
    // Nothing is called "later" yet, so binding fails. The name must not be stored in that case: a
    // stored name could make the second attempt below look like no change.
    EXPECT_NE(errorText(v->setAttribute(CString("font-name"), CString("shared::font.later"), true)), "");
    EXPECT_TRUE(v->fontName.isEmpty());
    EXPECT_NE(errorText(v->setAttribute(CString("font-name"), CString(""), true)), "");
    // The font appears; the same name set again binds it.
    CObject* fonts = tree.root->findChild(CString("font"));
    CObject* later = nullptr;
    // A font is an object with one child for each style. The "regular" child is marked with
    // "is-font-style" and names the glyph file to load.
    ASSERT_EQ(errorText(fonts->addChild(later, CString("font"), CString("later"), false)), "");
    CObject* regular = nullptr;
    ASSERT_EQ(errorText(later->addChild(regular, CString("core:object"), CString("regular"), false)), "");
    ASSERT_EQ(errorText(regular->setAttribute(CString("is-font-style"), CString("true"), true)), "");
    ASSERT_EQ(errorText(regular->setAttribute(CString("file"), CString("text-test/block_b.fnt"), true)), "");
    // The style child is brought up before the font that holds it, and each goes through init, the
    // pending attributes and then initChilds.
    for (CObject* o : {regular, later}) {
        ASSERT_EQ(errorText(o->init()), "");
        ASSERT_EQ(errorText(o->runPendingAttributes()), "");
        ASSERT_EQ(errorText(o->initChilds()), "");
    }
    ASSERT_EQ(errorText(v->setAttribute(CString("font-name"), CString("shared::font.later"), true)), "");
    EXPECT_EQ(u8(v->fontName), "shared::font.later");
    // The width is read without a layout pass in between, so binding the font also wraps the
    // existing text again.
    EXPECT_DOUBLE_EQ(v->wrapper->getParagraph(0).lines[0]->width, 36); // three bold glyphs of 12
}

TEST_F(TextViewTest, ValidateSelection) {
    // The rows are: no paragraphs gives -1; nothing selected gives the first; 5 of 3 is past the
    // end and gives the last, 2; a valid index stays. Only a selection that had to be corrected
    // sends the event.
    struct Case {
        int32_t paragraphs, selected, expected;
        int events;
    } cases[] = {{0, 1, -1, 1}, {3, -1, 0, 1}, {3, 5, 2, 1}, {3, 1, 1, 0}};
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "v" + std::to_string(n++);
        CTextView* v =
            view(name.c_str(), {{"is-paragraph-selectable", "true"}, {"allow-no-paragraphs", "true"}});
        auto* rec = tree.make<Recorder>(main, "test:recorder", (name + "rec").c_str());
        // The recorder listens only from here on, so events sent while the view was being made
        // aren't counted.
        rec->listen(u8(v->fullName()).c_str(), "selected-paragraph-changed");
        v->wrapper->clearParagraphs();
        for (int i = 0; i < c.paragraphs; i++)
            v->wrapper->addParagraph(CString("p"));
        // Written straight into the field, so that an index out of range is still there when
        // validateSelection looks at it.
        v->wrapper->selectedParagraph = c.selected;
        ASSERT_EQ(errorText(v->validateSelection(true)), "");
        EXPECT_EQ(v->wrapper->selectedParagraph, c.expected) << c.paragraphs << " " << c.selected;
        EXPECT_EQ(int(rec->notes.size()), c.events) << c.paragraphs << " " << c.selected;
    }
}

TEST_F(TextViewTest, ValueListSources) {
    CValueList* src = list("src", {"a;1", "b;x;2", "c"});
    // An empty single value shows entry 0, "-1" shows all entries, and 5 is past the end of the
    // three and leaves the view empty. With a separator an entry is cut at its last one, not its
    // first: "b;x;2" becomes "b;x". Without a separator the entry is shown whole.
    struct Case {
        const char* single;
        const char* separator;
        const char* shown;
    } cases[] = {{"", "", "a;1"}, {"-1", ";", "a|b;x|c"}, {"5", "", ""}, {"1", "", "b;x;2"}};
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "v" + std::to_string(n++);
        CTextView* v = view(name.c_str(), {{"text-source", "ui.main.src"},
                                           {"text-source-single-value", c.single},
                                           {"separator-char", c.separator}});
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(paragraphs(*v->wrapper), c.shown) << c.single;
    }
    // An empty source with "allow-no-paragraphs" shows the no-items title, disabled, until values come.
    CValueList* empty = list("empty", {});
    CTextView* v = view("none", {{"text-source", "ui.main.empty"},
                                 {"text-source-single-value", "-1"},
                                 {"allow-no-paragraphs", "true"},
                                 {"no-items-title", "Nothing here"}});
    EXPECT_EQ(paragraphs(*v->wrapper), "Nothing here");
    EXPECT_EQ(v->getAttributeInt(CString("is-disabled")), 1);
    // The flag tells this title apart from real content with the same text, since both are
    // ordinary paragraphs in the wrapper.
    EXPECT_TRUE(v->isNoItemsShown);
    // The view follows the list: new values take the place of the no-items title and also lift the
    // disabled state that came with it.
    setValues(empty, {"x", "y"});
    EXPECT_EQ(paragraphs(*v->wrapper), "x|y");
    EXPECT_EQ(v->getAttributeInt(CString("is-disabled")), 0);
    (void)src;
}

TEST_F(TextViewTest, SourcesThatNameNoList) {
    // Not forced: the view stays empty (one empty paragraph) and is made; forced: an error.
    CTextView* v = view("v", {{"text-source", "ui.main.nothing"}});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(paragraphs(*v->wrapper), "");
    std::string error;
    // "ui.main" does exist, but it is a view and not a value list, so this reaches the type check
    // and not the lookup of a missing name.
    view("w", {{"text-source", "ui.main"}, {"is-text-source-forced", "true"}}, &error);
    EXPECT_NE(error.find("incompatible type"), std::string::npos) << error;
    // Forced with no source named at all is an error of its own, with a different message.
    view("x", {{"is-text-source-forced", "true"}}, &error);
    EXPECT_NE(error.find("cannot be empty"), std::string::npos) << error;
}

TEST_F(TextViewTest, TabGroupsJoinAndLeave) {
    // Views with the same "tab-group" share one value list. The first to join has it made from
    // "value-list-manual-tag", and the others find it by its name.
    Attrs group = {{"tab-group", "a.b"}, {"value-list-manual-tag", "test:value-list"}};
    CTextView* first = view("first", group);
    CTextView* second = view("second", group);
    CTextView* third = view("third", group);
    view("other", {{"tab-group", "a"}, {"value-list-manual-tag", "test:value-list"}});
    // The list is named after the group, with the dot written as "--" because dots separate the
    // parts of an object's path: "a.b" gives "tab-group-value-list-a--b". Group "a" is a separate
    // list, not a parent of this one.
    auto* l = dynamic_cast<CValueList*>(main->findObject(CString(".tab-group-value-list-a--b")));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->values().count(), 3);
    // The entries are the full names of the views, in the order in which they joined.
    EXPECT_EQ(*l->values()[1], second->fullName());
    EXPECT_NE(main->findObject(CString(".tab-group-value-list-a")), nullptr);
    // Destroying a view has to take its own name out of the list and keep the order of the rest,
    // or the group would still name a view that is gone. The pointer must not be used after this.
    CObject::destroyTree(second);
    ASSERT_EQ(l->values().count(), 2);
    EXPECT_EQ(*l->values()[0], first->fullName());
    EXPECT_EQ(*l->values()[1], third->fullName());
}

TEST_F(TextViewTest, MaxItemCountAndAutomaticHeight) {
    CTextView* v =
        view("v", {{"font-name", "shared::font.block"}, {"paragraph-spacing", "2"}, {"max-item-count", "3"}});
    // Three lines of 14 and the two gaps of 2 between them: 42 + 4 = 46. No gap is counted after
    // the last item.
    EXPECT_DOUBLE_EQ(v->getAttributeDouble(CString("max-text-height")), 46);

    CTextView* h = view("h", {{"font-name", "shared::font.block"},
                              {"title", "x"},
                              {"placement", "top"},
                              {"width", "full"},
                              {"max-text-height", "100"}});
    // The height is the text plus 0.3: 14 + 26 = 40 gives 40.3. The limit of 100 isn't applied as
    // soon as it is passed: 107.9 still gives 108.2, and only at 108 does the height drop to 100.
    // The last row repeats the first, to show that the limit doesn't stick once the text is short
    // again.
    struct Case {
        const char* spacing; // one line of 14 + spacing
        double height;
    } cases[] = {{"26", 40.3}, {"93.9", 108.2}, {"94", 100}, {"26", 40.3}};
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(h->setAttribute(CString("line-height-modifier"), CString(c.spacing), true)), "");
        // The update is asked for by hand, so that the layout pass works out this area again for
        // each row.
        h->area->isAreaUpdateRequested = true;
        h->area->requestAreaUpdate();
        layout();
        EXPECT_NEAR(h->getAttributeDouble(CString("height")), c.height, 1e-9) << c.spacing;
    }
}

TEST_F(TextViewTest, ScrollRatios) {
    CTextView* v = view("v", {{"font-name", "shared::font.block"},
                              {"title", "x"},
                              {"placement", "overlay"},
                              {"width", "100"},
                              {"height", "200"},
                              {"is-scrollable", "true"}});
    layout();
    // The ratio is the visible share of the text, and the offset can be at most 1 - ratio. A line
    // of 1000 in a view of 200 gives 0.2, so 0.9 is held at 0.8 while 0.3 stays. Text of 50 fits,
    // giving ratio 1 and offset 0. Text of 201 is one pixel too tall and still counts as fitting.
    struct Case {
        const char* spacing; // line of 14 + spacing
        double offset, ratio, clampedOffset;
    } cases[] = {
        {"36", 0.5, 1.0, 0.0}, {"986", 0.9, 0.2, 0.8}, {"986", 0.3, 0.2, 0.3}, {"187", 0.2, 1.0, 0.0}};
    for (const Case& c : cases) {
        ASSERT_EQ(errorText(v->setAttribute(CString("line-height-modifier"), CString(c.spacing), true)), "");
        ASSERT_EQ(errorText(v->setAttributeDouble(CString("offset-y"), c.offset, true)), "");
        // This call works out the ratio and then limits the offset to it, so it has to follow both
        // settings.
        ASSERT_EQ(errorText(v->updateCompactSize()), "");
        EXPECT_NEAR(v->getAttributeDouble(CString("ratio-y")), c.ratio, 1e-9) << c.spacing;
        EXPECT_NEAR(v->getAttributeDouble(CString("offset-y")), c.clampedOffset, 1e-9) << c.spacing;
    }
}

// A title carrying a short form after the separator shows its long name, or the short form
// where the long name is wider than the view (10 pixels a character); without a separator the
// title shows whole.
TEST_F(TextViewTest, ATitleWithAShortFormShowsTheLongNameOrTheShortOneWhereTheLongDoesNotFit) {
    CTextView* v = view("v", {{"font-name", "shared::font.block"},
                              {"separator-char", ";"},
                              {"title", "Slow;S"},
                              {"placement", "overlay"},
                              {"width", "100"},
                              {"height", "20"}});
    // The same title with no separator set: the semicolon is then plain text and no short form
    // exists.
    CTextView* plain = view("plain", {{"font-name", "shared::font.block"}, {"title", "Slow;S"}});
    // The choice between the two forms needs the width of the view, which is known only after a
    // layout pass.
    layout();
    EXPECT_EQ(paragraphs(*v->wrapper), "Slow");
    EXPECT_EQ(paragraphs(*plain->wrapper), "Slow;S");
    ASSERT_EQ(errorText(v->setAttribute(CString("title"), CString("Vintage Glue;VntGlue"), true)), "");
    // The long name has 12 characters and needs 120 pixels of the 100 there are; the short one
    // needs 70. The form is chosen when the title is set, with the width from the last layout
    // pass.
    EXPECT_EQ(paragraphs(*v->wrapper), "VntGlue");
    // Wider, the long name fits again.
    ASSERT_EQ(errorText(v->setAttribute(CString("width"), CString("130"), true)), "");
    layout();
    // The title wasn't set again here. The view keeps both forms and chooses anew when its width
    // changes: 120 now fits into 130.
    EXPECT_EQ(paragraphs(*v->wrapper), "Vintage Glue");
    ASSERT_EQ(errorText(v->setAttribute(CString("title"), CString("Vintage Glue;"), true)), "");
    // A separator with nothing after it is removed from the shown text; it doesn't turn into an
    // empty title.
    EXPECT_EQ(paragraphs(*v->wrapper), "Vintage Glue");
}

// A read-only list of selectable rows moves its choice with the keys (a not-available row and the
// rule passed over), reports it, and scrolls the chosen row into view; other keys are left.
TEST_F(TextViewTest, KeysMoveTheChoiceOfAListAndScrollItIntoView) {
    // Each name carries its row index, so the numbers expected below can be read off directly.
    // Rows 2 and 3 are the ones that can't be chosen.
    CValueList* items = list(
        "items", {"a0", "a1", "[N/A]a2", CTextWrapper::kRuleParagraph, "a4", "a5", "a6", "a7", "a8", "a9"});
    ASSERT_NE(items, nullptr);
    // Three rows of 14 pixels in view.
    CTextView* v = view("v", {{"font-name", "shared::font.block"},
                              {"text-source", "ui.main.items"},
                              {"text-source-single-value", "-1"},
                              {"is-read-only", "true"},
                              {"is-paragraph-selectable", "true"},
                              {"placement", "overlay"},
                              {"width", "100"},
                              {"height", "42"},
                              {"is-scrollable", "true"}});
    ASSERT_NE(v, nullptr);
    layout();
    int changes = 0;
    // Sends one key, counts it if the choice moved, and returns the new choice. The layout pass at
    // the end settles the scroll offset before inView reads it.
    auto key = [&](int32_t code) {
        const int32_t before = v->wrapper->selectedParagraph;
        CAttrMap a;
        a.setInt("keycode", code);
        EXPECT_EQ(errorText(v->onKeyPress(a)), "");
        changes += v->wrapper->selectedParagraph != before ? 1 : 0;
        layout();
        return v->wrapper->selectedParagraph;
    };
    // Whether the chosen row lies whole inside the visible part.
    auto inView = [&] {
        const CTextParagraph& p = v->wrapper->getParagraph(v->wrapper->selectedParagraph);
        // The offset is stored as a fraction of the whole content height, so it is multiplied by
        // that height to get pixels that can be compared with the row's top.
        const double top = v->getAttributeDouble(CString("offset-y")) * v->area->totalRect.height;
        return p.top >= top - 1e-6 && p.top + p.height <= top + v->area->clipRect.height + 1e-6;
    };
    // The first row is chosen before any key is pressed: a selectable list doesn't start without a
    // choice.
    EXPECT_EQ(v->wrapper->selectedParagraph, 0);
    EXPECT_EQ(key(CTextWrapper::kKeyDown), 1);
    EXPECT_EQ(key(CTextWrapper::kKeyDown), 4) << "the unavailable row and the rule are passed over";
    EXPECT_TRUE(inView());
    EXPECT_EQ(key(CTextWrapper::kKeyEnd), 9);
    EXPECT_TRUE(inView());
    // At the last row the offset has reached its largest value, 1 - ratio, so the list is scrolled
    // to its very end.
    EXPECT_NEAR(v->getAttributeDouble(CString("offset-y")), 1.0 - v->getAttributeDouble(CString("ratio-y")),
                1e-3);
    EXPECT_EQ(key(CTextWrapper::kKeyDown), 9) << "the end stays";
    // A page is the three rows in view: from 9 to 6.
    EXPECT_EQ(key(CTextWrapper::kKeyPageUp), 6);
    EXPECT_EQ(key(CTextWrapper::kKeyUp), 5);
    EXPECT_EQ(key(CTextWrapper::kKeyHome), 0);
    EXPECT_TRUE(inView());
    EXPECT_NEAR(v->getAttributeDouble(CString("offset-y")), 0.0, 1e-6);
    EXPECT_EQ(key(CTextWrapper::kKeyUp), 0);
    // Of the eight keys so far, Down on the last row and Up on the first change nothing, which
    // leaves six.
    EXPECT_EQ(changes, 6);
    EXPECT_EQ(key('x'), 0) << "a character moves nothing";
}

// The temporary edit box is made from "editbox-popup-tag" (here a plain object, which keeps the
// attributes it is given) in the layout pass after the request.
class EditBoxTest : public TextViewTest {
protected:
    // Beginning an edit only notes the request; the box exists after the layout pass. The result
    // is null if no box is open then.
    CObject* open(CTextView* v, int32_t paragraph) {
        EXPECT_EQ(errorText(v->beginParagraphEdit(paragraph, false)), "");
        layout();
        // A box that was closed goes later, through the event bridge: the open one is named.
        return v->editBoxName.isEmpty() ? nullptr : v->findObject(v->editBoxName);
    }
    std::string attr(CObject* o, const char* name) { return u8(o->getAttributeString(CString(name))); }
};

TEST_F(EditBoxTest, AttributesOfTheBox) {
    CTextView* v = view("v", {{"font-name", "shared::font.block"},
                              {"placement", "overlay"},
                              {"width", "200"},
                              {"height", "100"},
                              {"inner-border", "L6"},
                              {"line-height-modifier", "2"},
                              {"editbox-popup-tag", "core:object"},
                              {"accept-chars", "0123456789.,-"},
                              {"is-paragraph-selectable", "true"}});
    v->wrapper->clearParagraphs();
    for (const char* t : {"one", "", "007"})
        v->wrapper->addParagraph(CString(t));
    layout();
    CObject* box = open(v, 2);
    ASSERT_NE(box, nullptr);
    // The box is placed over its paragraph by its outer border. The left 6 is the inner border of
    // the view, and the top is the two paragraphs above it: 2 x (14 + 2) = 32.
    EXPECT_EQ(attr(box, "outer-border"), "L6.0000 T32.0000");
    EXPECT_EQ(attr(box, "title"), "007"); // stays text
    EXPECT_EQ(attr(box, "accept-chars"), "0123456789.,-");
    // The focus is asked for by name and goes to the "readout" child, not to the box itself.
    ASSERT_FALSE(keyFocusRequests().empty());
    EXPECT_EQ(keyFocusRequests().back().first, attr(box, "name").empty() ? u8(box->fullName()) + ".readout"
                                                                         : u8(box->fullName()) + ".readout");
    EXPECT_EQ(keyFocusRequests().back().second, 1);
    EXPECT_EQ(attr(box, "virtual-keyboard-tag"), "ui:virtual-keyboard");
    EXPECT_EQ(attr(box, "width"), "compact");
    EXPECT_EQ(attr(box, "temp-editbox-owner"), u8(v->fullName()));
    // Far above its owner, so that the box is drawn over the views around it.
    EXPECT_EQ(box->getAttributeInt(CString("z-index")), v->zIndex + 10000);
    EXPECT_EQ(v->editedParagraph, 2);
    // An empty paragraph: a title of one blank.
    box = open(v, 1);
    ASSERT_NE(box, nullptr);
    // Opened while the box for paragraph 2 was still there: the new box takes its place, and
    // open() finds it through the name the view now holds.
    EXPECT_EQ(attr(box, "title"), " ");

    CTextView* full = view("full", {{"font-name", "shared::font.block"},
                                    {"title", "x"},
                                    {"editbox-popup-tag", "core:object"},
                                    {"is-editbox-full", "true"}});
    layout();
    box = open(full, 0);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(attr(box, "width"), "100%");
    EXPECT_EQ(attr(box, "height"), "100%");
    // A full box covers the whole view, so the border isn't set at all, which is different from
    // being set to an empty text.
    EXPECT_EQ(box->findAttribute(CString("outer-border")), nullptr);
}

TEST_F(EditBoxTest, BorderAtUIScaleAndFailedCreation) {
    setLayoutUIScale(1.5);
    CTextView* v = view("v", {{"font-name", "shared::font.block"},
                              {"placement", "overlay"},
                              {"width", "200"},
                              {"height", "100"},
                              {"inner-border", "L6"},
                              {"line-height-modifier", "-4"},
                              {"editbox-popup-tag", "core:object"}});
    v->wrapper->clearParagraphs();
    for (const char* t : {"a", "b", "c"})
        v->wrapper->addParagraph(CString(t));
    layout();
    CObject* box = open(v, 2);
    ASSERT_NE(box, nullptr);
    // The same figures as at scale 1: 2 x (14 - 4) = 20 and an inner border of 6. The border is
    // written in unscaled units, although the spacing itself is held scaled.
    EXPECT_EQ(attr(box, "outer-border"), "L6.0000 T20.0000");
    setLayoutUIScale(0);

    // A box whose set-up fails (a group label without its arrows): the error comes back and the
    // paragraph is drawn again.
    CTextView* bad = view("bad", {{"title", "x"}, {"editbox-popup-tag", "ui:group-label"}});
    layout();
    EXPECT_EQ(errorText(bad->beginParagraphEdit(0, false)), "");
    // The layout pass is called directly here, because the layout() helper would count the
    // expected error as a failure. The error appears in this pass and not in beginParagraphEdit,
    // which only notes the request.
    EXPECT_NE(errorText(main->area->layout()), "");
    // Back at -1, so no paragraph is left marked as being edited by a box that doesn't exist.
    EXPECT_EQ(bad->editedParagraph, -1);
}

TEST_F(EditBoxTest, ResultsTakenIntoTheParagraph) {
    CTextView* v = view("v", {{"is-paragraph-selectable", "true"}, {"editbox-empty-value", " Untitled "}});
    v->wrapper->clearParagraphs();
    for (const char* t : {"one", "two"})
        v->wrapper->addParagraph(CString(t));
    // The result of a box goes into the selected paragraph, so "two" is the one that changes.
    // Selected before the recorder listens, so this adds no notes.
    v->wrapper->setSelectedParagraph(1);
    auto* rec = tree.make<Recorder>(main, "test:recorder", "rec");
    rec->listen(u8(v->fullName()).c_str(), "text-changed");
    rec->listen(u8(v->fullName()).c_str(), "paragraph-text-changed");
    // The rows share one view and the notes add up. A change sends both events, hence steps of
    // two. "  007" with a tab is trimmed to the text already there and sends nothing, and neither
    // does a cancelled result. Blanks alone are trimmed to nothing and replaced by
    // "editbox-empty-value", itself trimmed to "Untitled".
    struct Case {
        const char* text;
        int cancelled;
        const char* result;
        size_t events;
    } cases[] = {
        {"007", 0, "one|007", 2},
        {"  007\t", 0, "one|007", 2},
        {"x", 1, "one|007", 2},
        {"  ", 0, "one|Untitled", 4},
    };
    for (const Case& c : cases) {
        CAttrMap result;
        // Passed as text, so that "007" can't be turned into the number 7 on its way.
        result.get("text").setText(CString(c.text));
        result.setInt("is-cancelled", c.cancelled);
        ASSERT_EQ(errorText(v->runEvent(CString("editbox-text-changed"), result)), "");
        EXPECT_EQ(paragraphs(*v->wrapper), c.result) << c.text;
        EXPECT_EQ(rec->notes.size(), c.events) << c.text;
        EXPECT_TRUE(v->ignoreNextRelease);
    }
}

// --- focus, keys and the virtual keyboard ------------------------------------------------------------

class FocusTest : public TextViewTest {
protected:
    // The base SetUp has to run first, since it makes the root view that the tests below add to.
    // The settings object is then added to the tree, where the views look for the global keyboard
    // switch.
    void SetUp() override {
        TextViewTest::SetUp();
        settings =
            dynamic_cast<CGlobalSettings*>(ViewTree::add(tree.ui, CGlobalSettings::kTag, "global-settings"));
        ASSERT_NE(settings, nullptr);
    }
    void focus(CTextView* v, int isTab) {
        CAttrMap a;
        a.setInt("is-tab", isTab);
        ASSERT_EQ(errorText(v->runEvent(CString("focus"), a)), "");
    }
    // Sends what a key of the virtual keyboard sends: its label and the name of the caps button.
    // The caps state isn't kept in the text view but in that button's "is-active" attribute.
    void press(CTextView* v, const char* key, const char* caps = "ui.main.caps") {
        CAttrMap a;
        a.get("key").setText(CString(key));
        a.get("caps-button").setText(CString(caps));
        ASSERT_EQ(errorText(v->runEvent(CString("virtual-keyboard-press"), a)), "");
    }
    CGlobalSettings* settings = nullptr;
};

TEST_F(FocusTest, VirtualKeyboardKeys) {
    CTextView* v = view("v", {{"font-name", "shared::font.block"}, {"width", "200"}, {"placement", "top"}});
    CObject* caps = ViewTree::add(main, "core:object", "caps");
    layout();
    focus(v, 1); // by Tab: the caret is placed (at the end of the empty text)
    press(v, "Q");
    press(v, "7");
    press(v, "CAPS");
    EXPECT_EQ(caps->getAttributeInt(CString("is-active")), 1);
    press(v, "Q");
    press(v, "-");
    press(v, "Bkspace");
    press(v, " ");
    // Traced: "q" while caps is off, "7", then "Q" with caps on; "-" is typed and taken away by
    // "Bkspace"; the blank stays at the end.
    EXPECT_EQ(paragraphs(*v->wrapper), "q7Q ");
    // Without a caps key "CAPS" does nothing; letters stay small.
    press(v, "CAPS", "ui.main.nothing");
    press(v, "W", "ui.main.nothing");
    // The real caps button is still active, but this key press names a button that doesn't exist,
    // so the letter comes out small.
    EXPECT_EQ(paragraphs(*v->wrapper), "q7Q w");
    press(v, "Cancel");
    EXPECT_TRUE(v->wrapper->isCancelled);
}

TEST_F(FocusTest, VirtualKeyboardOpensInTheNextLayoutPass) {
    settings->showVirtualKeyboard = true;
    CTextView* v = view("v", {{"font-name", "shared::font.block"},
                              {"title", "x"},
                              {"is-virtual-keyboard-allowed", "true"},
                              {"virtual-keyboard-tag", "test:keyboard"}});
    layout();
    focus(v, 0);
    // Focus only sets the request. The opener is called in the next layout pass, which also clears
    // it, so one focus opens one keyboard.
    EXPECT_TRUE(v->isVirtualKeyboardRequested);
    EXPECT_TRUE(tree.opener->requests.empty());
    layout();
    EXPECT_FALSE(v->isVirtualKeyboardRequested);
    ASSERT_EQ(tree.opener->requests.size(), 1u);
    TestOpener::Request& request = tree.opener->requests[0];
    EXPECT_EQ(request.tag, "test:keyboard");
    EXPECT_EQ(u8(request.attributes.getString("window-alignment")), "bottom-local-center");
    // The window that holds the view keeps a note of the keyboard opened for it.
    EXPECT_NE(tree.window->findAttribute(CString("last-virtual-keyboard")), nullptr);
    // Without the global switch no keyboard is asked for.
    settings->showVirtualKeyboard = false;
    ASSERT_EQ(errorText(v->runEvent(CString("blur"))), "");
    focus(v, 0);
    EXPECT_FALSE(v->isVirtualKeyboardRequested);
}

TEST_F(FocusTest, VirtualKeyboardWithoutAWindowIsDropped) {
    settings->showVirtualKeyboard = true;
    CTextView* v = view("v", {{"title", "x"}, {"is-virtual-keyboard-allowed", "true"}});
    layout();
    focus(v, 0);
    // Checked first, since the request being gone after the layout pass proves something only if
    // it was there before.
    ASSERT_TRUE(v->isVirtualKeyboardRequested);
    // The root view now names a window that can't be found. The request is dropped without an
    // error and not kept for a later pass.
    ASSERT_EQ(errorText(main->setAttribute(CString("window"), CString("ui.gone"), true)), "");
    layout();
    EXPECT_FALSE(v->isVirtualKeyboardRequested);
    EXPECT_TRUE(tree.opener->requests.empty());
}

// --- the group label --------------------------------------------------------------------------------

class GroupLabelTest : public TextViewTest {
protected:
    // Makes the routing list first, as the label refers to it by name, and then the label with its
    // two arrows. With a null title the label keeps the text it takes from the routing list.
    CGroupLabel* label(const char* title, const char* width) {
        tree.make<CValueList>(main, "test:value-list", "routing");
        CAttrMap attributes;
        for (auto& a : std::initializer_list<std::pair<const char*, const char*>>{
                 {"font-name", "shared::font.block"},
                 {"placement", "overlay"},
                 {"width", width},
                 {"height", "20"},
                 {"audio-routing-labels", "ui.main.routing"}})
            attributes.setText(a.first, CString(a.second));
        CGroupLabel* l = nullptr;
        // The arrows are the label's children: made after the label's own set-up, so the label
        // is built by hand as the tree reader would.
        CObject* o = nullptr;
        EXPECT_EQ(errorText(main->addChild(o, CString("ui:group-label"), CString("label"), false)), "");
        l = dynamic_cast<CGroupLabel*>(o);
        EXPECT_EQ(errorText(l->setAttributes(attributes, false)), "");
        EXPECT_EQ(errorText(l->init()), "");
        EXPECT_EQ(errorText(l->runPendingAttributes()), "");
        for (const char* arrow : {"auto-scroll-arrow-left", "auto-scroll-arrow-right"}) {
            CObject* a = nullptr;
            EXPECT_EQ(errorText(l->addChild(a, CString("ui:view"), CString(arrow), false)), "");
            EXPECT_EQ(errorText(a->init()), "");
            EXPECT_EQ(errorText(a->runPendingAttributes()), "");
            EXPECT_EQ(errorText(a->initChilds()), "");
        }
        // Comes after both arrows exist, because the label's set-up fails without them.
        EXPECT_EQ(errorText(l->initChilds()), "");
        // Set once the label is ready, so that it replaces the title made from the empty routing
        // list.
        if (title != nullptr) {
            EXPECT_EQ(errorText(l->setAttribute(CString("title"), CString(title), true)), "");
        }
        layout();
        return l;
    }
    CValueList* routing() { return dynamic_cast<CValueList*>(main->findObject(CString(".routing"))); }
};

TEST_F(GroupLabelTest, RoutingTitle) {
    CGroupLabel* l = label(nullptr, "200");
    EXPECT_EQ(paragraphs(*l->wrapper), "No active channels");
    // The names are joined with ", ", and the fallback is chosen when the joined text is empty,
    // not when the list is. One empty name therefore still gives "No active channels", while two
    // give ", ", which isn't empty.
    struct Case {
        std::initializer_list<const char*> values;
        const char* title;
    } cases[] = {{{"L", "R"}, "L, R"},
                 {{"L"}, "L"},
                 {{}, "No active channels"},
                 {{""}, "No active channels"},
                 {{"", ""}, ", "}};
    for (const Case& c : cases) {
        setValues(routing(), c.values);
        EXPECT_EQ(paragraphs(*l->wrapper), c.title);
    }
}

TEST_F(GroupLabelTest, ScrollsUnderThePointer) {
    // 30 glyphs of 10: a caption 300 wide in a label 200 wide.
    CGroupLabel* l = label("abcdefghijklmnopqrstuvwxyzabcd", "200");
    EXPECT_DOUBLE_EQ(l->overflowWidth, 100);
    EXPECT_FALSE(l->isLeftArrowShown);
    // Set by hand, so that entering has something to clear: the pointer takes over from a slide
    // back that is still running.
    l->isScrollingBack = true;
    // Without a timer template entering fails, but the pointer is followed all the same.
    EXPECT_NE(errorText(l->runEvent(CString("mouse-enter"))), "");
    EXPECT_FALSE(l->isScrollingBack);
    CAttrMap move;
    move.setDouble("x", 50);
    ASSERT_EQ(errorText(l->runEvent(CString("mouse-move"), move)), "");
    // The target is the pointer's place across the label, 50 / 200 = 0.25.
    EXPECT_DOUBLE_EQ(l->scrollTarget, 0.25);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(errorText(l->onAutoScrollTimer()), "");
    // Each timer call moves the position only part of the way to the target, so the test makes
    // many calls and compares with a small tolerance.
    EXPECT_NEAR(l->scrollPosition, 0.25, 1e-6);
    // The text doesn't follow the position in proportion: at a quarter of the way it has moved
    // only a tenth of the 100 pixels of overflow, while at 1 it has moved all of them. With a
    // shift of just 10 pixels the left arrow stays hidden.
    EXPECT_NEAR(l->textOffsetX, -0.1 * 100, 1e-4);
    EXPECT_FALSE(l->isLeftArrowShown);
    EXPECT_TRUE(l->isRightArrowShown);
    // At the right edge: the whole overflow, the left arrow shown and the right one hidden; the
    // text is clipped 11 pixels from the left.
    move.setDouble("x", 200);
    ASSERT_EQ(errorText(l->runEvent(CString("mouse-move"), move)), "");
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(errorText(l->onAutoScrollTimer()), "");
    EXPECT_NEAR(l->textOffsetX, -100, 1e-4);
    EXPECT_TRUE(l->isLeftArrowShown);
    EXPECT_FALSE(l->isRightArrowShown);
    // Text that has to be clipped for the arrow gets a draw slot of its own, apart from the
    // content slot. It starts 11 pixels in and is narrower by the same 11, so its right edge stays
    // where it was.
    EXPECT_NE(l->textDrawSlot, l->contentSlot);
    const CDrawSlot* slot = l->drawSlots[l->textDrawSlot];
    EXPECT_DOUBLE_EQ(slot->slotX - l->area->totalRect.x, 11);
    EXPECT_DOUBLE_EQ(slot->slotWidth, 200 - 11);
    // Leaving slides the text back.
    ASSERT_EQ(errorText(l->runEvent(CString("mouse-exit"))), "");
    // Leaving only starts the slide. The timer has to go on running until the text is back at 0,
    // and it clears the flag itself.
    EXPECT_TRUE(l->isScrollingBack);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(errorText(l->onAutoScrollTimer()), "");
    EXPECT_FALSE(l->isScrollingBack);
    EXPECT_NEAR(l->textOffsetX, 0, 1e-6);
    // A caption that fits never shows an arrow.
    ASSERT_EQ(errorText(l->setAttribute(CString("title"), CString("short"), true)), "");
    layout();
    // "short" is 50 pixels wide in a label of 200; the overflow is held at 0 and doesn't become
    // negative.
    EXPECT_DOUBLE_EQ(l->overflowWidth, 0);
    EXPECT_FALSE(l->isLeftArrowShown);
    EXPECT_FALSE(l->isRightArrowShown);
}

} // namespace

} // namespace test_TextView
