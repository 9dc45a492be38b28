// Named messages between a real instance and an editor's interface client, in both directions:
// client messages (name, then fields) handled by the instance's interface base, and base
// messages (parameter records, registry updates, presets, banks, visualisation data) handled by
// the client. An input is a run of messages, each after a 16-bit length; its first byte says
// which side receives them.
#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceListeners.h"
#include "Audio/Interface/CAudioVizData.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioPreset.h"
#include "Plugin/CAudioInterfaceVST.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CUIEventBridge.h"
#include "Core/CAttrValue.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputStream.h"
#include "FuzzSupport.h"
#include "PluginSupport.h"
#include "Platform/MessageLoop.h"
#include "testsupport/VizReplySupport.h"

#include <mutex>
#include <string>

using namespace mqd;
using namespace mqdfuzz;

namespace {

// Its info is filled when the parameter's record arrives, and seeds() later takes the value format
// for its change record from there. A record that does not load comes back as the CError* that
// load() returns.
struct ParamListener : CAudioInterfaceParamListener {
    CAudioParamInfo info;
    CError* onParamInfo(CInputStream& stream) override { return info.load(stream); }
    // Every one of the valueCount() values is read, so a count that does not match the array
    // behind values shows up here and not in some later user of the change. The sum itself is
    // thrown away.
    void onParamUpdate(const CAudioParamChange& c) override {
        const int64_t n = c.valueCount();
        double sum = 0;
        for (int64_t i = 0; i < n; i++)
            sum += c.values[i];
        (void)sum;
    }
};

struct RegistryListener : CAudioInterfaceRegistryListener {
    void onRegistryListen() override {}
    void onPresetData(uint32_t, const CAudioPreset& p) override { (void)p.entryCount(); }
};

// Replies are parsed in full by the shared test readers, and the callbacks ignore what was read.
// The result that matters is the CError* handed back to the caller.
struct VizProcessor : CAudioInterfaceVizProcessor {
    void onStartViz() override {}
    void onStopViz() override {}
    void onClearClient() override {}
    CError* onVizData(CInputStream& s) override {
        double time = 0;
        return mqdtest::readVizReply(s, time, [](const CString&, const CAudioVizData*) {});
    }
    CError* onExportSlotNames(CInputStream& s) override {
        return mqdtest::readExportSlotNames(s, [](uint32_t, const CString&) {});
    }
    double getFrameRate() override { return 30.0; }
};

// The client is given pointers to param, registry and viz, which are members here, so the object
// tree under root has to be destroyed before this struct is.
struct Editor {
    CObject* pluginRoot = nullptr;
    CObject* root = nullptr;
    RecordingConnector* connector = nullptr;
    CAudioInterfaceClient* client = nullptr;
    ParamListener param;
    RegistryListener registry;
    VizProcessor viz;
    int32_t paramId = 0, registryId = 0;
    uint32_t undoId = 0;

    // The order matters: the creator rows are registered before a child of class
    // fuzz:client-connector is made, the connector exists before the client that refers to it, and
    // the listeners are attached last, once there is a client to attach them to.
    void open() {
        static const CCreatorRow rows[] = {
            {"fuzz:client-connector", &RecordingConnector::create,
             &CAudioInterfaceClientConnector::setupClass},
            {nullptr, nullptr, nullptr},
        };
        drop(CObject::registerMissingCreators(rows));
        pluginRoot = fuzzWrapper()->m_root;
        if (CError* e = CApplication::initRootObject(root, CString::emptyString)) fail(e);
        // The address of the member is passed, so pluginRoot is set first and the Editor stays at
        // one place on the heap.
        drop(root->setRootVariable(CString("PluginRootPtrVar"), &pluginRoot));
        // The editor's thread owner, as the editor's tree has it: base messages are drained on the
        // thread that made it (this one) when it pumps.
        std::string bridgeClass;
        CUIEventBridge::registerClass(modulePrefix(), bridgeClass);
        CObject* ui = nullptr;
        CAttrMap none;
        if (CError* e = root->createChild(ui, CString("ui:ui-event-bridge"), CString("ui"), false, &none))
            fail(e);
        CAttrMap c;
        c.setText("base-connector", CString("plugin.base-connector"));
        if (CError* e =
                ui->createChild(connector, CString("fuzz:client-connector"), CString("conn"), false, &c))
            fail(e);
        CAttrMap a;
        // This names the connector by the "conn" it was created under just above, so the two
        // strings have to change together.
        a.setText("client-connector", CString("^conn"));
        a.setText("group-names-param", CString("plugin.modMain.io-params.group-names"));
        if (CError* e =
                ui->createChild(client, CString("audio:interface-client"), CString("client"), false, &a))
            fail(e);
        client->setVizProcessor(&viz);
        // The ids kept from here to undoId are the live ones that seeds() writes into its
        // messages, so that those refer to things the instance knows.
        paramId = client->listenParam(CString("plugin.modMain.modBrakkeltron.drive"), &param);
        client->listenRegistry(CString("plugin.param-registry"), &registry, registryId);
        undoId = client->createUndoData(CString("Fuzz"), false, 0);
        client->listenViz(-1, CString("modGRMeter"));
        // Pumping here lets the answers to the subscriptions reach the listeners before open()
        // returns; seeds() needs param.info by then.
        platform::pump();
    }
    static void fail(CError* e) { failSetUp(e); }
};

// Built on the first call and shared by every input after it, so state left by one input is still
// there for the next. At exit the viz processor is detached and the tree destroyed while the
// listeners still exist, and only then is the Editor deleted. The exit handler can use ed without
// a capture because it is static.
Editor& editor() {
    static Editor* ed = nullptr;
    if (ed == nullptr) {
        ed = new Editor();
        ed->open();
        std::atexit([] {
            ed->client->setVizProcessor(nullptr);
            CObject::destroyTree(ed->root);
            delete ed;
            ed = nullptr;
        });
    }
    return *ed;
}

// A client message: name, then fields.
struct Message {
    Bytes b;
    explicit Message(const char* name) { text(name); }
    Message& u32(uint32_t v) {
        putInt(b, v);
        return *this;
    }
    // Strings go in as a length and then the characters, with no terminator: "Fuzz" is the number
    // 4 followed by four bytes.
    Message& text(const std::string& s) {
        putInt(b, uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Appended with no length in front, for records that are already serialized.
    Message& bytes(const Bytes& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return *this;
    }
};

// Builds an input in the layout readInput() takes apart: the side byte, then each message after
// its length, low byte first. A message of 300 bytes (0x012C) is preceded by 0x2C, 0x01.
Bytes sequence(uint8_t side, const std::vector<Bytes>& messages) {
    Bytes out{side};
    for (const Bytes& m : messages) {
        out.push_back(uint8_t(m.size()));
        out.push_back(uint8_t(m.size() >> 8));
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

std::vector<Bytes> seeds() {
    Editor& ed = editor();
    const uint32_t pid = uint32_t(ed.paramId), rid = uint32_t(ed.registryId), undo = ed.undoId;
    CAudioParamChange change;
    const double v[] = {6.0};
    change.format = ed.param.info.m_format;
    change.elementCount = 1;
    // The change only points at v, so v has to live until the changeParam() call further down;
    // elementCount matches its single value.
    change.values = v;
    const Bytes changeRecord = writeBytes([&](COutputStream& s) { return change.write(s); });
    CAudioPreset preset;
    preset.setName(CString("Fuzz"));
    const Bytes presetRecord = writeBytes([&](COutputStream& s) { return preset.write(s); });
    // Order counts when the list is sent as one run: ids one above the editor's own are opened
    // before they are closed, as with undo + 1, created and then removed. 0xFFFFFFFF is -1 as a
    // signed 32-bit number, the value the direct client calls pass.
    const std::vector<Bytes> client = {
        Message("listen-param").text("plugin.modMain.modBrakkeltron.attack").u32(pid + 1).b,
        Message("unlisten-param").u32(pid + 1).b,
        Message("change-param").u32(pid).u32(undo).bytes(changeRecord).b,
        Message("reset-param").u32(pid).u32(0).u32(0).u32(undo).u32(1).b,
        Message("create-undo-data").u32(undo + 1).text("Fuzz").u32(1).u32(3).b,
        Message("remove-undo-data").u32(undo + 1).b,
        Message("submit-undo-data").u32(undo).text("").b,
        Message("request-undo-history").u32(1).b,
        Message("set-undo-history-pos").u32(0).b,
        Message("listen-registry").text("plugin.param-registry-io").u32(rid + 1).b,
        Message("unlisten-registry").u32(rid + 1).b,
        Message("set-current-program").u32(rid).u32(1).b,
        Message("rename-preset").u32(rid).u32(1).text("Name").b,
        Message("activate-factory-preset").u32(rid).u32(1).b,
        Message("activate-preset").u32(rid).u32(0xFFFFFFFF).bytes(presetRecord).b,
        Message("request-preset").u32(rid).u32(1).u32(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF).b,
        Message("request-bank").u32(rid).u32(2).u32(1).b,
        Message("set-default-preset").u32(rid).bytes(presetRecord).b,
        Message("activate-default-preset").u32(rid).b,
        Message("exchange-shadow-preset").u32(rid).b,
        Message("update-shadow-preset").u32(rid).b,
        Message("listen-viz").u32(0xFFFFFFFF).text("modGRMeter").u32((1u << 16) | 5).b,
        Message("unlisten-viz").u32((1u << 16) | 5).b,
        Message("request-viz-data").u32(1).b,
        Message("request-export-slot-names").u32(1).b,
        Message("request-internal-channel-count").u32(1).b,
        Message("request-group-count").u32(1).b,
        Message("request-io-channel-counts").u32(1).b,
        Message("request-sample-rate").u32(1).b,
        Message("import-channel-labels").b,
    };
    // Each message becomes a seed alone, and then the whole list becomes one, where later messages
    // meet the state earlier ones left.
    std::vector<Bytes> out;
    for (const Bytes& m : client)
        out.push_back(sequence(0, {m}));
    out.push_back(sequence(0, client));
    // What the base sends the client, recorded while the client asks for everything.
    ed.connector->recording = true;
    ed.client->requestVizData();
    ed.client->requestExportSlotNames();
    ed.client->requestPreset(ed.registryId, 1, false, -1, -1);
    ed.client->requestBank(ed.registryId, 2, true);
    ed.client->setCurrentProgram(ed.registryId, 1);
    ed.client->changeParam(ed.paramId, change, ed.undoId);
    // The pump comes before recording is switched off, so that messages delivered by it are still
    // captured.
    platform::pump();
    ed.connector->recording = false;
    for (const Bytes& m : ed.connector->received)
        out.push_back(sequence(1, {m}));
    out.push_back(sequence(1, ed.connector->received));
    return out;
}

// Made once, before the first input.
void setUp() {
    editor();
}

void readInput(const uint8_t* data, size_t size) {
    Editor& ed = editor();
    // The first byte is read without looking at size, so an input needs at least one byte. Only
    // its low bit counts: 0 and 2 both go to the instance, 1 and 3 to the client.
    const bool toClient = data[0] & 1;
    size_t at = 1;
    while (at + 2 <= size) {
        // The length is cut to what is left: with size 10, at 1 and a stated length of 300, n is
        // 10 - 1 - 2 = 7 and the loop then ends. A zero length gives an empty message and still
        // moves on by two bytes.
        const size_t n = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        CByteBuffer message(data + at + 2, int32_t(n));
        at += 2 + n;
        if (toClient)
            ed.connector->queueBaseData(message);
        else
            ed.connector->send(message);
    }
    // Messages for the client were only queued in the loop, so this is where they are handled; the
    // check below needs the queue to be empty after a single pump.
    platform::pump();
    fuzzCheck(ed.connector->queuedCount() == 0, "base messages left in the queue");
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 1, 1u << 18, readInput)
