// The preset manager window on the headless screen with the fake interface client and a temporary
// application-data folder: button states per kind of bank, where added, inserted and loaded
// presets and banks go, the "request-preset" and "request-bank" messages, the stored bank
// collection and damaged stores, preset and bank files through the scripted file dialog, and two
// managers that follow one store.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CApplicationData.h"
#include "Core/CFileReader.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Platform/File.h"
#include "EditorTestSupport.h"
#include "HelperTestSupport.h"
#include "TextTestSupport.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Presets/PresetLayer.h"
#include "UI/Windows/CFileDialog.h"
#include "core/AppTestSupport.h"

namespace test_PresetManager {

using namespace mqd;
using namespace editortest;

namespace {

constexpr const char* kRegistryId = "BKT";

CAudioPreset* makePreset(const std::string& name, uint8_t value = 1) {
    auto* p = new CAudioPreset();
    p->setName(CString(name.c_str()));
    const uint8_t bytes[] = {value, 2, 3, 4};
    p->setEntry(CString("threshold"), CByteBuffer(bytes, 4));
    return p;
}

CAudioPresetBank* makeBank(const std::string& name, int presets) {
    auto* b = new CAudioPresetBank();
    b->setName(CString(name.c_str()));
    for (int i = 0; i < presets; i++)
        b->appendPreset(makePreset(std::string(kRegistryId) + ":P" + std::to_string(i), uint8_t(i)));
    return b;
}

using Bytes = std::vector<uint8_t>;

std::vector<uint8_t> bytesOf(const CByteBuffer& b) {
    return std::vector<uint8_t>(b.data(), b.data() + b.size());
}

// The preset names of a bank, joined by "|".
std::string presetNames(const CAudioPresetBank& bank) {
    std::string out;
    for (int32_t i = 0; i < bank.presetCount(); i++)
        out += (i ? "|" : "") + u8(bank.preset(i)->name());
    return out;
}

class PresetManagerWindow : public ::testing::Test {
protected:
    PresetManagerWindow() : m_xdg(m_tmp.str() + "/user", m_tmp.str() + "/common") {}

    void SetUp() override {
        texttest::registerTextClasses();
        for (const CCreatorRow* table : {kControlCreators, kPresetCreators})
            ASSERT_EQ(errorText(CObject::registerMissingCreators(table)), "");
        CApplicationData::releaseStores();
        ASSERT_EQ(errorText(CFileDialog::init(CString("Marqody Brakkeltron preset test "))), "");
        chooser = scratch.script("zenity", "printf '%s' \"$ANSWER\"");
        CFileDialog::setHelperPrograms({chooser});
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        parent = platform::headless::createForeignWindow({100, 100, 400, 300});
        open();
    }
    void open() {
        editor = std::make_unique<EditorTree>();
        ASSERT_EQ(errorText(CObject::loadTree(editor->tree.root, CString(MQD_UI_FIXTURES "/text_shared.tree"),
                                              true)),
                  "");
        ASSERT_EQ(editor->load(reinterpret_cast<void*>(std::uintptr_t(parent)), "presets_window"), "");
        manager = dynamic_cast<CPresetManager*>(editor->main);
        ASSERT_NE(manager, nullptr);
        mirror = dynamic_cast<CPresetManager*>(manager->findObject(CString(".mirror")));
        ASSERT_NE(mirror, nullptr);
        renderertest::pumpAll();
    }
    void TearDown() override {
        CFileDialog::finalize();
        editor.reset();
        renderertest::pumpAll();
        platform::closeDisplay();
        CFileDialog::setHelperPrograms({"zenity", "kdialog"});
        CApplicationData::releaseStores();
        ::unsetenv("ANSWER");
    }

    FakeInterfaceClient& client() { return editor->interface; }
    // The registry reports its Session Bank and Factory ROM.
    void report(int32_t current = 1) {
        client().injectRegistry(manager->registryListenerId, false, kRegistryId,
                                {"BKT:S0", "BKT:S1", "BKT:S2"}, current);
        client().injectRegistry(manager->registryListenerId, true, kRegistryId, {"BKT:F0", "BKT:F1"}, -1);
    }
    // Replaces the user banks and stores them; the store's notification rebuilds every manager.
    void setBanks(std::vector<CAudioPresetBank*> banks) {
        manager->userBanks.clear();
        for (CAudioPresetBank* b : banks)
            manager->userBanks.append(b);
        ASSERT_EQ(errorText(manager->storeUserBanks()), "");
        renderertest::pumpAll();
    }
    void selectBank(int32_t row) {
        manager->bankListView->wrapper->setSelectedParagraph(row);
        ASSERT_EQ(errorText(manager->bankListView->fireEvent(CString("selected-paragraph-changed"), false)),
                  "");
    }
    void selectPreset(int32_t row) {
        manager->presetListView->wrapper->setSelectedParagraph(row);
        ASSERT_EQ(errorText(manager->presetListView->fireEvent(CString("selected-paragraph-changed"), false)),
                  "");
    }
    // Whether the list is in rename mode (its edit box asked for or open) once the list's rebuild
    // ran, a frame of the window later; closes the box.
    bool renamingSoon(CTextView* list) {
        clock.advance(0.05);
        renderertest::pumpAll();
        return renaming(list);
    }
    static bool renaming(CTextView* list) {
        const bool on = list->isEditBoxRequested || !list->editBoxName.isEmpty();
        list->isEditBoxRequested = false;
        list->closeEditBox();
        return on;
    }
    std::string bankRows() { return texttest::paragraphs(*manager->bankListView->wrapper); }
    std::string presetRows() { return texttest::paragraphs(*manager->presetListView->wrapper); }
    std::string run(const char* event,
                    std::initializer_list<std::pair<const char*, const char*>> texts = {}) {
        CAttrMap a;
        for (const auto& [name, value] : texts)
            a.get(name).setText(CString(value));
        return errorText(manager->runEvent(CString(event), a));
    }
    std::string lastError() {
        return u8(manager->findObject(CString(".status"))->getAttributeString(CString("last-error")));
    }
    // What the window's store notice says; empty while it is hidden.
    std::string notice() {
        const std::string text = u8(manager->getAttributeString(CString("store-notice")));
        EXPECT_EQ(manager->getAttributeBool(CString("is-store-notice-hidden")), text.empty()) << text;
        return manager->getAttributeBool(CString("is-store-notice-hidden")) ? std::string() : text;
    }
    // The five values of the last "request-preset".
    std::vector<int32_t> lastPresetRequest() {
        const SentMessage* m = client().last("request-preset");
        if (m == nullptr) return {};
        PayloadReader r(*m);
        std::vector<int32_t> v;
        for (int i = 0; i < 5; i++)
            v.push_back(r.i32());
        EXPECT_EQ(r.error, "");
        return v;
    }
    // Answers a dialog the manager opened with the helper's answer; pumps until its result ran.
    void answerDialog(const std::string& answer) {
        ::setenv("ANSWER", answer.c_str(), 1);
        // The helper is a real process: its end is polled on a timer, the clock moved by the
        // polling period at each turn of the loop.
        ASSERT_TRUE(helpertest::pumpUntil(
            "the file dialog's answer", [] { return CFileDialog::pendingCount() == 0; },
            [this] { helperTurn(); }));
        renderertest::pumpAll();
    }
    std::string folder(const std::string& name) {
        const std::string p = m_tmp.str() + "/" + name;
        std::filesystem::create_directories(p);
        return p + "/";
    }

    // One turn of the loop while a helper program runs, the clock moved by its polling period.
    void helperTurn() {
        clock.advance(0.05);
        platform::pump();
    }

    // Timers and timeouts see only the time the test gives.
    ManualUIClock clock;
    apptest::TempDir m_tmp;
    apptest::XdgScope m_xdg;
    helpertest::ScratchDir scratch;
    std::string chooser;
    std::uint64_t parent = 0;
    std::unique_ptr<EditorTree> editor;
    CPresetManager* manager = nullptr;
    CPresetManager* mirror = nullptr;
};

// --- Lists and buttons ----------------------------------------------------------------------------

TEST_F(PresetManagerWindow, ListsAndButtonStatesPerKindOfBank) {
    EXPECT_EQ(PayloadReader(*client().last("listen-registry")).text(), "plugin.param-registry");
    // Before the registry reports, the Session Bank shows nothing.
    EXPECT_EQ(bankRows(), "Session Bank|Factory ROM");
    EXPECT_EQ(manager->presetListView->valueSource->count(), 0);
    report(1);
    setBanks({makeBank("Mine", 2), makeBank("Empty", 0)});
    EXPECT_EQ(bankRows(), "Session Bank|Factory ROM|Mine|Empty");

    // Buttons, in order: bank add, delete, load, save; preset add, delete, replace, load, save,
    // activate, set-default; 1 = disabled.
    struct Row {
        int32_t bank;
        int32_t preset;
        const char* presets;
        const char* disabled;
    } rows[] = {
        {0, 0, "S0|S1|S2",
         "0100"
         "1110000"},
        {-1, 0, "S0|S1|S2",
         "0100"
         "1110000"},
        {1, 0, "F0|F1",
         "0100"
         "1111000"},
        {2, 1, "P0|P1",
         "0000"
         "0000000"},
        {3, -1, "",
         "0000"
         "0110111"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bank);
        selectBank(r.bank);
        selectPreset(r.preset);
        if (*r.presets) {
            EXPECT_EQ(presetRows(), r.presets);
        }
        std::string states;
        for (CView* b : {manager->bankAddButton, manager->bankDeleteButton, manager->bankLoadButton,
                         manager->bankSaveButton, manager->presetAddButton, manager->presetDeleteButton,
                         manager->presetReplaceButton, manager->presetLoadButton, manager->presetSaveButton,
                         manager->presetActivateButton, manager->presetSetDefaultButton}) {
            ASSERT_NE(b, nullptr);
            states += b->isDisabled ? "1" : "0";
        }
        EXPECT_EQ(states, r.disabled);
    }
    // The Session Bank marks the current program; a factory update leaves it.
    selectBank(0);
    EXPECT_EQ(manager->presetListView->wrapper->markedParagraph, 1);
    client().injectRegistry(manager->registryListenerId, true, kRegistryId, {"BKT:F0"}, 2);
    EXPECT_EQ(manager->currentProgram, 1);
}

TEST_F(PresetManagerWindow, AnOpeningWindowSelectsTheProgramThatIsActive) {
    // Opened while program 2 is active: its row is the selected one, not row 0.
    report(2);
    EXPECT_EQ(manager->presetListView->wrapper->markedParagraph, 2);
    EXPECT_EQ(manager->presetListView->wrapper->selectedParagraph, 2);
    EXPECT_FALSE(manager->presetActivateButton->isDisabled);
    // Later reports move the marker and leave the user's choice.
    selectPreset(0);
    report(1);
    EXPECT_EQ(manager->presetListView->wrapper->markedParagraph, 1);
    EXPECT_EQ(manager->presetListView->wrapper->selectedParagraph, 0);
}

TEST_F(PresetManagerWindow, RoutingCheckMarksPresetsNotAvailable) {
    auto* bank = makeBank("Routing", 1);
    CAudioPreset* side = makePreset("BKT:Side");
    // A side-chain routing that swaps the two channels: it needs a side-chain.
    CAudioParamFormat f;
    f.elementSize = 1;
    CAudioParamStorage storage;
    storage.setFormat(f);
    std::vector<double> swapped{1, 0};
    CAudioParamChange change;
    change.elementCount = 2;
    change.truncate = true;
    change.format = f;
    change.values = swapped.data();
    storage.applyChange(change);
    CMemoryWriteBuffer buf(64);
    ASSERT_EQ(errorText(buf.writeString(CString("audio.r"))), "");
    ASSERT_EQ(errorText(storage.save(buf, -1)), "");
    CByteBuffer entry;
    buf.takeData(entry, true);
    side->setEntry(CString("sidechain"), entry);
    bank->appendPreset(side);
    setBanks({bank});
    manager->isCheckRoutingCompatibility = true;
    manager->isSidechain = false;
    CStringArray rows;
    manager->listUserBankPresets(0, rows);
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(u8(*rows[0]), "P0");
    EXPECT_EQ(u8(*rows[1]), "[N/A](n/a) Side");
    manager->listUserBankPresets(5, rows);
    EXPECT_EQ(rows.count(), 2);
}

TEST(PresetManagerSetUp, WithoutPresetListTheWindowIsRefused) {
    texttest::registerTextClasses();
    ASSERT_EQ(errorText(CObject::registerMissingCreators(kPresetCreators)), "");
    viewbase::ViewTree tree(false);
    std::string error;
    auto* m = tree.make<CPresetManager>(tree.ui, CPresetManager::kTag, "m",
                                        {{"is-root-view", "true"},
                                         {"window", "ui.win"},
                                         {"palette", "Test"},
                                         {"preset-list-path", "nothing"},
                                         {"param-registry", "plugin.param-registry"}},
                                        &error);
    EXPECT_NE(error.find("No preset list view found."), std::string::npos) << error;
    // Nothing was listened to.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->registryListenerId, -1);
}

// --- Requests and replies --------------------------------------------------------------------------

TEST_F(PresetManagerWindow, RequestPresetCarriesListenerIdTagBankIndexAndGroup) {
    report();
    setBanks({makeBank("Mine", 2)});
    const int32_t id = manager->registryListenerId;
    struct Row {
        int32_t bank;
        int32_t preset;
        const char* event;
        std::vector<int32_t> expected; // after the listener id and the tag
    } rows[] = {
        {2, 0, "preset-add", {0, -1, -1}},         {2, 1, "preset-replace", {0, -1, -1}},
        {0, 2, "preset-set-default", {0, 2, -1}},  {1, 1, "preset-set-default", {1, 1, -1}},
        {1, 0, "perform-preset-save", {1, 0, -1}}, {0, 1, "perform-preset-save", {0, 1, -1}},
    };
    int32_t tag = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.event);
        selectBank(r.bank);
        selectPreset(r.preset);
        client().clearSent();
        EXPECT_EQ(run(r.event, {{"path", "/nowhere/"}, {"filename", "x.cpf"}}), "");
        std::vector<int32_t> expected{id, tag++};
        expected.insert(expected.end(), r.expected.begin(), r.expected.end());
        EXPECT_EQ(lastPresetRequest(), expected);
    }
    EXPECT_EQ(manager->pendingRequests.count(), 6);
    // Refused on the audio side's banks.
    selectBank(0);
    client().clearSent();
    EXPECT_EQ(run("preset-add"), "");
    EXPECT_EQ(run("preset-replace"), "");
    EXPECT_EQ(client().last("request-preset"), nullptr);
}

TEST_F(PresetManagerWindow, AddReplyInsertsAtTheSelectionAndOpensRename) {
    report();
    setBanks({makeBank("Five", 5)});
    selectBank(2);
    selectPreset(2);
    EXPECT_EQ(run("preset-add", {{"is-insert", "true"}}), "");
    const std::vector<int32_t> request = lastPresetRequest();
    ASSERT_EQ(request.size(), 5u);
    CAudioPreset state;
    state.setName(CString("BKT:whatever"));
    client().injectPreset(manager->registryListenerId, uint32_t(request[1]), state);
    EXPECT_EQ(presetNames(*manager->userBanks[0]), "BKT:P0|BKT:P1|BKT:Preset|BKT:P2|BKT:P3|BKT:P4");
    EXPECT_EQ(manager->presetListView->wrapper->selectedParagraph, 2);
    EXPECT_TRUE(manager->renameNewPreset);
    EXPECT_TRUE(manager->pendingRequests.isEmpty());
    renderertest::pumpAll(); // the store's notification rebuilds and opens the edit box
    EXPECT_EQ(presetRows(), "P0|P1|Preset|P2|P3|P4");
    EXPECT_FALSE(manager->renameNewPreset);
    EXPECT_TRUE(renamingSoon(manager->presetListView));

    // Without a selection the preset is appended; a reply to an unknown id changes nothing.
    selectPreset(-1);
    manager->presetListView->wrapper->selectedParagraph = -1;
    EXPECT_EQ(run("preset-add", {{"is-insert", "true"}}), "");
    client().injectPreset(manager->registryListenerId, uint32_t(lastPresetRequest()[1]), state);
    client().injectPreset(manager->registryListenerId, 99, state);
    EXPECT_EQ(manager->userBanks[0]->presetCount(), 7);
    EXPECT_EQ(u8(manager->userBanks[0]->preset(6)->name()), "BKT:Preset");
}

TEST_F(PresetManagerWindow, ReplaceKeepsTheTargetNameEvenAnEmptyOne) {
    report();
    auto* bank = makeBank("B", 2);
    bank->preset(1)->setName(CString());
    setBanks({bank});
    selectBank(2);
    for (int32_t row : {0, 1}) {
        selectPreset(row);
        EXPECT_EQ(run("preset-replace"), "");
        std::unique_ptr<CAudioPreset> state(makePreset("BKT:state", uint8_t(40 + row)));
        client().injectPreset(manager->registryListenerId, uint32_t(lastPresetRequest()[1]), *state);
        EXPECT_FALSE(manager->renameNewPreset);
    }
    ASSERT_EQ(manager->userBanks[0]->presetCount(), 2);
    EXPECT_EQ(presetNames(*manager->userBanks[0]), "BKT:P0|");
    for (int32_t row : {0, 1})
        EXPECT_EQ(manager->userBanks[0]->preset(row)->entry(CString("threshold"))->data()[0], 40 + row);
}

TEST_F(PresetManagerWindow, SetDefaultStoresTheUserPresetAtOnceAndTheReplyLater) {
    report();
    setBanks({makeBank("B", 2)});
    selectBank(2);
    selectPreset(1);
    client().clearSent();
    EXPECT_EQ(run("preset-set-default"), "");
    EXPECT_EQ(client().last("request-preset"), nullptr);
    CByteBuffer stored;
    CApplicationData::localStore()->read(CString("default-preset"), stored, CAudioPreset::kContainerId, true);
    CAudioPreset read;
    CMemoryReader reader(stored.data(), stored.size());
    ASSERT_EQ(errorText(read.read(reader)), "");
    EXPECT_EQ(u8(read.name()), "BKT:P1");

    selectBank(1);
    selectPreset(0);
    EXPECT_EQ(run("preset-set-default"), "");
    std::unique_ptr<CAudioPreset> factory(makePreset("BKT:F0"));
    client().injectPreset(manager->registryListenerId, uint32_t(lastPresetRequest()[1]), *factory);
    CApplicationData::localStore()->read(CString("default-preset"), stored, CAudioPreset::kContainerId, true);
    CMemoryReader again(stored.data(), stored.size());
    ASSERT_EQ(errorText(read.read(again)), "");
    EXPECT_EQ(u8(read.name()), "BKT:F0");
}

TEST_F(PresetManagerWindow, ActivateSendsPerKindOfBank) {
    report();
    setBanks({makeBank("B", 2)});
    struct Row {
        int32_t bank;
        int32_t preset;
        const char* message;
    } rows[] = {{0, 2, "set-current-program"}, {1, 1, "activate-factory-preset"}, {2, 1, "activate-preset"}};
    for (const Row& r : rows) {
        selectBank(r.bank);
        selectPreset(r.preset);
        client().clearSent();
        EXPECT_EQ(run("preset-activate"), "");
        ASSERT_EQ(client().sentNames(), std::vector<std::string>{r.message});
        PayloadReader p(client().sent()[0]);
        EXPECT_EQ(p.i32(), manager->registryListenerId);
        if (r.bank < 2) {
            EXPECT_EQ(p.i32(), r.preset);
        }
    }
}

// --- Banks --------------------------------------------------------------------------------------------

TEST_F(PresetManagerWindow, BankAddInsertDeleteAndRename) {
    setBanks({makeBank("A", 0), makeBank("B", 0)});
    struct Row {
        int32_t selected;
        bool insert;
        int32_t newRow;
        const char* banks;
    } rows[] = {
        {3, true, 3, "A|Bank|B"},
        {1, true, 2, "Bank|A|Bank|B"},
        {-1, true, 2, "Bank|Bank|A|Bank|B"},
        {2, false, 7, "Bank|Bank|A|Bank|B|Bank"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.banks);
        selectBank(r.selected);
        manager->bankListView->wrapper->selectedParagraph = r.selected;
        EXPECT_EQ(run("bank-add", {{"is-insert", r.insert ? "true" : "false"}}), "");
        renderertest::pumpAll();
        std::string names;
        for (CAudioPresetBank* b : manager->userBanks)
            names += (names.empty() ? "" : "|") + u8(b->name());
        EXPECT_EQ(names, r.banks);
        EXPECT_EQ(manager->bankListView->wrapper->selectedParagraph, r.newRow);
        EXPECT_TRUE(renamingSoon(manager->bankListView));
    }
    // A rename commits the row's text as typed; "007" stays text.
    selectBank(3);
    CAttrMap commit;
    commit.get("text").setText(CString("007"));
    ASSERT_EQ(errorText(manager->bankListView->runEvent(CString("editbox-text-changed"), commit)), "");
    renderertest::pumpAll();
    EXPECT_EQ(u8(manager->userBanks[1]->name()), "007");
    EXPECT_EQ(bankRows(), "Session Bank|Factory ROM|Bank|007|A|Bank|B|Bank");
    // Delete removes the selected user bank; the Session Bank and the Factory ROM stay.
    EXPECT_EQ(run("bank-delete"), "");
    renderertest::pumpAll();
    EXPECT_EQ(manager->userBanks.count(), 5);
    selectBank(1);
    EXPECT_EQ(run("bank-delete"), "");
    EXPECT_EQ(run("bank-can-rename"), "");
    EXPECT_EQ(manager->userBanks.count(), 5);
    EXPECT_FALSE(renaming(manager->bankListView));
}

// --- The store ------------------------------------------------------------------------------------------

TEST(PresetManagerStore, BankCollectionRoundTripsByteForByte) {
    CArray<CAudioPresetBank*, 4, true> banks;
    banks.append(makeBank("One", 3));
    banks.append(makeBank("", 0));
    banks.append(makeBank("Three \xC4", 1));
    CByteBuffer once;
    ASSERT_EQ(errorText(CPresetManager::serializeBanks(banks, once)), "");
    EXPECT_EQ(once.data()[0], 3);
    CArray<CAudioPresetBank*, 4, true> read;
    ASSERT_EQ(errorText(CPresetManager::parseBanks(once, read)), "");
    ASSERT_EQ(read.count(), 3);
    CByteBuffer twice;
    ASSERT_EQ(errorText(CPresetManager::serializeBanks(read, twice)), "");
    EXPECT_EQ(bytesOf(once), bytesOf(twice));

    // A count with the top bit set is no banks; a count beyond the data is an error.
    const uint8_t negative[] = {0, 0, 0, 0x80};
    read.clear();
    EXPECT_EQ(errorText(CPresetManager::parseBanks(CByteBuffer(negative, 4), read)), "");
    EXPECT_EQ(read.count(), 0);
    CByteBuffer longer(once);
    longer.data()[0] = 4;
    EXPECT_NE(errorText(CPresetManager::parseBanks(longer, read)), "");
}

TEST_F(PresetManagerWindow, DamagedStoreLeavesTheBanksShownAndIsNotWrittenBack) {
    for (int size = 1; size <= 3; size++) {
        SCOPED_TRACE(size);
        const uint8_t bytes[] = {1, 0, 0};
        ASSERT_EQ(errorText(CApplicationData::localStore()->writeChecked(
                      CString("shared-banks"), CByteBuffer(bytes, size), nullptr, containerId("alst"))),
                  "");
        renderertest::pumpAll();
        EXPECT_EQ(manager->userBanks.count(), 0);
        EXPECT_NE(errorText(manager->readUserBanks(true)), "");
        EXPECT_EQ(manager->userBanks.count(), 0);
    }
    // A manager with banks keeps them when the stored collection turns out damaged: the next
    // store writes the banks it shows, never a partly read list.
    setBanks({makeBank("Kept", 1)});
    CByteBuffer good;
    CApplicationData::localStore()->read(CString("shared-banks"), good, containerId("alst"), false);
    CByteBuffer damaged(good);
    damaged.data()[0] = 2;
    CApplicationData::localStore()->write(CString("shared-banks"), damaged, nullptr, containerId("alst"));
    renderertest::pumpAll();
    EXPECT_EQ(manager->userBanks.count(), 1);
    EXPECT_EQ(mirror->userBanks.count(), 1);
    EXPECT_EQ(bankRows(), "Session Bank|Factory ROM|Kept");
}

// A stored bank list that cannot be read (a damaged container, a list that ends early, a FIFO,
// a folder, a device) shows no user banks and is reported when the window opens ("error-bank-store"); the
// next change does not write over it: the store keeps it as "shared-banks.bak" first.
TEST_F(PresetManagerWindow, AStoredBankListThatCannotBeReadIsReportedAndKeptAside) {
    const std::string record = m_tmp.str() + "/user/Marqody/Audio Plug-Ins/Brakkeltron/shared-banks";
    setBanks({makeBank("Mine", 2), makeBank("Yours", 1)});
    const std::string good = apptest::readFile(record);
    CByteBuffer payload;
    {
        CArray<CAudioPresetBank*, 4, true> banks;
        banks.append(makeBank("Only", 1));
        ASSERT_EQ(errorText(CPresetManager::serializeBanks(banks, payload)), "");
        payload.data()[0] = 2; // two banks announced, one there
    }
    for (const char* kind : {"cut", "short-list", "fifo", "folder", "device"}) {
        SCOPED_TRACE(kind);
        editor.reset();
        renderertest::pumpAll();
        CApplicationData::releaseStores();
        std::filesystem::remove_all(record);
        std::filesystem::remove_all(record + ".bak");
        const std::string k(kind);
        if (k == "cut") apptest::writeFile(record, good.substr(0, good.size() - 7));
        if (k == "short-list") {
            ASSERT_EQ(errorText(CApplicationData::localStore()->writeChecked(CString("shared-banks"), payload,
                                                                             nullptr, containerId("alst"))),
                      "");
        }
        if (k == "fifo") {
            ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
        }
        if (k == "folder") std::filesystem::create_directory(record);
        if (k == "device") std::filesystem::create_symlink("/dev/zero", record);
        CApplicationData::releaseStores();
        const std::string before = k == "cut" || k == "short-list" ? apptest::readFile(record) : "";
        open();
        EXPECT_EQ(manager->userBanks.count(), 0);
        EXPECT_EQ(lastError(), "error-bank-store");
        EXPECT_EQ(run("bank-add"), "");
        renderertest::pumpAll();
        ASSERT_EQ(manager->userBanks.count(), 1);
        // The new list is the record now; what was there before is kept beside it, untouched.
        const std::filesystem::file_type keptType = std::filesystem::symlink_status(record + ".bak").type();
        if (!before.empty())
            EXPECT_EQ(apptest::readFile(record + ".bak"), before);
        else if (k == "fifo")
            EXPECT_EQ(keptType, std::filesystem::file_type::fifo);
        else if (k == "folder")
            EXPECT_EQ(keptType, std::filesystem::file_type::directory);
        else
            EXPECT_EQ(keptType, std::filesystem::file_type::symlink);
        CApplicationData::releaseStores();
        ASSERT_EQ(errorText(manager->readUserBanks(true)), "");
        ASSERT_EQ(manager->userBanks.count(), 1);
        EXPECT_EQ(u8(manager->userBanks[0]->name()), "Bank");
    }
}

// A damaged stored list, then a change on a full disk (no file may grow: here the process's file
// size limit is 0): the damaged list is kept as "shared-banks.bak", the new one cannot be written,
// and the window's notice says so, while the change shows until the window closes.
TEST_F(PresetManagerWindow, ABankListThatCannotBeStoredIsReported) {
    const std::string record = m_tmp.str() + "/user/Marqody/Audio Plug-Ins/Brakkeltron/shared-banks";
    setBanks({makeBank("Mine", 2)});
    const std::string damaged = apptest::readFile(record).substr(0, 9);
    editor.reset();
    renderertest::pumpAll();
    CApplicationData::releaseStores();
    apptest::writeFile(record, damaged);
    open();
    EXPECT_EQ(lastError(), "error-bank-store");
    {
        struct FullDisk {
            FullDisk() {
                ::getrlimit(RLIMIT_FSIZE, &before);
                rlimit none = before;
                none.rlim_cur = 0;
                ::setrlimit(RLIMIT_FSIZE, &none);
                // A write past the limit fails with EFBIG instead of ending the process.
                previous = std::signal(SIGXFSZ, SIG_IGN);
            }
            ~FullDisk() {
                ::setrlimit(RLIMIT_FSIZE, &before);
                std::signal(SIGXFSZ, previous);
            }
            rlimit before{};
            void (*previous)(int) = nullptr;
        } full;
        EXPECT_EQ(run("bank-add"), "");
        renderertest::pumpAll();
    }
    EXPECT_EQ(notice(), "The changes could not be stored: the disk is full. They last until the plug-in is "
                        "closed. File: " +
                            record);
    EXPECT_EQ(manager->userBanks.count(), 1);
    EXPECT_EQ(apptest::readFile(record + ".bak"), damaged);
    EXPECT_FALSE(std::filesystem::exists(record));
}

// Every change the window stores says so at once when the file cannot take it (a full disk, a
// folder that may not be written: faults of the file layer, as root may write anywhere): a bank
// added, renamed or deleted, a preset added to a bank, a user preset made the default. The
// change shows until the plug-in is closed; the first change that is stored again takes the
// notice back.
TEST_F(PresetManagerWindow, AChangeThatCannotBeStoredIsToldInTheWindowAtOnce) {
    const std::string folderPath = m_tmp.str() + "/user/Marqody/Audio Plug-Ins/Brakkeltron/";
    report();
    setBanks({makeBank("Mine", 2)});
    struct Fault {
        const char* name;
        int openError, writeError;
        const char* told;
    } faults[] = {{"full disk", 0, ENOSPC, "the disk is full"},
                  {"read-only folder", EACCES, 0, "the folder may not be written"}};
    int renames = 0;
    struct Change {
        const char* name;
        const char* key;
        std::function<void()> make;
    } changes[] = {
        {"bank add", "shared-banks", [&] { EXPECT_EQ(run("bank-add"), ""); }},
        {"bank rename", "shared-banks",
         [&] {
             selectBank(2);
             CAttrMap commit;
             // A name it has not had yet: an unchanged name changes nothing.
             commit.get("text").setText(CString(("Renamed " + std::to_string(++renames)).c_str()));
             EXPECT_EQ(errorText(manager->bankListView->runEvent(CString("editbox-text-changed"), commit)),
                       "");
         }},
        {"preset add", "shared-banks",
         [&] {
             selectBank(2);
             EXPECT_EQ(run("preset-add"), "");
             std::unique_ptr<CAudioPreset> state(makePreset("BKT:current"));
             client().injectPreset(manager->registryListenerId, uint32_t(lastPresetRequest()[1]), *state);
         }},
        {"set default", "default-preset",
         [&] {
             selectBank(2);
             selectPreset(0);
             EXPECT_EQ(run("preset-set-default"), "");
         }},
        {"bank delete", "shared-banks",
         [&] {
             selectBank(3);
             EXPECT_EQ(run("bank-delete"), "");
         }},
    };
    for (const Fault& f : faults) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            const std::string before = apptest::readFile(folderPath + c.key);
            const int32_t banks = manager->userBanks.count();
            platform::setFileFault(folderPath.c_str(), f.openError, f.writeError);
            c.make();
            renderertest::pumpAll();
            platform::setFileFault(nullptr, 0, 0);
            EXPECT_EQ(notice(), std::string("The changes could not be stored: ") + f.told +
                                    ". They last until the plug-in is closed. File: " + folderPath + c.key);
            // The file is as it was; the window shows the change.
            EXPECT_EQ(apptest::readFile(folderPath + c.key), before);
            if (std::string(c.name) == "bank add") EXPECT_EQ(manager->userBanks.count(), banks + 1);
            if (std::string(c.name) == "bank delete") EXPECT_EQ(manager->userBanks.count(), banks - 1);
            // Stored again: the notice goes.
            EXPECT_EQ(run("bank-add"), "");
            renderertest::pumpAll();
            EXPECT_EQ(notice(), "");
        }
    }
    CArray<CAudioPresetBank*, 4, true> stored;
    ASSERT_EQ(errorText(CPresetManager::parseBanks(
                  [&] {
                      CApplicationData::releaseStores();
                      CByteBuffer b;
                      CApplicationData::localStore()->read(CString("shared-banks"), b, containerId("alst"),
                                                           true);
                      return b;
                  }(),
                  stored)),
              "");
    EXPECT_EQ(stored.count(), manager->userBanks.count());
}

// A damaged stored list kept aside as "shared-banks.bak" (by the Add after it) is told of once, in
// the first window of the next session, by its path; not in a window opened later in that
// session, nor in the sessions after. A new damaged list kept aside under the same name is told
// of again.
TEST_F(PresetManagerWindow, TheNextSessionTellsOnceOfADamagedStoreKeptAside) {
    const std::string record = m_tmp.str() + "/user/Marqody/Audio Plug-Ins/Brakkeltron/shared-banks";
    setBanks({makeBank("Mine", 2)});
    const std::string good = apptest::readFile(record);
    auto newSession = [&] {
        editor.reset();
        renderertest::pumpAll();
        CApplicationData::releaseStores();
        open();
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        apptest::writeFile(record, good.substr(0, good.size() - 5));
        newSession();
        EXPECT_EQ(lastError(), "error-bank-store");
        EXPECT_EQ(notice(), "");
        EXPECT_EQ(run("bank-add"), "");
        renderertest::pumpAll();
        ASSERT_TRUE(std::filesystem::exists(record + ".bak"));
        EXPECT_EQ(notice(), "") << "told in the session that kept it aside";

        newSession();
        EXPECT_EQ(notice(), "A damaged store was kept aside as \"" + record + ".bak\".");
        EXPECT_EQ(manager->userBanks.count(), 1);
        EXPECT_EQ(errorText(manager->runEvent(CString("store-notice-close"))), "");
        EXPECT_EQ(notice(), "");
        // A window opened again in the same session, and the next session: nothing more.
        editor.reset();
        renderertest::pumpAll();
        open();
        EXPECT_EQ(notice(), "");
        newSession();
        EXPECT_EQ(notice(), "");
        // The user looks at it and throws it away; the next damaged list takes its name again.
        std::filesystem::remove(record + ".bak");
    }
}

// An intact bank list that the user cannot read (here mode 000; the tests run as root, who reads
// any file, so the window is opened by an unprivileged user in a child process): it is reported,
// and after an Add its bytes are still there, beside the new list, as "shared-banks.bak".
TEST_F(PresetManagerWindow, AnUnreadableBankListIsReportedAndItsBytesOutliveTheNextAdd) {
    const std::string folderPath = m_tmp.str() + "/user/Marqody/Audio Plug-Ins/Brakkeltron/";
    const std::string record = folderPath + "shared-banks";
    setBanks({makeBank("Mine", 2), makeBank("Yours", 1)});
    const std::string before = apptest::readFile(record);
    ASSERT_FALSE(before.empty());
    editor.reset();
    renderertest::pumpAll();
    CApplicationData::releaseStores();
    ASSERT_EQ(::chmod(record.c_str(), 0), 0);
    const uid_t nobody = 65534;
    if (::geteuid() == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_tmp.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
        }
        ASSERT_EQ(::chown(m_tmp.str().c_str(), nobody, nobody), 0);
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports what it saw on the pipe: the command run, the banks shown before and
        // after the Add.
        std::string seen;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            seen = "privileges not dropped";
        } else {
            open();
            if (manager != nullptr) {
                seen = lastError() + " " + std::to_string(manager->userBanks.count());
                run("bank-add");
                renderertest::pumpAll();
                seen += " " + std::to_string(manager->userBanks.count());
            }
        }
        const ssize_t written = ::write(out[1], seen.data(), seen.size());
        ::_exit(written == ssize_t(seen.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, "error-bank-store 0 1");
    struct stat kept {};
    ASSERT_EQ(::stat((record + ".bak").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0u);
    EXPECT_EQ(apptest::readFile(record + ".bak"), before);
    CByteBuffer stored;
    CApplicationData::localStore()->read(CString("shared-banks"), stored, containerId("alst"), true);
    CArray<CAudioPresetBank*, 4, true> banks;
    ASSERT_EQ(errorText(CPresetManager::parseBanks(stored, banks)), "");
    EXPECT_EQ(banks.count(), 1);
}

TEST_F(PresetManagerWindow, TwoManagersFollowOneStore) {
    report();
    selectBank(-1);
    manager->bankListView->wrapper->selectedParagraph = -1;
    EXPECT_EQ(run("bank-add"), "");
    EXPECT_EQ(mirror->userBanks.count(), 0); // the notification is posted to the editor thread
    renderertest::pumpAll();
    ASSERT_EQ(mirror->userBanks.count(), 1);
    EXPECT_EQ(u8(mirror->userBanks[0]->name()), "Bank");
    // A preset added in the window shows in the other manager's list (its user bank 0).
    selectBank(2);
    EXPECT_EQ(run("preset-add"), "");
    std::unique_ptr<CAudioPreset> state(makePreset("BKT:x"));
    client().injectPreset(manager->registryListenerId, uint32_t(lastPresetRequest()[1]), *state);
    renderertest::pumpAll();
    EXPECT_EQ(texttest::paragraphs(*mirror->presetListView->wrapper), "Preset");
    EXPECT_EQ(presetRows(), "Preset");
    // A window opened later reads the store's file.
    editor.reset();
    renderertest::pumpAll();
    open();
    ASSERT_EQ(manager->userBanks.count(), 1);
    EXPECT_EQ(presetNames(*manager->userBanks[0]), "BKT:Preset");
}

// --- Files ----------------------------------------------------------------------------------------------

TEST_F(PresetManagerWindow, PresetAddRenameSaveDeleteAndLoadBack) {
    report();
    // A user bank, then a preset in it from the current state.
    EXPECT_EQ(run("bank-add"), "");
    renderertest::pumpAll();
    EXPECT_EQ(bankRows(), "Session Bank|Factory ROM|Bank");
    EXPECT_EQ(manager->bankListView->wrapper->selectedParagraph, 2);
    // The new bank's rename box is left without a name, as a user who goes on would.
    EXPECT_TRUE(renamingSoon(manager->bankListView));
    selectBank(2);
    EXPECT_EQ(run("preset-add"), "");
    std::unique_ptr<CAudioPreset> state(makePreset("BKT:current", 9));
    client().injectPreset(manager->registryListenerId, uint32_t(lastPresetRequest()[1]), *state);
    renderertest::pumpAll();
    EXPECT_EQ(presetRows(), "Preset");
    EXPECT_EQ(u8(manager->userBanks[0]->preset(0)->name()), "BKT:Preset");
    EXPECT_TRUE(renamingSoon(manager->presetListView));

    // The edit box commits "007": kept as text.
    CAttrMap commit;
    commit.get("text").setText(CString("007"));
    ASSERT_EQ(errorText(manager->presetListView->runEvent(CString("editbox-text-changed"), commit)), "");
    renderertest::pumpAll();
    EXPECT_EQ(u8(manager->userBanks[0]->preset(0)->name()), "BKT:007");

    // Save through the dialog: the file holds the preset; no temporary file is left beside it.
    const std::string dir = folder("files");
    selectPreset(0);
    EXPECT_EQ(run("preset-save"), "");
    answerDialog(dir + "007.cpf");
    ASSERT_TRUE(std::filesystem::exists(dir + "007.cpf"));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(files, 1);
    {
        CFileReader file;
        ASSERT_EQ(errorText(file.open(CString((dir + "007.cpf").c_str()), 0)), "");
        CAudioPreset saved;
        ASSERT_EQ(errorText(saved.readContainer(file)), "");
        EXPECT_EQ(u8(saved.name()), "BKT:007");
        EXPECT_EQ(saved.entry(CString("threshold"))->data()[0], 9);
        EXPECT_EQ(errorText(file.close()), "");
    }

    // Delete it, then load it back from the file.
    EXPECT_EQ(run("preset-delete"), "");
    renderertest::pumpAll();
    EXPECT_EQ(manager->userBanks[0]->presetCount(), 0);
    EXPECT_EQ(presetRows(), "");
    EXPECT_EQ(run("preset-load"), "");
    answerDialog(dir + "007.cpf");
    ASSERT_EQ(manager->userBanks[0]->presetCount(), 1);
    EXPECT_EQ(u8(manager->userBanks[0]->preset(0)->name()), "BKT:007");
    EXPECT_EQ(presetRows(), "007");
    EXPECT_EQ(lastError(), "");
}

// The preset and the bank Save dialogs start in the last folder either of the manager's file
// dialogs used: a bank saved into a folder, then a preset saved, its chooser opens in that folder
// (not in the home folder); and the other way round.
TEST_F(PresetManagerWindow, PresetAndBankSaveStartInTheLastFolderUsed) {
    report();
    setBanks({makeBank("Mine", 2)});
    const std::string args = scratch.path + "/args";
    CFileDialog::setHelperPrograms(
        {scratch.script("zenity", "printf '%s\\n' \"$@\" > " + args + "; printf '%s' \"$ANSWER\"")});
    auto startFolder = [&] {
        const std::string a = scratch.read("args");
        const size_t at = a.find("--filename=");
        if (at == std::string::npos) return std::string("<none>");
        const std::string name = a.substr(at + 11, a.find('\n', at) - at - 11);
        return name.substr(0, name.rfind('/') + 1);
    };
    const std::string banks = folder("my-banks"), presets = folder("my-presets");
    selectBank(2);
    EXPECT_EQ(run("bank-save"), "");
    answerDialog(banks + "mine.cbf");
    ASSERT_TRUE(std::filesystem::exists(banks + "mine.cbf"));
    selectPreset(0);
    EXPECT_EQ(run("preset-save"), "");
    answerDialog(presets + "one.cpf");
    EXPECT_EQ(startFolder(), banks) << "the preset's Save did not start in the bank's folder";
    ASSERT_TRUE(std::filesystem::exists(presets + "one.cpf"));
    EXPECT_EQ(run("bank-save"), "");
    answerDialog(banks + "again.cbf");
    EXPECT_EQ(startFolder(), presets) << "the bank's Save did not start in the preset's folder";
}

// With neither zenity nor kdialog on the PATH, each file command tells the user what to install
// and opens no dialog.
TEST_F(PresetManagerWindow, FileCommandsWithoutAChooserProgramSayWhatIsMissing) {
    report();
    setBanks({makeBank("B", 2)});
    selectBank(2);
    selectPreset(0);
    CFileDialog::setHelperPrograms({"zenity", "kdialog"});
    const char* oldPath = ::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    const std::string emptyFolder = folder("no-programs");
    ::setenv("PATH", emptyFolder.c_str(), 1);
    for (const char* command : {"preset-save", "preset-load", "bank-save", "bank-load"}) {
        SCOPED_TRACE(command);
        manager->findObject(CString(".status"))->setAttribute(CString("last-error"), CString(""), false);
        EXPECT_EQ(run(command), "");
        EXPECT_EQ(lastError(), "error-no-file-chooser");
        EXPECT_EQ(CFileDialog::pendingCount(), 0);
    }
    // Once one is installed the dialog opens instead.
    ::setenv("PATH", savedPath.c_str(), 1);
    CFileDialog::setHelperPrograms({chooser});
    manager->findObject(CString(".status"))->setAttribute(CString("last-error"), CString(""), false);
    EXPECT_EQ(run("preset-save"), "");
    EXPECT_EQ(CFileDialog::pendingCount(), 1);
    answerDialog("");
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(manager->userBanks[0]->presetCount(), 2);
}

TEST_F(PresetManagerWindow, PresetFilesThatDoNotFitAreRefused) {
    report();
    setBanks({makeBank("B", 3)});
    selectBank(2);
    selectPreset(1);
    const std::string dir = folder("refused");
    // Another registry's preset, a file that is no container and a missing file: nothing changes.
    auto writePresetFile = [&](const std::string& name, const char* presetName) {
        std::unique_ptr<CAudioPreset> p(makePreset(presetName));
        CMemoryWriteBuffer buf(256);
        ASSERT_EQ(errorText(p->write(buf)), "");
        CByteBuffer bytes;
        buf.takeData(bytes, true);
        ASSERT_EQ(errorText(manager->writePresetFile(CString((dir + name).c_str()), bytes)), "");
    };
    writePresetFile("other.cpf", "XYZ:other");
    writePresetFile("bare.cpf", "bare");
    apptest::writeFile(dir + "junk.cpf", "aprs-not-a-container");
    // What is no file is refused at once: a FIFO would otherwise hold the editor's thread until
    // something wrote to it, a device could be read for ever.
    ASSERT_EQ(mkfifo((dir + "fifo.cpf").c_str(), 0600), 0);
    std::filesystem::create_directory(dir + "folder.cpf");
    std::filesystem::create_symlink("/dev/zero", dir + "device.cpf");
    for (const char* name :
         {"other.cpf", "bare.cpf", "junk.cpf", "missing.cpf", "fifo.cpf", "folder.cpf", "device.cpf"}) {
        SCOPED_TRACE(name);
        manager->findObject(CString(".status"))->setAttribute(CString("last-error"), CString(""), false);
        EXPECT_EQ(run("perform-preset-load", {{"path", dir.c_str()}, {"filename", name}}), "");
        EXPECT_EQ(lastError(), "error-preset-load");
        EXPECT_EQ(manager->userBanks[0]->presetCount(), 3);
    }
    // A name that only an embedded resource holds is no file: the dialog's choice opens files only.
    {
        std::unique_ptr<CAudioPreset> p(makePreset("BKT:embedded"));
        const Bytes container = [&] {
            CMemoryWriteBuffer buf(256);
            EXPECT_EQ(errorText(p->writeContainer(buf)), "");
            CByteBuffer bytes;
            buf.takeData(bytes, true);
            return Bytes(bytes.data(), bytes.data() + bytes.size());
        }();
        gfxtest::registerResource(dir + "embedded.cpf",
                                  gfxtest::ByteVector(container.begin(), container.end()));
        CAudioPreset viaResource;
        ASSERT_EQ(errorText(viaResource.readResource(CString((dir + "embedded.cpf").c_str()))), "");
        manager->findObject(CString(".status"))->setAttribute(CString("last-error"), CString(""), false);
        EXPECT_EQ(run("perform-preset-load", {{"path", dir.c_str()}, {"filename", "embedded.cpf"}}), "");
        EXPECT_EQ(lastError(), "error-preset-load");
        EXPECT_EQ(manager->userBanks[0]->presetCount(), 3);
    }
    // A good one goes below the selected preset.
    writePresetFile("good.cpf", "BKT:good");
    EXPECT_EQ(run("perform-preset-load", {{"path", dir.c_str()}, {"filename", "good.cpf"}}), "");
    EXPECT_EQ(presetNames(*manager->userBanks[0]), "BKT:P0|BKT:P1|BKT:good|BKT:P2");
    EXPECT_EQ(manager->presetListView->wrapper->selectedParagraph, 2);
    // The Factory ROM takes no file.
    selectBank(1);
    EXPECT_EQ(run("perform-preset-load", {{"path", dir.c_str()}, {"filename", "good.cpf"}}), "");
    EXPECT_EQ(manager->userBanks[0]->presetCount(), 4);

    // A save into a folder that does not exist reports "error-preset-save".
    selectBank(2);
    selectPreset(0);
    EXPECT_EQ(run("perform-preset-save", {{"path", (dir + "no/such/").c_str()}, {"filename", "x.cpf"}}), "");
    EXPECT_EQ(lastError(), "error-preset-save");
}

TEST_F(PresetManagerWindow, BankFilesSaveLoadAndTheAudioSidesBanks) {
    report();
    setBanks({makeBank("Mine", 3), makeBank("Second", 1)});
    const std::string dir = folder("banks");
    // A user bank is written at once and reads back through the bank reader byte for byte.
    selectBank(2);
    EXPECT_EQ(run("perform-bank-save", {{"path", dir.c_str()}, {"filename", "mine.cbf"}}), "");
    CAudioPresetBank saved;
    {
        CFileReader file;
        ASSERT_EQ(errorText(file.open(CString((dir + "mine.cbf").c_str()), 0)), "");
        ASSERT_EQ(errorText(saved.readContainer(file)), "");
        EXPECT_EQ(errorText(file.close()), "");
    }
    CMemoryWriteBuffer a(256), b(256);
    ASSERT_EQ(errorText(saved.write(a)), "");
    ASSERT_EQ(errorText(manager->userBanks[0]->write(b)), "");
    CByteBuffer ab, bb;
    a.takeData(ab, true);
    b.takeData(bb, true);
    EXPECT_EQ(bytesOf(ab), bytesOf(bb));

    // Loading with user bank 1 selected puts the bank at user bank 2 (row 4) and selects it.
    selectBank(3);
    EXPECT_EQ(run("perform-bank-load", {{"path", dir.c_str()}, {"filename", "mine.cbf"}}), "");
    renderertest::pumpAll();
    ASSERT_EQ(manager->userBanks.count(), 3);
    EXPECT_EQ(u8(manager->userBanks[2]->name()), "Mine");
    EXPECT_EQ(manager->bankListView->wrapper->selectedParagraph, 4);
    // The Factory ROM row selected: the loaded bank goes first.
    selectBank(1);
    EXPECT_EQ(run("perform-bank-load", {{"path", dir.c_str()}, {"filename", "mine.cbf"}}), "");
    renderertest::pumpAll();
    EXPECT_EQ(manager->userBanks.count(), 4);
    EXPECT_EQ(manager->bankListView->wrapper->selectedParagraph, 2);

    // A bank of another registry is refused.
    {
        std::unique_ptr<CAudioPresetBank> other(makeBank("Other", 0));
        other->appendPreset(makePreset("XYZ:a"));
        ASSERT_EQ(errorText(manager->writeBankFile(*other, CString((dir + "other.cbf").c_str()))), "");
    }
    EXPECT_EQ(run("perform-bank-load", {{"path", dir.c_str()}, {"filename", "other.cbf"}}), "");
    EXPECT_EQ(lastError(), "error-bank-load");
    EXPECT_EQ(manager->userBanks.count(), 4);

    // The Session Bank and the Factory ROM are asked for and written on the reply.
    for (int32_t row : {0, 1}) {
        selectBank(row);
        client().clearSent();
        const std::string name = "side" + std::to_string(row) + ".cbf";
        EXPECT_EQ(run("perform-bank-save", {{"path", dir.c_str()}, {"filename", name.c_str()}}), "");
        const SentMessage* m = client().last("request-bank");
        ASSERT_NE(m, nullptr);
        PayloadReader p(*m);
        EXPECT_EQ(p.i32(), manager->registryListenerId);
        const uint32_t tag = p.u32();
        EXPECT_EQ(p.i32(), row);
        std::unique_ptr<CAudioPresetBank> reply(makeBank(row ? "Factory ROM" : "Session Bank", 2));
        client().injectBank(manager->registryListenerId, tag, *reply);
        EXPECT_TRUE(std::filesystem::exists(dir + name));
    }
    EXPECT_TRUE(manager->pendingRequests.isEmpty());
    // A save into a folder that does not exist reports "error-bank-save".
    selectBank(2);
    EXPECT_EQ(run("perform-bank-save", {{"path", (dir + "none/").c_str()}, {"filename", "x.cbf"}}), "");
    EXPECT_EQ(lastError(), "error-bank-save");
}

} // namespace

} // namespace test_PresetManager
