// The configured filter generators and generator arrays of the shared data, loaded from their
// authored XML source.

#include "Filters/CAudioFilterGenArray.h"
#include "Filters/CAudioFilterHBFGen.h"
#include "Filters/CAudioFilterLPHP1Gen.h"
#include "Filters/CAudioFilterOrvathGen.h"
#include "Filters/CAudioFilterRBJGen.h"
#include "Filters/CAudioFilterSerialGen.h"
#include "Filters/CAudioFilterSerialGenItem.h"
#include "Filters/CAudioFilterBypassGen.h"
#include "Filters/FilterDesignMath.h"

#include "dsp/FilterTestSupport.h"
#include "dsp/FilterTreeSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace mqd;
using filtertest::Node;
using filtertest::SharedTree;

namespace {

// Reader of the plain XML form of object trees: elements with double-quoted attributes, comments
// and the declaration; no text content, no entities.
class TreeXmlReader {
public:
    explicit TreeXmlReader(std::string text) : s_(std::move(text)) {}

    // The comma makes skipMisc() run only after the root element has parsed, so comments may
    // follow the root, but a second element or stray text leaves pos_ short of the end and fails.
    // pos_ is not reset, so a reader object serves one call.
    bool read(Node& root) {
        skipMisc();
        return element(root) && (skipMisc(), pos_ == s_.size());
    }

private:
    std::string s_;
    // Never exceeds s_.size(): each advance follows a bounds check or a successful match. The
    // s_.compare(pos_, ...) calls need this, since std::string::compare throws when the position
    // is past the end, while at the end it merely finds no match.
    size_t pos_ = 0;

    void skipSpace() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    void skipMisc() {
        for (;;) {
            skipSpace();
            if (s_.compare(pos_, 4, "<!--") == 0) {
                const size_t end = s_.find("-->", pos_);
                // An unclosed comment swallows the rest of the text; within an element the parse
                // then fails, because no closing tag is left.
                pos_ = end == std::string::npos ? s_.size() : end + 3;
            } else if (s_.compare(pos_, 2, "<?") == 0) {
                const size_t end = s_.find("?>", pos_);
                pos_ = end == std::string::npos ? s_.size() : end + 2;
            } else {
                return;
            }
        }
    }
    // Returns an empty string and leaves pos_ alone when no name character is there. The attribute
    // loop relies on that to reject stray characters instead of spinning on them.
    std::string name() {
        const size_t start = pos_;
        while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == ':' ||
                                    s_[pos_] == '-' || s_[pos_] == '_' || s_[pos_] == '.'))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // Expects pos_ on the '<' and leaves it just past the element's final '>'. Nested elements are
    // read by recursion, and on failure n keeps whatever was filled in so far.
    bool element(Node& n) {
        if (pos_ >= s_.size() || s_[pos_] != '<') return false;
        ++pos_;
        n.tag = name();
        // Each pass consumes one key="value" pair. "/>" ends the whole element, whereas ">" only
        // ends the attributes and goes on to the children.
        for (;;) {
            skipSpace();
            if (s_.compare(pos_, 2, "/>") == 0) {
                pos_ += 2;
                return true;
            }
            if (pos_ < s_.size() && s_[pos_] == '>') {
                ++pos_;
                break;
            }
            const std::string key = name();
            skipSpace();
            if (key.empty() || pos_ >= s_.size() || s_[pos_] != '=') return false;
            ++pos_;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            const size_t end = s_.find('"', pos_ + 1);
            if (end == std::string::npos) return false;
            const std::string value = s_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            // The name goes to its own field and is not repeated among the attributes; the others
            // keep their order in the text.
            if (key == "name")
                n.name = value;
            else
                n.attributes.push_back({key, value});
        }
        for (;;) {
            skipMisc();
            // Tested before trying a child, because element() would accept the '<' and then fail
            // on the '/'.
            if (s_.compare(pos_, 2, "</") == 0) {
                pos_ += 2;
                if (name() != n.tag) return false;
                skipSpace();
                if (pos_ >= s_.size() || s_[pos_] != '>') return false;
                ++pos_;
                return true;
            }
            // The child is parsed in place, and the recursion grows only the child's own list, so
            // the reference stays valid. Text content or the end of the input has no '<', so
            // element() fails and the loop ends.
            n.children.emplace_back();
            if (!element(n.children.back())) return false;
        }
    }
};

// Cuts this source file's path at its last "/tests/", so /src/tests/dsp/x.cpp gives /src/Data/
// plus the file name. It depends on the compiler recording a path with forward slashes and a
// directory before "tests".
std::string dataPath(const char* file) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind("/tests/")) + "/Data/" + file;
}

class ConfiguredFilters : public ::testing::Test {
protected:
    // Runs once, before the first SetUp() loads a tree. The environment object is a temporary that
    // is gone when this returns.
    static void SetUpTestSuite() { filtertest::FilterCreatorsEnvironment().SetUp(); }

    // Each test parses and loads its own tree. A failed ASSERT here keeps the test body from
    // running, so the tests can take the tree as loaded.
    void SetUp() override {
        std::ifstream in(dataPath("SharedData.xml"));
        ASSERT_TRUE(in.good());
        std::stringstream text;
        text << in.rdbuf();
        Node root;
        ASSERT_TRUE(TreeXmlReader(text.str()).read(root));
        ASSERT_EQ(tree.load(root), "") << tree.lastError();
    }

    // Null can mean either a missing array or an index without a generator.
    CAudioFilterGen* generatorOf(const char* array, int32_t index) {
        auto* a = tree.find<CAudioFilterGenArray>((std::string("shared::audio.fltarray.") + array).c_str());
        return a ? a->getGenerator(index) : nullptr;
    }
    CAudioFilterGen* generator(const char* name) {
        return tree.find<CAudioFilterGen>((std::string("shared::audio.flt.") + name).c_str());
    }

    SharedTree tree;
};

} // namespace

TEST_F(ConfiguredFilters, ArraysResolveTheirIndices) {
    struct Case {
        const char* array;
        std::vector<const char*> generators;
    };
    const Case cases[] = {
        {"std", {"bypass", "peak_orvathB", "ls_rbj", "hs_rbj", "lp2_rbj", "hp2_rbj"}},
        {"firlp", {"firlp"}},
        {"hp1", {"bypass", "hp1", "hp1b"}},
        {"hbf-steep5",
         {"hbf212t20", "hbf186t20", "hbf159t20", "hbf133t20", "hbf106t20", "hbf80t20", "hbf53t20"}},
        {"hbf-soft", {"hbf225t4", "hbf171t4", "hbf116t4", "hbf62t4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.array);
        for (size_t i = 0; i < c.generators.size(); ++i) {
            // Needed before the comparison, since two failed lookups would both be null and
            // compare equal. The comparison is by address: the array must hold the very object
            // found by name.
            ASSERT_NE(generator(c.generators[i]), nullptr) << c.generators[i];
            EXPECT_EQ(generatorOf(c.array, int32_t(i)), generator(c.generators[i])) << i;
        }
        // The matches above show that the array itself was found, so null here comes from the
        // index.
        EXPECT_EQ(generatorOf(c.array, int32_t(c.generators.size())), nullptr);
        EXPECT_EQ(generatorOf(c.array, -1), nullptr);
    }
    EXPECT_NE(dynamic_cast<CAudioFilterBypassGen*>(generator("bypass")), nullptr);
}

TEST_F(ConfiguredFilters, GeneratorSettings) {
    struct Rbj {
        const char* name;
        int32_t type;
    };
    for (const Rbj& r : {Rbj{"lp2_rbj", 0}, Rbj{"hp2_rbj", 1}, Rbj{"ls_rbj", 7}, Rbj{"hs_rbj", 8}}) {
        // The cast gives null for a missing generator as well as for one of another class, so one
        // check covers both.
        auto* g = dynamic_cast<CAudioFilterRBJGen*>(generator(r.name));
        ASSERT_NE(g, nullptr) << r.name;
        EXPECT_EQ(g->type, r.type);
        EXPECT_FALSE(g->isQ || g->isType2 || g->isInverted);
    }
    auto* peak = dynamic_cast<CAudioFilterOrvathGen*>(generator("peak_orvathB"));
    ASSERT_NE(peak, nullptr);
    EXPECT_EQ(peak->type, 1);
    auto* hp1 = dynamic_cast<CAudioFilterLPHP1Gen*>(generator("hp1"));
    ASSERT_NE(hp1, nullptr);
    EXPECT_EQ(hp1->type, 1);

    // hp1b: two first-order high-passes, each at 0.6435815012 times the set frequency.
    auto* hp1b = dynamic_cast<CAudioFilterSerialGen*>(generator("hp1b"));
    ASSERT_NE(hp1b, nullptr);
    ASSERT_EQ(hp1b->items.count(), 2);
    for (const CAudioFilterSerialGenItem* item : hp1b->items) {
        EXPECT_EQ(item->generator, hp1);
        ASSERT_EQ(item->adjust.count(), 1);
        // Compared exactly: the parsed number must be the same double as this literal.
        EXPECT_EQ(item->adjust[0], 0.6435815012);
    }
    // The IIR module passes its parameters without "index", so "freq" is at position 0.
    const filtertest::Params p{{"freq", 7.0}};
    ZOFRAFilterDesign design;
    // Index 2 of "hp1" is hp1b. With freq 7 each section is designed at 7 * 0.6435815012, about
    // 4.505 Hz.
    generatorOf("hp1", 2)->generate(&design, 44100, p.data.data(), p.count(), p.names, nullptr, nullptr);
    ASSERT_EQ(design.sections.count(), 2);
    double a[2], b[1];
    ASSERT_TRUE(designOnePole(1, 44100, 7.0 * 0.6435815012, a, b));
    EXPECT_EQ(design.sections[1]->b[0], b[0]);
    // The pair is about -3 dB at the set frequency: 0.6435815012 is the factor that places two equal
    // first-order sections' combined corner there.
    const double c[5] = {a[0], a[1], 0.0, b[0], 0.0};
    // Magnitude of one section at 7 Hz, about 0.841. Two equal sections in series multiply, giving
    // about 0.707, or -3.01 dB.
    const double one = std::abs(filtertest::biquadResponse(c, 2 * 3.141592653589793 * 7.0 / 44100));
    EXPECT_NEAR(20 * std::log10(one * one), -3.0, 0.05);
}

// Every configured half-band set, read through the generator's number parser: DC gain 1, gain
// 1/sqrt(2) at a quarter of the rate, and the stop band its name promises.
TEST_F(ConfiguredFilters, HalfBandSetsAsConfigured) {
    for (const auto& set : filtertest::configuredHalfBandSets()) {
        SCOPED_TRACE(set.name);
        auto* g = dynamic_cast<CAudioFilterHBFGen*>(generator(set.name));
        ASSERT_NE(g, nullptr);
        const std::vector<double> a(g->a.begin(), g->a.end()), b(g->b.begin(), g->b.end());
        ASSERT_EQ(a.size(), set.a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            // Leaves room for a last-bit rounding difference, as neighbouring doubles between 1
            // and 2 are about 2.2e-16 apart.
            EXPECT_NEAR(a[i], set.a[i], 3e-16);
            EXPECT_NEAR(b[i], set.b[i], 3e-16);
        }
        const double kPi = 3.141592653589793;
        EXPECT_NEAR(std::abs(filtertest::halfBandResponse(a, b, 0.0)), 1.0, 1e-14);
        EXPECT_NEAR(std::abs(filtertest::halfBandResponse(a, b, kPi / 2)), std::sqrt(0.5), 1e-14);
        // Frequencies here are fractions of the sample rate. The transition band is centred on
        // 0.25, so a width of 0.1 puts the edge at 0.3, and the 101 points then run to 0.5 in
        // steps of 0.002.
        const double edge = 0.25 + set.transitionWidth / 2;
        for (int i = 0; i <= 100; ++i) {
            const double f = edge + (0.5 - edge) * i / 100.0;
            // Half a decibel of slack: a set specified at 80 dB must stay below -79.5 dB at each
            // point. An exact zero of the response gives minus infinity and passes.
            EXPECT_LT(20 * std::log10(std::abs(filtertest::halfBandResponse(a, b, 2 * kPi * f))),
                      -set.attenuationDb + 0.5)
                << f;
        }
    }
}
