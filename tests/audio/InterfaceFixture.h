// A plug-in instance tree with a real interface base, its visualisation collector and an
// in-process base connector, plus editor trees (each with its own thread owner, client connector
// and interface client), for the interface and visualisation tests. The instance side stands in
// for the plug-in wrapper with a mock that counts the host's begin and end edits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Audio/Interface/CAudioInterfaceBase.h"
#include "Audio/Interface/CAudioInterfaceBaseConnector.h"
#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceClientConnector.h"
#include "Audio/Interface/CAudioInterfaceClientRegistry.h"
#include "Audio/Interface/CAudioInterfaceCreators.h"
#include "Audio/Interface/CAudioInterfaceMessage.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Audio/Interface/CAudioVizData.h"
#include "Audio/Interface/CAudioVizSlotManager.h"
#include "Audio/Interface/CAudioWrapperLink.h"
#include "Core/Application.h"
#include "Core/CNotifyServer.h"
#include "Core/CStdEventBridge.h"
#include "Core/CUIEventBridge.h"
#include "Platform/MessageLoop.h"
#include "RegistryFixture.h"
#include "testsupport/VizReplySupport.h"

namespace mqdtest {

using namespace mqd;

// --- Connectors of the tests ----------------------------------------------------------------------

class TestBaseConnector : public CAudioInterfaceBaseConnector {
public:
    // Reached through the "test:base-connector" row of registerInterfaceTestClasses. The class
    // record is set here because a plain new does not attach it.
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new TestBaseConnector();
        o->setClassRecord(record);
        return o;
    }
    // Counts every call, also one for a client that is no longer registered, then lets the
    // registry pick the connector by its index. The counter is atomic, so a test can read it while
    // another thread sends.
    void send(int32_t clientIndex, CByteBuffer& message) override {
        sent++;
        clients.send(clientIndex, message);
    }
    // Filled by TestClientConnector::init and emptied by its detachFromParent, so it holds the
    // connectors of the editors that are open now.
    CAudioInterfaceClientRegistry clients{0};
    std::atomic<int> sent{0};
};

// Joins an editor tree to the plug-in tree inside one process. It holds a plain pointer to the
// base connector, so an editor must be closed before the plug-in tree is destroyed.
class TestClientConnector : public CAudioInterfaceClientConnector {
public:
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new TestClientConnector();
        o->setClassRecord(record);
        return o;
    }
    // Registering with the base connector is the last step, so a connector whose init fails is
    // never in the registry and never receives a message.
    CError* init() override {
        if (CError* e = CAudioInterfaceClientConnector::init()) return e;
        auto* pluginRoot = static_cast<CObject*>(getRootVariable(CString("PluginRootPtrVar")));
        if (pluginRoot == nullptr) return MQD_ERROR(fullName(), "@mqdstr_Test_NoVar No plug-in root.");
        // The attribute is a path from the plug-in's root, not from this editor's tree. The cast
        // yields null both for a missing object and for one of another class, so the single check
        // below covers both.
        base = dynamic_cast<TestBaseConnector*>(pluginRoot->findObject(getAttributeString("base-connector")));
        if (base == nullptr) return MQD_ERROR(fullName(), "@mqdstr_Test_NoConnector No base connector.");
        base->clients.add(this);
        return nullptr;
    }
    void detachFromParent() override {
        // base is still null when init failed early. Otherwise the connector leaves the registry
        // before the base class detaches it, so no new message is routed to an object that is half
        // taken down.
        if (base) base->clients.remove(clientIndex());
        CAudioInterfaceClientConnector::detachFromParent();
    }
    // Runs the base's handling directly on the calling thread, so its effects are in place when
    // this returns. A rejected message gives false and leaves its text in lastSendError; a later
    // success does not clear that text.
    bool send(CByteBuffer& message) override {
        CMemoryReader reader(message.data(), message.size());
        CError* e = base->processClientData(reader);
        if (e == nullptr) return true;
        lastSendError = message_(e);
        return false;
    }
    bool appendBaseData(CByteBuffer& message) override {
        {
            // The lock covers only the copying and is released before the base class runs. The
            // copy is made first, so received keeps the bytes whatever the base class then does
            // with the buffer.
            std::lock_guard<std::mutex> guard(receivedLock);
            received.emplace_back(message.data(), message.data() + message.size());
        }
        return CAudioInterfaceClientConnector::appendBaseData(message);
    }
    CError* onProcessBaseData() override {
        // Counted before the work, so a pass that returns an error counts too.
        drains++;
        return CAudioInterfaceClientConnector::onProcessBaseData();
    }
    // Inside send the parameter called message hides the free function of that name, so the
    // function is reached through this wrapper. It also deletes the error.
    static std::string message_(CError* e) { return message(e); }

    TestBaseConnector* base = nullptr;
    // Every message queued here, from any thread (read by the test's own thread when others rest).
    std::mutex receivedLock;
    std::vector<Bytes> received;
    std::string lastSendError;
    int drains = 0;
};

// --- The instance as the interface base sees it -------------------------------------------------

struct MockWrapper : CAudioWrapperLink {
    int32_t internalChannels = 32, groups = 8, inputs = 4, outputs = 2, sidechains = 2;
    CAudioEnv* env = nullptr;
    // Parameters mapped to the host, each for groups [0, mappedGroups) and elements [0, 4).
    std::set<CAudioParam*> mapped;
    // With 2 groups, group 1 element 3 of a mapped parameter is known to the host, while group 2
    // element 0 and group 0 element 4 are not.
    int32_t mappedGroups = 2;
    // Open edits and what happened, in order.
    std::map<std::tuple<CAudioParam*, int32_t, int32_t>, int> open;
    // Each entry is the word begin or end, the parameter's name, the group and the element,
    // separated by spaces. Tests compare these strings, so the format must stay as it is.
    std::vector<std::string> log;
    int begins = 0, ends = 0, imports = 0, stateChanges = 0;

    int32_t internalChannelCount() override { return internalChannels; }
    int32_t channelGroupCount() override { return groups; }
    int32_t inputChannelCount() override { return inputs; }
    int32_t outputChannelCount() override { return outputs; }
    int32_t sidechainChannelCount() override { return sidechains; }
    CAudioEnv* audioEnv() override { return env; }
    bool isHostMapped(CAudioParam* p, int32_t g, int32_t e) override {
        return mapped.count(p) && g >= 0 && g < mappedGroups && e >= 0 && e < 4;
    }
    void beginParamEdit(CAudioParam* p, int32_t g, int32_t e) override {
        // An edit of something the host does not know leaves no trace at all: no count, no open
        // entry and no log line.
        if (!isHostMapped(p, g, e)) return;
        begins++;
        // The first begin creates the entry at 0 and raises it to 1; a nested begin makes it 2,
        // which then needs two ends.
        open[{p, g, e}]++;
        log.push_back("begin " + str(p->name()) + " " + std::to_string(g) + " " + std::to_string(e));
    }
    void endParamEdit(CAudioParam* p, int32_t g, int32_t e) override {
        if (!isHostMapped(p, g, e)) return;
        ends++;
        // The entry goes away when its count returns to 0, so leftovers in open show unbalanced
        // edits. Two begins and one end leave 1; an end without a begin creates the entry, takes
        // it to -1 and leaves it there.
        if (--open[{p, g, e}] == 0) open.erase({p, g, e});
        log.push_back("end " + str(p->name()) + " " + std::to_string(g) + " " + std::to_string(e));
    }
    void importChannelLabels() override { imports++; }
    void noteStateChange() override { stateChanges++; }
    // The values told to the host: raised by a test where its change reaches the host.
    uint64_t automations = 0;
    // runs only grows, while openRuns falls back to 0 once each started run has been ended.
    int runs = 0, openRuns = 0;
    uint64_t hostAutomationCount() override { return automations; }
    void beginHostEditRun() override {
        runs++;
        openRuns++;
    }
    void endHostEditRun() override { openRuns--; }
};

// --- Editor-side listeners ---------------------------------------------------------------------

struct ParamListenerMock : CAudioInterfaceParamListener {
    CAudioParamInfo info;
    std::vector<std::string> events;
    std::vector<std::vector<double>> values;
    std::vector<int32_t> groups;
    CError* onParamInfo(CInputStream& stream) override {
        // Recorded before loading, so the event is listed even when the stream turns out to be
        // unreadable.
        events.push_back("info");
        return info.load(stream);
    }
    void onParamUpdate(const CAudioParamChange& c) override {
        events.push_back("update " + std::to_string(c.group));
        groups.push_back(c.group);
        // The values are copied because the change only points at them. groups and values grow
        // together, so the same index in both describes one update; events also holds "info"
        // entries, so its indices can differ.
        values.emplace_back(c.values, c.values + c.valueCount());
    }
};

struct RegistryListenerMock : CAudioInterfaceRegistryListener {
    struct Update {
        bool factory;
        std::string id;
        std::vector<std::string> names;
        int32_t current;
    };
    int listens = 0;
    std::vector<Update> updates;
    std::vector<std::pair<uint32_t, std::string>> presets; // tag, name
    std::vector<std::pair<uint32_t, int32_t>> banks;       // tag, preset count
    void onRegistryListen() override { listens++; }
    void onRegistryUpdate(bool factory, const CString& id, const CStringArray& names,
                          int32_t current) override {
        Update u{factory, str(id), {}, current};
        // Names are converted into strings the update owns, so the test can look at them long
        // after the callback's array is gone.
        for (const CString* n : names)
            u.names.push_back(str(*n));
        updates.push_back(u);
    }
    void onPresetData(uint32_t tag, const CAudioPreset& preset) override {
        presets.emplace_back(tag, str(preset.name()));
        // Overwritten by each preset, so it describes the last one received, not the whole list in
        // presets.
        lastPresetEntries = preset.entryCount();
    }
    void onBankData(uint32_t tag, const CAudioPresetBank& bank) override {
        banks.emplace_back(tag, bank.presetCount());
    }
    int32_t lastPresetEntries = 0;
};

// Reads "viz-data" as the editor's exchange does and keeps what it found.
struct VizProcessorMock : CAudioInterfaceVizProcessor {
    struct Record {
        std::string item;
        uint32_t kind;
        uint32_t channel, group;
        int32_t slot;
        double time, value1;
    };
    int starts = 0, stops = 0, clears = 0, replies = 0;
    double lastTime = -1.0;
    std::vector<Record> records;
    std::vector<std::pair<uint32_t, std::string>> names;
    int nameMessages = 0;
    void onStartViz() override { starts++; }
    void onStopViz() override { stops++; }
    void onClearClient() override { clears++; }
    CError* onVizData(CInputStream& s) override {
        // Counted before parsing, so replies includes those that fail to read, and those that
        // carry no records.
        replies++;
        return readVizReply(s, lastTime, [&](const CString& item, const CAudioVizData* r) {
            // An item may be reported without data; it is passed over, so records holds real data
            // only.
            if (r == nullptr) return;
            // Only a meter record has the value1 read here, so the kind is checked before the
            // cast. Other kinds store 0.0, which means a zero has to be read together with kind.
            double v1 =
                r->kind == CAudioVizData::kMeter ? static_cast<const CAudioVizDataMeter*>(r)->value1 : 0.0;
            records.push_back({str(item), r->kind, r->channel, r->group, r->exportSlot, r->time, v1});
        });
    }
    CError* onExportSlotNames(CInputStream& s) override {
        nameMessages++;
        // Each message replaces the whole list, so names shows the latest state and nameMessages
        // tells how many messages led to it.
        names.clear();
        return readExportSlotNames(
            s, [&](uint32_t index, const CString& name) { names.emplace_back(index, str(name)); });
    }
    double getFrameRate() override { return 30.0; }
};

// --- The trees ----------------------------------------------------------------------------------

inline void registerInterfaceTestClasses() {
    // The null row ends the table. This function runs for every test's SetUp, and the static table
    // stays valid after it returns. An error is reported as a test failure but does not stop the
    // remaining registrations.
    static const CCreatorRow rows[] = {
        {"test:base-connector", &TestBaseConnector::create, nullptr},
        {"test:client-connector", &TestClientConnector::create, &CAudioInterfaceClientConnector::setupClass},
        {"ui:ui-event-bridge", &CStdEventBridge::create, nullptr},
        {nullptr, nullptr, nullptr},
    };
    CError* e = CObject::registerMissingCreators(rows);
    if (e) ADD_FAILURE() << message(e);
    e = CAudioInterfaceCreators::registerAll();
    if (e) ADD_FAILURE() << message(e);
    // Event bridges need their target class, which start-up registers in the plug-in.
    std::string bridgeClass;
    CUIEventBridge::registerClass(modulePrefix(), bridgeClass);
}

// One opening of the editor: its own root and thread owner, a connector and a client.
struct Editor {
    CObject* root = nullptr;
    CObject* ui = nullptr;
    TestClientConnector* connector = nullptr;
    CAudioInterfaceClient* client = nullptr;
    VizProcessorMock viz;
    std::string initError;

    // Builds the tree in order of need and stops at the first failure, leaving its text in
    // initError. An empty initError means everything was created; openEditor checks this.
    Editor(CObject* pluginRoot, const char* groupNamesParam) {
        root = new CObject();
        root->makeRoot();
        root->setNotifyServer(new CNotifyServer());
        // Must be set before the client connector is made, because its init reads this variable to
        // find the plug-in's tree.
        root->setRootVariable(CString("PluginRootPtrVar"), pluginRoot);
        CError* e = root->addChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false);
        if (e) {
            initError = message(e);
            return;
        }
        initError = message(makeChild(ui, "test:client-connector", "interface-client-connector",
                                      {{"base-connector", "plugin.base-connector"}}, &connector));
        if (!initError.empty()) return;
        // Made after the connector, which it looks up as its sibling through the
        // "^interface-client-connector" path.
        initError = message(makeChild(
            ui, "audio:interface-client", "interface-client",
            {{"client-connector", "^interface-client-connector"}, {"group-names-param", groupNamesParam}},
            &client));
        if (client) client->setVizProcessor(&viz);
    }
    ~Editor() { close(); }
    // Can be called by a test to close the editor early; the destructor calls it again, and the
    // null root then makes it do nothing.
    void close() {
        if (root == nullptr) return;
        // viz belongs to this struct and not to the tree, so the client is told to let go of it
        // before the tree is taken down.
        if (client) client->setVizProcessor(nullptr);
        CObject::destroyTree(root);
        root = nullptr;
        client = nullptr;
        connector = nullptr;
    }
    // Names of the messages received since the last call.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Starts where the last call stopped. If three messages were reported before and two more
        // arrived, it reads indices 3 and 4 only. It needs a live connector, so it must not be
        // called after close.
        for (size_t i = seen; i < connector->received.size(); i++) {
            CMemoryReader r(connector->received[i].data(), int32_t(connector->received[i].size()));
            CString n;
            CError* e = r.readString(n);
            // A message whose name cannot be read is still listed, as "?", so the number of names
            // matches the number of messages. The error is ours to delete; deleting null does
            // nothing.
            out.push_back(e ? "?" : str(n));
            delete e;
        }
        seen = connector->received.size();
        return out;
    }
    size_t seen = 0;
};

class InterfaceTree : public RegistryTree {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which creates the counting history under this name. It
        // frees "interface-base" for the real object made below.
        countingUndoName = "counting-undo";
        RegistryTree::SetUp();
        registerInterfaceTestClasses();
        platform::pump();
        Attrs enable = {{"element-size", "1"}, {"converter", "audio.paramcvt.enum-enable"},
                        {"min-values", "0"},   {"max-values", "1"},
                        {"def-values", "0"},   {"is-global", "true"}};
        ASSERT_EQ(message(makeChild(audio, "audio:param", "param-enable-viz", enable)), "");
        ASSERT_EQ(message(makeChild(plugin, "test:base-connector", "base-connector", {}, &connector)), "");
        ASSERT_EQ(message(makeChild(plugin, "audio:viz-collector", "viz-collector",
                                    {{"env", "^env"},
                                     {"param-collector", "^param-collector"},
                                     {"export-slot-param", exportSlotParam}},
                                    &viz)),
                  "");
        // Created last because its attributes refer to the connector and both collectors by path.
        ASSERT_EQ(message(makeChild(plugin, "audio:interface-base", "interface-base",
                                    {{"base-connector", "^base-connector"},
                                     {"param-collector", "^param-collector"},
                                     {"viz-collector", "^viz-collector"},
                                     {"undo-count-max", "32"}},
                                    &base)),
                  "");
        // The environment is filled in before attaching, so the base never sees a wrapper without
        // one.
        wrapper.env = env;
        if (attach) base->attachWrapper(&wrapper);
    }
    void TearDown() override {
        // Editors hold pointers into the plug-in tree, so they are destroyed while that tree still
        // exists; the base TearDown destroys it.
        editors.clear();
        platform::pump();
        RegistryTree::TearDown();
    }

    Editor& openEditor(const char* groupNames = "") {
        // The shared root serves as plug-in root, which is why editors find
        // "plugin.base-connector" from it. Each editor has its own allocation, so the returned
        // reference stays valid when further editors are opened.
        editors.push_back(std::make_unique<Editor>(root, groupNames));
        EXPECT_EQ(editors.back()->initError, "");
        return *editors.back();
    }

    // The change points into v, so v must outlive its use. Each value counts as one element, which
    // suits an element size of 1: three values with start 1 address elements 1 to 3.
    CAudioParamChange changeOf(const char* name, std::vector<double>& v, int32_t group = 0,
                               int32_t start = 0) {
        CAudioParam* q = p(name);
        CAudioParamChange c;
        c.group = group;
        c.startElement = start;
        c.elementCount = int32_t(v.size());
        c.format = q->values().format();
        c.values = v.data();
        c.data = &q->values().data();
        return c;
    }

    // Sends raw bytes as a client message through a connector, as a damaged editor would.
    bool sendRaw(Editor& ed, const Bytes& bytes) {
        CByteBuffer b(bytes.data(), int32_t(bytes.size()));
        // False means that the base refused the bytes; the reason is then in the connector's
        // lastSendError.
        return ed.connector->send(b);
    }

    // SetUp reads this and attach, so a derived fixture has to change them before calling it.
    const char* exportSlotParam = "";
    bool attach = true;
    TestBaseConnector* connector = nullptr;
    CAudioVizCollector* viz = nullptr;
    CAudioInterfaceBase* base = nullptr;
    // A member of the fixture, so it outlives the interface base that points to it, which goes in
    // TearDown.
    MockWrapper wrapper;
    std::vector<std::unique_ptr<Editor>> editors;
};

// Builds the bytes of a message: name, then fields.
struct MessageBytes {
    Bytes b;
    // The name is stored as a 4-byte length, low byte first, and then its characters without a
    // terminator: "ab" becomes 2, 0, 0, 0, 'a', 'b'.
    explicit MessageBytes(const char* name) {
        std::string n(name);
        putInt(b, uint32_t(n.size()));
        b.insert(b.end(), n.begin(), n.end());
    }
    // Adds the number unchecked, so a length with no text behind it can be written to build a
    // message that is cut short.
    MessageBytes& u32(uint32_t v) {
        putInt(b, v);
        return *this;
    }
    MessageBytes& text(const std::string& s) {
        putInt(b, uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

} // namespace mqdtest
