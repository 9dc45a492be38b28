// The last-check date label: empty before the first check; "check" opens the version page through
// its URL opener, records today's date in the user's application data ("last-check-date", a "dstr"
// record) and shows it in its title template; an editor opened later reads the same date back. The
// date text comes from our own month table, whatever the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CMemoryWriteBuffer.h"
#include "HelperTestSupport.h"
#include "TextTestSupport.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Windows/CURLOpener.h"
#include "UI/Windows/WindowLayer.h"
#include "core/AppTestSupport.h"

namespace test_LastCheckDate {

using namespace texttest;

namespace {

std::time_t g_now = 0;
std::time_t fixedNow() {
    return g_now;
}

// Local noon of a calendar day.
std::time_t localNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class LastCheckDate : public ::testing::Test {
protected:
    LastCheckDate() : xdg(folder.str() + "/user", folder.str() + "/common") {}
    void SetUp() override {
        ASSERT_EQ(errorText(CObject::registerMissingCreators(kControlCreators)), "");
        if (CError* e = CObject::registerMissingCreators(windowLayerCreators())) delete e;
        CApplicationData::releaseStores();
        CURLOpener::setOpenerProgram(scratch.script("open", "echo \"$1\" >> " + scratch.path + "/urls"));
        CLastCheckDate::setTimeSource(&fixedNow);
        g_now = localNoon(2012, 3, 5);
    }
    void TearDown() override {
        CLastCheckDate::setTimeSource(nullptr);
        CURLOpener::setOpenerProgram("xdg-open");
        CApplicationData::releaseStores();
    }
    std::string title(TextTree& tree, const char* name) {
        CObject* label = tree.root->findObject(CString((std::string("ui.main.") + name).c_str()));
        EXPECT_NE(label, nullptr) << name;
        return label != nullptr ? u8(label->getAttributeString(CString("title"))) : "";
    }
    CLastCheckDate* label(TextTree& tree, const char* name) {
        return dynamic_cast<CLastCheckDate*>(
            tree.root->findObject(CString((std::string("ui.main.") + name).c_str())));
    }
    static std::string stored() {
        return u8(CApplicationData::readString(CApplicationData::localStore(), CString("last-check-date"),
                                               CString("<none>")));
    }

    apptest::TempDir folder;
    apptest::XdgScope xdg;
    helpertest::ScratchDir scratch;
};

TEST_F(LastCheckDate, ACheckRecordsTheDateAndALaterEditorReadsItBack) {
    {
        TextTree tree;
        ASSERT_NE(tree.load("last_check_window"), nullptr);
        // Nothing stored yet: every title is empty, whatever its template.
        EXPECT_EQ(title(tree, "label"), "");
        EXPECT_EQ(title(tree, "plain"), "");
        EXPECT_EQ(stored(), "<none>");

        CLastCheckDate* l = label(tree, "label");
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(errorText(l->runEvent(CString("check"))), "");
        EXPECT_TRUE(helpertest::pumpUntilHelpersEnd());
        EXPECT_EQ(scratch.read("urls"), "https://example.com/version-check?from=editor\n");
        EXPECT_EQ(title(tree, "label"), "(last checked on Mar 5, 2012)");
        EXPECT_EQ(stored(), "Mar 5, 2012");

        // Without its URL opener the label still records the new date, and names it twice.
        g_now = localNoon(2012, 3, 12);
        objtest::LogCapture log;
        ASSERT_EQ(errorText(label(tree, "twice")->runEvent(CString("check"))), "");
        EXPECT_EQ(title(tree, "twice"), "Mar 12, 2012 / Mar 12, 2012");
        EXPECT_EQ(stored(), "Mar 12, 2012");
        bool reported = false;
        for (const std::string& line : log.lines)
            reported = reported || line.find("NULL pointer usage detected!") != std::string::npos;
        EXPECT_TRUE(reported);
    }
    // A second editor, after the store was dropped from memory: the date comes from the file.
    CApplicationData::releaseStores();
    TextTree second;
    ASSERT_NE(second.load("last_check_window"), nullptr);
    EXPECT_EQ(title(second, "label"), "(last checked on Mar 12, 2012)");
    EXPECT_EQ(title(second, "plain"), "Checked");
}

TEST_F(LastCheckDate, DatesComeFromOurOwnMonthTable) {
    const struct {
        int year, month, day;
        const char* text;
    } cases[] = {
        {2012, 3, 5, "Mar 5, 2012"},    {2012, 3, 12, "Mar 12, 2012"}, {2024, 1, 1, "Jan 1, 2024"},
        {1999, 12, 31, "Dec 31, 1999"}, {2030, 5, 9, "May 9, 2030"},
    };
    // A locale with its own month names changes nothing (where it is installed).
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        EXPECT_EQ(u8(CLastCheckDate::formatDate(t)), c.text);
    }
    std::tm outside{};
    outside.tm_mon = 12;
    outside.tm_mday = 1;
    EXPECT_EQ(u8(CLastCheckDate::formatDate(outside)), "");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(LastCheckDate, ADamagedRecordGivesAnEmptyTitle) {
    // A "dstr" record whose stored string claims more bytes than it has.
    const uint8_t junk[] = {0xFF, 0xFF, 0x00, 0x00, 'M', 'a'};
    CApplicationData::localStore()->write(CString("last-check-date"), CByteBuffer(junk, int32_t(sizeof junk)),
                                          nullptr, containerId("dstr"));
    objtest::LogCapture log;
    TextTree tree;
    ASSERT_NE(tree.load("last_check_window"), nullptr);
    EXPECT_EQ(title(tree, "label"), "");
    EXPECT_FALSE(log.lines.empty()) << "the damaged record is reported";
}

} // namespace

} // namespace test_LastCheckDate
