// An instance tree with an undo history, a master registry, an enumerated registry, an
// element-enumerated registry and a plain registry, for the registry, host-parameter and thread
// tests. Definitions live under the shared tree's "audio.m"; live parameters are named "plugin.m..."
// and are defined through the registries' "plugin=audio" remapping.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Audio/Env/CAudioEnv.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Audio/Params/CAudioRegistryCreators.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "ParamTreeFixture.h"

namespace mqdtest {

using namespace mqd;

// The history with its notifications counted, as the interface base would send them.
struct CountingUndo : CAudioParamUndo {
    // Raised by the override below in place of a real message, so a test can tell how often the
    // history reported a change.
    int notifications = 0;
    void onUndoHistoryChanged() override { notifications++; }
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new CountingUndo();
        o->setClassRecord(record);
        return o;
    }
};

// Counts the registry's own notifications and keeps the last source.
struct RegistryListener : CBridge {
    int count = 0;
    const void* lastSource = nullptr;
    void notify(const void* record) override {
        // A notice without a record is counted too, and sets lastSource to null instead of leaving
        // the earlier source there. The source is kept as a bare address, to be compared and not
        // followed.
        count++;
        lastSource = record ? static_cast<const CAudioParamRegistryNotice*>(record)->source : nullptr;
    }
};

// Keeps the application data of the tests away from the user's folder.
inline void useTemporaryAppData() {
    // The folder is chosen once per process; the tests that run later share it, along with
    // whatever earlier ones stored there.
    static bool done = false;
    if (done) return;
    done = true;
    // A writable array and not a literal, because mkdtemp replaces the X characters in place. If
    // no folder can be made, the environment is left as it was.
    char dir[] = "/tmp/mqd-registry-XXXXXX";
    if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
}

class RegistryTree : public ParamTree {
protected:
    void SetUp() override {
        // Comes first, so the variable is in place before any object of the tree could look for
        // its application data.
        useTemporaryAppData();
        ParamTree::SetUp();
        ASSERT_EQ(CAudioRegistryCreators::registerAll(), nullptr);
        // Creators outlive a single test while SetUp runs for each one, so the class is registered
        // only if an earlier test has not done so.
        if (!CObject::findCreator("test:param-undo")) {
            ASSERT_EQ(CObject::registerCreator("test:param-undo", &CountingUndo::create, nullptr), nullptr);
        }
        // The definitions have to exist before assignAll, which defines the live parameters from
        // them.
        defineAll();
        ASSERT_EQ(message(makeChild(root, "core:object", "plugin", {}, &plugin)), "");
        ASSERT_EQ(message(makeChild(plugin, "audio:audio-env", "env", {{"viz-fps", "30.0"}}, &env)), "");
        ASSERT_EQ(
            message(makeChild(plugin, "audio:param-collector", "param-collector", {{"env", "^env"}}, &coll)),
            "");
        // With the default name this object is what the registries find as "^interface-base", so
        // their undo steps land in the counting history.
        ASSERT_EQ(message(makeChild(plugin, "test:param-undo", countingUndoName, {{"undo-count-max", "32"}},
                                    &undo)),
                  "");
        undo->setCollector(coll);
    }
    void TearDown() override {
        // The listeners are attached to registries of the tree, so they are deleted while those
        // registries still exist.
        for (RegistryListener* l : listeners)
            delete l;
        ParamTree::TearDown();
    }

    Attrs numericDef(const char* defaults, Attrs extra) {
        Attrs a = {{"element-size", "1"},
                   {"converter", "audio.paramcvt.real"},
                   {"min-values", "0"},
                   {"max-values", "100"},
                   {"def-values", defaults}};
        // Extras go last, and makeChild stores attributes in order under their key, so a repeated
        // key replaces the earlier value: an extra "max-values" of 200 would win over the 100
        // above.
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    Attrs stringDef(const char* defaults, Attrs extra = {}) {
        Attrs a = {{"element-size", "1"},
                   {"data-type", "string"},
                   {"converter", "audio.paramcvt.text"},
                   {"def-values", defaults}};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    void defineAll() {
        CObject *m, *modes, *styles, *filters;
        ASSERT_EQ(makeChild(audio, "core:object", "m", {}, &m), nullptr);
        const Attrs storable = {{"is-storable", "true"}};
        // The next entries cover the combinations of flags: gain and drive are storable only,
        // persist is persistent only, both has the two flags and volatile has none. Their defaults
        // all differ, so a value taken from the wrong parameter shows.
        ASSERT_EQ(message(makeChild(m, "audio:param", "gain", numericDef("10", storable))), "");
        ASSERT_EQ(message(makeChild(m, "audio:param", "drive", numericDef("20", storable))), "");
        ASSERT_EQ(
            message(makeChild(m, "audio:param", "persist", numericDef("5", {{"is-persistent", "true"}}))),
            "");
        ASSERT_EQ(message(makeChild(m, "audio:param", "both",
                                    numericDef("7", {{"is-persistent", "true"}, {"is-storable", "true"}}))),
                  "");
        ASSERT_EQ(message(makeChild(m, "audio:param", "volatile", numericDef("1", {}))), "");
        ASSERT_EQ(message(makeChild(m, "audio:param", "preset-name", stringDef("Default"))), "");
        ASSERT_EQ(message(makeChild(m, "audio:param", "group-names", stringDef("x"))), "");
        // The registry is given by name only. It does not exist yet at this point; makeRegistries
        // creates it later under plugin.
        ASSERT_EQ(message(makeChild(
                      m, "audio:param", "mode",
                      numericDef("0", {{"is-storable", "true"}, {"param-registry", "plugin.reg-mode"}}))),
                  "");
        ASSERT_EQ(message(makeChild(
                      m, "audio:param", "style",
                      numericDef("0", {{"is-storable", "true"}, {"param-registry", "plugin.reg-style"}}))),
                  "");
        ASSERT_EQ(makeChild(m, "core:object", "mode-params", {}, &modes), nullptr);
        ASSERT_EQ(message(makeChild(modes, "audio:param", "depth", numericDef("50", storable))), "");
        ASSERT_EQ(message(makeChild(modes, "audio:param", "mode-name", stringDef("Mode A"))), "");
        ASSERT_EQ(makeChild(m, "core:object", "style-params", {}, &styles), nullptr);
        ASSERT_EQ(message(makeChild(styles, "audio:param", "tone", numericDef("60", storable))), "");
        ASSERT_EQ(makeChild(m, "core:object", "filter-params", {}, &filters), nullptr);
        ASSERT_EQ(message(makeChild(filters, "audio:param", "freq", numericDef("30", storable))), "");
        ASSERT_EQ(message(makeChild(filters, "audio:param", "filter-name", stringDef("Flat"))), "");
    }

    // Attributes common to all registries. The remapping makes the live "plugin.m.gain" use the
    // definition "audio.m.gain".
    Attrs registryAttrs(const char* id, const char* hierarchy, Attrs extra) {
        Attrs a = {{"id", id},
                   {"hierarchy", hierarchy},
                   {"def-name-remap", "plugin=audio"},
                   {"is-element-enum", "false"},
                   {"param-undo", "^interface-base"},
                   {"param-collector", "^param-collector"},
                   {"group-names-param", "plugin.m.group-names"}};
        // Appended last so that a registry can override a common value, as the style registry does
        // by turning "is-element-enum" to true.
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // The registries (in the order of the shipped tree: a plain one, the master, enumerated ones).
    void makeRegistries(const CAudioPresetBank* factory = nullptr, bool assign = true) {
        // Its hierarchy "plugin.m" also encloses the paths of the other three registries, whose
        // hierarchies are longer and thus more specific.
        ASSERT_EQ(message(makeChild(plugin, "audio:param-registry", "reg",
                                    registryAttrs("97d2", "plugin.m",
                                                  {{"is-master", "true"},
                                                   {"preset-name-param", "plugin.m.preset-name"},
                                                   {"preset-naming", "Master preset"}}),
                                    &master)),
                  "");
        ASSERT_EQ(message(makeChild(plugin, "audio:param-registry", "reg-mode",
                                    registryAttrs("MQDc1", "plugin.m.mode-params",
                                                  {{"is-enumerated", "true"},
                                                   {"preset-name-param", "plugin.m.mode-params.mode-name"},
                                                   {"preset-naming", "Mode preset"}}),
                                    &modeReg)),
                  "");
        // The one registry here that is enumerated by element as well, and the one without a
        // parameter for its preset name.
        ASSERT_EQ(message(makeChild(plugin, "audio:param-registry", "reg-style",
                                    registryAttrs("MQDc2", "plugin.m.style-params",
                                                  {{"is-enumerated", "true"},
                                                   {"is-element-enum", "true"},
                                                   {"preset-naming", "Style preset"}}),
                                    &styleReg)),
                  "");
        ASSERT_EQ(
            message(makeChild(plugin, "audio:param-registry", "reg-filter",
                              registryAttrs("MQDc3", "plugin.m.filter-params",
                                            {{"preset-name-param", "plugin.m.filter-params.filter-name"},
                                             {"preset-naming", "Filter preset"}}),
                              &filterReg)),
            "");
        // The bank is installed before parameters are assigned. The registry is given a pointer,
        // so the bank must stay alive; factoryBank keeps its banks in the fixture for that.
        if (factory) master->installFactoryBank(factory);
        // Passing false leaves the parameters undefined and unassigned, so a test can act in
        // between and call assignAll itself.
        if (assign) assignAll();
    }

    // Each name needs a definition at the same path under "audio", or assignAll fails. The first
    // must stay a numeric parameter, because entryBytes borrows its format.
    static constexpr const char* kNames[] = {"plugin.m.gain",
                                             "plugin.m.drive",
                                             "plugin.m.persist",
                                             "plugin.m.both",
                                             "plugin.m.volatile",
                                             "plugin.m.preset-name",
                                             "plugin.m.group-names",
                                             "plugin.m.mode",
                                             "plugin.m.style",
                                             "plugin.m.mode-params.depth",
                                             "plugin.m.mode-params.mode-name",
                                             "plugin.m.style-params.tone",
                                             "plugin.m.filter-params.freq",
                                             "plugin.m.filter-params.filter-name"};

    // Defines every parameter (as building the graph would) and lets the collector assign them.
    void assignAll() {
        CArray<CAudioParamRemapPair*, 4, true> pairs;
        pairs.append(new CAudioParamRemapPair{CString("plugin"), CString("audio")});
        for (const char* n : kNames)
            ASSERT_TRUE(defineByRemap(coll->getParam(n), pairs, nullptr, {})) << n;
        // Runs once all parameters are defined. If a definition fails, the assertion above returns
        // first and nothing is assigned.
        coll->assignRegistries();
    }

    CAudioParam* p(const char* name) { return coll->getParam(name); }
    double value(const char* name, int32_t group = 0, int32_t element = 0) {
        CAudioParam* q = p(name);
        // The lock is held while reading, so a change made by another thread is seen either whole
        // or not at all.
        platform::LockGuard g(q->lock());
        return q->values().value(group, element);
    }
    double defaultValue(const char* name) {
        CAudioParam* q = p(name);
        platform::LockGuard g(q->lock());
        // Reads group 0, element 0 only, which is enough for the single defaults set in defineAll.
        return q->defaults().value(0, 0);
    }
    void set(const char* name, double v, int32_t group = 0, int32_t element = 0,
             CAudioParamChangeContext ctx = {}) {
        CAudioParam* q = p(name);
        CAudioParamChange c;
        c.group = group;
        c.startElement = element;
        c.elementCount = 1;
        c.format = q->info().m_format;
        // Points at this function's own copy of v, so the pointer is good only until the call
        // returns.
        c.values = &v;
        // Names the fixture as the origin, which sets these changes apart from those sent by other
        // objects.
        c.sender = this;
        q->setValues(c, nullptr, ctx);
    }
    std::string text(const char* name, int32_t group = 0, int32_t element = 0) {
        CAudioParam* q = p(name);
        platform::LockGuard g(q->lock());
        return str(q->getText(group, element));
    }

    // The bytes of a preset entry: the definition name, then a storage holding `values` as group 0
    // (further groups from `more`).
    CByteBuffer entryBytes(const char* defName, std::vector<std::vector<double>> groups,
                           int32_t elementSize = 1) {
        // Starts from a real numeric format and changes only the element size, so the stored
        // values match what the parameters use.
        CAudioParamFormat f = p(kNames[0])->info().m_format;
        f.elementSize = elementSize;
        CAudioParamStorage s;
        s.setFormat(f);
        for (size_t g = 0; g < groups.size(); g++) {
            CAudioParamChange c;
            c.group = int32_t(g);
            // The values of a group are counted in whole elements: six values with an element size
            // of 2 make three elements.
            c.elementCount = int32_t(groups[g].size() / size_t(elementSize));
            c.truncate = true;
            c.format = f;
            c.values = groups[g].data();
            s.applyChange(c);
        }
        CMemoryWriteBuffer buf(256);
        // The name must precede the storage, since this is the order in which an entry is laid
        // out.
        EXPECT_EQ(buf.writeString(CString(defName)), nullptr);
        EXPECT_EQ(s.save(buf, -1), nullptr);
        CByteBuffer out;
        buf.takeData(out, true);
        return out;
    }
    // A preset of single values for numeric parameters with element size 1 (definition "audio.m.<key>").
    CAudioPreset* preset(const char* name, std::vector<std::pair<const char*, double>> values) {
        auto* pr = new CAudioPreset();
        pr->setName(name);
        for (auto [key, v] : values) {
            // The key is the path below "audio.m", so nested parameters work as well:
            // "mode-params.depth" gives the definition "audio.m.mode-params.depth".
            std::string def = std::string("audio.m.") + key;
            pr->setEntry(key, entryBytes(def.c_str(), {{v}}));
        }
        return pr;
    }
    Bytes presetRecord(const CAudioPreset& pr) {
        // A failed write fails the test through writeBytes and gives empty bytes.
        return writeBytes([&](COutputStream& s) { return pr.write(s); });
    }

    // A factory bank of n presets "97d2:P<i>" with gain = 10 * (i + 1) and drive = i.
    CAudioPresetBank* factoryBank(int n) {
        auto* b = new CAudioPresetBank();
        for (int i = 0; i < n; i++) {
            std::string name = "97d2:P" + std::to_string(i);
            // For i = 2 this is "97d2:P2" with gain 30 and drive 2. The eleventh preset would have
            // a gain of 110, above the defined maximum of 100, so keep n at 10 or less where exact
            // gains matter.
            b->appendPreset(preset(name.c_str(), {{"gain", 10.0 * (i + 1)}, {"drive", double(i)}}));
        }
        // The fixture owns the bank until it is destroyed itself, which is after TearDown has
        // removed the registries using it. Callers must not delete the returned pointer.
        banks.emplace_back(b);
        return b;
    }

    // Call it after makeRegistries, since the registry pointers are null before that. The fixture
    // deletes the listener in TearDown, so the test only reads it.
    RegistryListener* listen(CAudioParamRegistry* r) {
        auto* l = new RegistryListener();
        listeners.push_back(l);
        CBridge::attach(l, r, 0);
        return l;
    }

    CObject* plugin = nullptr;
    CAudioEnv* env = nullptr;
    CAudioParamCollector* coll = nullptr;
    CountingUndo* undo = nullptr;
    // The name of the counting history; the registries' undo object is "^interface-base", so a
    // fixture that puts a real interface base there names the counting one otherwise.
    const char* countingUndoName = "interface-base";
    CAudioParamRegistry* master = nullptr;
    CAudioParamRegistry* modeReg = nullptr;
    CAudioParamRegistry* styleReg = nullptr;
    CAudioParamRegistry* filterReg = nullptr;
    // Plain pointers, deleted by hand in TearDown, because they must go before the tree and not
    // with the fixture's members.
    std::vector<RegistryListener*> listeners;
    std::vector<std::unique_ptr<CAudioPresetBank>> banks;
};

} // namespace mqdtest
