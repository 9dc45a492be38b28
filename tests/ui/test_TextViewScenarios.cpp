// Text views in a window on the headless screen (tests/ui/fixtures/text_window.xml): clicking into
// an edit field, typing and committing with Enter or cancelling with Escape; Tab along a tab group
// past hidden and disabled members onto one that edits in a temporary edit box; a list whose
// choice reaches a receiver as "popup-result" with its text kept as text, and whose selected item
// is edited after a click on it; copy and paste through the clipboard.
#include <gtest/gtest.h>

#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "RendererTestSupport.h"
#include "TextTestSupport.h"

namespace test_TextViewScenarios {

using namespace renderertest;
using namespace mqd::platform;
using texttest::paragraphs;

namespace {

// Keeps what reaches it: events it listens to (handler "note") and the "popup-result" run on it,
// as "event text is-cancelled index" lines, with the type the "text" value arrived in.
class EventLog : public CObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new EventLog();
        o->setClassRecord(record);
        return o;
    }
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        r->addEventHandler(CString("note"), &EventLog::onNote);
        r->addEventHandler(CString("popup-result"), &EventLog::onResult);
    }
    static std::string describe(const std::string& name, CAttrMap& a) {
        std::string line = name;
        if (CAttrValue* t = a.find(CString("text")) ? &a.get("text") : nullptr)
            line += std::string(" text=") + (t->valueType() == CAttrValue::kTypeText ? "'" : "#") +
                    u8(t->asString()) + (t->valueType() == CAttrValue::kTypeText ? "'" : "");
        if (a.find(CString("is-cancelled")) != nullptr)
            line += " cancelled=" + std::to_string(a.getInt("is-cancelled"));
        if (a.find(CString("index")) != nullptr) line += " index=" + std::to_string(a.getInt("index"));
        return line;
    }
    static CError* onNote(CObject* o, CAttrMap& a) {
        static_cast<EventLog*>(o)->lines.push_back(describe(u8(a.getString("event-name")), a));
        return nullptr;
    }
    static CError* onResult(CObject* o, CAttrMap& a) {
        static_cast<EventLog*>(o)->lines.push_back(describe("popup-result", a));
        return nullptr;
    }
    std::vector<std::string> lines;
};

class TextScenarios : public HeadlessRendererTest {
protected:
    void SetUp() override {
        texttest::registerTextClasses();
        registerRendererClasses();
        static const CCreatorRow rows[] = {{"test:log", &EventLog::create, &EventLog::setup},
                                           {nullptr, nullptr, nullptr}};
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        CSystem::setClipboardBackend(nullptr);
        ASSERT_EQ(openDisplay(DisplayKind::Headless), 0);
        parent = headless::createForeignWindow({100, 100, 400, 300});
        tree = std::make_unique<RendererTree>();
        ASSERT_EQ(
            errorText(CObject::loadTree(tree->tree.root, CString(MQD_UI_FIXTURES "/text_shared.tree"), true)),
            "");
        ASSERT_EQ(tree->load(reinterpret_cast<void*>(std::uintptr_t(parent)), "text_window"), "");
        r = tree->renderer;
        ASSERT_NE(r, nullptr);
        pumpAll();
        log = dynamic_cast<EventLog*>(tree->main->findObject(CString(".log")));
        ASSERT_NE(log, nullptr);
    }
    CTextView* text(const char* name) {
        return dynamic_cast<CTextView*>(tree->main->findObject(CString((std::string(".") + name).c_str())));
    }
    void listen(CTextView* v, std::initializer_list<const char*> events) {
        for (const char* e : events)
            log->listenObject(v->fullName(), CString(e), CString("note"));
    }
    // A left click at a point of the window, far from any earlier click.
    void click(double x, double y, bool isDouble = false) {
        if (!isDouble) headless::advanceClock(1000);
        headless::injectMove(100 + int(x), 100 + int(y));
        pumpAll();
        headless::injectButton(1, true);
        pumpAll();
        headless::injectButton(1, false);
        pumpAll();
        ASSERT_EQ(errorText(tree->main->area->layout()), "");
    }
    void key(int32_t code, bool shift = false) {
        CAttrMap a;
        a.setInt("keycode", code);
        a.setInt("is-shift", shift ? 1 : 0);
        a.setInt("is-ctrl", 0);
        a.setInt("is-alt", 0);
        ASSERT_EQ(errorText(r->runEvent(CString("key-press"), a)), "");
        ASSERT_EQ(errorText(tree->main->area->layout()), "");
        pumpAll();
    }
    void type(const char* s) {
        for (const char* c = s; *c; c++)
            key(uint8_t(*c));
    }
    std::string focused() { return u8(tree->shared->keyFocusViewName); }
    // The middle of a view's paragraph, in window coordinates.
    void paragraphPoint(CTextView* v, int32_t p, double& x, double& y) {
        const CTextParagraph& para = v->wrapper->getParagraph(p);
        x = v->area->totalRect.x + 20;
        y = v->area->totalRect.y + para.top + para.height / 2;
    }

    EventLog* log = nullptr;
};

TEST_F(TextScenarios, TypeAndCommitWithEnter) {
    CTextView* name = text("name");
    listen(name, {"text-changed", "editbox-text-changed"});
    click(280, 10); // after the text: the caret goes to its end
    EXPECT_EQ(focused(), u8(name->fullName()));
    EXPECT_TRUE(name->hasFocus);
    type("abc");
    EXPECT_EQ(paragraphs(*name->wrapper), "startabc");
    // The caret blinks with the window's cursor timer while the field has the focus.
    CObject* timer = tree->main->findObject(CString(".window-renderer.cursor-timer"));
    ASSERT_NE(timer, nullptr);
    ASSERT_EQ(errorText(timer->fireEvent(CString("tick"), false)), "");
    EXPECT_TRUE(name->wrapper->isCaretVisible); // the tick after a key is held
    ASSERT_EQ(errorText(timer->fireEvent(CString("tick"), false)), "");
    EXPECT_FALSE(name->wrapper->isCaretVisible);
    key(CTextWrapper::kKeyEnter);
    EXPECT_EQ(focused(), "");
    EXPECT_FALSE(name->hasFocus);
    EXPECT_EQ(log->lines,
              (std::vector<std::string>{"text-changed", "editbox-text-changed text='startabc' cancelled=0"}));
}

TEST_F(TextScenarios, EscapeRestoresTheTitle) {
    CTextView* name = text("name");
    listen(name, {"text-changed", "editbox-text-changed"});
    click(280, 10);
    type("xyz");
    key(CTextWrapper::kKeyEscape);
    EXPECT_EQ(focused(), "");
    EXPECT_EQ(paragraphs(*name->wrapper), "start");
    EXPECT_EQ(log->lines, (std::vector<std::string>{"editbox-text-changed text='start' cancelled=1"}));
}

TEST_F(TextScenarios, CopyAndPasteThroughTheClipboard) {
    CTextView* name = text("name");
    click(280, 10);
    key(CTextWrapper::kKeySelectAll);
    key(CTextWrapper::kKeyCopy);
    CString clip;
    CSystem::getClipboardText(clip);
    EXPECT_EQ(u8(clip), "start");
    key(CTextWrapper::kKeyEnd);
    key(CTextWrapper::kKeyPaste);
    EXPECT_EQ(paragraphs(*name->wrapper), "startstart");
    // The label popup's "paste" replaces the whole text, "copy" takes all of it.
    CSystem::setClipboardText(CString("007"));
    ASSERT_EQ(errorText(name->runEvent(CString("paste"))), "");
    EXPECT_EQ(paragraphs(*name->wrapper), "007");
}

TEST_F(TextScenarios, TabPassesHiddenAndDisabledMembersAndOpensAnEditBox) {
    CTextView* name = text("name");
    CTextView* knob = text("knob");
    listen(knob, {"text-changed"});
    click(280, 10);
    key(CTextWrapper::kKeyTab);
    // The knob's read-out edits in an edit box: the box opens over its text and takes the focus.
    ASSERT_FALSE(knob->editBoxName.isEmpty());
    const std::string readout = u8(knob->editBoxName) + ".readout";
    EXPECT_EQ(focused(), readout);
    EXPECT_EQ(knob->editedParagraph, 0);
    auto* box = dynamic_cast<CTextView*>(tree->main->findObject(CString(readout.c_str())));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(paragraphs(*box->wrapper), "12");
    // Tab selected the whole text: typing replaces it.
    type("34");
    key(CTextWrapper::kKeyEnter);
    pumpAll();
    EXPECT_EQ(paragraphs(*knob->wrapper), "34");
    EXPECT_EQ(knob->editedParagraph, -1);
    EXPECT_EQ(log->lines, (std::vector<std::string>{"text-changed"}));
    // Shift+Tab from the field wraps backwards onto the knob again.
    click(280, 10);
    EXPECT_EQ(focused(), u8(name->fullName()));
    key(CTextWrapper::kKeyTab, true);
    EXPECT_FALSE(knob->editBoxName.isEmpty());
}

TEST_F(TextScenarios, ListChoiceReachesTheReceiverAndClickEditsTheItem) {
    auto* items = dynamic_cast<CValueList*>(tree->main->findObject(CString(".items")));
    CStringArray values;
    for (const char* v : {"001", "007", "abc"})
        values.appendNew(CString(v));
    ASSERT_EQ(errorText(items->setValues(values)), "");
    CTextView* list = text("list");
    listen(list, {"selected-paragraph-changed", "text-changed", "paragraph-text-changed"});
    ASSERT_EQ(errorText(tree->main->area->layout()), "");
    double x = 0, y = 0;
    paragraphPoint(list, 1, x, y);
    headless::injectMove(100 + int(x), 100 + int(y));
    pumpAll();
    EXPECT_EQ(list->wrapper->hoverParagraph, 1);
    click(x, y);
    EXPECT_EQ(list->wrapper->selectedParagraph, 1);
    EXPECT_EQ(log->lines,
              (std::vector<std::string>{"selected-paragraph-changed", "popup-result text='007' index=1"}));
    // A second click on the selected item starts the click-to-edit timer; its tick opens the box.
    paragraphPoint(list, 2, x, y);
    click(x, y);
    EXPECT_EQ(log->lines.size(), 4u);
    click(x, y);
    EXPECT_EQ(log->lines.size(), 4u);
    ASSERT_NE(list->editBoxTimer, nullptr);
    ASSERT_EQ(errorText(list->editBoxTimer->fireEvent(CString("tick"), false)), "");
    EXPECT_EQ(list->editBoxTimer, nullptr);
    ASSERT_EQ(errorText(tree->main->area->layout()), "");
    ASSERT_FALSE(list->editBoxName.isEmpty());
    EXPECT_EQ(list->editedParagraph, 2);
    auto* box = dynamic_cast<CTextView*>(
        tree->main->findObject(CString((u8(list->editBoxName) + ".readout").c_str())));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(paragraphs(*box->wrapper), "abc");
    type("xyz"); // the box took the focus as by Tab: its text is selected and replaced
    key(CTextWrapper::kKeyEnter);
    pumpAll();
    EXPECT_EQ(paragraphs(*list->wrapper), "001|007|xyz");
    EXPECT_EQ(log->lines.back(), "paragraph-text-changed");
}

} // namespace

} // namespace test_TextViewScenarios
