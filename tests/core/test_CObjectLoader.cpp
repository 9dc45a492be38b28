// Compiled-tree loader: the fixture compiled by mqd-treec loads into the expected objects (order,
// states, attributes, templates in place or copied, 8-bit and 16-bit texts); run-time templates
// replay their bodies; damaged trees fail with an error and never read outside their bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <random>
#include <string>
#include <vector>

#include "Core/CObjectStringTable.h"
#include "Core/CResourceTable.h"
#include "Core/CObjectTemplate.h"
#include "ObjectTestSupport.h"

namespace test_CObjectLoader {

using namespace objtest;

namespace {

// Built once and handed out by reference. Templates loaded in place point into these bytes, so the
// vector must stay unchanged and outlive the trees loaded from it.
const std::vector<uint8_t>& fixture() {
    static const std::vector<uint8_t> bytes = {
#include "testsupport/tree_fixture.inc"
    };
    return bytes;
}

// Writes compiled trees for the cases the fixture does not show.
class TreeWriter {
public:
    // Puts the empty string at index 0, so a zero index written by hand means "no text".
    TreeWriter() { index(""); }
    // Gives equal strings one index and appends new ones, so an index stays valid while more
    // strings are added.
    uint16_t index(const std::string& s) {
        for (size_t i = 0; i < strings.size(); i++)
            if (strings[i] == s) return uint16_t(i);
        strings.push_back(s);
        return uint16_t(strings.size() - 1);
    }
    void u8(uint8_t v) { nodes.push_back(v); }
    // Numbers are stored low byte first, in this method and in u32.
    void u16(uint16_t v) {
        nodes.push_back(uint8_t(v));
        nodes.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++)
            nodes.push_back(uint8_t(v >> (8 * i)));
    }
    // Object node header with attributes; children follow with child().
    void object(std::vector<std::pair<std::string, std::string>> attrs, uint16_t children) {
        // Kind 0 marks an object node; a template node starts with 1. After it come the attribute
        // count, a pair of string indexes for each attribute, and the child count.
        u8(0);
        u16(uint16_t(attrs.size()));
        for (auto& a : attrs) {
            u16(index(a.first));
            u16(index(a.second));
        }
        // The count is not checked against what follows. The caller has to write exactly this many
        // children, each as child() and then the child's own node.
        u16(children);
    }
    void child(const std::string& tag, const std::string& name) {
        u16(index(tag));
        u16(index(name));
    }
    // Puts the tree together: string count, section size, offset table, text pool, one zero word
    // and the nodes. The pool is built here and not earlier, because the offsets depend on the
    // final number of strings.
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> pool, out;
        std::vector<uint32_t> offsets;
        for (auto& s : strings) {
            // Offsets count from the end of the 8-byte header and so include the table itself.
            // With the strings "" and "a" the table takes 8 bytes, the offsets are 8 and 9, and
            // the section size is 8 + 3 = 11.
            offsets.push_back(uint32_t(4 * strings.size() + pool.size()));
            pool.insert(pool.end(), s.begin(), s.end());
            pool.push_back(0);
        }
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; i++)
                out.push_back(uint8_t(v >> (8 * i)));
        };
        put(uint32_t(strings.size()));
        put(uint32_t(4 * strings.size() + pool.size()));
        for (uint32_t o : offsets)
            put(o);
        out.insert(out.end(), pool.begin(), pool.end());
        // A word between the strings and the nodes. The damage tests skip the same 4 bytes to find
        // the root node.
        put(0);
        out.insert(out.end(), nodes.begin(), nodes.end());
        return out;
    }
    std::vector<std::string> strings;
    std::vector<uint8_t> nodes;
};

// The objects below a node as indented text: tag, name and every attribute but the names, with
// each value's text form and its type where the type matters.
void dump(CObject* o, int depth, std::string& out) {
    // Starts with the children, so the attributes of the object passed in do not appear. A test
    // that needs the root's own values has to check them separately.
    for (CObject* c : o->children()) {
        out += std::string(size_t(depth) * 2, ' ') + "<" + u8(c->tag()) + " name=\"" + u8(c->name()) + "\"";
        for (auto it = c->attributes().first(); it; ++it) {
            if (it.key().equals("name") || it.key().equals("full-name")) continue;
            out += " " + u8(it.key()) + "=\"" + u8(it.value().asString()) + "\"";
        }
        // A template definition shows the class it creates, while its body is not written out.
        if (c->templateRecord()) out += " class=\"" + u8(c->templateRecord()->classTag) + "\"";
        out += ">\n";
        dump(c, depth + 1, out);
    }
}

// Classes must be registered before a tree is loaded. Clearing the shared root keeps one test's
// tree from being reached by the next.
struct Loader : ::testing::Test {
    void SetUp() override {
        registerTestClasses();
        events().clear();
        CObject::setSharedRoot(nullptr);
    }
    void TearDown() override { CObject::setSharedRoot(nullptr); }
};

// Loads into a root of its own, which is gone on return; an empty result means that the load
// succeeded.
std::string loadError(const std::vector<uint8_t>& bytes, bool inPlace = false) {
    Root root;
    return errorText(CObject::loadTreeData(root.get(), bytes.data(), bytes.size(), inPlace, true));
}

} // namespace

TEST_F(Loader, FixtureLoadsIntoTheObjectsItDescribes) {
    Root root;
    const std::vector<uint8_t>& data = fixture();
    // The first true reads template bodies in place, the second runs the root's own init steps as
    // part of the load.
    ASSERT_EQ(errorText(CObject::loadTreeData(root.get(), data.data(), data.size(), true, true)), "");
    std::string got;
    dump(root.get(), 0, got);
    // The source with empty and "false" values left out and numbers in their text form.
    const std::string want = "<template name=\"ui:button\" class=\"test:node\">\n"
                             "<test:node name=\"audio\" enabled=\"true\" gain=\"-16\" level=\"12\">\n"
                             "  <test:node name=\"param\" label=\"Größe\" unit=\"µs\">\n"
                             "  <test:node name=\"param#1\" label=\"Ωmega ☃ 🎚😀\" ratio=\"1.5\">\n"
                             "  <test:node name=\"chain\">\n"
                             "    <test:node name=\"a\">\n"
                             "      <test:node name=\"b\">\n"
                             "        <test:node name=\"c\">\n"
                             "          <test:node name=\"d\" value=\"deep\">\n"
                             "<core:object name=\"ui\" shown=\"False\">\n"
                             "  <template name=\"ui:item\" class=\"core:object\">\n"
                             "  <template name=\"ui:fancy-item\" class=\"test:node\">\n"
                             "  <test:node name=\"knob#3\" color=\"16711680\">\n"
                             "  <test:node name=\"knob\">\n";
    EXPECT_EQ(got, want);
    // The dump does not show the root's attributes, so this one is checked by itself.
    EXPECT_EQ(u8(root->getAttributeString(CString("title"))), "Fixture");
    EXPECT_EQ(root->state(), 4);

    CObject* audio = root->findObject(CString("audio"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->findAttribute(CString("off")), nullptr);
    // The value was stored as a number and not as the text "-16", which the dump alone could not
    // show.
    EXPECT_EQ(audio->findAttribute(CString("gain"))->valueType(), CAttrValue::kTypeInt);
    EXPECT_EQ(audio->state(), 4);
    // 8-bit where every character fits, 16-bit beyond.
    EXPECT_FALSE(root->findObject(CString("audio.param"))->getAttributeString(CString("label")).isWide());
    const CString omega = root->findObject(CString("audio.param#1"))->getAttributeString(CString("label"));
    EXPECT_TRUE(omega.isWide());
    // Characters beyond the basic plane are surrogate pairs in the loaded text.
    const std::u16string wantOmega = u"\u03A9mega \u2603 \U0001F39A\U0001F600";
    // The length counts 16-bit units: eight up to the second space and two for each of the last
    // two characters, 12 in all.
    EXPECT_EQ(std::u16string(omega.wideText(), size_t(omega.length())), wantOmega);

    // Node order: attributes stored, init, queued handlers, children completely, initChilds.
    std::vector<std::string> head(events().begin(), events().begin() + 8);
    std::vector<std::string> wantHead = {"init audio",
                                         "pending audio",
                                         "attr level=12 on audio",
                                         "init audio.param",
                                         "pending audio.param",
                                         "attr label=Größe on audio.param",
                                         "initChilds audio.param",
                                         "init audio.param#1"};
    EXPECT_EQ(head, wantHead);
    // ui is the last child of the root and knob the last child of ui, so the load ends with knob's
    // initChilds. The core:object nodes write no events.
    EXPECT_EQ(events().back(), "initChilds ui.knob");

    // Template definitions: state 4, filed in their parent, bodies in place.
    CObject* button = root->findObject(CString("ui:button"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->state(), 4);
    ASSERT_NE(button->templateRecord(), nullptr);
    EXPECT_TRUE(button->templateRecord()->inPlace);
    // A body pointer inside the caller's bytes proves that nothing was copied. This holds for as
    // long as those bytes live.
    EXPECT_GE(button->templateRecord()->body, data.data());
    EXPECT_LT(button->templateRecord()->body, data.data() + data.size());
    EXPECT_EQ(root->templates().find(CString("ui:button"))->value, button);
    CObject* ui = root->findObject(CString("ui"));
    EXPECT_EQ(ui->templates().count(), 2);
    // The search for a template climbs from the object towards the root. knob finds ui:item in its
    // parent ui, audio does not because ui is not above it, and both can reach what the root
    // defines.
    EXPECT_TRUE(CObject::hasRuntimeTemplate(ui->findObject(CString(".knob")), CString("ui:item")));
    EXPECT_FALSE(CObject::hasRuntimeTemplate(audio, CString("ui:item")));
    EXPECT_TRUE(CObject::hasRuntimeTemplate(audio, CString("ui:button")));
}

TEST_F(Loader, TemplatesOfACopiedTreeAreCopiedAndReplayTheirBodies) {
    Root root;
    // A private copy, because the bytes are overwritten below and the common fixture must stay
    // intact for the other tests.
    std::vector<uint8_t> data = fixture();
    ASSERT_EQ(errorText(CObject::loadTreeData(root.get(), data.data(), data.size(), false, true)), "");
    // If a template still pointed into these bytes, creating an object from it below would read
    // 0xEE and fail.
    std::fill(data.begin(), data.end(), 0xEE); // the loaded tree must not depend on these bytes
    CObject* button = root->findObject(CString("ui:button"));
    ASSERT_NE(button, nullptr);
    const CObjectTemplate* t = button->templateRecord();
    EXPECT_FALSE(t->inPlace);
    // Two storage cases are covered: a body longer than kInlineBody lies outside the record, and
    // the short one of ui:item lies inside it.
    EXPECT_GT(t->bodySize, uint32_t(CObjectTemplate::kInlineBody));
    EXPECT_FALSE(t->bodyIsInline());
    const CObjectTemplate* small = root->findObject(CString("ui.ui:item"))->templateRecord();
    EXPECT_TRUE(small->bodyIsInline());

    // A read-only object refuses new children, so the flag has to be cleared before createChild
    // can work.
    root->setReadOnly(false);
    CObject* ui = root->findObject(CString("ui"));
    ui->setReadOnly(false);
    events().clear();
    TestNode* made = nullptr;
    // Replays the body stored in the template found under that name, with ui as the parent of the
    // new object.
    ASSERT_EQ(errorText(ui->createChild(made, CString("ui:button"), CString("ok"), true)), "");
    ASSERT_NE(made, nullptr);
    // The new object carries the tag of the template's class and not the template's name;
    // templateSource leads back to the definition.
    EXPECT_EQ(u8(made->tag()), "test:node");
    EXPECT_EQ(made->templateSource(), button);
    EXPECT_EQ(u8(made->getAttributeString(CString("caption"))), "OK");
    EXPECT_EQ(made->getAttributeInt(CString("width")), 40);
    CObject* label = made->findChild(CString("label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(u8(label->getAttributeString(CString("label"))), "Press");
    EXPECT_EQ(label->state(), 4);
    // The replayed body follows the same order as a loaded tree: the label child is finished,
    // including initChilds, before initChilds runs on the outer object.
    std::vector<std::string> want = {"init ui.ok",
                                     "pending ui.ok",
                                     "init ui.ok.label",
                                     "pending ui.ok.label",
                                     "attr label=Press on ui.ok.label",
                                     "initChilds ui.ok.label",
                                     "initChilds ui.ok"};
    EXPECT_EQ(events(), want);

    // A template whose class is not the wanted one.
    OtherNode* wrong = nullptr;
    // ui:item makes a core:object, which is not an OtherNode, so the check on the class also
    // covers objects made from templates.
    std::string text = errorText(ui->createChild(wrong, CString("ui:item"), CString("i"), true));
    EXPECT_NE(text.find("Object of invalid class created (child tag 'ui:item', child name 'i')."),
              std::string::npos);
    CObject* plain = nullptr;
    // Works with the same name, so the refused object left nothing behind under "i".
    ASSERT_EQ(ui->createChild(plain, CString("ui:item"), CString("i"), true), nullptr);
    EXPECT_EQ(u8(plain->getAttributeString(CString("look"))), "plain");
}

TEST_F(Loader, LoadTreeReadsAFileByNameAndCopiesItsTemplates) {
    // mkstemp replaces the six X characters in this array, so it must be writable and its name is
    // known only after the call.
    char path[] = "/tmp/mqd-tree-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t>& data = fixture();
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);
    Root root;
    EXPECT_EQ(errorText(CObject::loadTree(root.get(), CString(path), true)), "");
    CObject* button = root->findObject(CString("ui:button"));
    ASSERT_NE(button, nullptr);
    // Bytes read from a file belong to the load and not to the caller, so the templates must own
    // their bodies.
    EXPECT_FALSE(button->templateRecord()->inPlace);
    std::remove(path);

    Root other;
    std::string text = errorText(CObject::loadTree(other.get(), CString("/nonexistent/tree.bin"), true));
    // A file that cannot be opened gives an error that names the loader, not an empty tree.
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find("Sources/Core/CObjectLoader("), std::string::npos) << text;
}

TEST_F(Loader, AnEmbeddedTreeIsReadInPlace) {
    const std::vector<uint8_t>& data = fixture();
    // Static, because the table entry and the loaded templates refer to these bytes, and the
    // fixture does not remove the entry when the test ends.
    static std::vector<uint8_t> block;
    block.assign(4, 0);
    // An embedded block starts with the size of its content in four bytes, low byte first. A
    // content of 300 bytes would start with 2C 01 00 00.
    for (int i = 0; i < 4; i++)
        block[size_t(i)] = uint8_t(data.size() >> (8 * i));
    block.insert(block.end(), data.begin(), data.end());
    // The size in the row is that of the whole block including the four leading bytes. The null
    // row ends the table.
    const SResourceRow rows[] = {{block.data(), "test/fixture.tree", uint32_t(block.size())},
                                 {nullptr, nullptr, 0}};
    ASSERT_EQ(CResourceTable::registerTable(rows), nullptr);
    Root root;
    // The same call that opens a file takes an embedded entry here, as the name matches a
    // registered row.
    ASSERT_EQ(errorText(CObject::loadTree(root.get(), CString("test/fixture.tree"), true)), "");
    const CObjectTemplate* t = root->findObject(CString("ui:button"))->templateRecord();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->inPlace);
    // The body lies inside the registered block, so the tree was read where it is and not copied
    // first.
    EXPECT_GE(t->body, block.data());
    EXPECT_LT(t->body, block.data() + block.size());

    // The shared tree of the product compiles, embeds and loads.
    ASSERT_EQ(CResourceTable::registerTable(embeddedResources), nullptr);
    Root shared(false);
    ASSERT_EQ(errorText(CObject::loadTree(shared.get(), CString("SharedData.xml"), true)), "");
    EXPECT_GT(shared->childCount(), 0);
}

TEST_F(Loader, LoadingWithoutInitHooksKeepsTheRootsState) {
    Root root;
    // Takes the root through its first steps by hand up to state 3, as if its owner were in the
    // middle of its own creation.
    ASSERT_EQ(root->init(), nullptr);
    ASSERT_EQ(root->runPendingAttributes(), nullptr);
    root->setState(3);
    const std::vector<uint8_t>& data = fixture();
    ASSERT_EQ(errorText(CObject::loadTreeData(root.get(), data.data(), data.size(), true, false)), "");
    // With the last argument false the loader leaves the root's state to its owner, but the loaded
    // children still go all the way to state 4.
    EXPECT_EQ(root->state(), 3);
    EXPECT_EQ(root->findObject(CString("audio"))->state(), 4);
}

TEST_F(Loader, AFailingChildIsTornDownAndItsEarlierSiblingsStay) {
    TreeWriter w;
    // Three children are announced and all three are written, so the load can fail from the
    // handler alone and not from a truncated tree.
    w.object({}, 3);
    w.child("test:node", "first");
    w.object({{"level", "1"}}, 0);
    w.child("test:node", "bad");
    // The queued handlers of "bad" run before its children are read, so its error comes before
    // "inner" is created, and "never" is not reached.
    w.object({{"fail", "yes"}}, 1);
    w.child("test:node", "inner");
    w.object({}, 0);
    w.child("test:node", "never");
    w.object({}, 0);
    std::vector<uint8_t> bytes = w.bytes();
    Root root;
    std::string text = errorText(CObject::loadTreeData(root.get(), bytes.data(), bytes.size(), false, true));
    EXPECT_NE(text.find("Handler refused."), std::string::npos) << text;
    // "first" was complete before the failure and stays in the root. The caller receives a partly
    // filled tree together with the error.
    EXPECT_EQ(root->childCount(), 1);
    EXPECT_NE(root->findObject(CString("first")), nullptr);
    EXPECT_EQ(root->findObject(CString("bad")), nullptr);
    EXPECT_EQ(events().back(), "delete bad");
}

TEST_F(Loader, AttributeValuesEmptyOrFalseAreSkippedUnlessTheAttributeExists) {
    TreeWriter w;
    // x is set first, so its "false" has to overwrite the 1. y and z do not exist yet and are
    // skipped, while "False" does not match exactly and is stored as text.
    w.object({{"x", "1"}, {"x", "false"}, {"y", "false"}, {"z", ""}, {"w", "False"}}, 0);
    std::vector<uint8_t> bytes = w.bytes();
    Root root;
    ASSERT_EQ(CObject::loadTreeData(root.get(), bytes.data(), bytes.size(), false, true), nullptr);
    EXPECT_EQ(root->findAttribute(CString("x"))->valueType(), CAttrValue::kTypeBool); // existed: set
    EXPECT_EQ(root->findAttribute(CString("y")), nullptr);
    EXPECT_EQ(root->findAttribute(CString("z")), nullptr);
    EXPECT_EQ(u8(root->getAttributeString(CString("w"))), "False");
}

TEST(ObjectStringTable, DecodesUtf8AsTheReaderDefinesIt) {
    struct Row {
        std::vector<uint8_t> bytes;
        std::u16string want;
        bool wide;
    };
    // C3 A9 gives (3 << 6) + 0x29 = 0xE9, which fits 8 bits and keeps the text narrow; CE A9 gives
    // 0x3A9 and makes the text wide. F0 9F 98 80 is U+1F600 and becomes the pair D83D DE00. F4 90
    // 80 80 would be 0x110000 and is replaced by U+FFFD.
    const Row rows[] = {
        {{'a', 'b', 0}, u"ab", false},
        {{0xC3, 0xA9, 0}, u"\u00e9", false},
        {{0xCE, 0xA9, 'x', 0}, u"\u03a9x", true},
        {{0xE2, 0x98, 0x83, 0}, u"\u2603", true},
        {{'x', 0xF0, 0x9F, 0x98, 0x80, 0}, u"x\U0001F600", true}, // above U+FFFF: a surrogate pair
        {{0xF4, 0x90, 0x80, 0x80, 'a', 0}, u"\uFFFDa", true},     // beyond U+10FFFF
        {{0x80, 'a', 0xBF, 0}, u"a", false},                      // bytes that start nothing are skipped
        {{'a', 0xE2, 0x98, 0}, u"a", false},                      // the text ends inside a sequence
        {{'a', 0xC3, 0, 0xA9, 'b', 0}, u"a", false},              // a 0 inside a sequence ends it
        {{'a', 0xF0, 0x9F, 0, 0x80, 0}, u"a", false},             // also in a four-byte one
        {{'a', 0xC0, 0x80, 'b', 0}, u"a", false},                 // so does a 0 character
        {{'a', 'b'}, u"ab", false},                               // the end of the data ends it too
        {{'a', 0xF0, 0x9F, 0x98}, u"a", false},                   // also inside a sequence
    };
    for (const Row& r : rows) {
        CString s;
        // The second pointer is the end of the data. Reading has to stop there even when no 0 has
        // come, as in the last two rows.
        CObjectStringTable::setEntry(s, r.bytes.data(), r.bytes.data() + r.bytes.size());
        EXPECT_EQ(s.isWide(), r.wide);
        // Stops the row on a wrong length, so the loop below does not ask for characters past the
        // end.
        ASSERT_EQ(s.length(), int32_t(r.want.size()));
        for (size_t i = 0; i < r.want.size(); i++)
            EXPECT_EQ(s.charAt(int32_t(i)), uint16_t(r.want[i]));
    }
}

// --- Damaged trees ------------------------------------------------------------------------------

TEST_F(Loader, DamageTable) {
    // Takes the bytes by value and returns the changed copy, so each row starts from the undamaged
    // fixture.
    auto patch32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
        return b;
    };
    const std::vector<uint8_t>& good = fixture();
    const uint32_t n = uint32_t(good[0]) | uint32_t(good[1]) << 8;
    // The size of the string section from the second header word. Three of its four bytes are
    // read, which is enough for a section below 16 MB.
    const uint32_t s = uint32_t(good[4]) | uint32_t(good[5]) << 8 | uint32_t(good[6]) << 16;
    // Where the root node starts: 8 bytes of header, the string section, and the 4-byte word after
    // it.
    const size_t nodes = 8 + s + 4;

    TreeWriter deep;
    // Each round opens an object with one child, which the next round fills, so the final object
    // lies 70 levels below the root.
    for (int i = 0; i < 70; i++) {
        deep.object({}, 1);
        deep.child("core:object", "d");
    }
    deep.object({}, 0);

    TreeWriter badIndex;
    badIndex.object({{"a", "b"}}, 0);
    std::vector<uint8_t> badIndexBytes = badIndex.bytes();
    // The node ends with the value index and the child count, two bytes each, so the fourth byte
    // from the end is the low byte of the value index. It changes from 2 to 127 while the table
    // holds three strings.
    badIndexBytes[badIndexBytes.size() - 4] = 0x7F; // the value index

    TreeWriter bigTemplate;
    bigTemplate.object({}, 1);
    bigTemplate.child("template", "t");
    bigTemplate.u8(1);
    bigTemplate.u16(0);
    // A size just below 2^32: added to a 32-bit position it would wrap round to a small number and
    // look as if it fitted.
    bigTemplate.u32(0xFFFFFFF0u);

    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);

    std::vector<uint8_t> unterminated = good;
    // The data now ends exactly where the string section ends, so the section size is still right
    // and the missing terminator is what has to be noticed.
    unterminated.resize(8 + s); // no node section, and the pool's last NUL gone
    unterminated[8 + s - 1] = 'x';

    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Each row damages one thing and names its message. A count of 0x40000000 times 4 is 2^32,
    // which would wrap to 0 in 32 bits. The section size in the third row equals the whole data
    // length and so passes the end by the 8 header bytes. The offset row changes the second table
    // entry to a place behind the section.
    const Row rows[] = {
        {"empty", {}, "no header"},
        {"huge string count", patch32(good, 0, 0x40000000), "string offsets run past"},
        {"section beyond the data", patch32(good, 4, uint32_t(good.size())), "string section runs past"},
        {"offset outside", patch32(good, 8 + 4, s + 7), "string offset outside"},
        {"string not terminated", unterminated, "not terminated"},
        {"node section missing", std::vector<uint8_t>(good.begin(), good.begin() + long(nodes)),
         "truncated node"},
        {"string index out of range", badIndexBytes, "string index out of range"},
        {"template body beyond the end", bigTemplate.bytes(), "template body runs past"},
        {"nesting too deep", deep.bytes(), "nesting too deep"},
        {"a byte after the root", trailing, "bytes after the root node"},
    };
    (void)n;
    for (const Row& r : rows) {
        std::string text = loadError(r.bytes);
        EXPECT_NE(text.find("The compiled object tree is damaged"), std::string::npos)
            << r.what << ": " << text;
        // The specific text matters: without it a row could pass because some other check happened
        // to refuse the bytes.
        EXPECT_NE(text.find(r.message), std::string::npos) << r.what << ": " << text;
    }
}

TEST_F(Loader, AnAttributeThatExpandsWithoutBoundFailsTheLoad) {
    // Each level's "a" repeats its parent's four times: 4^20 characters at the deepest level
    // unless the expansion is capped.
    TreeWriter w;
    w.object({{"a", "x"}}, 1);
    for (int level = 0; level < 20; level++) {
        w.child("test:node", "n");
        // The text grows from 1 character at the root to 4, 16 and so on. The eighth level has
        // exactly 65536 characters and the ninth, with 262144, is the first above the limit. The
        // last level announces no child.
        w.object({{"a", "{a}{a}{a}{a}"}}, level < 19 ? 1 : 0);
    }
    std::vector<uint8_t> bytes = w.bytes();
    // Shows that a tiny input is enough for this growth, so a limit on the size of the data could
    // not stop it.
    EXPECT_LT(bytes.size(), 400u);
    const std::string text = loadError(bytes);
    EXPECT_NE(text.find("gives a text longer than 65536 characters"), std::string::npos) << text;
}

TEST_F(Loader, ATemplateWhoseBodyIsNotAnObjectNodeCannotBeUsed) {
    TreeWriter w;
    w.object({}, 1);
    w.child("template", "ui:loop");
    w.u8(1);
    // Strings may still be added while nodes are being written, because bytes() builds the string
    // section at the end.
    w.u16(w.index("test:node"));
    // 11 is 4 for the leading word plus 7 for the inner node: 1 for the kind, 2 for the class and
    // 4 for its body size.
    w.u32(11); // body: leading word, then a template node instead of an object node
    w.u32(0);
    w.u8(1);  // kind
    w.u16(0); // class
    w.u32(0); // an empty body of its own
    std::vector<uint8_t> bytes = w.bytes();
    Root root;
    // The load succeeds because a template's body is stored without being read as a node. The
    // wrong kind comes to light when an object is made from it.
    ASSERT_EQ(errorText(CObject::loadTreeData(root.get(), bytes.data(), bytes.size(), false, true)), "");
    // The root must accept children, or createChild would fail for being read-only and not for the
    // body.
    root->setReadOnly(false);
    CObject* made = nullptr;
    std::string text = errorText(root->createChild(made, CString("ui:loop"), CString("x"), true));
    EXPECT_NE(text.find("template body is not an object node"), std::string::npos) << text;
}

TEST_F(Loader, EveryTruncationFailsCleanly) {
    const std::vector<uint8_t>& good = fixture();
    // Covers each length from 0 up to one byte short of the whole; the full length would load.
    for (size_t len = 0; len < good.size(); len++) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(len)); // exactly len bytes
        // Asks for a buffer without spare room behind the last byte, so that a memory checker can
        // notice a read past the end.
        cut.shrink_to_fit();
        EXPECT_FALSE(loadError(cut).empty()) << "length " << len;
    }
}

TEST_F(Loader, RandomByteFlipsFailOrLoadButNeverCrash) {
    // Whatever the damage, reading the bytes in place and reading a copy of them come to the same
    // result: the same error, or the same objects.
    auto outcome = [](const std::vector<uint8_t>& bytes, bool inPlace) {
        // The root goes away when the lambda returns, while the bytes still exist, so templates
        // read in place do not outlive their data.
        Root root;
        std::string text =
            errorText(CObject::loadTreeData(root.get(), bytes.data(), bytes.size(), inPlace, true));
        // The prefix keeps failures apart from dumps, whose lines start with "<" or spaces, and
        // the count below relies on it.
        if (!text.empty()) return "error: " + text;
        std::string objects;
        dump(root.get(), 0, objects);
        return objects;
    };
    // A fixed seed gives the same flips in each run, so a round number printed by a failure can be
    // repeated.
    std::mt19937 rng(12345);
    const std::vector<uint8_t>& good = fixture();
    LogCapture quiet; // unknown tags from flipped bytes write trace lines
    int failed = 0, loaded = 0;
    for (int round = 0; round < 500; round++) {
        std::vector<uint8_t> bytes = good;
        // One to four flips in each round. Two of them may hit the same bit and cancel out, in
        // which case the round simply loads the undamaged tree.
        const int flips = 1 + int(rng() % 4);
        for (int f = 0; f < flips; f++)
            bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
        bytes.shrink_to_fit();
        const std::string inPlace = outcome(bytes, true);
        // Reading in place and copying store template bodies differently, so a difference here
        // would mean that one of them accepts bytes the other refuses or reads them otherwise.
        ASSERT_EQ(inPlace, outcome(bytes, false)) << "round " << round;
        (inPlace.rfind("error: ", 0) == 0 ? failed : loaded)++;
    }
    // Both kinds of outcome occur, so the comparison above saw both.
    EXPECT_GT(failed, 0);
    // If each round failed, the comparison of the loaded objects would not have been tested at
    // all.
    EXPECT_GT(loaded, 0);
}

} // namespace test_CObjectLoader
