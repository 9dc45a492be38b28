// Filter generator objects loaded from object trees: arrays and items, the cookbook, peaking,
// one-pole and half-band generators, and serial chains.

#include "Filters/CAudioFilterBypassGen.h"
#include "Filters/CAudioFilterGenArray.h"
#include "Filters/CAudioFilterGenArrayItem.h"
#include "Filters/CAudioFilterHBFGen.h"
#include "Filters/CAudioFilterLPHP1Gen.h"
#include "Filters/CAudioFilterOrvathGen.h"
#include "Filters/CAudioFilterRBJGen.h"
#include "Filters/CAudioFilterSerialGen.h"
#include "Filters/CAudioFilterSerialGenItem.h"
#include "Filters/FilterDesignMath.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRAFilterWorkspace.h"
#include "kernels/ZOFRABiquadKernels.h"
#include "kernels/ZOFRAHalfBandKernels.h"
#include "kernels/ZOFRAOnePoleKernels.h"

#include "dsp/FilterTestSupport.h"
#include "dsp/FilterTreeSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace mqd;
using filtertest::Node;
using filtertest::Params;
using filtertest::SharedTree;

namespace {

// A generator that appends one tap section holding the parameter values it was given and adds 7
// samples of latency, so chains can be observed.
class CProbeGen : public CAudioFilterGen {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new CProbeGen();
        o->setClassRecord(record);
        return o;
    }
    void generate(ZOFRAFilterDesign* design, double, const double* params, int32_t paramCount,
                  const CAudioFilterParamNames&, CZOFRAContext*, const double*) const override {
        ZOFRAFilterSection* s = design->sections.appendNew();
        for (int32_t i = 0; i < paramCount; ++i)
            s->a.append(params[i]);
        design->latency += 7;
    }
};

// The generators' creators and the probe, registered before the first test of each suite here
// (the layer's program also runs tests that register the creators themselves).
class FilterGenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        filtertest::FilterCreatorsEnvironment().SetUp();
        if (CObject::findCreator(CString("test:probe")) == nullptr) {
            ASSERT_EQ(CObject::registerCreator(CString("test:probe"), CProbeGen::create, nullptr), nullptr);
        }
    }
};
using FilterGenArray = FilterGenTest;
using FilterGenHBF = FilterGenTest;
using FilterGenLPHP1 = FilterGenTest;
using FilterGenOrvath = FilterGenTest;
using FilterGenRBJ = FilterGenTest;
using FilterGenSerial = FilterGenTest;
using FilterGenStages = FilterGenTest;

Node obj(const char* name, std::vector<Node> children) {
    return {"core:object", name, {}, std::move(children)};
}
// The shared root with "audio.flt" holding the generators and "audio.fltarray" the arrays.
Node audioTree(std::vector<Node> generators, std::vector<Node> arrays = {}) {
    return obj("", {obj("audio", {obj("flt", std::move(generators)), obj("fltarray", std::move(arrays))})});
}
Node item(const char* fltgen, const char* index) {
    Node n{"audio:fltgen-array-item", "item", {}, {}};
    if (fltgen) n.attributes.push_back({"fltgen", fltgen});
    if (index) n.attributes.push_back({"index", index});
    return n;
}
Node serialItem(const char* fltgen, const char* adjust) {
    Node n{"audio:fltgen-serial-item", "item", {{"fltgen", fltgen}}, {}};
    if (adjust) n.attributes.push_back({"adjust", adjust});
    return n;
}

struct ContextHolder {
    CZOFRAContext* context = CZOFRAContext::create();
    ~ContextHolder() { CZOFRAContext::destroy(context); }
};

std::vector<double> sectionCoefficients(const ZOFRAFilterSection* s) {
    std::vector<double> v(s->a.begin(), s->a.end());
    v.insert(v.end(), s->b.begin(), s->b.end());
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Arrays and items
// ---------------------------------------------------------------------------------------------

TEST_F(FilterGenArray, ItemsTakeTheirSlots) {
    SharedTree tree;
    ASSERT_EQ(tree.load(audioTree(
                  {{"audio:fltgen-bypass", "bypass", {}, {}},
                   {"test:probe", "probe", {}, {}},
                   {"test:probe", "probe2", {}, {}}},
                  {{"audio:fltgen-array",
                    "gaps",
                    {},
                    {item("shared::audio.flt.bypass", "0"), item("shared::audio.flt.probe", "2"),
                     obj("other", {}), item("shared::audio.flt.probe2", "-1")}},
                   {"audio:fltgen-array",
                    "noindex",
                    {},
                    {item("shared::audio.flt.probe", nullptr), item("shared::audio.flt.probe2", "zero")}}})),
              "");
    auto* gaps = tree.find<CAudioFilterGenArray>("shared::audio.fltarray.gaps");
    ASSERT_NE(gaps, nullptr);
    EXPECT_EQ(gaps->slotCount(), 3);
    EXPECT_EQ(gaps->getGenerator(0), tree.find<CAudioFilterGen>("shared::audio.flt.bypass"));
    EXPECT_EQ(gaps->getGenerator(1), nullptr);
    EXPECT_EQ(gaps->getGenerator(2), tree.find<CAudioFilterGen>("shared::audio.flt.probe"));
    EXPECT_EQ(gaps->getGenerator(-1), nullptr);
    EXPECT_EQ(gaps->getGenerator(3), nullptr);
    // Items without a usable index take slot 0, the later one replacing the earlier.
    auto* noindex = tree.find<CAudioFilterGenArray>("shared::audio.fltarray.noindex");
    ASSERT_NE(noindex, nullptr);
    EXPECT_EQ(noindex->slotCount(), 1);
    EXPECT_EQ(noindex->getGenerator(0), tree.find<CAudioFilterGen>("shared::audio.flt.probe2"));
}

TEST_F(FilterGenArray, ItemErrorsStopTheLoad) {
    struct Case {
        Node tree;
        const char* message;
    };
    const Node probe{"test:probe", "probe", {}, {}};
    const Case cases[] = {
        {audioTree({probe}, {obj("notanarray", {item("shared::audio.flt.probe", "0")})}),
         "CAudioFilterGenArray class parent expected."},
        {audioTree({probe}, {{"audio:fltgen-array", "a", {}, {item(nullptr, "0")}}}),
         "Object name attribute 'fltgen' cannot be empty."},
        {audioTree({probe}, {{"audio:fltgen-array", "a", {}, {item("shared::audio.flt.nothere", "0")}}}),
         "Name attribute 'fltgen' refers to a non-existent object 'shared::audio.flt.nothere' "
         "('audio.flt.nothere')"},
        // A generator defined after the item does not exist yet when the item resolves it.
        {obj("",
             {obj("audio",
                  {obj("fltarray", {{"audio:fltgen-array", "a", {}, {item("shared::audio.flt.probe", "0")}}}),
                   obj("flt", {probe})})}),
         "Name attribute 'fltgen' refers to a non-existent object 'shared::audio.flt.probe' "
         "('audio.flt.probe')"},
        {audioTree({probe}, {{"audio:fltgen-array", "a", {}, {item("shared::audio.fltarray", "0")}}}),
         "Name attribute 'fltgen' refers to object 'shared::audio.fltarray' ('audio.fltarray') of "
         "incompatible "
         "type."},
        // An index so large that growing the array to it would exhaust memory or overflow.
        {audioTree({probe}, {{"audio:fltgen-array", "a", {}, {item("shared::audio.flt.probe", "65536")}}}),
         "Array index '65536' is out of range (at most 65535)."},
        {audioTree({probe},
                   {{"audio:fltgen-array", "a", {}, {item("shared::audio.flt.probe", "2147483647")}}}),
         "Array index '2147483647' is out of range (at most 65535)."},
    };
    for (const Case& c : cases) {
        SharedTree tree;
        EXPECT_EQ(tree.load(c.tree), c.message);
        // The error names where it happened: the item's source and full name.
        EXPECT_NE(tree.lastError().find("Sources/Filters/CAudioFilterGenArrayItem("), std::string::npos)
            << tree.lastError();
    }
}

TEST_F(FilterGenArray, BypassLeavesTheDesignAsItWas) {
    CAudioFilterBypassGen bypass;
    ZOFRAFilterDesign design;
    design.latency = 3;
    design.sections.appendNew();
    ContextHolder ctx;
    Params p{{"freq", 1000}};
    bypass.generate(&design, 48000, p.data.data(), p.count(), p.names, ctx.context, nullptr);
    EXPECT_EQ(design.latency, 3);
    EXPECT_EQ(design.sections.count(), 1);
    EXPECT_TRUE(ctx.context->workspaces.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Cookbook and peaking generators
// ---------------------------------------------------------------------------------------------

TEST_F(FilterGenRBJ, TypeAttribute) {
    struct Case {
        const char* type;
        const char* message; // "" = loads
        int32_t value;
    };
    const Case cases[] = {{"11", "Invalid filter type '11' specified.", 11},
                          {"-1", "Invalid filter type '-1' specified.", -1},
                          {"10", "", 10},
                          {"abc", "", 0},
                          {nullptr, "", 0}};
    for (const Case& c : cases) {
        SharedTree tree;
        Node gen{"audio:fltgen-rbj", "g", {{"is-q", "true"}}, {}};
        if (c.type) gen.attributes.push_back({"type", c.type});
        EXPECT_EQ(tree.load(audioTree({gen})), c.message) << (c.type ? c.type : "absent");
        if (*c.message == 0) {
            auto* g = tree.find<CAudioFilterRBJGen>("shared::audio.flt.g");
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->type, c.value);
            EXPECT_TRUE(g->isQ);
            EXPECT_FALSE(g->isInverted);
        }
    }
}

TEST_F(FilterGenRBJ, LowPassSectionAndKernelSets) {
    SharedTree tree;
    ASSERT_EQ(tree.load(audioTree({{"audio:fltgen-rbj", "lp", {{"type", "0"}, {"is-q", "false"}}, {}},
                                   {"audio:fltgen-rbj", "hp", {{"type", "1"}}, {}},
                                   {"audio:fltgen-orvath", "peak", {{"type", "1"}}, {}}})),
              "");
    auto* lp = tree.find<CAudioFilterRBJGen>("shared::audio.flt.lp");
    auto* hp = tree.find<CAudioFilterRBJGen>("shared::audio.flt.hp");
    auto* peak = tree.find<CAudioFilterOrvathGen>("shared::audio.flt.peak");
    ASSERT_TRUE(lp && hp && peak);

    ContextHolder ctx;
    ZOFRAFilterDesign design;
    // The generator looks parameters up by name, never by position.
    Params p{{"bw", 1.0}, {"gain", 1.0}, {"freq", 1000.0}};
    lp->generate(&design, 48000, p.data.data(), p.count(), p.names, ctx.context, nullptr);
    ASSERT_EQ(design.sections.count(), 1);
    const ZOFRAFilterSection* s = design.sections[0];
    const double w0 = 0.1308996938995747, sn = std::sin(w0), cs = std::cos(w0);
    const double alpha = sn * std::sinh(0.5 * std::log(2.0) * w0 / sn);
    const std::vector<double> expect = {(1 - cs) / 2 / (1 + alpha), (1 - cs) / (1 + alpha),
                                        (1 - cs) / 2 / (1 + alpha), -2 * cs / (1 + alpha),
                                        (1 - alpha) / (1 + alpha)};
    ASSERT_EQ(s->a.count(), 3);
    ASSERT_EQ(s->b.count(), 2);
    const std::vector<double> got = sectionCoefficients(s);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(got[i], expect[i], 1e-15) << i;
    ASSERT_NE(s->kernelSet, nullptr);
    EXPECT_EQ(s->kernelSet->initKernel, &zofra::fltbiqi);
    EXPECT_EQ(s->kernelSet->updateKernel, &zofra::fltbiqu);
    EXPECT_EQ(s->kernelSet->processKernel, &zofra::fltbiqlp);
    EXPECT_EQ(s->kernelSet->stateSize, 200);

    hp->generate(&design, 48000, p.data.data(), p.count(), p.names, ctx.context, nullptr);
    lp->generate(&design, 48000, p.data.data(), p.count(), p.names, ctx.context, nullptr);
    peak->generate(&design, 48000, p.data.data(), p.count(), p.names, ctx.context, nullptr);
    ASSERT_EQ(design.sections.count(), 4);
    EXPECT_EQ(design.sections[1]->kernelSet->processKernel, &zofra::fltbiqhp);
    EXPECT_EQ(design.sections[2]->kernelSet, s->kernelSet); // the registered set is reused
    EXPECT_EQ(design.sections[3]->kernelSet->processKernel, &zofra::fltbiqcommon);
    CZOFRAFilterWorkspace* w = CZOFRAFilterWorkspace::of(ctx.context);
    EXPECT_EQ(w->kernelSets.count(), 3);
    EXPECT_NE(w->kernelSets.find(11), nullptr);
    EXPECT_NE(w->kernelSets.find(12), nullptr);
    EXPECT_NE(w->kernelSets.find(13), nullptr);
    EXPECT_EQ(design.latency, 0);

    // Without a context: coefficients but no kernel set.
    ZOFRAFilterDesign bare;
    lp->generate(&bare, 48000, p.data.data(), p.count(), p.names, nullptr, nullptr);
    ASSERT_EQ(bare.sections.count(), 1);
    EXPECT_EQ(bare.sections[0]->kernelSet, nullptr);
    EXPECT_EQ(sectionCoefficients(bare.sections[0]), got);
}

TEST_F(FilterGenRBJ, SectionsOnlyForPresentParametersAndFiniteDesigns) {
    SharedTree tree;
    ASSERT_EQ(tree.load(audioTree({{"audio:fltgen-rbj", "lp", {{"type", "0"}}, {}},
                                   {"audio:fltgen-rbj", "lpq", {{"type", "0"}, {"is-q", "true"}}, {}},
                                   {"audio:fltgen-rbj", "peak", {{"type", "6"}}, {}},
                                   {"audio:fltgen-orvath", "bell", {{"type", "1"}}, {}},
                                   {"audio:fltgen-orvath", "band", {{"type", "4"}}, {}}})),
              "");
    struct Case {
        const char* gen;
        Params params;
        int32_t countOverride; // -1: the real count
        bool designs;
    };
    const Case cases[] = {
        {"lpq", {{"freq", 24000}, {"gain", 1}, {"bw", 0.7}}, -1, true},      // exactly half the rate
        {"lpq", {{"freq", 24000.001}, {"gain", 1}, {"bw", 0.7}}, -1, false}, // above it
        {"lp", {{"freq", 1000}, {"bw", 1}}, -1, false},                      // no gain
        {"lp", {{"gain", 1}, {"bw", 1}}, -1, false},                         // no freq
        {"lp", {{"freq", 1000}, {"gain", 1}, {"bw", 1}}, 2, false},          // bw's position beyond the count
        {"lp", {{"freq", 0}, {"gain", 1}, {"bw", 1}}, -1, false},            // would divide by zero
        {"lp", {{"freq", 24000}, {"gain", 1}, {"bw", 1}}, -1, false},        // infinite alpha
        {"peak", {{"freq", 1000}, {"gain", -1}, {"bw", 1}}, -1, false},      // root of a negative gain
        {"lpq", {{"freq", 1000}, {"gain", 1}, {"bw", 0}}, -1, false},        // Q of 0
        {"bell", {{"freq", 1000}, {"gain", 0}, {"bw", 1}}, -1, false},
        {"bell", {{"freq", 0}, {"gain", 2}, {"bw", 1}}, -1, false},
        {"bell", {{"freq", 1000}, {"gain", 2}, {"bw", 1}}, -1, true},
        {"band", {{"freq", 1000}, {"bw", 1}}, -1, false}, // the gain is not used but must be there
        {"band", {{"freq", 1000}, {"gain", 5}, {"bw", 1}}, -1, true},
    };
    for (const Case& c : cases) {
        auto* g = tree.find<CAudioFilterGen>((std::string("shared::audio.flt.") + c.gen).c_str());
        ASSERT_NE(g, nullptr);
        ZOFRAFilterDesign design;
        const int32_t count = c.countOverride >= 0 ? c.countOverride : c.params.count();
        g->generate(&design, 48000, c.params.data.data(), count, c.params.names, nullptr, nullptr);
        ASSERT_EQ(design.sections.count(), c.designs ? 1 : 0) << c.gen << " " << c.params.data[0];
        if (c.designs) {
            for (double v : sectionCoefficients(design.sections[0]))
                EXPECT_TRUE(std::isfinite(v));
        }
    }
}

TEST_F(FilterGenOrvath, TypeAttributeAndPeakingSection) {
    {
        SharedTree tree;
        EXPECT_EQ(tree.load(audioTree({{"audio:fltgen-orvath", "g", {{"type", "6"}}, {}}})),
                  "Invalid filter type '6' specified.");
        EXPECT_NE(tree.lastError().find("Sources/Filters/CAudioFilterOrvathGen("), std::string::npos);
    }
    SharedTree tree;
    ASSERT_EQ(tree.load(audioTree({{"audio:fltgen-orvath", "peak_orvathB", {{"type", "1"}}, {}}})), "");
    auto* g = tree.find<CAudioFilterOrvathGen>("shared::audio.flt.peak_orvathB");
    ASSERT_NE(g, nullptr);
    const double gain = std::pow(10.0, 6.0 / 20);
    Params p{{"freq", 1000}, {"gain", gain}, {"bw", 1}};
    ZOFRAFilterDesign design;
    g->generate(&design, 48000, p.data.data(), p.count(), p.names, nullptr, nullptr);
    ASSERT_EQ(design.sections.count(), 1);
    const std::vector<double> c = sectionCoefficients(design.sections[0]);
    const double kPi = 3.141592653589793;
    EXPECT_NEAR(std::abs(filtertest::biquadResponse(c.data(), 0)), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(filtertest::biquadResponse(c.data(), 2 * kPi * 1000 / 48000)), gain, 1e-12);
    EXPECT_NEAR(std::abs(filtertest::biquadResponse(c.data(), kPi)), 1.00065, 5e-5);
}

// ---------------------------------------------------------------------------------------------
// One-pole
// ---------------------------------------------------------------------------------------------

TEST_F(FilterGenLPHP1, TypesSectionsAndErrors) {
    for (const char* bad : {"3", "-1"}) {
        SharedTree tree;
        EXPECT_EQ(tree.load(audioTree({{"audio:fltgen-lphp1", "g", {{"type", bad}}, {}}})),
                  std::string("Invalid filter type '") + bad + "' specified.");
    }
    SharedTree tree;
    ASSERT_EQ(tree.load(audioTree({{"audio:fltgen-lphp1", "lp", {}, {}},
                                   {"audio:fltgen-lphp1", "hp", {{"type", "1"}}, {}},
                                   {"audio:fltgen-lphp1", "hpg", {{"type", "2"}}, {}}})),
              "");
    struct Case {
        const char* gen;
        int32_t kind;
        const ZOFRAKernelDescriptor* process;
    };
    const Case cases[] = {
        {"lp", 9, &zofra::fltlp1}, {"hp", 10, &zofra::flthp1}, {"hpg", 16, &zofra::flthp1g}};
    ContextHolder ctx;
    Params p{{"gain", 3.0}, {"freq", 1000.0}};
    for (const Case& c : cases) {
        auto* g = tree.find<CAudioFilterLPHP1Gen>((std::string("shared::audio.flt.") + c.gen).c_str());
        ASSERT_NE(g, nullptr);
        ZOFRAFilterDesign design;
        g->generate(&design, 44100, p.data.data(), p.count(), p.names, ctx.context, nullptr);
        ASSERT_EQ(design.sections.count(), 1);
        const ZOFRAFilterSection* s = design.sections[0];
        EXPECT_EQ(s->kernelSet, &CZOFRAFilterWorkspace::of(ctx.context)->kernelSets.find(c.kind)->value);
        EXPECT_EQ(s->kernelSet->processKernel, c.process);
        EXPECT_EQ(s->kernelSet->initKernel, &zofra::fltlphp1i);
        EXPECT_EQ(s->kernelSet->updateKernel, &zofra::fltlphp1u);
        EXPECT_EQ(s->kernelSet->stateSize, 104);
        ASSERT_EQ(s->a.count(), 2);
        ASSERT_EQ(s->b.count(), 1);
        // The kernels' coefficient is 1 + W2 = alpha for every type.
        EXPECT_NEAR(1.0 + s->b[0], 0.1325830029, 1e-10) << c.gen;
    }
    // Type 0 stores (alpha, 0) and -(1 - alpha).
    ZOFRAFilterDesign design;
    tree.find<CAudioFilterGen>("shared::audio.flt.lp")
        ->generate(&design, 44100, p.data.data(), p.count(), p.names, nullptr, nullptr);
    EXPECT_NEAR(design.sections[0]->a[0], 0.1325830029, 1e-10);
    EXPECT_EQ(design.sections[0]->a[1], 0.0);
    EXPECT_EQ(design.sections[0]->b[0], -(1.0 - design.sections[0]->a[0]));

    // Without "freq", or with its position equal to the count, nothing is added.
    ZOFRAFilterDesign none;
    Params noFreq{{"gain", 1.0}};
    tree.find<CAudioFilterGen>("shared::audio.flt.hp")
        ->generate(&none, 44100, noFreq.data.data(), noFreq.count(), noFreq.names, nullptr, nullptr);
    tree.find<CAudioFilterGen>("shared::audio.flt.hp")
        ->generate(&none, 44100, p.data.data(), 1, p.names, nullptr, nullptr);
    EXPECT_EQ(none.sections.count(), 0);
    // A normalised high-pass at 0 Hz would need an infinite gain: no section.
    Params zero{{"freq", 0.0}};
    tree.find<CAudioFilterGen>("shared::audio.flt.hpg")
        ->generate(&none, 44100, zero.data.data(), zero.count(), zero.names, nullptr, nullptr);
    EXPECT_EQ(none.sections.count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Half-band
// ---------------------------------------------------------------------------------------------

TEST_F(FilterGenHBF, CoefficientLists) {
    struct Case {
        const char* a;
        const char* b;
        const char* message;
        std::vector<double> expectA;
    };
    const Case cases[] = {
        {"0.5,abc", "1,2", "", {0.5, 0.0}},
        {"-.25", "0.1", "", {-0.25}},
        {"1.5e3, 0.5", "1,2", "", {0.0, 0.0}},
        {"5.,,", "1", "", {5.0}},
        {",", "1", "Not enough 'a' coefficients defined.", {}},
        {nullptr, "1", "Not enough 'a' coefficients defined.", {}},
        {"1", "", "Not enough 'b' coefficients defined.", {}},
        {"1,2,3", "1,2", "Coefficient count should match in 'a' and 'b' coefficient lists.", {}},
        {"1,2,3,4,5,6,7,8,9", "1,2,3,4,5,6,7,8,9", "At most 8 coefficients per list are supported.", {}},
        {"1,2,3,4,5,6,7,8", "1,2,3,4,5,6,7,8", "", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SharedTree tree;
        Node gen{"audio:fltgen-hbf", "h", {{"b", c.b}}, {}};
        if (c.a) gen.attributes.push_back({"a", c.a});
        EXPECT_EQ(tree.load(audioTree({gen})), c.message) << (c.a ? c.a : "absent");
        if (*c.message == 0) {
            auto* g = tree.find<CAudioFilterHBFGen>("shared::audio.flt.h");
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(std::vector<double>(g->a.begin(), g->a.end()), c.expectA);
        } else {
            EXPECT_NE(tree.lastError().find("Sources/Filters/CAudioFilterHBFGen("), std::string::npos);
        }
    }
}

TEST_F(FilterGenHBF, SectionsAndSharedKernelSets) {
    SharedTree tree;
    ASSERT_EQ(tree.load(audioTree(
                  {{"audio:fltgen-hbf", "h1", {{"a", "0.1,0.6"}, {"b", "0.3,0.9"}}, {}},
                   {"audio:fltgen-hbf", "h2", {{"a", "0.2,0.5"}, {"b", "0.4,0.8"}}, {}},
                   {"audio:fltgen-hbf", "h8", {{"a", "1,2,3,4,5,6,7,8"}, {"b", "1,2,3,4,5,6,7,8"}}, {}}})),
              "");
    ContextHolder ctx;
    ZOFRAFilterDesign design;
    design.latency = 4;
    Params none{};
    for (const char* name : {"h1", "h2", "h8"})
        tree.find<CAudioFilterGen>((std::string("shared::audio.flt.") + name).c_str())
            ->generate(&design, 88200, none.data.data(), 0, none.names, ctx.context, nullptr);
    ASSERT_EQ(design.sections.count(), 3);
    EXPECT_EQ(design.latency, 4);
    const ZOFRAFilterSection* s = design.sections[0];
    EXPECT_EQ(sectionCoefficients(s), (std::vector<double>{0.1, 0.6, 0.3, 0.9}));
    EXPECT_EQ(s->kernelSet->processKernel, &zofra::flthbf4);
    EXPECT_EQ(s->kernelSet->initKernel, &zofra::flthbf4i);
    EXPECT_EQ(s->kernelSet->updateKernel, &zofra::flthbf4i);
    EXPECT_EQ(s->kernelSet->stateSize, 240);
    EXPECT_EQ(design.sections[1]->kernelSet, s->kernelSet);
    EXPECT_EQ(design.sections[2]->kernelSet->processKernel, &zofra::flthbf16);
    EXPECT_EQ(design.sections[2]->kernelSet->stateSize, 720);
    EXPECT_NE(CZOFRAFilterWorkspace::of(ctx.context)->kernelSets.find(2), nullptr);
    EXPECT_NE(CZOFRAFilterWorkspace::of(ctx.context)->kernelSets.find(8), nullptr);

    ZOFRAFilterDesign bare;
    tree.find<CAudioFilterGen>("shared::audio.flt.h1")
        ->generate(&bare, 88200, nullptr, 0, none.names, nullptr, nullptr);
    ASSERT_EQ(bare.sections.count(), 1);
    EXPECT_EQ(bare.sections[0]->kernelSet, nullptr);
    EXPECT_EQ(sectionCoefficients(bare.sections[0]), (std::vector<double>{0.1, 0.6, 0.3, 0.9}));
}

// ---------------------------------------------------------------------------------------------
// Serial chains
// ---------------------------------------------------------------------------------------------

TEST_F(FilterGenSerial, AdjustMultipliesParameterPositions) {
    struct Case {
        const char* adjust; // null: absent
        int32_t paramCount;
        std::vector<double> expect; // the values the item's generator receives
    };
    const Case cases[] = {
        {"0.6435815012", 2, {643.5815012, 2.0}},
        {"2,abc,-0.5", 3, {2000.0, 2.0, -1.5}},
        {"1e3,+2,-", 3, {1000.0, 2.0, -0.0}},
        {" 2,1.2.3,.5", 3, {1000.0, 2.0, 1.5}},
        {",3,,5,", 1, {3000.0}},
        {"3,5", 3, {3000.0, 10.0, 3.0}},
        {nullptr, 3, {1000.0, 2.0, 3.0}},
        {"1,1,1,1,2", 6, {1000.0, 2.0, 3.0, 4.0, 10.0, 6.0}}, // more than 4 values
    };
    const Params p{{"freq", 1000.0}, {"q", 2.0}, {"x", 3.0}, {"y", 4.0}, {"z", 5.0}, {"w", 6.0}};
    for (const Case& c : cases) {
        SharedTree tree;
        ASSERT_EQ(
            tree.load(audioTree({{"test:probe", "probe", {}, {}},
                                 {"audio:fltgen-serial", "chain", {}, {serialItem("^^probe", c.adjust)}}})),
            "");
        auto* chain = tree.find<CAudioFilterSerialGen>("shared::audio.flt.chain");
        ASSERT_NE(chain, nullptr);
        ZOFRAFilterDesign design;
        chain->generate(&design, 48000, p.data.data(), c.paramCount, p.names, nullptr, nullptr);
        ASSERT_EQ(design.sections.count(), 1);
        const std::vector<double> got(design.sections[0]->a.begin(), design.sections[0]->a.end());
        ASSERT_EQ(got.size(), c.expect.size()) << (c.adjust ? c.adjust : "absent");
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expect[i], 1e-12) << (c.adjust ? c.adjust : "absent") << " " << i;
    }
}

TEST_F(FilterGenSerial, ItemsRunInOrderAndLatenciesAdd) {
    SharedTree tree;
    ASSERT_EQ(
        tree.load(audioTree({{"test:probe", "probe", {}, {}},
                             {"audio:fltgen-lphp1", "hp1", {{"type", "1"}}, {}},
                             {"audio:fltgen-serial", "empty", {}, {}},
                             {"audio:fltgen-serial",
                              "twice",
                              {},
                              {serialItem("^^probe", "2"), obj("note", {}), serialItem("^^probe", "3")}},
                             {"audio:fltgen-serial",
                              "hp1b",
                              {},
                              {serialItem("^^hp1", "0.6435815012"), serialItem("^^hp1", "0.6435815012")}},
                             {"audio:fltgen-serial", "nested", {}, {serialItem("^^twice", "10")}}})),
        "");
    const Params p{{"freq", 100.0}};
    ZOFRAFilterDesign design;
    design.latency = 1;
    tree.find<CAudioFilterGen>("shared::audio.flt.empty")
        ->generate(&design, 48000, p.data.data(), 1, p.names, nullptr, nullptr);
    EXPECT_EQ(design.sections.count(), 0);
    EXPECT_EQ(design.latency, 1);

    auto* twice = tree.find<CAudioFilterSerialGen>("shared::audio.flt.twice");
    EXPECT_EQ(twice->items.count(), 2); // the plain child is ignored
    twice->generate(&design, 48000, p.data.data(), 1, p.names, nullptr, nullptr);
    ASSERT_EQ(design.sections.count(), 2);
    EXPECT_EQ(design.sections[0]->a[0], 200.0);
    EXPECT_EQ(design.sections[1]->a[0], 300.0); // multipliers do not carry over
    EXPECT_EQ(design.latency, 15);

    // A chain inside a chain multiplies again.
    design.clear();
    tree.find<CAudioFilterGen>("shared::audio.flt.nested")
        ->generate(&design, 48000, p.data.data(), 1, p.names, nullptr, nullptr);
    ASSERT_EQ(design.sections.count(), 2);
    EXPECT_EQ(design.sections[0]->a[0], 2000.0);
    EXPECT_EQ(design.sections[1]->a[0], 3000.0);

    // The configured two-section high-pass: both sections designed for 0.6435815012 f.
    ContextHolder ctx;
    design.clear();
    const Params dc{{"freq", 7.0}};
    tree.find<CAudioFilterGen>("shared::audio.flt.hp1b")
        ->generate(&design, 44100, dc.data.data(), 1, dc.names, ctx.context, nullptr);
    ASSERT_EQ(design.sections.count(), 2);
    double a[2], b[1];
    ASSERT_TRUE(designOnePole(1, 44100, 7.0 * 0.6435815012, a, b));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sectionCoefficients(design.sections[i]), (std::vector<double>{a[0], a[1], b[0]}));
        EXPECT_EQ(design.sections[i]->kernelSet->processKernel, &zofra::flthp1);
    }
    EXPECT_EQ(design.sections[0]->kernelSet, design.sections[1]->kernelSet);
}

TEST_F(FilterGenSerial, ItemErrorsAndChainsThatReachThemselves) {
    struct Case {
        Node tree;
        const char* message;
    };
    const Node probe{"test:probe", "probe", {}, {}};
    const Case cases[] = {
        {audioTree({probe, {"audio:fltgen-serial", "c", {}, {serialItem("shared::audio.flt", nullptr)}}}),
         "Name attribute 'fltgen' refers to object 'shared::audio.flt' ('audio.flt') of incompatible type."},
        {audioTree({probe, {"audio:fltgen-serial", "c", {}, {{"audio:fltgen-serial-item", "item", {}, {}}}}}),
         "Object name attribute 'fltgen' cannot be empty."},
        {audioTree({probe, {"audio:fltgen-serial", "c", {}, {serialItem("^^later", nullptr)}}}),
         "Name attribute 'fltgen' refers to a non-existent object '^^later' ('audio.flt.later')"},
        // An item naming its own chain.
        {audioTree({probe, {"audio:fltgen-serial", "c", {}, {serialItem("^", nullptr)}}}),
         "Serial filter 'audio.flt.c' refers to itself through its items."},
        // A loop through a chain nested inside the outer chain.
        {audioTree({probe,
                    {"audio:fltgen-serial",
                     "outer",
                     {},
                     {{"audio:fltgen-serial", "inner", {}, {serialItem("^^", nullptr)}},
                      serialItem("^inner", nullptr)}}}),
         "Serial filter 'audio.flt.outer' refers to itself through its items."},
    };
    for (const Case& c : cases) {
        SharedTree tree;
        EXPECT_EQ(tree.load(c.tree), c.message);
    }
}

// ---------------------------------------------------------------------------------------------
// Sections run through the kernel context as the IIR filter module runs them
// ---------------------------------------------------------------------------------------------

namespace {

// One stage per section: coefficients (a then b) in a pooled buffer, a state buffer of the kernel
// set's size, init with the sample rate, then one process call per block, sections chained.
class StageChain {
public:
    StageChain(CZOFRAContext* context, const ZOFRAFilterDesign& design, double sampleRate)
        : m_context(context) {
        for (const ZOFRAFilterSection* s : design.sections) {
            Stage st{s->kernelSet, ZOFRA_NO_BUFFER, ZOFRA_NO_BUFFER};
            const int32_t count = s->a.count() + s->b.count();
            st.coefficients = context->takeBuffer(8 * count);
            double* c = context->bufferSamples(st.coefficients);
            for (double v : s->a)
                *c++ = v;
            for (double v : s->b)
                *c++ = v;
            st.state = context->takeBuffer(s->kernelSet->stateSize);
            context->issueCallWithConstant(s->kernelSet->initKernel, count, sampleRate, st.state,
                                           st.coefficients);
            m_stages.push_back(st);
        }
    }
    ~StageChain() {
        for (const Stage& st : m_stages) {
            m_context->releaseBuffer(st.coefficients);
            m_context->releaseBuffer(st.state);
        }
    }
    std::vector<double> run(const std::vector<double>& x, int block) {
        std::vector<double> y;
        const ZOFRABufferHandle io = m_context->takeBuffer(8 * block);
        for (size_t pos = 0; pos < x.size(); pos += block) {
            const int n = int(std::min<size_t>(block, x.size() - pos));
            std::copy(x.begin() + pos, x.begin() + pos + n, m_context->bufferSamples(io));
            for (const Stage& st : m_stages)
                m_context->issueCall(st.set->processKernel, n, io, st.state, io);
            y.insert(y.end(), m_context->bufferSamples(io), m_context->bufferSamples(io) + n);
        }
        m_context->releaseBuffer(io);
        return y;
    }

private:
    struct Stage {
        const ZOFRAFilterKernelSet* set;
        ZOFRABufferHandle coefficients;
        ZOFRABufferHandle state;
    };
    CZOFRAContext* m_context;
    std::vector<Stage> m_stages;
};

} // namespace

TEST_F(FilterGenStages, DesignsRunThroughTheKernelContext) {
    SharedTree tree;
    ASSERT_EQ(tree.load(audioTree({{"audio:fltgen-rbj", "lp", {{"type", "0"}}, {}},
                                   {"audio:fltgen-lphp1", "hp1", {{"type", "1"}}, {}},
                                   {"audio:fltgen-hbf",
                                    "hbf62t4",
                                    {{"a", "0.138024994073021350"}, {"b", "0.584683257487323190"}},
                                    {}},
                                   {"audio:fltgen-serial",
                                    "chain",
                                    {},
                                    {serialItem("^^lp", nullptr), serialItem("^^hp1", "0.1"),
                                     serialItem("^^hbf62t4", nullptr)}}})),
              "");
    ContextHolder ctx;
    ZOFRAFilterDesign design;
    const Params p{{"freq", 2000.0}, {"gain", 1.0}, {"bw", 1.0}};
    tree.find<CAudioFilterGen>("shared::audio.flt.chain")
        ->generate(&design, 48000, p.data.data(), p.count(), p.names, ctx.context, nullptr);
    ASSERT_EQ(design.sections.count(), 3);

    std::vector<double> x(3000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.05 * double(i)) + 0.5 * std::sin(1.3 * double(i)) + ((i * 7919) % 13) / 13.0 - 0.5;

    // Reference: the three sections' difference equations, one after the other.
    std::vector<double> ref = x;
    {
        const std::vector<double> c = sectionCoefficients(design.sections[0]);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : ref) {
            const double y = c[0] * v + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = y, v = y;
        }
        const std::vector<double> h = sectionCoefficients(design.sections[1]);
        double xp = 0, yp = 0;
        for (double& v : ref) {
            const double y = h[0] * v + h[1] * xp - h[2] * yp;
            xp = v, yp = y, v = y;
        }
        const double a = 0.138024994073021350, b = 0.584683257487323190;
        std::vector<double> A(ref.size()), B(ref.size()), out(ref.size());
        for (size_t n = 0; n < ref.size(); ++n) {
            A[n] = a * ref[n] + (n >= 2 ? ref[n - 2] - a * A[n - 2] : 0.0);
            B[n] = b * ref[n] + (n >= 2 ? ref[n - 2] - b * B[n - 2] : 0.0);
            out[n] = 0.5 * (A[n] + (n >= 1 ? B[n - 1] : 0.0));
        }
        ref = out;
    }

    for (int block : {1, 64, 512, 4096}) {
        StageChain chain(ctx.context, design, 48000);
        const std::vector<double> y = chain.run(x, block);
        ASSERT_EQ(y.size(), x.size());
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], 1e-12) << block << " " << i;
    }
    EXPECT_FALSE(ctx.context->hasFailed());
}
