// Parameter registries: claiming, start-up program, programs and names, preset and bank records,
// preset application modes, enumerated selection, A/B and the master reset.
#include <gtest/gtest.h>

#include "Core/CApplicationData.h"
#include "RegistryFixture.h"
#include "core/ObjectTestSupport.h"

// In a namespace of its own: the file shares a unity batch with others.
namespace test_param_registry {

using namespace mqd;
using namespace mqdtest;

namespace {

class Registry : public RegistryTree {
protected:
    // A list bank of presets whose "depth" (or "tone") is 10, 20, 30, ...
    void installList(CAudioParamRegistry* r, const char* key, const char* def, int n) {
        CAudioPresetBank b;
        for (int i = 0; i < n; i++) {
            auto* pr = new CAudioPreset();
            pr->setName(("L" + std::to_string(i)).c_str());
            pr->setEntry(key, entryBytes(def, {{10.0 * (i + 1)}}));
            b.appendPreset(pr);
        }
        Bytes rec;
        putInt(rec, uint32_t(n));
        Bytes bank = writeBytes([&](COutputStream& s) { return b.write(s); });
        rec.insert(rec.end(), bank.begin(), bank.end());
        ASSERT_EQ(message(r->readPresetList(rec.data(), int32_t(rec.size()))), "");
    }
    CError* activate(CAudioParamRegistry* r, const Bytes& b, bool persistent = false, int32_t group = -1) {
        CMemoryReader reader(b.data(), int32_t(b.size()));
        return r->activatePreset(reader, persistent, group);
    }
    CError* activateBank(const Bytes& b, bool persistent = true) {
        CMemoryReader reader(b.data(), int32_t(b.size()));
        return master->activateBank(reader, persistent);
    }
    Bytes bank() {
        return writeBytes([&](COutputStream& s) { return master->acquireBank(false, s); });
    }
    std::vector<std::string> history() {
        CStringArray titles;
        int32_t pos = 0;
        undo->getHistory(titles, pos);
        std::vector<std::string> out;
        for (const CString* t : titles)
            out.push_back(str(*t));
        out.push_back("@" + std::to_string(pos));
        return out;
    }
};

} // namespace

TEST_F(Registry, ClaimingRulesByPrefix) {
    makeRegistries(nullptr, false);
    CAudioParamRegistry* r = nullptr;
    ASSERT_EQ(message(makeChild(plugin, "audio:param-registry", "ab", registryAttrs("X", "a.b", {}), &r)),
              "");
    CAudioParamRegistry* none = nullptr;
    ASSERT_EQ(message(makeChild(plugin, "audio:param-registry", "none",
                                {{"param-collector", "^param-collector"}}, &none)),
              "");
    EXPECT_EQ(str(none->hierarchyPrefix()), ".");
    const struct {
        const char* name;
        bool ab;
        bool none;
    } cases[] = {{"a.b.c", true, false}, {"a.b", false, false}, {"a.bc", false, false},
                 {"a.b.", false, false}, {".x", false, true},   {"a.b.c.d", true, false}};
    CAudioParam dummy;
    // Claims keep a pointer to the name until they are flushed, as they do to the collector's keys.
    std::vector<CString> names;
    for (const auto& c : cases)
        names.emplace_back(c.name);
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(r->claimParam(names[i], &dummy), cases[i].ab) << cases[i].name;
        EXPECT_EQ(none->claimParam(names[i], &dummy), cases[i].none) << cases[i].name;
    }
    // Short names are what follows the prefix; a later claim of the same key replaces.
    EXPECT_EQ(r->findClaimed("c"), &dummy);
    EXPECT_EQ(r->findClaimed("c.d"), &dummy);
    EXPECT_EQ(r->claimedCount(), 2);
}

TEST_F(Registry, EnumeratedRegistriesClaimBeforeTheMaster) {
    makeRegistries();
    // Mode parameters belong to the mode registry only; filter parameters to the filter registry
    // and to the master; the enumerating parameter itself to the master.
    EXPECT_EQ(modeReg->findClaimed("depth"), p("plugin.m.mode-params.depth"));
    EXPECT_EQ(master->findClaimed("mode-params.depth"), nullptr);
    EXPECT_EQ(filterReg->findClaimed("freq"), p("plugin.m.filter-params.freq"));
    EXPECT_EQ(master->findClaimed("filter-params.freq"), p("plugin.m.filter-params.freq"));
    EXPECT_EQ(master->findClaimed("mode"), p("plugin.m.mode"));
    // Only the plain registry links its preset-name parameter to what it claims: a change of a
    // filter parameter shows "User" as the filter preset's name, not as the program's name.
    p("plugin.m.filter-params.freq")->setLinkedNamesToUser(0, nullptr);
    EXPECT_EQ(text("plugin.m.filter-params.filter-name"), "User");
    EXPECT_EQ(text("plugin.m.preset-name"), "Default");
    p("plugin.m.mode-params.depth")->setLinkedNamesToUser(0, nullptr);
    EXPECT_EQ(text("plugin.m.mode-params.mode-name"), "Mode A");
    // Parameters made after the assignment are offered the same way.
    coll->getParam("plugin.m.mode-params.later");
    coll->getParam("plugin.m.later");
    EXPECT_NE(modeReg->findClaimed("later"), nullptr);
    EXPECT_EQ(master->findClaimed("mode-params.later"), nullptr);
    EXPECT_NE(master->findClaimed("later"), nullptr);
}

TEST_F(Registry, RemapStrings) {
    makeRegistries(nullptr, false);
    const struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> pairs;
        bool fails;
    } cases[] = {
        {"a=b  c=d", {{"a", "b"}, {"c", "d"}}, false},
        {"a==b", {{"a", "b"}}, false},
        {"=a", {}, true},
        {"a=b=c", {}, true},
    };
    int k = 0;
    for (const auto& c : cases) {
        CAudioParamRegistry* r = nullptr;
        std::string name = "remap" + std::to_string(k++);
        std::string m =
            message(makeChild(plugin, "audio:param-registry", name.c_str(),
                              {{"def-name-remap", c.text}, {"param-collector", "^param-collector"}}, &r));
        if (c.fails) {
            EXPECT_EQ(m, std::string("Invalid remapping string '") + c.text + "' defined.");
            continue;
        }
        ASSERT_EQ(m, "");
        ASSERT_EQ(r->remapPairs().count(), int32_t(c.pairs.size())) << c.text;
        for (int32_t i = 0; i < r->remapPairs().count(); i++) {
            EXPECT_EQ(str(r->remapPairs()[i]->from), c.pairs[size_t(i)].first);
            EXPECT_EQ(str(r->remapPairs()[i]->to), c.pairs[size_t(i)].second);
        }
    }
    // A definition-name prefix becomes a pair matching every name, and is cut from stored names.
    CAudioParamRegistry* r = nullptr;
    ASSERT_EQ(message(makeChild(plugin, "audio:param-registry", "prefixed",
                                {{"def-name-prefix", "audio"}, {"param-collector", "^param-collector"}}, &r)),
              "");
    EXPECT_EQ(str(r->defNamePrefix()), "audio.");
    ASSERT_EQ(r->remapPairs().count(), 1);
    EXPECT_EQ(str(r->remapPairs()[0]->from), "");
    EXPECT_EQ(str(r->remapPairs()[0]->to), "audio");
}

TEST_F(Registry, StartUpWithoutFactoryBankUsesDefinitionDefaults) {
    makeRegistries();
    EXPECT_EQ(master->getFactoryPresetCount(), 1);
    EXPECT_EQ(master->factoryBank()->presetCount(), 0);
    EXPECT_EQ(str(master->factoryBank()->name()), "Factory ROM");
    ASSERT_EQ(master->programBank()->presetCount(), 1);
    EXPECT_EQ(str(master->programBank()->name()), "Session Bank");
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:Default");
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    EXPECT_EQ(value("plugin.m.drive"), 20.0);
    EXPECT_EQ(modeReg->getFactoryPresetCount(), 0);
    EXPECT_EQ(str(modeReg->getCurrentProgramName()), "");
}

TEST_F(Registry, StartUpTakesFirstFactoryPresetAsValuesAndDefaults) {
    makeRegistries(factoryBank(3));
    EXPECT_EQ(master->getFactoryPresetCount(), 3);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:P0");
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    EXPECT_EQ(value("plugin.m.drive"), 0.0);
    EXPECT_EQ(defaultValue("plugin.m.drive"), 0.0);
    // A parameter program 0 lacks is reset, and its default stays the definition's.
    EXPECT_EQ(value("plugin.m.both"), 7.0);
}

TEST_F(Registry, StoredDefaultPresetReplacesProgramZero) {
    std::unique_ptr<CAudioPreset> stored(preset("97d2:Mine", {{"gain", 77}}));
    Bytes rec = presetRecord(*stored);
    CApplicationData* local = CApplicationData::localStore();
    local->write("default-preset", CByteBuffer(rec.data(), int32_t(rec.size())), nullptr,
                 CAudioPreset::kContainerId);
    makeRegistries(factoryBank(2));
    // Remove the record again so that other tests start without it.
    local->write("default-preset", CByteBuffer(), nullptr, CAudioPreset::kContainerId);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:Mine");
    EXPECT_EQ(value("plugin.m.gain"), 77.0);
    EXPECT_EQ(value("plugin.m.drive"), 20.0); // not in the stored preset: reset
    EXPECT_EQ(defaultValue("plugin.m.gain"), 77.0);
    EXPECT_EQ(str(master->factoryBank()->preset(0)->name()), "97d2:P0");
}

TEST_F(Registry, ApplyPresetModes) {
    makeRegistries();
    set("plugin.m.gain", 40);
    set("plugin.m.drive", 41);
    set("plugin.m.persist", 42);
    set("plugin.m.volatile", 43);
    // Full mode: named storable parameters load, storable ones the preset lacks are reset, the
    // persistent and volatile ones stay.
    std::unique_ptr<CAudioPreset> a(preset("97d2:A", {{"gain", 3}, {"persist", 4}, {"volatile", 9}}));
    ASSERT_EQ(message(master->applyPreset(*a, false, false, {}, -1, -1, false)), "");
    EXPECT_EQ(value("plugin.m.gain"), 3.0);
    EXPECT_EQ(value("plugin.m.drive"), 20.0);
    EXPECT_EQ(value("plugin.m.persist"), 42.0);
    EXPECT_EQ(value("plugin.m.volatile"), 43.0);
    // With the persistent flag the persistent parameter loads too.
    ASSERT_EQ(message(master->applyPreset(*a, false, true, {}, -1, -1, false)), "");
    EXPECT_EQ(value("plugin.m.persist"), 4.0);
    // To-defaults: only the defaults of the named parameters change.
    std::unique_ptr<CAudioPreset> d(preset("97d2:D", {{"gain", 12}}));
    ASSERT_EQ(message(master->applyPreset(*d, true, false, {}, -1, -1, false)), "");
    EXPECT_EQ(defaultValue("plugin.m.gain"), 12.0);
    EXPECT_EQ(value("plugin.m.gain"), 3.0);
    EXPECT_EQ(defaultValue("plugin.m.drive"), 20.0);
}

TEST_F(Registry, PresetEntryCreatesAndDefinesMissingParameter) {
    makeRegistries();
    CObject* m = audio->findChild("m");
    ASSERT_EQ(message(makeChild(m, "audio:param", "fresh", numericDef("1", {{"is-storable", "true"}}))), "");
    std::unique_ptr<CAudioPreset> a(preset("97d2:A", {{"fresh", 33}}));
    ASSERT_EQ(message(master->applyPreset(*a, false, false, {}, -1, -1, false)), "");
    CAudioParam* fresh = p("plugin.m.fresh");
    EXPECT_TRUE(fresh->info().m_defined);
    EXPECT_EQ(value("plugin.m.fresh"), 33.0);
    EXPECT_EQ(master->findClaimed("fresh"), fresh);
}

TEST_F(Registry, FailingApplicationStillCommitsWhatItApplied) {
    makeRegistries();
    coll->dispatchChanges(0.0);
    EXPECT_EQ(coll->pendingCount(), 0);
    std::unique_ptr<CAudioPreset> a(preset("97d2:A", {{"drive", 55}}));
    a->setEntry("gain", CByteBuffer("\x05\x00", 2)); // damaged: a string length cut short
    // Entries go in key order: "drive" loads, then "gain" fails.
    std::string m = message(master->applyPreset(*a, false, false, {}, -1, -1, false));
    EXPECT_NE(m, "");
    EXPECT_EQ(value("plugin.m.drive"), 55.0);
    EXPECT_GT(coll->pendingCount(), 0);
}

TEST_F(Registry, EnumeratingValueSelectsListPreset) {
    makeRegistries();
    installList(modeReg, "depth", "audio.m.mode-params.depth", 4);
    const struct {
        double index;
        double depth;
    } cases[] = {{2.5, 40}, {0, 10}, {-0.5, 50}, {1.4, 20}, {12.4, 50}, {3, 40}};
    for (const auto& c : cases) {
        set("plugin.m.mode", c.index);
        EXPECT_EQ(value("plugin.m.mode-params.depth"), c.depth) << c.index;
    }
    // A change starting at element 1 changes nothing on a registry that is not element-enumerated.
    set("plugin.m.mode", 0, 0, 1);
    EXPECT_EQ(value("plugin.m.mode-params.depth"), 40.0);
    // Another group selects for its own group.
    set("plugin.m.mode", 1, 1);
    EXPECT_EQ(value("plugin.m.mode-params.depth", 1), 20.0);
    EXPECT_EQ(value("plugin.m.mode-params.depth", 0), 40.0);
}

TEST_F(Registry, ElementEnumeratedRegistrySelectsPerElement) {
    makeRegistries();
    installList(styleReg, "tone", "audio.m.style-params.tone", 2);
    CAudioParam* style = p("plugin.m.style");
    std::vector<double> v = {0, 99};
    CAudioParamChange c;
    c.group = 0;
    c.startElement = 2;
    c.elementCount = 2;
    c.format = style->info().m_format;
    c.values = v.data();
    style->setValues(c, nullptr, {});
    EXPECT_EQ(value("plugin.m.style-params.tone", 0, 2), 10.0); // list preset 0 into element 2
    EXPECT_EQ(value("plugin.m.style-params.tone", 0, 3), 60.0); // out of the list: reset
    // A truncating change without elements resets the whole group.
    set("plugin.m.style-params.tone", 5, 0, 0);
    CAudioParamChange t;
    t.group = 0;
    t.truncate = true;
    t.format = style->info().m_format;
    style->setValues(t, nullptr, {});
    EXPECT_EQ(value("plugin.m.style-params.tone", 0, 0), 60.0);
}

TEST_F(Registry, ProgramSwitchKeepsValuesNamesAndUndoHistoryPerProgram) {
    makeRegistries(factoryBank(6));
    RegistryListener* l = listen(master);
    // Same index or out of range: nothing, nobody notified.
    master->setCurrentProgram(0, this);
    master->setCurrentProgram(6, this);
    master->setCurrentProgram(-1, this);
    EXPECT_EQ(l->count, 0);
    master->setCurrentProgram(2, this);
    EXPECT_EQ(l->count, 1);
    EXPECT_EQ(l->lastSource, this);
    EXPECT_EQ(value("plugin.m.gain"), 30.0);
    EXPECT_EQ(text("plugin.m.preset-name"), "P2");
    // An edit recorded for undo while program 2 is current.
    auto* rec = new CAudioParamUndoData(CString("Edit"), false, 1);
    CAudioParamChangeContext ctx;
    ctx.undo = rec;
    set("plugin.m.gain", 33, 0, 0, ctx);
    undo->addUndoPoint(rec, nullptr);
    ASSERT_EQ(undo->stepCount(), 1);
    master->setCurrentProgram(5, this);
    EXPECT_EQ(value("plugin.m.gain"), 60.0);
    EXPECT_EQ(undo->stepCount(), 0);
    EXPECT_TRUE(master->hasProgramUndoHistory(2));
    master->setCurrentProgram(2, this);
    EXPECT_EQ(value("plugin.m.gain"), 33.0);
    EXPECT_EQ(undo->stepCount(), 1);
    EXPECT_FALSE(master->hasProgramUndoHistory(2));
    EXPECT_FALSE(master->hasProgramUndoHistory(5)); // program 5 had no history to keep
    EXPECT_EQ(master->getCurrentProgram(), 2);
}

TEST_F(Registry, PersistentParameterSurvivesSwitchesAndFillsTheBank) {
    makeRegistries(factoryBank(3));
    set("plugin.m.both", 66);
    master->setCurrentProgram(1, this);
    EXPECT_EQ(value("plugin.m.both"), 66.0); // storable and persistent: not loaded by a switch
    Bytes b = bank();
    CAudioPresetBank read;
    CMemoryReader r(b.data(), int32_t(b.size()));
    ASSERT_EQ(message(read.read(r)), "");
    ASSERT_EQ(read.presetCount(), 3);
    for (int i = 0; i < 3; i++) {
        const CByteBuffer* e = read.preset(i)->entry("both");
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(Bytes(e->data(), e->data() + e->size()),
                  Bytes(read.preset(1)->entry("both")->data(),
                        read.preset(1)->entry("both")->data() + read.preset(1)->entry("both")->size()));
    }
    // Neither storable nor persistent: never acquired.
    EXPECT_EQ(read.preset(1)->entry("volatile"), nullptr);
    EXPECT_NE(read.preset(1)->entry("persist"), nullptr);
}

TEST_F(Registry, RenamingPrograms) {
    makeRegistries(factoryBank(3));
    RegistryListener* l = listen(master);
    master->renamePreset(0, "Loud", this);
    EXPECT_EQ(str(master->getProgramName(0)), "97d2:Loud");
    EXPECT_EQ(text("plugin.m.preset-name"), "Loud");
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "Program name change", "@1"}));
    const int before = l->count;
    master->renamePreset(2, "Soft", this);
    EXPECT_EQ(str(master->getProgramName(2)), "97d2:Soft");
    EXPECT_EQ(l->count, before + 1);
    EXPECT_EQ(undo->stepCount(), 1);
    master->renamePreset(7, "None", this);
    EXPECT_EQ(str(master->getProgramName(7)), "");
    // The editor writing the preset-name parameter renames the current program.
    p("plugin.m.preset-name")->setText(0, 0, "Edited", this, nullptr, nullptr);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:Edited");
    // Undoing the rename writes the parameter's earlier text (the start-up program does not set
    // it, so it held its definition default), which renames the program through the bridge.
    undo->setHistoryPos(0, true);
    EXPECT_EQ(text("plugin.m.preset-name"), "Default");
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:Default");
    CStringArray names;
    int32_t current = 0;
    master->getPresetNames(false, names, current);
    EXPECT_EQ(names.count(), 3);
    EXPECT_EQ(current, 0);
    master->getPresetNames(true, names, current);
    EXPECT_EQ(str(*names[2]), "97d2:P2");
    EXPECT_EQ(current, -1);
}

TEST_F(Registry, ActivatingPresetRecords) {
    makeRegistries(factoryBank(2));
    std::unique_ptr<CAudioPreset> other(preset("MQDc1:X", {{"gain", 90}}));
    std::unique_ptr<CAudioPreset> bare(preset("NoColon", {{"gain", 90}}));
    EXPECT_EQ(message(activate(master, presetRecord(*other))), "Incompatible preset.");
    EXPECT_EQ(message(activate(master, presetRecord(*bare))), "Incompatible preset.");
    EXPECT_EQ(value("plugin.m.gain"), 10.0);
    EXPECT_EQ(undo->stepCount(), 0);
    std::unique_ptr<CAudioPreset> good(preset("97d2:Good", {{"gain", 90}, {"drive", 9}}));
    ASSERT_EQ(message(activate(master, presetRecord(*good))), "");
    EXPECT_EQ(value("plugin.m.gain"), 90.0);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:Good");
    EXPECT_EQ(text("plugin.m.preset-name"), "Good");
    EXPECT_EQ(history().at(1), "Master preset activate");
    // Group labels: the group-names parameter's text for the group, else group + 1.
    for (int g = 0; g < 8; g++)
        p("plugin.m.group-names")->setText(0, g, CString::fromInt(g + 1), this, nullptr, nullptr);
    ASSERT_EQ(message(activate(master, presetRecord(*good), false, 2)), "");
    EXPECT_EQ(history().at(2), "Master preset activate (3)");
    std::unique_ptr<CAudioPreset> filt(preset("MQDc3:Band", {}));
    // A group's preset holds that group's values as its only group.
    filt->setEntry("freq", entryBytes("audio.m.filter-params.freq", {{3}}));
    ASSERT_EQ(message(activate(filterReg, presetRecord(*filt), false, 2)), "");
    EXPECT_EQ(history().at(3), "Filter preset activate (3)");
    EXPECT_EQ(value("plugin.m.filter-params.freq", 2), 3.0);
    // The factory preset activation records its own step and names the program.
    master->activateFactoryPreset(1);
    EXPECT_EQ(value("plugin.m.gain"), 20.0);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:P1");
    EXPECT_EQ(history().at(4), "ROM preset activate");
    master->activateFactoryPreset(2); // out of range
    EXPECT_EQ(undo->stepCount(), 4);
}

TEST_F(Registry, ActivatingShortBankOverLongerProgramList) {
    makeRegistries(factoryBank(8));
    master->setCurrentProgram(7, this);
    set("plugin.m.gain", 71);
    CAudioPresetBank b;
    for (int i = 0; i < 5; i++)
        b.appendPreset(preset(("97d2:B" + std::to_string(i)).c_str(), {{"gain", 1.0 + i}}));
    RegistryListener* l = listen(master);
    Bytes rec = writeBytes([&](COutputStream& s) { return b.write(s); });
    ASSERT_EQ(message(activateBank(rec)), "");
    EXPECT_EQ(str(master->getProgramName(4)), "97d2:B4");
    EXPECT_EQ(str(master->getProgramName(5)), "97d2:P5");
    EXPECT_EQ(value("plugin.m.gain"), 71.0);
    EXPECT_EQ(l->count, 1);
    // A bank with a foreign id changes nothing.
    CAudioPresetBank bad;
    bad.appendPreset(preset("97d2:ok", {}));
    bad.appendPreset(preset("MQDc1:no", {}));
    rec = writeBytes([&](COutputStream& s) { return bad.write(s); });
    EXPECT_EQ(message(activateBank(rec)), "Incompatible bank.");
    EXPECT_EQ(str(master->getProgramName(0)), "97d2:B0");
}

TEST_F(Registry, AcquiringPresetsByIndex) {
    makeRegistries(factoryBank(2));
    CMemoryWriteBuffer out(64);
    EXPECT_EQ(message(master->acquirePreset(true, -1, -1, out)), "Invalid preset index -1 specified.");
    EXPECT_EQ(message(master->acquirePreset(false, 2, -1, out)), "Invalid preset index 2 specified.");
    EXPECT_EQ(out.size(), 0);
    set("plugin.m.gain", 44);
    Bytes cur = writeBytes([&](COutputStream& s) { return master->acquirePreset(false, -1, -1, s); });
    CAudioPreset read;
    CMemoryReader r(cur.data(), int32_t(cur.size()));
    ASSERT_EQ(message(read.read(r)), "");
    EXPECT_EQ(str(read.name()), "97d2:P0");
    // The entry holds the definition name (nothing cut) and the live value.
    CAudioParam* probe = p("plugin.m.drive");
    CAudioParamLock own;
    own.enter(probe->lock(), nullptr);
    ASSERT_EQ(message(probe->loadValues(read.entry("gain")->data(), read.entry("gain")->size(), &own, false,
                                        {}, -1, -1, false)),
              "");
    own.release();
    EXPECT_EQ(value("plugin.m.drive"), 44.0);
    EXPECT_EQ(message(master->acquirePreset(true, 1, -1, out)), "");
    EXPECT_EQ(message(modeReg->acquireBank(false, out)),
              "Acquiring bank in a non-master registry is an error.");
}

TEST_F(Registry, ChunkStateRoundTripsByteIdentically) {
    makeRegistries(factoryBank(4));
    set("plugin.m.gain", 12.5);
    set("plugin.m.both", 3);
    master->setCurrentProgram(2, this);
    set("plugin.m.filter-params.freq", 7, 1);
    set("plugin.m.drive", 8);
    master->renamePreset(1, "Other", this);
    // Every registry's preset and the master's bank, then restored into changed state.
    Bytes bank1 = bank();
    Bytes prog1 = writeBytes([&](COutputStream& s) { return master->acquirePreset(false, -1, -1, s); });
    std::vector<CAudioParamRegistry*> plain = {modeReg, styleReg, filterReg};
    std::vector<Bytes> presets1;
    for (CAudioParamRegistry* r : plain)
        presets1.push_back(writeBytes([&](COutputStream& s) { return r->acquirePreset(false, -1, -1, s); }));
    set("plugin.m.gain", 99);
    set("plugin.m.drive", 98);
    set("plugin.m.filter-params.freq", 97, 1);
    set("plugin.m.mode-params.depth", 96);
    master->renamePreset(1, "Changed", this);
    ASSERT_EQ(message(activateBank(bank1)), "");
    EXPECT_EQ(bank(), bank1);
    EXPECT_EQ(writeBytes([&](COutputStream& s) { return master->acquirePreset(false, -1, -1, s); }), prog1);
    ASSERT_EQ(message(activate(master, prog1, true)), "");
    EXPECT_EQ(bank(), bank1);
    for (size_t i = 0; i < plain.size(); i++) {
        // A registry's own preset carries an empty name; the preset manager names it with the id.
        CAudioPreset named;
        CMemoryReader r(presets1[i].data(), int32_t(presets1[i].size()));
        ASSERT_EQ(message(named.read(r)), "");
        CString name(plain[i]->id());
        name.appendText(":Saved");
        named.setName(name);
        ASSERT_EQ(message(activate(plain[i], presetRecord(named), true)), "");
        EXPECT_EQ(writeBytes([&](COutputStream& s) { return plain[i]->acquirePreset(false, -1, -1, s); }),
                  presets1[i])
            << i;
    }
    EXPECT_EQ(value("plugin.m.mode-params.depth"), 50.0);
    EXPECT_EQ(value("plugin.m.filter-params.freq", 1), 7.0);
}

TEST_F(Registry, ShadowExchangeSwapsValuesNamesAndHistories) {
    makeRegistries(factoryBank(2));
    set("plugin.m.gain", 41);
    auto* rec = new CAudioParamUndoData(CString("A edit"), false, 1);
    CAudioParamChangeContext ctx;
    ctx.undo = rec;
    set("plugin.m.drive", 42, 0, 0, ctx);
    undo->addUndoPoint(rec, nullptr);
    // The first exchange swaps two equal states.
    master->exchangeShadowPreset();
    EXPECT_EQ(value("plugin.m.gain"), 41.0);
    EXPECT_EQ(undo->stepCount(), 1);
    master->setCurrentProgram(1, this);
    master->renamePreset(1, "B side", this);
    set("plugin.m.gain", 5);
    const int32_t stepsB = undo->stepCount();
    master->exchangeShadowPreset();
    EXPECT_EQ(value("plugin.m.gain"), 41.0);
    EXPECT_EQ(value("plugin.m.drive"), 42.0);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:P0");
    EXPECT_EQ(history(), (std::vector<std::string>{"Undo history start", "A edit", "@1"}));
    master->exchangeShadowPreset();
    EXPECT_EQ(value("plugin.m.gain"), 5.0);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:B side");
    EXPECT_EQ(undo->stepCount(), stepsB);
    // An update copies the state into the shadow: exchanging then changes nothing.
    master->updateShadowPreset();
    master->exchangeShadowPreset();
    EXPECT_EQ(value("plugin.m.gain"), 5.0);
}

TEST_F(Registry, MasterResetAndDefaultPreset) {
    makeRegistries(factoryBank(2));
    set("plugin.m.gain", 81);
    set("plugin.m.persist", 82);
    master->renamePreset(0, "Named", this);
    // A parameter still waiting as a claim is reset as well.
    CObject* m = audio->findChild("m");
    ASSERT_EQ(message(makeChild(m, "audio:param", "late", numericDef("2", {{"is-storable", "true"}}))), "");
    CAudioParam* late = coll->getParam("plugin.m.late");
    late->setInfo(static_cast<CAudioParamDef*>(m->findChild("late"))->info(), nullptr, {});
    set("plugin.m.late", 9);
    master->activateDefaultPreset();
    EXPECT_EQ(value("plugin.m.gain"), 10.0); // program 0's value is the default
    EXPECT_EQ(value("plugin.m.late"), 2.0);
    EXPECT_EQ(value("plugin.m.persist"), 82.0);
    EXPECT_EQ(str(master->getCurrentProgramName()), "97d2:Default");
    EXPECT_EQ(history().at(2), "Master reset");
    // A default preset changes defaults only.
    std::unique_ptr<CAudioPreset> d(preset("97d2:D", {{"drive", 13}}));
    Bytes rec = presetRecord(*d);
    CMemoryReader r(rec.data(), int32_t(rec.size()));
    master->setDefaultPreset(r);
    EXPECT_EQ(defaultValue("plugin.m.drive"), 13.0);
    EXPECT_EQ(value("plugin.m.drive"), 0.0);
    Bytes junk = {1, 2};
    CMemoryReader j(junk.data(), 2);
    master->setDefaultPreset(j); // ignored
    master->activateDefaultPreset();
    EXPECT_EQ(value("plugin.m.drive"), 13.0);
}

TEST_F(Registry, ListRecordWithoutPresets) {
    makeRegistries();
    Bytes rec;
    putInt(rec, 0);
    EXPECT_EQ(message(modeReg->readPresetList(rec.data(), int32_t(rec.size()))), "");
    EXPECT_EQ(modeReg->listBank(), nullptr);
    rec.clear();
    putInt(rec, uint32_t(-3));
    EXPECT_EQ(message(modeReg->readPresetList(rec.data(), int32_t(rec.size()))), "");
    EXPECT_EQ(modeReg->listBank(), nullptr);
    rec = {1, 0};
    EXPECT_NE(message(modeReg->readPresetList(rec.data(), int32_t(rec.size()))), "");
}

using LogLines = objtest::LogCapture;

TEST_F(Registry, DamagedStoredListIsLoggedAndReadAsEmpty) {
    // A count of two presets, then bytes that are no bank.
    Bytes rec;
    putInt(rec, 2);
    rec.insert(rec.end(), {0xde, 0xad, 0xbe, 0xef});
    CApplicationData* local = CApplicationData::localStore();
    local->write("damaged-presets", CByteBuffer(rec.data(), int32_t(rec.size())), nullptr,
                 containerId("alst"));
    LogLines log;
    CAudioParamRegistry* damaged = nullptr;
    const std::string made =
        message(makeChild(plugin, "audio:param-registry", "reg-damaged",
                          registryAttrs("MQDc9", "plugin.m.mode-params",
                                        {{"is-enumerated", "true"}, {"store-name", "damaged-presets"}}),
                          &damaged));
    local->write("damaged-presets", CByteBuffer(), nullptr, containerId("alst"));
    EXPECT_EQ(made, "");
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->listBank(), nullptr);
    EXPECT_FALSE(log.lines.empty());
}

} // namespace test_param_registry
