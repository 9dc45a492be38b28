// The embedded factory bank and default preset lists, read by an instance made from the embedded
// shared tree: their counts and names, the mode and style indices selecting their list presets,
// and the user's own lists taking the place of the embedded ones when present.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "Audio/AudioLayer.h"
#include "Audio/Converters/CAudioParamConverterPreset.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "Core/CObject.h"
#include "TempDirTest.h"
#include "StandInConnector.h"

using namespace mqd;

namespace {

std::string str(const CString& s) {
    CString c(s);
    c.toNarrow();
    return c.narrowText();
}

const char* const kPrefix = "plugin.modMain.modBrakkeltron.";

class FactoryPresets : public TempDirTest {
protected:
    FactoryPresets() : TempDirTest("factory-presets") {}

    void SetUp() override {
        TempDirTest::SetUp();
        setenv("XDG_CONFIG_HOME", path("user").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", path("common").c_str(), 1);
    }
    void TearDown() override {
        stop();
        TempDirTest::TearDown();
    }

    // Starts the application (which loads the shared tree and its preset-list converters) and
    // makes one instance with its parameters offered to the registries.
    void start() {
        prepareAudioLayer();
        CString text;
        ASSERT_FALSE(CError::takeText(appStartup(), text, true)) << str(text);
        ASSERT_EQ(CApplication::sharedLoadError().length(), 0) << str(CApplication::sharedLoadError());
        ASSERT_FALSE(
            CError::takeText(CObject::registerMissingCreators(mqdtest::kStandInConnector), text, true))
            << str(text);
        m_root = new CObject();
        m_root->makeRoot();
        CObject* plugin = nullptr;
        ASSERT_FALSE(CError::takeText(
            m_root->createChild(plugin, CString("audio:plugin"), CString("plugin"), true), text, true))
            << str(text);
        collector =
            dynamic_cast<CAudioParamCollector*>(m_root->findObject(CString("plugin.param-collector")));
        ASSERT_NE(collector, nullptr);
        collector->assignRegistries();
    }
    void stop() {
        if (m_root) CObject::destroyTree(m_root);
        m_root = nullptr;
        appShutdown();
    }
    // Another instance's tree beside the first (start() first); the caller destroys it.
    CObject* makeInstance() {
        auto* root = new CObject();
        root->makeRoot();
        CObject* plugin = nullptr;
        CString text;
        EXPECT_FALSE(CError::takeText(
            root->createChild(plugin, CString("audio:plugin"), CString("plugin"), true), text, true))
            << str(text);
        if (auto* c =
                dynamic_cast<CAudioParamCollector*>(root->findObject(CString("plugin.param-collector"))))
            c->assignRegistries();
        return root;
    }
    // Stores the user's own mode list: the embedded mode presets 3 and 5 (of `r`'s list) under new
    // names.
    void storeUsersModeList(CAudioParamRegistry* r) {
        CAudioPresetBank mine;
        for (int32_t i : {3, 5}) {
            auto* p = new CAudioPreset();
            p->assign(*r->listBank()->preset(i));
            p->setName(CString(i == 3 ? "MQDc1:My Clean;MyCln" : "MQDc1:My Tube;MyTube"));
            mine.appendPreset(p);
        }
        CMemoryWriteBuffer record;
        ASSERT_EQ(record.writeInt(uint32_t(1)), nullptr);
        ASSERT_EQ(mine.write(record), nullptr);
        CByteBuffer payload;
        record.takeData(payload, true);
        CString text;
        ASSERT_FALSE(CError::takeText(
            CApplicationData::localStore()->writeChecked(CString("mode-presets"), payload, nullptr,
                                                         CAudioParamConverterPreset::kListContainerId),
            text, true))
            << str(text);
    }
    void destroyFirst() {
        if (m_root) CObject::destroyTree(m_root);
        m_root = nullptr;
    }

    CAudioParamRegistry* registry(const char* name) {
        return dynamic_cast<CAudioParamRegistry*>(
            m_root->findObject(CString((std::string("plugin.") + name).c_str())));
    }
    CAudioParamConverterPreset* listConverter(const char* name) {
        return dynamic_cast<CAudioParamConverterPreset*>(
            CObject::sharedRoot()->findObject(CString((std::string("audio.") + name).c_str())));
    }
    // The parameter of a registry's short name, defined through the registry's remaps.
    CAudioParam* param(CAudioParamRegistry* r, const CString& shortName) {
        CString full(r->hierarchyPrefix());
        full.append(shortName);
        CAudioParam* p = collector->getParam(full);
        if (p) defineByRemap(p, r->remapPairs(), nullptr, CAudioParamChangeContext{});
        return p;
    }
    // Sets element 0 of a group of a numeric parameter.
    void set(CAudioParam* p, int32_t group, double value) {
        CAudioParamChange c;
        c.group = group;
        c.elementCount = 1;
        c.truncate = true;
        c.format = p->info().m_format;
        c.values = &value;
        p->setValues(c, nullptr, CAudioParamChangeContext{});
    }
    // The bytes a parameter's group would be stored as, to compare with a preset entry.
    static std::string stored(CAudioParam* p, int32_t group) {
        CByteBuffer bytes;
        p->saveValues(bytes, nullptr, group, 0);
        return std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size()));
    }
    static std::string entry(const CAudioPreset& preset, const CString& shortName) {
        const CByteBuffer* b = preset.entry(shortName);
        return b ? std::string(reinterpret_cast<const char*>(b->data()), size_t(b->size()))
                 : std::string("<none>");
    }
    // Every entry of list preset i is what the registry's parameters of `group` hold.
    void expectApplied(CAudioParamRegistry* r, int32_t i, int32_t group) {
        const CAudioPreset* preset = r->listBank()->preset(i);
        ASSERT_NE(preset, nullptr);
        ASSERT_GT(preset->entryCount(), 1);
        for (auto it = preset->firstEntry(); it; ++it) {
            CAudioParam* p = param(r, it.key());
            ASSERT_NE(p, nullptr) << str(it.key());
            EXPECT_EQ(stored(p, group), entry(*preset, it.key()))
                << str(preset->name()) << ", " << str(it.key()) << ", group " << group;
        }
    }

    CAudioParamCollector* collector = nullptr;

private:
    CObject* m_root = nullptr;
};

TEST_F(FactoryPresets, TheEmbeddedBankAndListsHoldTheirPresets) {
    ASSERT_NO_FATAL_FAILURE(start());
    CAudioParamRegistry* master = registry("param-registry");
    ASSERT_NE(master, nullptr);
    ASSERT_EQ(master->getFactoryPresetCount(), 18);
    EXPECT_EQ(str(master->factoryBank()->preset(0)->name()), "97d2:Default");
    for (int32_t i = 0; i < 18; i++) {
        CString id, part;
        splitPresetName(master->getProgramName(i), id, part);
        EXPECT_EQ(str(id), "97d2");
        EXPECT_GE(part.length(), 1);
        EXPECT_LE(part.length(), 7) << str(part);
    }
    const struct {
        const char* registry;
        int32_t count;
        const char* first;
    } lists[] = {
        {"param-registry-mode", 13, "MQDc1:Default"},
        {"param-registry-style", 9, "MQDc2:Neutral"},
    };
    for (const auto& l : lists) {
        CAudioParamRegistry* r = registry(l.registry);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->listBank(), nullptr) << l.registry;
        EXPECT_EQ(r->listBank()->presetCount(), l.count);
        EXPECT_EQ(str(r->listBank()->preset(0)->name()), l.first);
        EXPECT_EQ(str(r->listBank()->name()), "");
    }

    // The converters name the values by the lists: the full text, and the short form for hosts.
    CAudioParamConverterPreset* mode = listConverter("paramcvt-mode");
    CAudioParamConverterPreset* style = listConverter("paramcvt-style");
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(style, nullptr);
    ASSERT_EQ(mode->names().count(), 13);
    ASSERT_EQ(style->names().count(), 9);
    CAudioParam* modeParam = collector->getParam(CString("plugin.modMain.modBrakkeltron.mode"));
    CAudioParam* styleParam = collector->getParam(CString("plugin.modMain.modBrakkeltron.style"));
    ASSERT_TRUE(modeParam->info().m_defined);
    EXPECT_EQ(str(mode->valueToText(modeParam->info(), 0, 1.0, nullptr, 0)), "Crisp Soft F;CrSftF");
    EXPECT_EQ(str(mode->valueToText(modeParam->info(), 0, 1.0, nullptr, 2)), "CrSftF");
    EXPECT_EQ(str(style->valueToText(styleParam->info(), 0, 0.0, nullptr, 2)), "Neutral");
    for (int32_t i = 0; i < 13; i++)
        EXPECT_LE(str(mode->valueToText(modeParam->info(), 0, double(i), nullptr, 2)).size(), 7u) << i;
    for (int32_t i = 0; i < 9; i++)
        EXPECT_LE(str(style->valueToText(styleParam->info(), 0, double(i), nullptr, 2)).size(), 7u) << i;

    // The lists other parts of the program read from the same stores.
    const struct {
        CApplicationData* store;
        const char* key;
        int32_t count;
        const char* first;
    } stores[] = {
        {CApplicationData::localStore(), "filter-presets", 7, "MQDc3:Off"},
        {CApplicationData::globalStore(), "routing-presets", 7, "MQDR:Stereo"},
    };
    for (const auto& s : stores) {
        CByteBuffer bytes;
        s.store->read(CString(s.key), bytes, CAudioParamConverterPreset::kListContainerId, false);
        ASSERT_GT(bytes.size(), 4) << s.key;
        CMemoryReader reader(bytes.data(), bytes.size());
        int32_t banks = 0;
        ASSERT_EQ(reader.readInt(banks), nullptr);
        EXPECT_EQ(banks, 1);
        CAudioPresetBank bank;
        ASSERT_EQ(bank.read(reader), nullptr) << s.key;
        EXPECT_EQ(bank.presetCount(), s.count) << s.key;
        EXPECT_EQ(str(bank.preset(0)->name()), s.first);
    }
}

// Instances share the factory bank and the preset lists they read, which nobody changes, and each
// has programs of its own: a program one instance renames stays as it was in the other and in the
// factory bank. A list stored anew between two instances' starts is another bank. The shared banks
// go with the last instance that holds them.
TEST_F(FactoryPresets, InstancesShareTheFactoryBankAndListsButNotTheirPrograms) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int32_t shared = CAudioParamRegistry::sharedBankCount();
    EXPECT_EQ(shared, 3) << "the factory bank, the mode list and the style list";
    CObject* other = makeInstance();
    ASSERT_NE(other, nullptr);
    auto otherRegistry = [other](const char* name) {
        return dynamic_cast<CAudioParamRegistry*>(
            other->findObject(CString((std::string("plugin.") + name).c_str())));
    };
    CAudioParamRegistry* a = registry("param-registry");
    CAudioParamRegistry* b = otherRegistry("param-registry");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->factoryBank(), b->factoryBank());
    EXPECT_NE(a->programBank(), b->programBank());
    for (const char* list : {"param-registry-mode", "param-registry-style"}) {
        ASSERT_NE(registry(list)->listBank(), nullptr) << list;
        EXPECT_EQ(registry(list)->listBank(), otherRegistry(list)->listBank()) << list;
    }
    EXPECT_EQ(CAudioParamRegistry::sharedBankCount(), shared);

    const std::string factoryName = str(a->factoryBank()->preset(3)->name());
    const std::string otherName = str(b->getProgramName(3));
    a->renamePreset(3, CString("Mine"), nullptr);
    EXPECT_EQ(str(a->getProgramName(3)), "97d2:Mine");
    EXPECT_EQ(str(b->getProgramName(3)), otherName);
    EXPECT_EQ(str(b->factoryBank()->preset(3)->name()), factoryName);

    // The user stores a mode list of their own: an instance started from then on reads that one, a
    // bank of its own, while the running instances keep the list they read.
    ASSERT_NO_FATAL_FAILURE(storeUsersModeList(registry("param-registry-mode")));
    CObject* third = makeInstance();
    auto* thirdMode =
        dynamic_cast<CAudioParamRegistry*>(third->findObject(CString("plugin.param-registry-mode")));
    ASSERT_NE(thirdMode, nullptr);
    ASSERT_NE(thirdMode->listBank(), nullptr);
    EXPECT_EQ(thirdMode->listBank()->presetCount(), 2);
    EXPECT_EQ(otherRegistry("param-registry-mode")->listBank()->presetCount(), 13);
    EXPECT_EQ(CAudioParamRegistry::sharedBankCount(), shared + 1);
    CObject::destroyTree(third);
    EXPECT_EQ(CAudioParamRegistry::sharedBankCount(), shared);

    // The first instance goes; the second still reads the banks, which go with it.
    destroyFirst();
    EXPECT_EQ(CAudioParamRegistry::sharedBankCount(), shared);
    EXPECT_EQ(str(b->factoryBank()->preset(3)->name()), factoryName);
    EXPECT_EQ(b->getFactoryPresetCount(), 18);
    CObject::destroyTree(other);
    EXPECT_EQ(CAudioParamRegistry::sharedBankCount(), 0);
}

// Two instances' programs share the entries of the factory bank's presets: switching programs,
// which stores the parameters into the program left, keeps sharing what it stores unchanged; a
// program whose values change gets entries of its own, in that instance only. The bank and program
// records an instance saves are those of an instance whose programs are plain copies.
TEST_F(FactoryPresets, ProgramsShareTheFactoryEntriesUntilTheirInstanceChangesThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    CObject* other = makeInstance();
    CObject* plainRoot = makeInstance();
    ASSERT_NE(other, nullptr);
    ASSERT_NE(plainRoot, nullptr);
    auto master = [](CObject* root) {
        return dynamic_cast<CAudioParamRegistry*>(root->findObject(CString("plugin.param-registry")));
    };
    CAudioParamRegistry* a = registry("param-registry");
    CAudioParamRegistry* b = master(other);
    CAudioParamRegistry* plain = master(plainRoot);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(plain, nullptr);
    const CAudioPresetBank& factory = *a->factoryBank();
    const int32_t n = factory.presetCount();
    ASSERT_EQ(n, 18);
    auto records = [](const CAudioPresetBank& bank) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < bank.presetCount(); i++) {
            CMemoryWriteBuffer w;
            EXPECT_EQ(bank.preset(i)->write(w), nullptr);
            CByteBuffer data;
            w.takeData(data, true);
            out.emplace_back(reinterpret_cast<const char*>(data.data()), size_t(data.size()));
        }
        return out;
    };
    const std::vector<std::string> factoryRecords = records(factory);
    for (int32_t i = 0; i < n; i++) {
        EXPECT_TRUE(a->programBank()->preset(i)->sharesEntriesWith(*factory.preset(i))) << i;
        EXPECT_TRUE(b->programBank()->preset(i)->sharesEntriesWith(*factory.preset(i))) << i;
    }
    // The third instance's programs become plain copies (a bank read back holds no shared body).
    {
        CMemoryWriteBuffer w;
        ASSERT_EQ(factory.write(w), nullptr);
        CByteBuffer data;
        w.takeData(data, true);
        CMemoryReader r(data.data(), data.size());
        CAudioPresetBank copy;
        ASSERT_EQ(copy.read(r), nullptr);
        plain->installFactoryBank(copy);
        for (int32_t i = 0; i < n; i++)
            ASSERT_FALSE(plain->programBank()->preset(i)->holdsSharedEntries()) << i;
    }

    // The same steps in the sharing instance and in the plain one: programs 1, 2, 3 and back to 0;
    // on program 2 the factory preset 5 is activated, so that program 2 is left with its values.
    for (CAudioParamRegistry* r : {a, plain}) {
        r->setCurrentProgram(1, nullptr);
        r->setCurrentProgram(2, nullptr);
        r->activateFactoryPreset(5);
        r->setCurrentProgram(3, nullptr);
        r->renamePreset(3, CString("Mine"), nullptr);
        r->setCurrentProgram(0, nullptr);
    }
    for (int32_t i : {0, 1, 3, 4})
        EXPECT_TRUE(a->programBank()->preset(i)->sharesEntriesWith(*factory.preset(i))) << i;
    EXPECT_FALSE(a->programBank()->preset(2)->holdsSharedEntries());
    EXPECT_EQ(str(a->getProgramName(3)), "97d2:Mine");
    for (int32_t i = 0; i < n; i++)
        EXPECT_TRUE(b->programBank()->preset(i)->sharesEntriesWith(*factory.preset(i))) << i;
    EXPECT_EQ(records(factory), factoryRecords);
    EXPECT_EQ(records(*a->programBank()), records(*plain->programBank()));
    // Program 2 holds the values of factory preset 5 where the factory preset has an entry.
    for (auto it = factory.preset(5)->firstEntry(); it; ++it) {
        const CByteBuffer* mine = a->programBank()->preset(2)->entry(it.key());
        ASSERT_NE(mine, nullptr) << str(it.key());
        EXPECT_TRUE(*mine == it.value()) << str(it.key());
    }

    // What a host saves: the bank chunk, and the program chunks of program 2 and the current one.
    auto saved = [](CAudioParamRegistry* r, int32_t program) {
        CMemoryWriteBuffer w;
        EXPECT_EQ(program < -1 ? r->acquireBank(false, w) : r->acquirePreset(false, program, -1, w), nullptr);
        CByteBuffer data;
        w.takeData(data, true);
        return std::string(reinterpret_cast<const char*>(data.data()), size_t(data.size()));
    };
    for (int32_t program : {-2, 2, -1})
        EXPECT_EQ(saved(a, program), saved(plain, program)) << program;
    // The sharing instance's bank, restored into the other sharing instance, saves the same again.
    {
        const std::string bank = saved(a, -2);
        CMemoryReader r(reinterpret_cast<const uint8_t*>(bank.data()), int32_t(bank.size()));
        ASSERT_EQ(b->activateBank(r, true), nullptr);
        EXPECT_EQ(saved(b, -2), bank);
        EXPECT_EQ(records(factory), factoryRecords);
    }
    CObject::destroyTree(plainRoot);
    CObject::destroyTree(other);
}

// Choosing mode i (style i) of a channel group applies list preset i to that group's mode (style)
// parameters; an index beyond the list brings them back to their defaults.
TEST_F(FactoryPresets, EveryModeAndStyleIndexSelectsItsListPreset) {
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char* registry;
        const char* selector;
        int32_t count;
    } cases[] = {
        {"param-registry-mode", "mode", 13},
        {"param-registry-style", "style", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        CAudioParamRegistry* r = registry(c.registry);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->listBank()->presetCount(), c.count);
        CAudioParam* selector = collector->getParam(CString((std::string(kPrefix) + c.selector).c_str()));
        ASSERT_NE(selector, nullptr);
        for (int32_t group : {0, 1}) {
            for (int32_t i = c.count - 1; i >= 0; i--) {
                set(selector, group, double(i));
                ASSERT_NO_FATAL_FAILURE(expectApplied(r, i, group));
            }
        }
        // Beyond the list: the defaults, which list preset 0 holds.
        set(selector, 0, double(c.count - 1));
        set(selector, 0, double(c.count));
        ASSERT_NO_FATAL_FAILURE(expectApplied(r, 0, 0));
    }
}

// The names of the channel groups and of the inputs, element by element, after a routing preset
// or one of the layout programs: a preset that names 8 groups sets 8 names (and 16 inputs), and
// what it does not name holds the definition's defaults. The names also come back from the state a
// host saves.
TEST_F(FactoryPresets, RoutingPresetsAndLayoutProgramsSetOneNamePerGroupAndInput) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<std::string> groups = {"1", "2", "3", "4", "5", "6", "7", "8"};
    std::vector<std::string> inputs = {"L", "R"};
    for (int i = 3; i <= 16; i++)
        inputs.push_back("IN" + std::to_string(i));
    auto with = [](std::vector<std::string> names, std::vector<std::string> first) {
        std::copy(first.begin(), first.end(), names.begin());
        return names;
    };
    const struct {
        const char* preset;
        std::vector<std::string> groups, inputs;
    } cases[] = {
        {"MQDR:Stereo", groups, inputs},
        {"MQDR:Mid/Side", with(groups, {"Mid", "Side"}), inputs},
        {"MQDR:Dual Mono", with(groups, {"Left", "Right"}), inputs},
        {"MQDR:Quad", with(groups, {"Front", "Rear"}), with(inputs, {"L", "R", "Ls", "Rs"})},
        {"MQDR:5.1 Surround", with(groups, {"Front", "Centre", "LFE", "Surround"}),
         with(inputs, {"L", "R", "C", "LFE", "Ls", "Rs"})},
        {"MQDR:Stereo Key", groups, with(inputs, {"L", "R", "Key L", "Key R"})},
        {"MQDR:4 x Stereo", groups, inputs},
        {"97d2:MidSide", with(groups, {"Mid", "Side"}), inputs},
        {"97d2:DualMno", with(groups, {"Left", "Right"}), inputs},
        {"97d2:Quad", with(groups, {"Front", "Rear"}), with(inputs, {"L", "R", "Ls", "Rs"})},
        {"97d2:Surr5.1", with(groups, {"Front", "Centre", "LFE", "Surround"}),
         with(inputs, {"L", "R", "C", "LFE", "Ls", "Rs"})},
    };
    CAudioParam* groupNames = collector->getParam(CString("plugin.modMain.io-params.group-names"));
    CAudioParam* inputNames = collector->getParam(CString("plugin.modMain.io-params.in-channel-names"));
    ASSERT_NE(groupNames, nullptr);
    ASSERT_NE(inputNames, nullptr);
    auto names = [](CAudioParam* p) {
        std::vector<std::string> out;
        for (int32_t e = 0; e < p->values().elementCount(0); e++)
            out.push_back(str(p->getText(0, e)));
        return out;
    };
    // Every name changed beforehand, so that one a preset left alone would show.
    auto scramble = [](CAudioParam* p, int32_t count) {
        for (int32_t e = 0; e < count; e++)
            p->setText(0, e, CString(("was " + std::to_string(e)).c_str()), nullptr, nullptr, nullptr);
    };

    // The routing presets as the routing window offers them: the all-users list.
    CByteBuffer bytes;
    CApplicationData::globalStore()->read(CString("routing-presets"), bytes,
                                          CAudioParamConverterPreset::kListContainerId, false);
    CMemoryReader reader(bytes.data(), bytes.size());
    int32_t banks = 0;
    ASSERT_EQ(reader.readInt(banks), nullptr);
    CAudioPresetBank routing;
    ASSERT_EQ(routing.read(reader), nullptr);
    ASSERT_EQ(routing.presetCount(), 7);
    CAudioParamRegistry* io = registry("param-registry-io");
    CAudioParamRegistry* master = registry("param-registry");
    ASSERT_NE(io, nullptr);
    ASSERT_NE(master, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        scramble(groupNames, 8);
        scramble(inputNames, 16);
        const std::string name = c.preset;
        if (name.rfind("MQDR:", 0) == 0) {
            const CAudioPreset* preset = nullptr;
            for (int32_t i = 0; i < routing.presetCount(); i++)
                if (str(routing.preset(i)->name()) == name) preset = routing.preset(i);
            ASSERT_NE(preset, nullptr);
            CMemoryWriteBuffer record;
            ASSERT_EQ(preset->write(record), nullptr);
            CByteBuffer data;
            record.takeData(data, true);
            CMemoryReader in(data.data(), data.size());
            CString text;
            ASSERT_FALSE(CError::takeText(io->activatePreset(in, false, -1), text, true)) << str(text);
        } else {
            int32_t program = -1;
            for (int32_t i = 0; i < master->getFactoryPresetCount(); i++)
                if (str(master->getProgramName(i)) == name) program = i;
            ASSERT_GE(program, 0);
            master->setCurrentProgram(program, nullptr);
        }
        EXPECT_EQ(names(groupNames), c.groups);
        EXPECT_EQ(names(inputNames), c.inputs);

        // The master registry's state (what the host saves) holds them, and brings them back.
        CMemoryWriteBuffer state;
        CString text;
        ASSERT_FALSE(CError::takeText(master->acquirePreset(false, -1, -1, state), text, true)) << str(text);
        scramble(groupNames, 8);
        scramble(inputNames, 16);
        CByteBuffer data;
        state.takeData(data, true);
        CMemoryReader in(data.data(), data.size());
        ASSERT_FALSE(CError::takeText(master->activatePreset(in, false, -1), text, true)) << str(text);
        EXPECT_EQ(names(groupNames), c.groups) << "from the saved state";
        EXPECT_EQ(names(inputNames), c.inputs) << "from the saved state";
    }
}

// A user's own list (a record in the per-user store) replaces the embedded default, for the
// converter and the registry alike; without it the embedded one is read again.
TEST_F(FactoryPresets, TheUsersOwnListTakesThePlaceOfTheEmbeddedOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    CAudioParamRegistry* r = registry("param-registry-mode");
    ASSERT_NO_FATAL_FAILURE(storeUsersModeList(r));
    stop();

    ASSERT_NO_FATAL_FAILURE(start());
    r = registry("param-registry-mode");
    ASSERT_NE(r->listBank(), nullptr);
    ASSERT_EQ(r->listBank()->presetCount(), 2);
    CAudioParamConverterPreset* mode = listConverter("paramcvt-mode");
    ASSERT_EQ(mode->names().count(), 2);
    CAudioParam* selector = collector->getParam(CString("plugin.modMain.modBrakkeltron.mode"));
    EXPECT_EQ(str(mode->valueToText(selector->info(), 0, 1.0, nullptr, 2)), "MyTube");
    EXPECT_EQ(str(mode->valueToText(selector->info(), 0, 2.0, nullptr, 0)), "Reserve");
    set(selector, 0, 1.0);
    ASSERT_NO_FATAL_FAILURE(expectApplied(r, 1, 0));
    // The style list has no user record: still the embedded one.
    EXPECT_EQ(registry("param-registry-style")->listBank()->presetCount(), 9);
    stop();

    // The user's record gone: the embedded list again.
    const std::string file = str(CApplicationData::localStore()->userFolder()) + "mode-presets";
    ASSERT_EQ(file.rfind(path("user"), 0), 0u) << file;
    ASSERT_EQ(std::remove(file.c_str()), 0) << file;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(registry("param-registry-mode")->listBank()->presetCount(), 13);
}

} // namespace
