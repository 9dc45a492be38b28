// Tab order on the headless screen: members of a tab group join its list under the root view at
// set-up and leave it when they go; Tab and Shift+Tab, delivered to the key-focus view through the
// window, move the key focus along the list with wrap-around, passing over hidden and disabled
// members; a single member or a view outside any list does nothing; an edit box continues from its
// owner; a member that edits in an edit box opens it instead of taking the focus.
#include <gtest/gtest.h>

#include "Core/CValueList.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "RendererTestSupport.h"
#include "UI/Windows/CTabGroup.h"

namespace test_TabOrder {

using namespace renderertest;
using namespace mqd::platform;

namespace {

// A member of a tab group, as the text views are: joins at set-up, leaves when detached, and
// moves the key focus on Tab. With "is-editbox-on-singleclick" it edits in an edit box.
class TabView : public ProbeView, public CTabEditBoxMember {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new TabView();
        v->setClassRecord(record);
        return v;
    }
    CError* init() override {
        if (CError* e = ProbeView::init()) return e;
        listPath = CTabGroup::listPath(getAttributeString(CString("tab-group")));
        return CTabGroup::join(this, listPath, getAttributeString(CString("value-list-manual-tag")));
    }
    void detachFromParent() override {
        CTabGroup::leave(this, listPath);
        ProbeView::detachFromParent();
    }
    CError* onKeyPress(CAttrMap& a) override {
        if (a.getInt("keycode") == CTabGroup::kTabKey)
            return CTabGroup::moveFocus(this, a.getInt("is-shift") != 0);
        return ProbeView::onKeyPress(a);
    }
    CError* onFocus(CAttrMap& a) override {
        note(a.getInt("is-tab") ? "focus by tab" : "focus");
        return nullptr;
    }
    bool editsInEditBox() const override {
        return const_cast<TabView*>(this)->getAttributeBool(CString("is-editbox-on-singleclick"));
    }
    CError* beginTabEdit() override {
        note("opens its edit box");
        return nullptr;
    }
    CString listPath;
};

class TabOrder : public HeadlessRendererTest {
protected:
    void SetUp() override {
        static const CCreatorRow rows[] = {{"test:tab-view", &TabView::create, &CView::initClass},
                                           {"test:value-list", &CValueList::create, nullptr},
                                           {nullptr, nullptr, nullptr}};
        registerRendererClasses();
        ASSERT_EQ(errorText(CObject::registerMissingCreators(rows)), "");
        start("tab_window");
    }
    std::string full(const char* path) {
        CObject* o = tree->main->findObject(CString(("." + std::string(path)).c_str()));
        EXPECT_NE(o, nullptr) << path;
        return o != nullptr ? u8(o->fullName()) : std::string();
    }
    std::vector<std::string> members() {
        std::vector<std::string> out;
        auto* list =
            dynamic_cast<CValueList*>(tree->main->findObject(CString(".tab-group-value-list-form--main")));
        if (list == nullptr) return out;
        for (CString* s : list->values())
            out.push_back(u8(*s).substr(u8(tree->main->fullName()).size() + 1));
        return out;
    }
    void focus(const char* path) {
        CAttrMap change;
        change.setText("key-focus-view", CString(full(path).c_str()));
        ASSERT_EQ(errorText(r->runEvent(CString("change-key-focus"), change)), "");
        events().clear();
    }
    // Tab (or Shift+Tab) as the window delivers it to the key-focus view.
    void tab(bool shift) {
        CAttrMap key;
        key.setInt("keycode", 0x7F05);
        key.setInt("is-shift", shift ? 1 : 0);
        key.setInt("is-ctrl", 0);
        key.setInt("is-alt", 0);
        ASSERT_EQ(errorText(r->runEvent(CString("key-press"), key)), "");
    }
    // The key-focus view's path below the root view ("" for none).
    std::string focused() {
        const std::string name = u8(tree->shared->keyFocusViewName);
        const std::string root = u8(tree->main->fullName()) + ".";
        return name.rfind(root, 0) == 0 ? name.substr(root.size()) : name;
    }
};

TEST_F(TabOrder, TabAndShiftTabFollowTheGroupWithWrapAround) {
    EXPECT_EQ(members(), (std::vector<std::string>{"a", "b", "c", "box.d", "e"}));
    EXPECT_EQ(u8(CTabGroup::listPath(CString("form.main"))), ".tab-group-value-list-form--main");
    EXPECT_EQ(u8(CTabGroup::listPath(CString())), "");
    struct Step {
        const char* from;
        bool shift;
        const char* to;
    } steps[] = {
        {"a", false, "b"},         {"b", false, "c"}, {"c", false, "box.d"}, {"box.d", false, "e"},
        {"e", false, "a"},         {"a", true, "e"},  {"e", true, "box.d"},  {"box.d", true, "c"},
        {"solo", false, "solo"},   // a group of one member: nothing
        {"loose", false, "loose"}, // no group at all: nothing
    };
    for (const Step& st : steps) {
        focus(st.from);
        tab(st.shift);
        EXPECT_EQ(focused(), st.to) << st.from << (st.shift ? " shift-tab" : " tab");
        if (std::string(st.from) != st.to) {
            const std::string leaf = std::string(st.to).substr(std::string(st.to).rfind('.') + 1);
            const std::string fromLeaf = std::string(st.from).substr(std::string(st.from).rfind('.') + 1);
            EXPECT_EQ(events(), (std::vector<std::string>{fromLeaf + " blur", leaf + " focus by tab"}));
        } else {
            EXPECT_EQ(events(), std::vector<std::string>{});
        }
    }
}

TEST_F(TabOrder, HiddenAndDisabledMembersArePassedOver) {
    ASSERT_EQ(errorText(tree->main->findObject(CString(".box"))
                            ->setAttribute(CString("is-hidden"), CString("true"), true)),
              "");
    ASSERT_EQ(errorText(r->frameUpdate()), "");
    focus("c");
    tab(false);
    EXPECT_EQ(focused(), "e"); // d lies in the hidden panel
    ASSERT_EQ(errorText(tree->probe(".e")->setAttribute(CString("is-disabled"), CString("true"), true)), "");
    focus("c");
    tab(false);
    EXPECT_EQ(focused(), "a");
    focus("a");
    tab(true);
    EXPECT_EQ(focused(), "c");
    // With every other member hidden or disabled, Tab does nothing.
    for (const char* v : {".a", ".b"})
        ASSERT_EQ(errorText(tree->probe(v)->setAttribute(CString("is-disabled"), CString("true"), true)), "");
    focus("c");
    tab(false);
    EXPECT_EQ(focused(), "c");
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(TabOrder, EditBoxesContinueFromTheirOwnerAndMembersWithEditBoxesOpenThem) {
    // A temporary edit box of "b" (not a member itself) moves on along b's group: Tab gives c,
    // Shift+Tab gives a; neither b nor the box itself is chosen.
    TabView* box = nullptr;
    CAttrMap attrs;
    attrs.setText("temp-editbox-owner", CString(full("b").c_str()));
    attrs.setText("is-focusable", CString("true"));
    attrs.setText("placement", CString("top"));
    attrs.setText("width", CString("full"));
    attrs.setText("height", CString("10"));
    ASSERT_EQ(errorText(tree->main->createChild(box, CString("test:tab-view"), CString("editbox"), false,
                                                nullptr, &attrs)),
              "");
    focus("editbox");
    tab(false);
    EXPECT_EQ(focused(), "c");
    focus("editbox");
    tab(true);
    EXPECT_EQ(focused(), "a");
    // Tab onto a member that edits in an edit box opens the box; the focus moves when the box asks.
    ASSERT_EQ(errorText(tree->probe(".b")->setAttribute(CString("is-editbox-on-singleclick"), CString("true"),
                                                        true)),
              "");
    focus("a");
    tab(false);
    EXPECT_EQ(focused(), "a");
    EXPECT_EQ(events(), (std::vector<std::string>{"b opens its edit box"}));
}

TEST_F(TabOrder, MembersLeaveTheirGroupWhenTheyGo) {
    CObject::destroyTree(tree->probe(".c"));
    EXPECT_EQ(members(), (std::vector<std::string>{"a", "b", "box.d", "e"}));
    focus("b");
    tab(false);
    EXPECT_EQ(focused(), "box.d");
    // A stale entry (a name that finds nothing) is passed over.
    auto* list =
        dynamic_cast<CValueList*>(tree->main->findObject(CString(".tab-group-value-list-form--main")));
    CStringArray values;
    for (CString* s : list->values())
        values.appendNew(*s);
    values.insertAt(1, new CString("ui.main.gone"));
    ASSERT_EQ(errorText(list->setValues(values)), "");
    focus("a");
    tab(false);
    EXPECT_EQ(focused(), "b");
}

} // namespace

} // namespace test_TabOrder
