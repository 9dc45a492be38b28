// Parameter definitions in the shared tree and the converters as tree objects.
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterTime.h"
#include "ParamTreeFixture.h"

using namespace mqd;
using namespace mqdtest;

// The shared converters come from the tree; the others are made below cvt with makeChild. A load
// that succeeds compares equal to an empty message, a failed one to the full error text.
TEST_F(ParamTree, ConvertersReadTheirAttributes) {
    auto* gain = dynamic_cast<CAudioParamConverterGain*>(root->findObject("audio.paramcvt.gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->decimals(), 1);
    EXPECT_EQ(str(gain->label()), "dB");
    auto* onOff = dynamic_cast<CAudioParamConverterEnum*>(
        CAudioParamConverter::findShared("audio.paramcvt.enum-enable"));
    ASSERT_NE(onOff, nullptr);
    EXPECT_TRUE(onOff->isDiscrete());
    ASSERT_EQ(onOff->names().count(), 2);
    EXPECT_EQ(str(*onOff->names()[1]), "On");
    EXPECT_EQ(CAudioParamConverter::findShared("audio.paramcvt"), nullptr); // not a converter

    // Decimals of 11 and -1 are refused and 10 is accepted, so the upper limit is inclusive. The
    // gain and the real converter word the error alike.
    EXPECT_EQ(message(makeChild(cvt, "audio:cvt-gain", "g11", {{"decimals", "11"}})),
              "Invalid decimals 11 specified.");
    EXPECT_EQ(message(makeChild(cvt, "audio:cvt-real", "r-1", {{"decimals", "-1"}})),
              "Invalid decimals -1 specified.");
    EXPECT_EQ(message(makeChild(cvt, "audio:cvt-gain", "g10", {{"decimals", "10"}})), "");
    // With no scale attribute the time converter sees 0, which it refuses, so a scale has to be
    // given. The message prints the number with four decimals.
    EXPECT_EQ(message(makeChild(cvt, "audio:cvt-time", "t0", {})), "Invalid scale 0.0000 specified.");
    CAudioParamConverterTime* t = nullptr;
    ASSERT_EQ(message(makeChild(cvt, "audio:cvt-time", "tl",
                                {{"scale", "1.0"}, {"is-log", "true"}, {"is-precise", "true"}}, &t)),
              "");
    EXPECT_TRUE(t->isLogarithmic());
    EXPECT_EQ(t->scale(), 1.0);
    EXPECT_EQ(t->precise(), 1);
}

namespace {

// One row of the error table: the attributes given to a new definition and the exact text its load
// must answer with.
struct DefCase {
    Attrs attrs;
    const char* error; // "" when the definition loads
};

} // namespace

TEST_F(ParamTree, DefinitionErrors) {
    // A valid numeric base except that it has no def-values. Each case has to add its own, and the
    // bare base given by with({}) fails for that reason alone.
    const Attrs realOk = {{"element-size", "1"},
                          {"converter", "audio.paramcvt.real"},
                          {"min-values", "0"},
                          {"max-values", "10"}};
    // Lays extra over a copy of realOk: a key already there gets the new value in place, an
    // unknown key is appended. So element-size "0" replaces the "1" instead of standing beside it,
    // and no key occurs twice.
    auto with = [&](Attrs extra) {
        Attrs a = realOk;
        for (auto kv : extra) {
            bool replaced = false;
            for (auto& x : a)
                if (std::string(x.first) == kv.first) x.second = kv.second, replaced = true;
            if (!replaced) a.push_back(kv);
        }
        return a;
    };
    // Some rows are wrong in more than one way and so pin the order of the checks. The first has
    // neither element size nor bounds and must report the size; the one with only a size and
    // defaults must report the converter, not the absent bounds. Positions in messages count
    // characters from 0: "1 2,3" runs out of components at its end, position 5, and "1;2 3" at the
    // semicolon, position 1.
    const DefCase cases[] = {
        {{{"converter", "audio.paramcvt.real"}, {"def-values", "1"}}, "Invalid element size  specified."},
        {with({{"element-size", "0"}, {"def-values", "1"}}), "Invalid element size 0 specified."},
        {with({{"element-size", "-1"}, {"def-values", "1"}}), "Invalid element size -1 specified."},
        {with({{"element-size", "2"}, {"data-type", "raw"}, {"def-values", "1"}}),
         "Invalid element size 2 for non-float data specified."},
        {{{"element-size", "1"}, {"def-values", "1"}}, "Audio parameter converter '' not found."},
        {with({{"element-size", "3"}, {"converter3", "audio.paramcvt.real"}, {"def-values", "1 2 3"}}),
         "Audio parameter converter '' not found."},
        {with({{"converter", "audio.paramcvt.nothing"}, {"def-values", "1"}}),
         "Audio parameter converter 'audio.paramcvt.nothing' not found."},
        {with({{"converter", "audio.paramcvt"}, {"def-values", "1"}}),
         "Audio parameter converter 'audio.paramcvt' not found."},
        {with({{"min-values", ""}, {"def-values", "1"}}),
         "Not enough minimum values defined 0 (should be 1)."},
        {with({{"max-values", "  "}, {"def-values", "1"}}),
         "Not enough maximum values defined 0 (should be 1)."},
        {with({{"min-values", "0"}, {"max-values", "0"}, {"def-values", "1"}}),
         "Zero default min-max values difference detected in element 0."},
        {with({{"min-values", "  0 "}, {"def-values", "1"}}), ""},
        {with({}), "Default values parsing error."},
        {with({{"def-values", "1,"}}), "Default values parsing error."},
        {with({{"def-values", "1;"}}), "Default values parsing error."},
        {with({{"def-values", "1,,2"}}), "Default values parsing error."},
        {with({{"def-values", ";1"}}), "Default values parsing error."},
        {with({{"def-values", "0, 1"}}), "Default values parsing error."}, // the real converter refuses " 1"
        {with({{"def-values", "x"}}), "Default values parsing error."},
        {with({{"element-size", "2"},
               {"converter2", "audio.paramcvt.real"},
               {"min-values", "0 0"},
               {"max-values", "9 9"},
               {"def-values", "1 2,3"}}),
         "Not enough default elements at pos 5."},
        {with({{"element-size", "2"},
               {"converter2", "audio.paramcvt.real"},
               {"min-values", "0 0"},
               {"max-values", "9 9"},
               {"def-values", "1 2 3"}}),
         "Default values parsing error."},
        {with({{"element-size", "2"},
               {"converter2", "audio.paramcvt.real"},
               {"min-values", "0 0"},
               {"max-values", "9 9"},
               {"def-values", "1 2, 3 4"}}),
         "Default values parsing error."},
        {with({{"element-size", "2"},
               {"converter2", "audio.paramcvt.real"},
               {"min-values", "0 0"},
               {"max-values", "9 9"},
               {"def-values", "1;2 3"}}),
         "Not enough default elements at pos 1."},
    };
    // The running number gives each definition its own name below audio and tells which row
    // failed: p0 is the first one. p11, with blanks around its minimum, is the one row expected to
    // load.
    int i = 0;
    for (const DefCase& c : cases) {
        std::string name = "p" + std::to_string(i++);
        EXPECT_EQ(message(makeChild(audio, "audio:param", name.c_str(), c.attrs)), c.error) << name;
    }
}

TEST_F(ParamTree, DefinitionRecords) {
    // Loads a definition that must succeed and returns the record inside it, so the pointer is
    // good only as long as the definition lives. It is nullptr when no definition came back. Each
    // call adds a child to audio, hence the separate names a to j.
    auto def = [&](const char* name, Attrs attrs) -> const CAudioParamInfo* {
        CAudioParamDef* d = nullptr;
        EXPECT_EQ(message(makeChild(audio, "audio:param", name, attrs, &d)), "") << name;
        return d ? &d->info() : nullptr;
    };
    const Attrs real = {{"element-size", "1"},
                        {"converter", "audio.paramcvt.real"},
                        {"min-values", "0"},
                        {"max-values", "10"}};
    // Appends without looking for equal keys, so the second list must not repeat a key of the
    // first.
    auto plus = [](Attrs a, Attrs more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // Copies the default rows into plain vectors for comparison, one inner vector for each row.
    auto rows = [](const CAudioParamInfo* info) {
        std::vector<std::vector<double>> out;
        for (int32_t r = 0; r < info->rowCount(); r++)
            out.emplace_back(info->row(r)->begin(), info->row(r)->end());
        return out;
    };
    using Rows = std::vector<std::vector<double>>;
    // A comma starts the next element of a row and a semicolon the next row: "0,1;5,6" gives two
    // rows of two values. Trailing zeros, as in "1,2,0,0", are kept and not trimmed.
    EXPECT_EQ(rows(def("a", plus(real, {{"def-values", "0"}}))), (Rows{{0}}));
    EXPECT_EQ(rows(def("b", plus(real, {{"def-values", "1,2,0,0"}}))), (Rows{{1, 2, 0, 0}}));
    EXPECT_EQ(rows(def("c", plus(real, {{"def-values", "0,1;5,6"}}))), (Rows{{0, 1}, {5, 6}}));
    // With element size 2 a blank separates the components, and each component is read by its own
    // converter. "1 2,3 4" becomes one flat row of four values.
    const CAudioParamInfo* pair = def("d", {{"element-size", "2"},
                                            {"converter", "audio.paramcvt.real"},
                                            {"converter2", "audio.paramcvt.gain"},
                                            {"min-values", "0 -20"},
                                            {"max-values", "9 20"},
                                            {"def-values", "1 2,3 4"}});
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->row(0)->count(), 4);
    // Index 3 is element 1, component 1 (1 * 2 + 1), the text "4". The gain converter reads it as
    // decibels and stores the linear factor. Bounds are converted too: the maximum text "20" is
    // stored as 10.
    EXPECT_DOUBLE_EQ(pair->row(0)->at(3), std::exp(4 / CAudioParamConverterGain::kDbPerNeper));
    EXPECT_DOUBLE_EQ(pair->maxValue(1), 10.0);

    // The data type "1" means the same as "string" below. The row holds item ids, numbered from 1
    // in the order of the texts, and the texts themselves are in m_data.
    const CAudioParamInfo* names = def("e", {{"element-size", "1"},
                                             {"data-type", "1"},
                                             {"converter", "audio.paramcvt.text"},
                                             {"def-values", "L,R"}});
    EXPECT_EQ(names->m_format.dataType, CAudioParamFormat::kString);
    EXPECT_EQ(rows(names), (Rows{{1, 2}}));
    EXPECT_EQ(str(names->m_data.getString(2)), "R");
    // A text parameter loads without min-values and max-values; its bounds are then 0 and 8388608
    // (2 to the 23rd).
    EXPECT_EQ(names->minValue(0), 0.0);
    EXPECT_EQ(names->maxValue(0), 8388608.0);
    const CAudioParamInfo* title = def("f", {{"element-size", "1"},
                                             {"data-type", "string"},
                                             {"converter", "audio.paramcvt.text"},
                                             {"def-values", "Unnamed instance"}});
    // The blank inside the text does not split it: with one component per element it stays a
    // single item.
    EXPECT_EQ(rows(title), (Rows{{1}}));
    EXPECT_EQ(str(title->m_data.getString(1)), "Unnamed instance");
    // The data type is matched with its case. "String" is not recognized and, instead of an error,
    // gives a numeric parameter.
    const CAudioParamInfo* upper =
        def("g", plus(real, {{"data-type", "String"}, {"def-values", "3"}, {"visual-name", "Gee"}}));
    EXPECT_EQ(upper->m_format.dataType, CAudioParamFormat::kNumeric);
    EXPECT_EQ(str(upper->m_visualName), "Gee");
    // The record's name is the full path. The dot is left out when audio's own full name is empty,
    // so the test holds wherever the fixture puts audio.
    EXPECT_EQ(str(upper->m_name), str(audio->fullName()) + (audio->fullName().isEmpty() ? "" : ".") + "g");
    // Loading a definition does not mark its record as defined or count up its definition counter;
    // both still have their initial values here.
    EXPECT_FALSE(upper->m_defined);
    EXPECT_EQ(upper->m_format.defCounter, 0u);

    // Persistent wins over storable: with both set, the storable flag is dropped. The record also
    // becomes global although no is-global attribute was given.
    const CAudioParamInfo* both =
        def("h", plus(real, {{"def-values", "1"}, {"is-persistent", "true"}, {"is-storable", "true"}}));
    EXPECT_FALSE(both->m_storable);
    EXPECT_TRUE(both->m_global);
    EXPECT_TRUE(both->m_persistent);
    // Storable implies global and overrides an explicit is-global of false. Record j below, with
    // neither storable nor persistent, stays non-global.
    const CAudioParamInfo* store =
        def("i", plus(real, {{"def-values", "1"}, {"is-storable", "true"}, {"is-global", "false"}}));
    EXPECT_TRUE(store->m_storable);
    EXPECT_TRUE(store->m_global);
    const CAudioParamInfo* flags = def("j", plus(real, {{"def-values", "1"},
                                                        {"is-single-group", "true"},
                                                        {"is-undo-disabled", "true"},
                                                        {"is-discrete", "true"},
                                                        {"param-registry", "/plugin.registry"}}));
    EXPECT_TRUE(flags->m_format.singleGroup);
    EXPECT_TRUE(flags->m_undoDisabled);
    EXPECT_TRUE(flags->m_discrete);
    EXPECT_FALSE(flags->m_global);
    EXPECT_EQ(str(flags->m_registryName), "/plugin.registry");
}

#include "Audio/Params/CAudioPresetBank.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Converters/CAudioParamConverterPreset.h"

namespace {

// Builds the bytes that loadList() takes: a leading integer, then a preset bank in its stored
// form. The tests use 1 for a list that is present and 0 for none.
CByteBuffer presetList(int32_t lead, std::vector<const char*> names) {
    CAudioPresetBank bank;
    for (const char* n : names) {
        auto* p = new CAudioPreset();
        p->setName(n);
        bank.appendPreset(p);
    }
    CMemoryWriteBuffer buf;
    EXPECT_EQ(buf.writeInt(lead), nullptr);
    EXPECT_EQ(bank.write(buf), nullptr);
    CByteBuffer out;
    buf.takeData(out, true);
    return out;
}

} // namespace

TEST_F(ParamTree, PresetListConverter) {
    CAudioParamConverterPreset* cvt = nullptr;
    ASSERT_EQ(message(makeChild(audio, "audio:cvt-preset", "paramcvt-none", {{"is-discrete", "true"}}, &cvt)),
              "");
    CAudioParamInfo range;
    // One component from 0 to 12, so 13 whole values, more than the three names loaded below.
    // Values without a name are part of the test.
    setBounds(range, {{0.0, 12.0}});
    EXPECT_EQ(str(cvt->valueToText(range, 0, 0.0, nullptr, 0)),
              "Reserve"); // no list: Reserve for every value
    EXPECT_EQ(cvt->textToValue(range, 0, "3", nullptr), 3.0);

    // The three names cover the forms a name can take: the part up to the colon is dropped for
    // display, a semicolon sets off a short name, and "Plain" has neither.
    ASSERT_EQ(cvt->loadList(presetList(1, {"MQDc1:Neutral", "MQDc1:Crisp Soft F;CrSftF", "Plain"})), nullptr);
    ASSERT_EQ(cvt->names().count(), 3);
    // Values count list entries from 0, so 1.0 is the second name. The last argument picks the
    // form: 0 gives the whole text after the colon, 2 the short name after the semicolon, or the
    // whole text when there is no short name.
    EXPECT_EQ(str(cvt->valueToText(range, 0, 1.0, nullptr, 0)), "Crisp Soft F;CrSftF");
    EXPECT_EQ(str(cvt->valueToText(range, 0, 1.0, nullptr, 2)), "CrSftF");
    EXPECT_EQ(str(cvt->valueToText(range, 0, 0.0, nullptr, 1)), "Neutral");
    EXPECT_EQ(str(cvt->valueToText(range, 0, 0.0, nullptr, 2)), "Neutral");
    EXPECT_EQ(str(cvt->valueToText(range, 0, 2.0, nullptr, 2)), "Plain");
    // The list has entries 0 to 2, so 3 is the first value past its end.
    EXPECT_EQ(str(cvt->valueToText(range, 0, 3.0, nullptr, 0)), "Reserve");
    // Positions and typed numbers span the whole range, past the list's entries: R(min + x (max -
    // min)), a typed number clamped into the range.
    const struct {
        // The pairs sit on both sides of the rounding steps: 0.04 * 12 = 0.48 gives 0, 0.0417 * 12
        // = 0.5004 gives 1, and 0.96 * 12 = 11.52 already gives 12.
        double x, value;
    } positions[] = {{0.0, 0.0}, {0.04, 0.0},  {0.0417, 1.0}, {0.24, 3.0},
                     {0.5, 6.0}, {0.96, 12.0}, {1.0, 12.0}};
    for (const auto& c : positions)
        EXPECT_EQ(cvt->normalizedToValue(range, 0, c.x), c.value) << c.x;
    // The way back divides by the span of the range, not by the number of names: 3 / 12 = 0.25.
    EXPECT_EQ(cvt->valueToNormalized(range, 0, 3.0), 0.25);
    EXPECT_EQ(cvt->valueToNormalized(range, 0, 12.0), 1.0);
    EXPECT_EQ(cvt->textToValue(range, 0, "9", nullptr), 9.0);
    EXPECT_EQ(cvt->textToValue(range, 0, "99", nullptr), 12.0);
    EXPECT_EQ(cvt->textToValue(range, 0, "-4", nullptr), 0.0);
    // The top position gives 12, which has no name, so a host reaching it sees the placeholder
    // text.
    EXPECT_EQ(str(cvt->valueToText(range, 0, cvt->normalizedToValue(range, 0, 1.0), nullptr, 2)), "Reserve");
    // A range of one value has one position.
    CAudioParamInfo single;
    // Minimum and maximum are equal, so the span is 0 and a plain division would give 0 / 0. Both
    // directions must answer 0 instead.
    setBounds(single, {{0.0, 0.0}});
    EXPECT_EQ(cvt->normalizedToValue(single, 0, 1.0), 0.0);
    EXPECT_EQ(cvt->valueToNormalized(single, 0, 0.0), 0.0);

    ASSERT_EQ(cvt->loadList(presetList(0, {"A:x"})), nullptr); // a leading 0: no list
    EXPECT_EQ(cvt->names().count(), 0);
    // A damaged list is an error for the caller (init logs it) and leaves no list behind.
    CByteBuffer good = presetList(1, {"A:x", "A:y"});
    // Dropping the last two bytes cuts into the stored bank, so reading it runs out of data after
    // the leading integer has already announced a list.
    CByteBuffer cut(good.data(), good.size() - 2);
    EXPECT_NE(message(cvt->loadList(cut)), "");
    EXPECT_EQ(cvt->names().count(), 0);
    EXPECT_EQ(cvt->hostNames().count(), 0);
}

TEST_F(ParamTree, RemapContentTexts) {
    // Builds a remap definition by hand, since its content children must be there before it is
    // initialized. A nullptr for orig or repl leaves the attribute unset, while "" sets it empty.
    // Returns the text of the first error, or an empty text.
    auto build = [&](const char* orig, const char* repl, std::vector<const char*> values,
                     CAudioParamRemapDef** out) {
        CObject* made = nullptr;
        EXPECT_EQ(audio->addChild(made, "audio:param-remap", "remap", false), nullptr);
        if (orig) made->setAttribute("orig", orig, true);
        if (repl) made->setAttribute("new", repl, true);
        for (const char* v : values) {
            CObject* content = nullptr;
            EXPECT_EQ(made->addChild(content, "content", "content", false), nullptr);
            content->setAttribute("value", v, true);
        }
        *out = dynamic_cast<CAudioParamRemapDef*>(made);
        // The three steps run in this order and stop at the first error. The out pointer is set
        // before them, so it names the new object even when loading fails.
        CError* e = made->init();
        if (!e) e = made->runPendingAttributes();
        if (!e) e = made->initChilds();
        return message(e);
    };
    CAudioParamRemapDef* r = nullptr;
    // Empty orig and new attributes add no pair, and neither does the empty second content. The
    // first content gives two pairs, with the double blank between them acting as one separator.
    EXPECT_EQ(build("", "", {"enable=^bypass-enable  group-solo=^io-params.channel-group-solo", ""}, &r), "");
    ASSERT_EQ(r->pairCount(), 2);
    EXPECT_EQ(str(r->pair(1).orig), "group-solo");
    EXPECT_EQ(str(r->pair(1).replacement), "^io-params.channel-group-solo");
    // The pair from the attributes comes first, those from the contents follow. A doubled equals
    // sign counts as one, so the replacement is "y" and not "=y".
    EXPECT_EQ(build("a", "b", {"x==y"}, &r), "");
    ASSERT_EQ(r->pairCount(), 2);
    EXPECT_EQ(str(r->pair(0).orig), "a");
    EXPECT_EQ(str(r->pair(1).replacement), "y");
    // A second equals sign after the replacement makes the text invalid, unlike the doubled one
    // above.
    EXPECT_EQ(build(nullptr, nullptr, {"a=b=c"}, &r), "Invalid remapping string 'a=b=c' defined.");
    // Only "=b", which names no original, is wrong here, but the error quotes the whole content
    // text.
    EXPECT_EQ(build(nullptr, nullptr, {"ok=fine =b"}, &r), "Invalid remapping string 'ok=fine =b' defined.");
    // A replacement without an original makes no pair, and with no contents either the definition
    // is left empty, which is an error.
    EXPECT_EQ(build(nullptr, "b", {}, &r), "No remappings defined.");
}
