// URL opener: only web addresses, percent-encoding, the browser started without a shell with the
// address as one argument, failures to start reported, later failures in the debug log.
#include <gtest/gtest.h>

#include "Core/CNotifyServer.h"
#include "HelperTestSupport.h"
#include "UI/Windows/CURLOpener.h"
#include "UI/Windows/WindowLayer.h"
#include "core/ObjectTestSupport.h"

namespace test_URLOpener {

using namespace mqd;
using objtest::errorText;

namespace {

class URLOpener : public ::testing::Test {
protected:
    // Puts the opener into a small object tree and points it at a script that writes down its
    // arguments. The opener belongs to the tree, so tests use the pointer but don't delete it.
    void SetUp() override {
        if (CError* e = CObject::registerMissingCreators(windowLayerCreators())) delete e;
        root = new CObject();
        root->makeRoot();
        root->setNotifyServer(new CNotifyServer());
        CObject* o = nullptr;
        ASSERT_EQ(root->addChild(o, CString(CURLOpener::kTag), CString("link"), false), nullptr);
        opener = static_cast<CURLOpener*>(o);
        // Each argument on a line of its own, so that one argument with blanks shows as one line.
        CURLOpener::setOpenerProgram(dir.script("open", "for a in \"$@\"; do echo \"[$a]\" >> " + dir.path +
                                                            "/args; done\nexit ${FAIL:-0}"));
    }
    // The opener program is set on the class, not on the object, so it has to be put back here or
    // the next test would start this one's script.
    void TearDown() override {
        CObject::destroyTree(root);
        CURLOpener::setOpenerProgram("xdg-open");
        ::unsetenv("FAIL");
    }
    // Sets the address, fires the event and waits for the started program to end. Without the
    // wait, the script's file and the debug log could be read too early.
    std::string open(const char* url) {
        EXPECT_EQ(opener->setAttribute(
                      CString("url"),
                      CString::fromUtf8(reinterpret_cast<const uint8_t*>(url), std::strlen(url)), true),
                  nullptr);
        // Holds only errors known when the event returns; what the program does later doesn't show
        // here.
        std::string error = errorText(opener->runEvent(CString("open-url")));
        EXPECT_TRUE(helpertest::pumpUntilHelpersEnd());
        return error;
    }

    helpertest::ScratchDir dir;
    CObject* root = nullptr;
    CURLOpener* opener = nullptr;
};

TEST_F(URLOpener, WebAddressesAreEncodedAndPassedAsOneArgument) {
    EXPECT_EQ(open("https://example.com/search?q=two  words"), "");
    EXPECT_EQ(open("http://example.com/\xC3\xBC\"<x>|"), "");
    EXPECT_EQ(open("HTTPS://example.com/already%20encoded;$1"), "");
    EXPECT_EQ(open("https://example.com/search?q=two  words"), ""); // twice: opened twice
    EXPECT_EQ(dir.read("args"), "[https://example.com/search?q=two%20%20words]\n"
                                "[http://example.com/%C3%BC%22%3Cx%3E%7C]\n"
                                "[HTTPS://example.com/already%20encoded;$1]\n"
                                "[https://example.com/search?q=two%20%20words]\n");
}

TEST_F(URLOpener, OtherAddressesAreRefused) {
    // The last entry has a blank before a valid address: it is refused, not trimmed.
    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://host/x",
                            "--help", " https://example.com"}) {
        std::string error = open(bad);
        EXPECT_NE(error.find("Only http and https addresses are opened"), std::string::npos) << bad;
    }
    // An empty record shows that the script wasn't started for the refused addresses.
    EXPECT_EQ(dir.read("args"), "");
}

TEST_F(URLOpener, FailuresAreReported) {
    CURLOpener::setOpenerProgram(dir.path + "/missing-program");
    // A program that can't be found is an error of the event itself.
    EXPECT_NE(open("https://example.com").find("No program to open web addresses"), std::string::npos);

    CURLOpener::setOpenerProgram(dir.script("fails", "exit 4"));
    objtest::LogCapture log;
    // This script does start, so the event succeeds; status 4 is known only once it has ended and
    // goes to the log.
    EXPECT_EQ(open("https://example.com/x"), "");
    bool logged = false;
    for (const std::string& line : log.lines)
        logged =
            logged || line.find("Unable to open the address 'https://example.com/x' (the opener ended with "
                                "status 4)") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace

} // namespace test_URLOpener
