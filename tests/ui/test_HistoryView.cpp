// The undo history view on the editor harness: the list, the selected step and the undo and redo
// buttons follow every history the audio side sends; clicks and a popup choice ask for a step; a
// view without a client or without one of its children.
#include <gtest/gtest.h>

#include "Core/CValueList.h"
#include "EditorTestSupport.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/ControlLayer.h"

namespace test_HistoryView {

using namespace editortest;

namespace {

class HistoryView : public HeadlessEditorTest {
protected:
    void SetUp() override {
        // Both registrations come before start(), so that the creators are known when the window
        // is built. This runs again for each test, and the repeated call must still report no
        // error.
        ASSERT_EQ(errorText(CObject::registerMissingCreators(kControlCreators)), "");
        static const CCreatorRow lists[] = {{CValueList::kTag, &CValueList::create, &CValueList::initClass},
                                            {nullptr, nullptr, nullptr}};
        ASSERT_EQ(errorText(CObject::registerMissingCreators(lists)), "");
        start("history_window");
        history = dynamic_cast<CHistory*>(editor->main->findObject(CString(".history")));
        // A fatal failure in SetUp keeps the test body from running, so the tests use this pointer
        // without checking it again.
        ASSERT_NE(history, nullptr);
    }
    // "is-disabled" of undo and redo.
    std::pair<int, int> disabled(CHistory* h) {
        // The order is undo, then redo, as in the expected pairs of the table; 1 means disabled.
        return {h->undoButton->getAttributeInt(CString("is-disabled")),
                h->redoButton->getAttributeInt(CString("is-disabled"))};
    }
    // Each number equals its index, so a position can be matched to its text: labels(3) ends with
    // "Gain change 2", and labels(0) is empty.
    std::vector<std::string> labels(int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; i++)
            if (i == 0)
                out.push_back("Undo history start");
            else
                out.push_back("Gain change " + std::to_string(i));
        return out;
    }
    // The positions sent with "set-undo-history-pos", in order.
    std::vector<uint32_t> sentPositions() {
        // Messages with other names are skipped. The list covers everything since the last
        // clearSent(), so callers clear it first.
        std::vector<uint32_t> out;
        for (const SentMessage& m : interface().sent())
            if (m.name == "set-undo-history-pos") {
                PayloadReader r(m);
                out.push_back(r.u32());
                // The position must be the whole payload. EXPECT is used because a fatal assertion
                // cannot stand in a function that returns a value.
                EXPECT_TRUE(r.atEnd());
            }
        return out;
    }

    CHistory* history = nullptr;
};

// Undo needs an entry before the position and redo one after it: with 5 entries, position 4
// disables redo and position 0 disables undo. Position -1 disables both, although entries exist.
TEST_F(HistoryView, ButtonsFollowThePositionInTheHistory) {
    const struct {
        int count, position;
        std::pair<int, int> undoRedoDisabled;
    } cases[] = {
        {1, 0, {1, 1}},                                                  // only the start entry
        {5, 2, {0, 0}}, {5, 4, {0, 1}}, {5, 0, {1, 0}}, {5, -1, {1, 1}}, // no position
        {0, 0, {1, 1}},                                                  // no labels
    };
    // One view runs through all the cases, so each history must fully replace the one before it,
    // including the button states.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " of " + std::to_string(c.count));
        interface().injectUndoHistory(c.position, labels(c.count));
        // The position is shown as received, even -1, or 0 when there are no labels.
        EXPECT_EQ(history->selectButton->getAttributeInt(CString("selected-item")), c.position);
        EXPECT_EQ(history->historyList->count(), c.count);
        EXPECT_EQ(disabled(history), c.undoRedoDisabled);
    }
    // The last case left the list empty, so this also checks that it fills again.
    interface().injectUndoHistory(1, labels(3));
    EXPECT_EQ(u8(*history->historyList->values()[0]), "Undo history start");
    EXPECT_EQ(u8(*history->historyList->values()[2]), "Gain change 2");
}

TEST_F(HistoryView, ClicksAndThePopupAskTheAudioSideForAStep) {
    interface().injectUndoHistory(2, labels(5));
    // Clearing after the injection leaves only the messages caused by the events below.
    interface().clearSent();
    ASSERT_EQ(errorText(history->runEvent(CString("redo-clicked"))), "");
    // Redo asked for 3 but did not move the view, so undo still counts from 2 and asks for 1. The
    // popup index is sent unchanged.
    ASSERT_EQ(errorText(history->runEvent(CString("undo-clicked"))), "");
    CAttrMap result;
    result.setInt("index", 4);
    ASSERT_EQ(errorText(history->runEvent(CString("popup-result"), result)), "");
    EXPECT_EQ(sentPositions(), (std::vector<uint32_t>{3, 1, 4}));
    // The view shows the old position until the new history comes back.
    EXPECT_EQ(history->selectButton->getAttributeInt(CString("selected-item")), 2);
    // The answer is 3 although the last request was 4: the view follows the history it receives,
    // not what it asked for.
    interface().injectUndoHistory(3, labels(5));
    EXPECT_EQ(history->selectButton->getAttributeInt(CString("selected-item")), 3);
}

TEST_F(HistoryView, WithoutAClientTheViewSendsNothing) {
    auto* unbound = dynamic_cast<CHistory*>(editor->main->findObject(CString(".unbound")));
    ASSERT_NE(unbound, nullptr);
    EXPECT_EQ(unbound->historyList->count(), 0);
    interface().clearSent();
    // The capture must exist before the events run, as their return values stay empty and the log
    // is the only sign of the missing client.
    objtest::LogCapture log;
    ASSERT_EQ(errorText(unbound->runEvent(CString("redo-clicked"))), "");
    ASSERT_EQ(errorText(unbound->runEvent(CString("undo-clicked"))), "");
    EXPECT_TRUE(sentPositions().empty());
    bool reported = false;
    for (const std::string& l : log.lines)
        reported = reported || l.find("NULL pointer usage detected!") != std::string::npos;
    EXPECT_TRUE(reported) << "the missing client is reported to the debug log";
    // The histories of the client do not reach it.
    interface().injectUndoHistory(1, labels(3));
    // The same kind of injection fills the list of the bound view in the other tests, so an empty
    // list here shows that this view is not connected.
    EXPECT_EQ(unbound->historyList->count(), 0);
}

TEST_F(HistoryView, AMissingChildFailsTheInitialisationNamingIt) {
    CAttrMap attributes;
    // The client is supplied so that the missing child is what makes the creation fail.
    attributes.setText("interface-client", CString("ui.interface-client"));
    CHistory* bare = nullptr;
    // The new view gets no children, and the error must carry the path it looked for.
    const std::string e = errorText(editor->main->createChild(bare, CString(CHistory::kTag), CString("bare"),
                                                              false, nullptr, &attributes));
    EXPECT_NE(e.find("Unable to find object '.button-redo'"), std::string::npos) << e;
}

} // namespace

} // namespace test_HistoryView
