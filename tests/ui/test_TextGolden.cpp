// Text views painted into their sectors and compared with golden pictures (tests/ui/golden; look
// at them): labels in the five typefaces with markup and an inline image, a list with hover,
// selection, a not-available item and the rule, an edit field with its caret and a selection
// over two lines, and a group label scrolled half-way with both arrows. Every run writes its
// pictures to ui-golden/ in the working folder; MQD_UPDATE_GOLDEN=1 replaces the golden ones.
#include <gtest/gtest.h>

#include "UI/Text/CGroupLabel.h"
#include "TextTestSupport.h"

namespace test_TextGolden {

using namespace texttest;

namespace {

TEST(TextGolden, LabelsInEveryTypeface) {
    TextTree tree;
    CView* main = tree.load("text_labels");
    ASSERT_NE(main, nullptr);
    MiniRenderer r(main);
    r.frame();
    checkGolden(r, 400, 130, "text-labels");
    // The bold run comes from the bold font: wider than the same word in the regular one.
    CTextView* base = tree.text("ui.main.base");
    ASSERT_NE(base, nullptr);
    const CTextLine& line = *base->wrapper->getParagraph(0).lines[0];
    EXPECT_GE(line.runs.count(), 40);
    EXPECT_EQ(base->wrapper->getParagraph(0).imageNames.count(), 1);
}

TEST(TextGolden, ListWithHoverSelectionAndRule) {
    TextTree tree;
    CView* main = tree.load("text_list");
    ASSERT_NE(main, nullptr);
    auto* items = dynamic_cast<CValueList*>(main->findObject(CString(".items")));
    ASSERT_NE(items, nullptr);
    CStringArray values;
    for (const char* v :
         {"Alpha", "[N/A]Beta (not available)", CTextWrapper::kRuleParagraph, "Gamma", "Delta [C1]new[/C1]"})
        values.appendNew(CString(v));
    ASSERT_EQ(errorText(items->setValues(values)), "");
    CTextView* list = tree.text("ui.main.list");
    ASSERT_NE(list, nullptr);
    MiniRenderer r(main);
    r.frame();
    list->wrapper->setSelectedParagraph(0);
    const double gammaY = list->wrapper->getParagraph(3).top + 3;
    CAttrMap move;
    move.setDouble("x", 40);
    move.setDouble("y", gammaY);
    ASSERT_EQ(errorText(list->runEvent(CString("mouse-move"), move)), "");
    EXPECT_EQ(list->wrapper->hoverParagraph, 3);
    // The disabled item and the rule are never hovered.
    move.setDouble("y", list->wrapper->getParagraph(1).top + 3);
    ASSERT_EQ(errorText(list->runEvent(CString("mouse-move"), move)), "");
    EXPECT_EQ(list->wrapper->hoverParagraph, -1);
    move.setDouble("y", gammaY);
    ASSERT_EQ(errorText(list->runEvent(CString("mouse-move"), move)), "");
    r.frame();
    checkGolden(r, 300, 130, "text-list");
}

TEST(TextGolden, EditFieldWithCaretAndSelection) {
    TextTree tree;
    CView* main = tree.load("text_edit");
    ASSERT_NE(main, nullptr);
    CTextView* field = tree.text("ui.main.field");
    ASSERT_NE(field, nullptr);
    MiniRenderer r(main);
    r.frame();
    CTextWrapper& w = *field->wrapper;
    ASSERT_GE(w.getParagraph(0).lines.count(), 2);
    w.activate(false, false);
    // The caret on the second line, the selection from "brown" on the first line to it.
    w.setPositionFromIndex(0, w.getParagraph(0).lines[1]->firstChar + 6, w.caret, true, true, false);
    w.setPositionFromIndex(0, 10, w.selectionAnchor, false, false, false);
    w.selectionEnd = w.caret;
    w.updateSelectionRects();
    field->updateDrawSlots();
    field->invalidate();
    EXPECT_TRUE(field->hasSelectionOrCaret);
    EXPECT_GT(w.selectionRects[2].width, 0);
    r.frame();
    checkGolden(r, 200, 80, "text-edit");
}

TEST(TextGolden, GroupLabelWithBothArrows) {
    TextTree tree;
    CView* main = tree.load("text_group_label");
    ASSERT_NE(main, nullptr);
    auto* routing = dynamic_cast<CValueList*>(main->findObject(CString(".routing")));
    auto* label = dynamic_cast<CGroupLabel*>(main->findObject(CString(".label")));
    ASSERT_NE(routing, nullptr);
    ASSERT_NE(label, nullptr);
    CStringArray values;
    for (const char* v : {"Left Front", "Right Front", "Centre", "LFE", "Left Surround", "Right Surround"})
        values.appendNew(CString(v));
    ASSERT_EQ(errorText(routing->setValues(values)), "");
    MiniRenderer r(main);
    r.frame();
    EXPECT_GT(label->overflowWidth, 50);
    label->scrollTarget = 0.5;
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(errorText(label->onAutoScrollTimer()), "");
    EXPECT_TRUE(label->isLeftArrowShown);
    EXPECT_TRUE(label->isRightArrowShown);
    r.frame();
    r.frame();
    checkGolden(r, 200, 24, "text-group-label");
    // The arrows in their colours at both ends; the text is clipped 11 pixels from the left.
    EXPECT_EQ(r.pixel(3, 12), (std::vector<int>{250, 180, 40}));
    EXPECT_EQ(r.pixel(196, 12), (std::vector<int>{90, 200, 250}));
}

} // namespace

} // namespace test_TextGolden
