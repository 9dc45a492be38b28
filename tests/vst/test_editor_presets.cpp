// The preset manager on a real instance: the Session Bank and the Factory ROM come from the
// instance's registry, and a bank file that the manager writes from the Session Bank reads back
// through the bank reader and loads into an instance as the host's bank chunk (the 16-byte header
// that vsthost's --load-bank and a host put in front of the same container).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EditorPairSupport.h"
#include "Core/CApplicationData.h"
#include "Core/CValueList.h"
#include "Platform/File.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Text/CTextView.h"
#include "UI/Windows/CFileDialog.h"
#include "core/AppTestSupport.h"
#include "ui/HelperTestSupport.h"

using namespace editorpair;

namespace {

class EditorPresets : public EditorPair {
protected:
    const char* treeName() const override { return "editor_presets"; }
};

// The editor's shipped tree, as the library embeds it.
class ShippedPresetWindows : public EditorPair {
protected:
    const char* treeName() const override { return "../../../Data/UserInterface"; }
    // The main preset manager, opened as a popup window of the editor's main window; null (and a
    // failure) when it does not open.
    CPresetManager* openPresetManager() {
        CObject* ui = uiRoot()->findObject(CString("ui.main-window"));
        EXPECT_NE(ui, nullptr);
        if (ui == nullptr) return nullptr;
        CAttrMap none;
        CPresetManager* manager = nullptr;
        EXPECT_EQ(gfxtest::errorText(ui->createChild(manager, CString("ui:win-preset-manager"),
                                                     CString("win-preset-manager"), true, nullptr, &none)),
                  "");
        EXPECT_NE(manager, nullptr);
        idle(3);
        return manager;
    }
};

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(EditorPresets, SessionBankFileReadsBackAndLoadsAsTheHostsBankChunk) {
    CObject* ui = static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot();
    auto* manager = dynamic_cast<CPresetManager*>(ui->findObject(CString("ui.main-window")));
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->registryListenerId, -1);
    idle(3);
    // The registry reported both banks: names with the registry's prefix.
    ASSERT_GT(manager->sessionPresetNames.count(), 0);
    ASSERT_GT(manager->factoryPresetNames.count(), 0);
    EXPECT_FALSE(manager->registryId.isEmpty());
    manager->bankListView->wrapper->setSelectedParagraph(0);
    ASSERT_EQ(gfxtest::errorText(manager->onPresetUpdate()), "");
    EXPECT_EQ(manager->presetListView->valueSource->count(), manager->sessionPresetNames.count());

    char pattern[] = "/tmp/mqd-presets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/";
    CAttrMap result;
    result.get("path").setText(CString(dir.c_str()));
    result.get("filename").setText(CString("session.cbf"));
    ASSERT_EQ(gfxtest::errorText(manager->runEvent(CString("perform-bank-save"), result)), "");
    idle(3); // the instance's reply comes through the editor's queue
    EXPECT_TRUE(manager->pendingRequests.isEmpty());

    CAudioPresetBank bank;
    ASSERT_EQ(gfxtest::errorText(CPresetManager::readBankFile(CString((dir + "session.cbf").c_str()), bank)),
              "");
    EXPECT_EQ(bank.presetCount(), manager->sessionPresetNames.count());
    for (int32_t i = 0; i < bank.presetCount(); i++)
        EXPECT_EQ(bank.preset(i)->name(), *manager->sessionPresetNames[i]);

    // The host's bank chunk is the same container behind 16 zero bytes.
    std::vector<uint8_t> chunk(16, 0);
    const std::vector<uint8_t> file = readBytes(dir + "session.cbf");
    ASSERT_FALSE(file.empty());
    chunk.insert(chunk.end(), file.begin(), file.end());
    EXPECT_EQ(call(effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data()), 1);
    // A damaged file is refused by the instance as it is by the manager.
    chunk.resize(chunk.size() - 1);
    EXPECT_EQ(call(effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data()), 0);
    std::filesystem::remove_all(pattern);
}

TEST_F(ShippedPresetWindows, MainPresetManagerOpensWithItsListsButtonsAndRegistry) {
    CPresetManager* manager = openPresetManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->bankListView, nullptr);
    ASSERT_NE(manager->presetListView, nullptr);
    for (CView* button : {manager->bankAddButton, manager->bankDeleteButton, manager->bankLoadButton,
                          manager->bankSaveButton, manager->presetAddButton, manager->presetDeleteButton,
                          manager->presetReplaceButton, manager->presetLoadButton, manager->presetSaveButton,
                          manager->presetActivateButton, manager->presetSetDefaultButton})
        EXPECT_NE(button, nullptr);
    EXPECT_NE(manager->registryListenerId, -1);
    ASSERT_GT(manager->sessionPresetNames.count(), 0);
    EXPECT_TRUE(manager->getAttributeString(CString("store-name")).equals("shared-banks"));
    EXPECT_EQ(manager->bankListView->valueSource->count(), 2);
    // Its error commands open the message window; a "bank-add" runs from the shipped wiring.
    EXPECT_EQ(gfxtest::errorText(manager->runCommand(CString("error-bank-load"), nullptr)), "");
    idle(2);
    ASSERT_EQ(gfxtest::errorText(manager->bankAddButton->runCommand(CString("mouse-release"), nullptr)), "");
    idle(2);
    EXPECT_EQ(manager->userBanks.count(), 1);

    // The presets-only windows find their preset list and go without the rest.
    CObject* ui = uiRoot()->findObject(CString("ui.main-window"));
    CAttrMap none;
    for (const char* tag : {"ui:win-preset-manager-routing"}) {
        CPresetManager* small = nullptr;
        ASSERT_EQ(
            gfxtest::errorText(ui->createChild(small, CString(tag), CString("small"), true, nullptr, &none)),
            "");
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->bankListView, nullptr);
        EXPECT_NE(small->presetListView, nullptr);
        EXPECT_EQ(small->presetLoadButton, nullptr);
        EXPECT_NE(small->presetAddButton, nullptr);
    }
}

// The file dialog proposes the name the user sees, after the plug-in's name ("filename-prefix"
// in the shipped window: the project's "app-name-concat" and "_"), in the user's home while no
// folder was remembered.
TEST_F(ShippedPresetWindows, SaveDialogsProposeTheShownNameInTheHomeFolder) {
    helpertest::ScratchDir scratch;
    const std::string chooser = scratch.script("zenity", "for a in \"$@\"; do echo \"[$a]\" >> " +
                                                             scratch.path + "/args; done\nexit 1");
    CFileDialog::setHelperPrograms({chooser});
    const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    ::setenv("HOME", scratch.path.c_str(), 1);
    apptest::TempDir config;
    apptest::XdgScope xdg(config.str() + "/user", config.str() + "/common");
    CApplicationData::releaseStores();

    CPresetManager* manager = openPresetManager();
    ASSERT_NE(manager, nullptr);
    manager->bankListView->wrapper->setSelectedParagraph(0);
    ASSERT_EQ(gfxtest::errorText(manager->onPresetUpdate()), "");
    manager->presetListView->wrapper->setSelectedParagraph(0);
    const std::string preset = apptest::utf8(manager->presetListView->wrapper->getParagraph(0).text);
    ASSERT_FALSE(preset.empty());
    for (const char* event : {"bank-save", "preset-save"}) {
        SCOPED_TRACE(event);
        CAttrMap a;
        ASSERT_EQ(gfxtest::errorText(manager->runEvent(CString(event), a)), "");
        idle(1); // the dialog's start message
        // The chooser is a real process whose end a timer polls; the editor's timers keep the
        // manual clock, so each turn is a host idle call (which moves it).
        EXPECT_TRUE(helpertest::pumpUntil(
            "the file dialog's end", [] { return helperProcessCount() == 0; }, [this] { idle(3); }));
    }
    EXPECT_NE(scratch.read("args").find("[--filename=" + scratch.path + "/Brakkeltron_Session Bank]\n"),
              std::string::npos)
        << scratch.read("args");
    EXPECT_NE(scratch.read("args").find("[--filename=" + scratch.path + "/Brakkeltron_" + preset + "]\n"),
              std::string::npos)
        << scratch.read("args");
    CFileDialog::setHelperPrograms({"zenity", "kdialog"});
    ::setenv("HOME", savedHome.c_str(), 1);
    CApplicationData::releaseStores();
}

// Without a file chooser program, Save and Load in the shipped preset manager open its message
// window, which names the programs to install.
TEST_F(ShippedPresetWindows, FileCommandsWithoutAChooserOpenAMessageThatNamesIt) {
    helpertest::ScratchDir scratch;
    CFileDialog::setHelperPrograms({scratch.path + "/no-zenity", scratch.path + "/no-kdialog"});
    apptest::TempDir config;
    apptest::XdgScope xdg(config.str() + "/user", config.str() + "/common");
    CApplicationData::releaseStores();
    CPresetManager* manager = openPresetManager();
    ASSERT_NE(manager, nullptr);
    for (const char* event : {"preset-save", "bank-load"}) {
        SCOPED_TRACE(event);
        CAttrMap a;
        ASSERT_EQ(gfxtest::errorText(manager->runEvent(CString(event), a)), "");
        idle(3);
        CObject* message = nullptr;
        for (CObject* child : manager->children())
            if (apptest::utf8(child->name()).rfind("popup-", 0) == 0) message = child;
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(apptest::utf8(message->getAttributeString(CString("title"))) + ": " +
                      apptest::utf8(message->getAttributeString(CString("title-message"))),
                  "No file chooser installed: Loading and saving need zenity or kdialog.");
        EXPECT_EQ(CFileDialog::pendingCount(), 0);
        // The user closes it with OK.
        ASSERT_EQ(gfxtest::errorText(message->runEvent(CString("close-window"), a)), "");
        idle(3);
    }
    CFileDialog::setHelperPrograms({"zenity", "kdialog"});
    CApplicationData::releaseStores();
}

// Add in the shipped preset manager on a full disk (a fault of the file layer below the store's
// folder): the window says so in its notice at once, and the notice stays while the new bank's
// name is typed and after Return ends it (a message window would close when the name field takes
// the keyboard). The bank shows until the plug-in is closed; the next session does not have it.
TEST_F(ShippedPresetWindows, AnAddedBankThatCannotBeStoredIsToldAndStaysToldWhileItIsNamed) {
    CPresetManager* manager = openPresetManager();
    ASSERT_NE(manager, nullptr);
    auto* notice = dynamic_cast<CView*>(manager->findObject(CString(".store-notice")));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->getAttributeBool(CString("is-hidden")));
    const std::string folder = apptest::utf8(CApplicationData::localStore()->userFolder());
    platform::setFileFault(folder.c_str(), 0, ENOSPC);
    ASSERT_EQ(gfxtest::errorText(manager->bankAddButton->runCommand(CString("mouse-release"), nullptr)), "");
    idle(3);
    auto told = [&] {
        if (notice->getAttributeBool(CString("is-hidden"))) return std::string("(hidden)");
        auto* text = dynamic_cast<CTextView*>(notice->findObject(CString(".text")));
        return text != nullptr ? apptest::utf8(text->wrapper->getParagraph(0).text)
                               : std::string("(no text)");
    };
    const std::string expected =
        "The changes could not be stored: the disk is full. They last until the plug-in "
        "is closed. File: " +
        folder + "shared-banks";
    EXPECT_EQ(told(), expected);
    ASSERT_EQ(manager->userBanks.count(), 1);
    EXPECT_FALSE(manager->bankListView->editBoxName.isEmpty()) << "the new bank's name field did not open";
    idle(10);
    EXPECT_EQ(told(), expected) << "while the name is typed";
    CAttrMap commit;
    commit.get("text").setText(CString("Vocals"));
    ASSERT_EQ(gfxtest::errorText(manager->bankListView->runEvent(CString("editbox-text-changed"), commit)),
              "");
    idle(10);
    platform::setFileFault(nullptr, 0, 0);
    EXPECT_EQ(told(), expected) << "after Return";
    EXPECT_EQ(apptest::utf8(manager->userBanks[0]->name()), "Vocals");
    loadAgain();
    manager = openPresetManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->userBanks.count(), 0);
}

} // namespace
