// A list button on the headless screen (tests/ui/fixtures/list_button_window.xml): with one or two
// items a click cycles to the next item, with more the press opens its popup list, and the item
// clicked there comes back to the button as "popup-result", which the button hands on to its
// receiver; the button shows "active" while its popup is open.
#include <gtest/gtest.h>

#include "KnobTestSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Windows/CUIWindowBase.h"
#include "UI/Windows/CWindowSharedData.h"

namespace test_ButtonScenarios {

using namespace knobtest;

namespace {

// Keeps the "popup-result" events that reach it as "index N" lines.
class ResultLog : public CObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new ResultLog();
        o->setClassRecord(record);
        return o;
    }
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("popup-result"), [](CObject* o, CAttrMap& a) -> CError* {
            static_cast<ResultLog*>(o)->lines.push_back("index " + std::to_string(a.getInt("index")));
            return nullptr;
        });
    }
    std::vector<std::string> lines;
};

class ListButton : public KnobWindowTest {
protected:
    const char* fixtureName() const override { return "list_button_window"; }
    bool needsKnobs() const override { return false; }
    void SetUp() override {
        static const CCreatorRow rows[] = {{"test:result-log", &ResultLog::create, &ResultLog::setup},
                                           {nullptr, nullptr, nullptr}};
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        KnobWindowTest::SetUp();
        if (HasFatalFailure()) return;
        mode = dynamic_cast<CButton*>(editor->main->findChild(CString("mode")));
        log = dynamic_cast<ResultLog*>(editor->tree.ui->findChild(CString("results")));
        items = dynamic_cast<CValueList*>(editor->tree.ui->findChild(CString("items")));
        ASSERT_NE(mode, nullptr);
        ASSERT_NE(log, nullptr);
        ASSERT_NE(items, nullptr);
    }
    void setItems(std::initializer_list<const char*> texts) {
        CStringArray a;
        for (const char* t : texts)
            a.appendNew(CString(t));
        ASSERT_EQ(errorText(items->setValues(a)), "");
        pump();
    }
    // A click at a point of the screen.
    void clickAt(int32_t x, int32_t y) {
        platform::headless::injectMove(x, y);
        pump();
        button(1, true);
        button(1, false);
    }
    void clickButton() {
        const CAreaRect& r = mode->area->totalRect;
        clickAt(int32_t(100 + r.x + r.width / 2), int32_t(100 + r.y + r.height / 2));
    }
    CObject* popupRoot() { return editor->shared->getPopupRootView(); }

    CButton* mode = nullptr;
    ResultLog* log = nullptr;
    CValueList* items = nullptr;
};

} // namespace

TEST_F(ListButton, CyclesTwoItemsAndChoosesFromItsPopupListForMore) {
    // Two items: each click raises the item after the selected one; no popup opens.
    setItems({"Low", "High"});
    clickButton();
    EXPECT_EQ(popupRoot(), nullptr);
    ASSERT_EQ(errorText(mode->setAttribute(CString("selected-item"), CString("1"), true)), "");
    clickButton();
    EXPECT_EQ(log->lines, (std::vector<std::string>{"index 1", "index 0"}));
    EXPECT_FALSE(mode->isStateActive(CString("active")));

    // Four items: the press opens the popup list of the same items, the button shows "active" and
    // is no longer pushed, and the release raises nothing.
    log->lines.clear();
    setItems({"Low", "Mid", "High", "Max"});
    clickButton();
    CObject* root = popupRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(u8(root->getAttributeString(CString("opener"))), u8(mode->fullName()));
    EXPECT_TRUE(mode->isStateActive(CString("active")));
    EXPECT_FALSE(mode->pushed);
    EXPECT_TRUE(log->lines.empty());
    auto* list = dynamic_cast<CTextView*>(root->findChild(CString("list")));
    ASSERT_NE(list, nullptr);
    auto* window = dynamic_cast<CUIWindowBase*>(editor->shared->getPopupWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(errorText(window->updateActualPosition()), "");
    ASSERT_EQ(errorText(list->area->layout()), "");
    pump();
    ASSERT_EQ(list->wrapper->paragraphCount(), 4);
    // A click on the third item: it comes back to the button as its choice, and the popup closes.
    const CTextParagraph& third = list->wrapper->getParagraph(2);
    clickAt(int32_t(window->actualX + list->area->totalRect.x + 20),
            int32_t(window->actualY + list->area->totalRect.y + third.top + third.height / 2));
    pump();
    EXPECT_EQ(log->lines, (std::vector<std::string>{"index 2"}));
    EXPECT_EQ(popupRoot(), nullptr);
    EXPECT_FALSE(mode->isStateActive(CString("active")));
}

} // namespace test_ButtonScenarios
