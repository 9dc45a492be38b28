// Preset lists: the quick preset selector (rows with the separator, item attributes, activation,
// stepping through both lists, the forced title, re-reading after a store write, damaged records
// that change nothing), the preset menu list (keys, sub-lists, "(n/a)" items, activation) and the
// what's-new list.
#include <gtest/gtest.h>

#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryWriteBuffer.h"
#include "EditorTestSupport.h"
#include "Platform/MessageLoop.h"
#include "SelectorTestSupport.h"
#include "UI/Presets/CDynListPresets.h"
#include "UI/Presets/CDynListWhatsNew.h"
#include "UI/Presets/CQuickPresetSelector.h"
#include "core/AppTestSupport.h"

namespace test_PresetLists {

namespace {

using namespace mqd;
using namespace selectortest;
using paramtest::FakeBridge;
using Banks = std::vector<std::pair<std::string, Strings>>;

// The "alst" payload of banks: a u32 count, then each bank record.
CByteBuffer bankRecord(const Banks& banks) {
    CMemoryWriteBuffer out;
    // The count comes first as a 32-bit number, so an empty list of banks still gives a readable
    // record. Several tests below depend on that difference from a record of size 0.
    EXPECT_EQ(errorText(out.writeInt(uint32_t(banks.size()))), "");
    for (const auto& [name, presets] : banks) {
        CAudioPresetBank bank;
        bank.setName(CString(name.c_str()));
        for (const std::string& p : presets) {
            // The preset is handed to the bank and not deleted here.
            auto* preset = new CAudioPreset();
            preset->setName(CString(p.c_str()));
            bank.appendPreset(preset);
        }
        EXPECT_EQ(errorText(bank.write(out)), "");
    }
    CByteBuffer bytes;
    out.takeData(bytes, false);
    return bytes;
}

// Reads the rows under one key as plain strings, so a test can compare a whole list, including its
// order, in one expectation.
Strings texts(CDynList* list, int32_t key) {
    CStringArray out;
    list->getList(key, out, false);
    Strings s;
    for (const CString* t : out)
        s.push_back(u8(*t));
    return s;
}

class PresetListTest : public SelectorTest {
protected:
    // Points the user and common data directories into a temporary folder, so the tests do not
    // touch the real preset stores.
    PresetListTest() : xdg(folder.str() + "/user", folder.str() + "/common") {}
    void SetUp() override {
        // Stores that an earlier test opened would still belong to its directories. They are
        // released before the base class builds the tree, so that new ones open in this test's
        // folder.
        CApplicationData::releaseStores();
        SelectorTest::SetUp();
        // The client is built on the UI tree, so the base class has to create that tree first.
        client = std::make_unique<editortest::FakeInterfaceClient>(t->ui);
        ASSERT_EQ(client->error, "");
        title = t->make<FakeBridge>(t->ui, "test:bridge", "title-bridge",
                                    {{"components", "1"}, {"echo", "true"}});
        // The parameter's value picks one of these texts. The first three differ by ending and
        // case for the title filter, "BDrum" matches no preset in the lists, and "A" to "C" are
        // preset names used for stepping.
        title->elementTexts = {{0, "Off"}, {1, "Offset"}, {2, "off"}, {3, "BDrum"},
                               {4, "A"},   {5, "B"},      {6, "C"}};
    }
    void TearDown() override {
        // The order matters: the lists go first, then the client they talk to. Pumping then drains
        // notices that are still queued, before the stores are released.
        t.reset();
        client.reset();
        platform::pump();
        CApplicationData::releaseStores();
    }
    // Writes a record and pumps the message loop, so lists that are already open have read it
    // again when this returns. A test that needs the moment before the notice writes to the store
    // directly.
    static void store(const char* key, const CByteBuffer& bytes) {
        CApplicationData::localStore()->write(CString(key), bytes, nullptr, containerId("alst"));
        for (int i = 0; i < 4; i++)
            platform::pump();
    }
    // Makes a selector on both stores, shared and user, with its title tied to the fake bridge.
    // Extra attributes are added after the standard ones. The result may be null, so tests assert
    // it before use.
    CQuickPresetSelector* quick(Attrs more = {}) {
        Attrs a{{"interface-client", "ui.interface-client"},
                {"param-registry", "plugin.filter"},
                {"store-name", "test-presets"},
                {"store-name-user", "test-presets-user"}};
        a.insert(a.end(), more.begin(), more.end());
        auto* q = makeWith<CQuickPresetSelector>(main, CQuickPresetSelector::kTag, "quick", a);
        if (q != nullptr) t->param(q, "ui-param-title", {{"bridge", "ui.title-bridge"}});
        return q;
    }
    // Takes an index into elementTexts, not a text: 3 shows "BDrum".
    void showTitle(int32_t textIndex) {
        CUIParamValue v;
        v[0] = textIndex;
        title->store(0, 0, v);
        title->announce(0, 0, 1, false);
    }
    // The name of the preset of the last "activate-preset" and its group.
    std::string activated(int32_t* group = nullptr) {
        const editortest::SentMessage* m = client->last("activate-preset");
        if (m == nullptr) return "<none>";
        editortest::PayloadReader r(*m);
        // The fields have to be read in the order they were sent. The first number is skipped to
        // reach the group and then the name.
        r.u32();
        const int32_t g = r.i32();
        if (group != nullptr) *group = g;
        return r.text();
    }

    // The folder is declared before xdg because members are initialised in declaration order and
    // xdg needs the folder's path.
    apptest::TempDir folder;
    apptest::XdgScope xdg;
    std::unique_ptr<editortest::FakeInterfaceClient> client;
    FakeBridge* title = nullptr;
};

TEST_F(PresetListTest, QuickSelectorRowsAndTheirItemAttributes) {
    // The part of a name up to the colon is not shown: "key:Low" is listed as "Low". The second
    // bank is there to show that the selector lists the first bank alone.
    store("test-presets", bankRecord({{"Shared", {"key:Off", "key:Low", "High"}}, {"Other", {"x:Hidden"}}}));
    auto* q = quick();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(texts(q, 0), (Strings{"Off", "Low", "High"})); // no user presets: no separator
    // The store's notice is posted to the editor's thread: the lists follow when it pumps.
    CApplicationData::localStore()->write(CString("test-presets-user"), bankRecord({{"Mine", {"u:Mine"}}}),
                                          nullptr, containerId("alst"));
    EXPECT_EQ(texts(q, 0), (Strings{"Off", "Low", "High"}));
    for (int i = 0; i < 4; i++)
        platform::pump();
    EXPECT_EQ(texts(q, 0), (Strings{"Off", "Low", "High", "[IMG=is.button#HR:Action]", "Mine"}));
    EXPECT_TRUE(texts(q, 1).empty());
    struct Row {
        int32_t row;
        const char* list;
        const char* index;
    } rows[] = {{0, "preset-list", "0"},
                {2, "preset-list", "2"},
                {3, "preset-list-user", "-1"},
                {4, "preset-list-user", "0"}};
    // The three shared presets take rows 0 to 2 and the separator row 3. A later row counts from
    // after the separator, so row 4 gives 4 - 3 - 1 = 0, and the separator itself gives -1 in the
    // user list.
    for (const Row& r : rows) {
        CAttrMap a;
        ASSERT_EQ(errorText(q->getItemAttributes(0, r.row, a)), "");
        EXPECT_EQ(u8(a.getString("selected-list")), r.list) << r.row;
        EXPECT_EQ(u8(a.getString("selected-index")), r.index) << r.row;
    }
    // A choice activates the preset of bank 0 in the current group; the separator activates nothing.
    showTitle(3);
    client->clearSent();
    // Neither choice names a preset: -1 is the separator, and 3 is one past the last shared index,
    // 2.
    run(q, "popup-result", {{"selected-list", "preset-list-user"}, {"selected-index", "-1"}});
    run(q, "popup-result", {{"selected-list", "preset-list"}, {"selected-index", "3"}});
    EXPECT_EQ(activated(), "<none>");
    run(q, "popup-result", {{"selected-list", "preset-list"}, {"selected-index", "1"}});
    // Starts at a value other than the expected one, so the 0 below must come from the message.
    // The name sent is the full "key:Low", not the shortened row text.
    int32_t group = 7;
    EXPECT_EQ(activated(&group), "key:Low");
    EXPECT_EQ(group, 0);
}

TEST_F(PresetListTest, QuickSelectorForcedTitle) {
    auto* q = quick({{"forced-title", "On"}, {"forced-title-filter", "Off*"}});
    ASSERT_NE(q, nullptr);
    struct Case {
        int32_t text;
        const char* shown;
    } cases[] = {{0, "On"}, {1, "On"}, {2, "off"}, {3, "BDrum"}};
    for (const Case& c : cases) {
        showTitle(c.text);
        EXPECT_EQ(u8(q->getAttributeString(CString("title"))), c.shown) << c.text;
    }
    // Without a filter the forced title stands only for an empty text.
    ASSERT_EQ(errorText(q->setAttribute(CString("forced-title-filter"), CString(""), true)), "");
    // The bridge still shows "BDrum" from the last case. It is not empty, so it stays although a
    // forced title is set.
    EXPECT_EQ(u8(q->getAttributeString(CString("title"))), "BDrum");
}

TEST_F(PresetListTest, QuickSelectorStepsThroughBothListsAndWraps) {
    store("test-presets", bankRecord({{"Shared", {"A", "B"}}}));
    store("test-presets-user", bankRecord({{"Mine", {"C"}}}));
    auto* q = quick();
    ASSERT_NE(q, nullptr);
    struct Case {
        int32_t title;
        int32_t step;
        const char* preset;
    } cases[] = {{6, 1, "A"}, {4, -1, "C"}, {5, 1, "C"}, {3, 1, "B"}, {3, -1, "C"}};
    for (const Case& c : cases) {
        // Drops the position left by the previous step, so each case starts from its own title.
        q->stepIndex = -1;
        showTitle(c.title);
        client->clearSent();
        ASSERT_EQ(errorText(q->selectNextItem(c.step, true)), "");
        EXPECT_EQ(activated(), c.preset) << c.title << " " << c.step;
    }
}

TEST_F(PresetListTest, DamagedRecordsLeaveTheListsAsTheyWere) {
    store("test-presets", bankRecord({{"Shared", {"g:One", "g:Two"}}}));
    auto* q = quick();
    ASSERT_NE(q, nullptr);
    const Strings before{"One", "Two"};
    ASSERT_EQ(texts(q, 0), before);
    // Two banks are used so that some cuts fall after a complete first bank. Even then "Three"
    // must not appear: a record is taken as a whole or not at all.
    CByteBuffer whole = bankRecord({{"Shared", {"g:Three"}}, {"Second", {"g:Four"}}});
    const uint8_t* data = whole.data();
    // Every cut of the record, down to a record of 3 bytes and an empty one.
    for (int32_t size = whole.size() - 1; size >= 0; size--) {
        store("test-presets", CByteBuffer(data, size));
        EXPECT_EQ(texts(q, 0), before) << size;
        EXPECT_EQ(q->sharedBanks.count(), 1) << size;
        // Nothing was written back over the damaged record.
        CByteBuffer now;
        // Reads the stored record back. Had the selector saved its old banks over the damaged one,
        // the size would differ from the cut.
        CApplicationData::localStore()->read(CString("test-presets"), now, containerId("alst"), true);
        EXPECT_EQ(now.size(), size);
        // One failing size is enough, as the following sizes would mostly repeat the same message.
        if (testing::Test::HasFailure()) break;
    }
    // A record without banks empties the list.
    store("test-presets", bankRecord({}));
    EXPECT_TRUE(texts(q, 0).empty());
}

TEST_F(PresetListTest, PresetMenuKeysSubListsAndActivation) {
    store("shared-test-banks", bankRecord({{"A", {"grp:One", "Two"}}, {"B", {"x:Three"}}}));
    auto* list = t->make<CDynListPresets>(t->ui, CDynListPresets::kTag, "menu",
                                          {{"interface-client", "ui.interface-client"},
                                           {"param-registry", "plugin.reg"},
                                           {"store-name", "shared-test-banks"},
                                           {"is-show-banks", "true"}});
    ASSERT_NE(list, nullptr);
    // Key 0 is the top menu: two fixed entries, then one entry for each user bank.
    EXPECT_EQ(texts(list, 0), (Strings{"Session Bank", "Factory ROM", "A", "B"}));
    // A row's sub-list key is the row plus one: row 3, bank "B", opens key 4. The fixed entries
    // therefore use keys 1 and 2, and the user banks start at 3. Parent -1 stands above the menu
    // and leads to key 0.
    EXPECT_EQ(list->getSubListKey(0, 3), 4);
    EXPECT_EQ(list->getSubListKey(-1, 0), 0);
    EXPECT_EQ(texts(list, 3), (Strings{"One", "Two"}));
    EXPECT_EQ(texts(list, 4), (Strings{"Three"}));
    // Two user banks end at key 4, so key 5 has no list. It yields one explanatory row with state
    // 1 instead of an error.
    EXPECT_EQ(texts(list, 5), (Strings{"Invalid list identifier 5"}));
    EXPECT_EQ(list->getItemState(5, 0), 1);
    EXPECT_EQ(list->getCurrentItem(1), -1);
    CStringArray names;
    names.appendNew(CString("s:Session One"));
    // The names become the rows of the session list and the last argument its current item, which
    // was -1 until now. The factory list keeps -1.
    list->onRegistryUpdate(false, CString("reg"), names, 0);
    EXPECT_EQ(texts(list, 1), (Strings{"Session One"}));
    EXPECT_EQ(list->getCurrentItem(1), 0);
    EXPECT_EQ(list->getCurrentItem(2), -1);

    client->clearSent();
    // The first two calls send one message each, in this order. Index 5 lies past the two presets
    // of bank "A", and key 0 holds menus rather than presets, so the last two send nothing.
    run(list, "activate-preset", {{"list-id", "1"}, {"index", "3"}});
    run(list, "activate-preset", {{"list-id", "2"}, {"index", "1"}});
    run(list, "activate-preset", {{"list-id", "3"}, {"index", "5"}});
    run(list, "activate-preset", {{"list-id", "0"}, {"index", "0"}});
    EXPECT_EQ(client->sentNames(), (Strings{"set-current-program", "activate-factory-preset"}));
    run(list, "activate-preset", {{"list-id", "4"}, {"index", "0"}});
    // Starts at 0 so that the -1 below must come from the message. The quick selector sends its
    // own group instead.
    int32_t group = 0;
    EXPECT_EQ(activated(&group), "x:Three");
    EXPECT_EQ(group, -1);

    // A damaged store keeps the banks; an empty one (0 banks) empties them.
    store("shared-test-banks", CByteBuffer(reinterpret_cast<const uint8_t*>("\x02\x00"), 2));
    EXPECT_EQ(list->userBanks.count(), 2);
    store("shared-test-banks", bankRecord({}));
    EXPECT_EQ(texts(list, 0), (Strings{"Session Bank", "Factory ROM"}));
    // Without "is-show-banks" only key 0 lists, the first user bank.
    store("shared-test-banks", bankRecord({{"A", {"grp:One"}}}));
    auto* flat = t->make<CDynListPresets>(
        t->ui, CDynListPresets::kTag, "flat",
        {{"interface-client", "ui.interface-client"}, {"store-name", "shared-test-banks"}});
    ASSERT_NE(flat, nullptr);
    // Key 0 now gives the presets themselves instead of the menu of banks, and key 1, the session
    // list above, is empty.
    EXPECT_EQ(texts(flat, 0), (Strings{"One"}));
    EXPECT_TRUE(texts(flat, 1).empty());
}

TEST_F(PresetListTest, WhatsNewListsVersionsWithRulesBetween) {
    CObject* shared = CObject::sharedRoot();
    ASSERT_NE(shared, nullptr);
    // The test's shared root begins with "pal": every version gets a rule before it.
    CObject* v2 = viewbase::ViewTree::add(shared, "core:object", "whatsnew");
    ASSERT_EQ(errorText(v2->setAttribute(CString("version"), CString("2.0"), true)), "");
    ASSERT_EQ(errorText(v2->setAttribute(CString("date"), CString("May 1"), true)), "");
    CObject* p = viewbase::ViewTree::add(v2, "core:object", "p");
    for (const char* text : {"Faster", "Smaller"}) {
        CObject* item = viewbase::ViewTree::add(p, "core:object", "item");
        ASSERT_EQ(errorText(item->setAttribute(CString("value"), CString(text), true)), "");
    }
    // A paragraph without items adds no row to the expected list.
    viewbase::ViewTree::add(v2, "core:object", "empty-paragraph");
    // This version has no date. Its heading keeps the comma and the space after the number, as the
    // last expected row shows.
    CObject* v1 = viewbase::ViewTree::add(shared, "core:object", "whatsnew");
    ASSERT_EQ(errorText(v1->setAttribute(CString("version"), CString("1.0"), true)), "");
    auto* list = t->make<CDynListWhatsNew>(t->ui, CDynListWhatsNew::kTag, "whats-new");
    ASSERT_NE(list, nullptr);
    // Each version gives a rule, a bold heading and then one marked row per item, in the order the
    // objects were added.
    const Strings expected{"[IMG=is.button#HR:Action]",
                           "[B]Version 2.0, May 1[/B]",
                           "[IMG=is.button#DynListCircle:ListItemMarker] Faster",
                           "[IMG=is.button#DynListCircle:ListItemMarker] Smaller",
                           "[IMG=is.button#HR:Action]",
                           "[B]Version 1.0, [/B]"};
    EXPECT_EQ(texts(list, 0), expected);
    // The list has no sub-lists, so the key makes no difference: 7 gives the same rows as 0.
    EXPECT_EQ(texts(list, 7), expected);
}

} // namespace

} // namespace test_PresetLists
