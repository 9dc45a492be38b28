// File dialog: requests answered by a file chooser helper (a script standing in for zenity) when
// the pump sees it end; result attributes, the remembered folder, cancelling, closed editors,
// invalid modes, missing helpers and shut-down with a dialog still open.
#include <gtest/gtest.h>

#include <map>

#include "Core/CApplicationData.h"
#include "Core/CStdEventBridge.h"
#include "HelperTestSupport.h"
#include "UI/Windows/CFileDialog.h"
#include "core/AppTestSupport.h"
#include "core/ObjectTestSupport.h"

namespace test_FileDialog {

using namespace mqd;
using objtest::errorText;
using objtest::u8;

namespace {

// One delivered result event: the text and the value type of its attributes, both under the
// attribute's name. Reading a name that did not arrive through operator[] gives "" or 0.
struct Result {
    std::map<std::string, std::string> texts;
    std::map<std::string, int> types;
};
// Held outside the object tree, so a test can still check it after the tree and the listener in it
// are destroyed.
std::vector<Result>& results() {
    static std::vector<Result> r;
    return r;
}

class Listener : public CObject {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new Listener();
        o->setClassRecord(record);
        return o;
    }
    static void setup(CObjectClassRecord* r) {
        r->addBaseHandler();
        // "result" must match the name makeTree() passes to listenObject(), which is how the
        // view's "on-load" arrives here.
        r->addEventHandler(CString("result"), &Listener::onResult);
    }
    static CError* onResult(CObject*, CAttrMap& list) {
        Result r;
        for (auto it = list.first(); it; ++it) {
            r.texts[u8(it.key())] = u8(it.value().asString());
            r.types[u8(it.key())] = it.value().valueType();
        }
        results().push_back(r);
        return nullptr;
    }
};

class FileDialog : public ::testing::Test {
protected:
    // m_tmp must stay declared before m_xdg: members are built in declaration order, and both
    // folders are derived from its path.
    FileDialog() : m_xdg(m_tmp.str() + "/user", m_tmp.str() + "/common") {}
    void SetUp() override {
        objtest::registerTestClasses();
        static const CCreatorRow rows[] = {{"test:listener", &Listener::create, &Listener::setup},
                                           {nullptr, nullptr, nullptr}};
        if (CError* e = CObject::registerMissingCreators(rows)) delete e;
        ASSERT_EQ(CFileDialog::init(CString("Marqody Brakkeltron test ")), nullptr);
        CApplicationData::releaseStores();
        results().clear();
        makeTree();
        // The script appends its arguments to "args", one per line in brackets so that blanks stay
        // visible. It prints ANSWER without adding a newline and exits with STATUS, or with 0 when
        // that is unset.
        chooser = dir.script("zenity", "for a in \"$@\"; do echo \"[$a]\" >> " + dir.path +
                                           "/args; done\nprintf '%s' \"$ANSWER\"\nexit ${STATUS:-0}");
        CFileDialog::setHelperPrograms({chooser});
        ::unsetenv("STATUS");
        // Dialogs with no folder of their own start in the user's home.
        if (const char* home = std::getenv("HOME")) m_home = home;
        ::setenv("HOME", "/home/u", 1);
    }
    // Dialogs still open are ended first, while the view they were created for exists; only then
    // is the tree destroyed.
    void TearDown() override {
        CFileDialog::finalize();
        tree.reset();
        CFileDialog::setHelperPrograms({"zenity", "kdialog"});
        CApplicationData::releaseStores();
        ::unsetenv("ANSWER");
        ::unsetenv("STATUS");
        if (m_home.empty())
            ::unsetenv("HOME");
        else
            ::setenv("HOME", m_home.c_str(), 1);
    }
    // ui and view point into the tree, so after tree.reset() they must not be used until this has
    // run again.
    void makeTree() {
        tree = std::make_unique<objtest::Root>();
        ui = tree->add(tree->get(), "ui:ui-event-bridge", "ui");
        view = tree->add(ui, "test:node", "manager");
        CObject* listener = tree->add(ui, "test:listener", "listener");
        listener->listenObject(view->fullName(), CString("on-load"), CString("result"));
        ASSERT_EQ(errorText(ui->init()), "");
        ASSERT_EQ(errorText(ui->runPendingAttributes()), "");
        ASSERT_EQ(errorText(ui->initChilds()), "");
    }
    // Mode 0 opens a file, 1 saves one, 2 picks a folder and 3 is refused as invalid. "kind" is
    // the caller's own attribute and comes back with the result.
    static CFileDialogRequest bankRequest(int mode) {
        CFileDialogRequest r;
        r.mode = mode;
        r.filters.set(CString("cbf"), CString("Compressed bank files"));
        r.eventName = CString("on-load");
        r.eventAttributes.setText("kind", CString("bank"));
        return r;
    }
    // Runs one request with the helper's answer; returns the createDialog error text.
    std::string run(const CFileDialogRequest& r, const std::string& answer, int status = 0) {
        ::setenv("ANSWER", answer.c_str(), 1);
        ::setenv("STATUS", std::to_string(status).c_str(), 1);
        // The variables are set before this call so that the helper inherits them whenever it is
        // started.
        std::string error = errorText(CFileDialog::createDialog(view, r));
        platform::pump(); // the start message
        EXPECT_TRUE(helpertest::pumpUntilHelpersEnd());
        // A fixed number of rounds, because a cancelled or refused request delivers no event that
        // could be waited for.
        for (int i = 0; i < 5; i++)
            platform::pump(); // the posted result event
        return error;
    }
    // Removes the file after reading it: the script appends, so the next check would otherwise see
    // these arguments again.
    std::string args() {
        std::string a = dir.read("args");
        std::remove((dir.path + "/args").c_str());
        return a;
    }

    apptest::TempDir m_tmp;
    apptest::XdgScope m_xdg;
    std::string m_home;
    helpertest::ScratchDir dir;
    std::string chooser;
    std::unique_ptr<objtest::Root> tree;
    CObject* ui = nullptr;
    CObject* view = nullptr;
};

TEST_F(FileDialog, OpenSaveAndFolderResults) {
    CFileDialogRequest open = bankRequest(0);
    open.folderKey = CString("defpath-bank");
    EXPECT_EQ(run(open, "/home/u/Presets/x.cbf\n"), "");
    // Nothing remembered yet: the home folder.
    EXPECT_EQ(args(), "[--file-selection]\n[--filename=/home/u/]\n"
                      "[--file-filter=Compressed bank files (*.cbf) | *.cbf]\n");
    ASSERT_EQ(results().size(), 1u);
    // The answer is split after its last slash, which stays with the path, and the closing newline
    // is dropped.
    EXPECT_EQ(results()[0].texts["path"], "/home/u/Presets/");
    EXPECT_EQ(results()[0].texts["filename"], "x.cbf");
    EXPECT_EQ(results()[0].texts["extension"], "cbf");
    EXPECT_EQ(results()[0].texts["kind"], "bank");
    EXPECT_EQ(results()[0].texts["sender"], u8(view->fullName()));
    EXPECT_EQ(CFileDialog::pendingCount(), 0);

    // The remembered folder starts the next dialog of the same key.
    EXPECT_EQ(run(open, "/home/u/Presets/y.cbf"), "");
    EXPECT_EQ(args(), "[--file-selection]\n[--filename=/home/u/Presets/]\n"
                      "[--file-filter=Compressed bank files (*.cbf) | *.cbf]\n");

    // Save: characters a name cannot hold become blanks; the default extension is appended.
    CFileDialogRequest save = bankRequest(1);
    // The slash and the question mark become blanks while the colon stays, so "a/b:c?d" is offered
    // as "a b:c d".
    save.fileName = CString("a/b:c?d");
    save.initialFolder = CString("/data");
    results().clear();
    EXPECT_EQ(run(save, "/data/bank1"), "");
    EXPECT_EQ(args(), "[--file-selection]\n[--save]\n[--filename=/data/a b:c d]\n"
                      "[--file-filter=Compressed bank files (*.cbf) | *.cbf]\n");
    EXPECT_EQ(run(save, "/data/name."), "");
    args();
    ASSERT_EQ(results().size(), 2u);
    // "bank1" has no extension, so "cbf" is added and also reported. "name." ends in a dot and
    // still gets ".cbf", hence the two dots below.
    EXPECT_EQ(results()[0].texts["filename"], "bank1.cbf");
    EXPECT_EQ(results()[0].texts["extension"], "cbf");
    EXPECT_EQ(results()[1].texts["filename"], "name..cbf");

    // Folder: the path whole, no trailing slash, empty name and extension.
    results().clear();
    EXPECT_EQ(run(bankRequest(2), "/home/u/Banks\n"), "");
    // The request carries a filter, but a folder dialog is given none.
    EXPECT_EQ(args(), "[--file-selection]\n[--directory]\n[--filename=/home/u/]\n");
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].texts["path"], "/home/u/Banks");
    EXPECT_EQ(results()[0].texts["filename"], "");
}

TEST_F(FileDialog, MultipleChoicesAndTextsThatStayTexts) {
    CFileDialogRequest multi = bankRequest(0);
    multi.isMultiSelect = true;
    // The literal is split after \x9C because "b" and "e" are hex digits too and would be read as
    // part of the escape.
    EXPECT_EQ(run(multi, "/p/007.cbf\n/p/\xC3\x9C"
                         "ber.cbf\n/p/true\n"),
              "");
    ASSERT_EQ(results().size(), 1u);
    Result r = results()[0];
    EXPECT_EQ(r.texts["path"], "/p/");
    EXPECT_EQ(r.texts["filecount"], "3");
    // Only the count is a number. Names such as "007" or "true" must not be converted, or the
    // leading zeros would be lost.
    EXPECT_EQ(r.types["filecount"], CAttrValue::kTypeInt);
    EXPECT_EQ(r.texts["filename1"], "007.cbf");
    EXPECT_EQ(r.texts["filename2"], "\xC3\x9C"
                                    "ber.cbf");
    // The default extension is added when opening as well: "true" comes back as "true.cbf".
    EXPECT_EQ(r.texts["filename3"], "true.cbf");
    EXPECT_EQ(r.texts["extension3"], "cbf");
    for (const char* name : {"filename1", "filename3", "path"})
        EXPECT_NE(r.types[name], CAttrValue::kTypeInt) << name;

    results().clear();
    EXPECT_EQ(run(multi, "/p/007\n"), "");
    ASSERT_EQ(results().size(), 1u);
    // With multi-select on, even one choice uses the numbered names, starting at 1.
    EXPECT_EQ(results()[0].texts["filecount"], "1");
    EXPECT_EQ(results()[0].texts["filename1"], "007.cbf");

    // A single name that reads as a number stays that text.
    CFileDialogRequest folder = bankRequest(0);
    // Without filters there is no default extension, so "007" stays bare. The mode is still 0, a
    // file and not a folder.
    folder.filters = {};
    results().clear();
    EXPECT_EQ(run(folder, "/p/007\n"), "");
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].texts["filename"], "007");
    EXPECT_EQ(results()[0].types["filename"], CAttrValue::kTypeText);
}

TEST_F(FileDialog, CancelClosedEditorInvalidModeAndNoHelper) {
    CFileDialogRequest open = bankRequest(0);
    open.folderKey = CString("defpath-bank");
    // Exit status 1 with no answer is a cancel: no error, no event, and neither a request nor a
    // process left over.
    EXPECT_EQ(run(open, "", 1), "");
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(CFileDialog::pendingCount(), 0);
    EXPECT_EQ(helperProcessCount(), 0);

    // The editor closes while the dialog is open: nothing is delivered, the request still ends.
    ::setenv("ANSWER", "/p/x.cbf", 1);
    // Called directly and not through run(), so that the tree can be destroyed between the
    // helper's start and its end.
    ASSERT_EQ(CFileDialog::createDialog(view, open), nullptr);
    platform::pump();
    tree.reset();
    EXPECT_TRUE(helpertest::pumpUntilHelpersEnd());
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(CFileDialog::pendingCount(), 0);
    makeTree();

    objtest::LogCapture log;
    CFileDialogRequest bad = bankRequest(3);
    // An invalid mode is not returned as an error; it shows only in the log, which is searched
    // below.
    EXPECT_EQ(run(bad, "/p/x"), "");
    EXPECT_TRUE(results().empty());
    EXPECT_EQ(CFileDialog::pendingCount(), 0);
    bool logged = false;
    for (const std::string& line : log.lines)
        logged = logged || line.find("Invalid file dialog mode.") != std::string::npos;
    EXPECT_TRUE(logged);

    CFileDialog::setHelperPrograms({dir.path + "/no-such-chooser"});
    // Here createDialog() itself returns the error, and the failed request must not stay counted
    // as pending.
    EXPECT_NE(run(open, "/p/x").find("No file chooser program was found"), std::string::npos);
    EXPECT_EQ(CFileDialog::pendingCount(), 0);
}

TEST_F(FileDialog, ShutDownEndsAnOpenDialog) {
    // A chooser that has not answered yet (the shell becomes the sleep: ending it leaves no child
    // behind that would hold the test's output open).
    CFileDialog::setHelperPrograms({dir.script("slow", "exec sleep 30")});
    ASSERT_EQ(CFileDialog::createDialog(view, bankRequest(0)), nullptr);
    platform::pump();
    EXPECT_EQ(helperProcessCount(), 1);
    EXPECT_EQ(CFileDialog::pendingCount(), 1);
    // Both counts must be 0 as soon as this returns, with no pumping in between. TearDown() calls
    // it again, so a second call has to be harmless.
    CFileDialog::finalize();
    EXPECT_EQ(helperProcessCount(), 0);
    EXPECT_EQ(CFileDialog::pendingCount(), 0);
    for (int i = 0; i < 3; i++)
        platform::pump();
    EXPECT_TRUE(results().empty());
}

TEST(FileDialogArguments, KdialogAndFilterOrder) {
    CFileDialogRequest r;
    r.mode = 0;
    r.isMultiSelect = true;
    r.filters.set(CString("a"), CString("A"));
    r.filters.set(CString("b"), CString("B"));
    // Moves the "b" filter to the front although "a" was set first; both helpers list it that way.
    r.defaultExtension = CString("b");
    r.initialFolder = CString("/x");
    // The program's name decides the form of the arguments: kdialog takes the folder as a plain
    // argument and all filters in one, separated by newlines.
    EXPECT_EQ(CFileDialog::helperArguments("/usr/bin/kdialog", r),
              (std::vector<std::string>{"/usr/bin/kdialog", "--getopenfilename", "--multiple",
                                        "--separate-output", "/x/", "*.b|B (*.b)\n*.a|A (*.a)"}));
    r.mode = 1;
    r.fileName = CString("n");
    // isMultiSelect is still set from above, yet a save dialog gets no argument for it.
    EXPECT_EQ(CFileDialog::helperArguments("zenity", r),
              (std::vector<std::string>{"zenity", "--file-selection", "--save", "--filename=/x/n",
                                        "--file-filter=B (*.b) | *.b", "--file-filter=A (*.a) | *.a"}));
}

} // namespace

} // namespace test_FileDialog
