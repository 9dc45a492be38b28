// The editor's test harness: a recording fake of the audio side behind a real interface client,
// editor trees loaded from XML fixtures (tests/ui/fixtures, compiled by mqd-treec at build time)
// on the headless screen, and a UI clock that moves only when the test moves it.
//
// - FakeInterfaceClient: the editor's own CAudioInterfaceClient ("ui.interface-client") whose
//   connector ("ui.interface-client-connector") records every message the editor sends, with its
//   payload, and injects what the audio side would send ("update-param-info", "update-param",
//   channel counts, sample rate, undo history, registry replies, visualisation replies). Injected
//   messages reach the client at once on the editor's thread, as the binding delivers them there.
// - EditorTree / HeadlessEditorTest: the editor's fixed objects (event bridge "ui", window shared
//   data with closer and opener, global settings, the colour scheme of the local data and the
//   dynamic palette "ui.palette" following it, the fake client) and the windows of a fixture.
// - ManualUIClock (ManualClockSupport.h): frames, morphs, timeouts and window timers see only the
//   time the test gives; HeadlessEditorTest holds one.
// - ParamProbe ("test:param-probe"): a view that listens to the parameter named by its "param"
//   through the interface client, records what arrives and sends a change when it is pressed.
//
// A real instance with its editor, joined through the binding's connectors, is in
// tests/vst/EditorPairSupport.h.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioInterfaceClientConnector.h"
#include "Audio/Interface/CAudioInterfaceCreators.h"
#include "Audio/Interface/CAudioInterfaceMessage.h"
#include "Audio/Interface/CAudioVizData.h"
#include "Audio/Converters/CAudioParamConverterReal.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"
#include "ManualClockSupport.h"
#include "RendererTestSupport.h"
#include "UI/Views/CDynamicPalette.h"

namespace editortest {

using namespace mqd;
using objtest::errorText;
using objtest::u8;

// --- Messages the editor sends -------------------------------------------------------------------

// One message to the audio side: its name and the bytes after the name.
struct SentMessage {
    std::string name;
    std::vector<uint8_t> payload;
};

// Reads the fields of a payload in order, as the audio side does; the first failure is kept in
// `error` and later reads give zeros.
class PayloadReader {
public:
    explicit PayloadReader(const SentMessage& message)
        : m_reader(message.payload.data(), int32_t(message.payload.size())) {}
    int32_t i32() { return int32_t(u32()); }
    uint32_t u32() {
        uint32_t v = 0;
        keep(m_reader.readInt(v));
        return v;
    }
    double f64() {
        double v = 0.0;
        keep(m_reader.readDouble(v));
        return v;
    }
    std::string text() {
        CString s;
        keep(m_reader.readString(s));
        return u8(s);
    }
    // A parameter change record; its values stay valid while this reader lives.
    CAudioParamChange change() {
        CAudioParamChange c;
        m_holders.push_back(std::make_unique<CAudioParamChangeBuffer>());
        keep(CAudioParamChange::read(*m_holders.back(), m_reader, c));
        return c;
    }
    bool atEnd() const { return m_reader.position() == m_reader.size(); }
    std::string error;

private:
    void keep(CError* e) {
        if (e != nullptr && error.empty())
            error = errorText(e);
        else if (e != nullptr)
            delete e;
    }
    CMemoryReader m_reader;
    std::vector<std::unique_ptr<CAudioParamChangeBuffer>> m_holders;
};

// The connector of the fake: keeps every message the client sends instead of delivering it.
class RecordingConnector : public CAudioInterfaceClientConnector {
public:
    static constexpr const char* kTag = "test:recording-connector";
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new RecordingConnector();
        o->setClassRecord(record);
        return o;
    }
    bool send(CByteBuffer& message) override {
        CMemoryReader reader(message.data(), message.size());
        CString name;
        SentMessage m;
        if (CError* e = reader.readString(name)) {
            delete e;
            m.name = "?";
        } else {
            m.name = u8(name);
        }
        m.payload.assign(message.data() + reader.position(), message.data() + message.size());
        sent.push_back(std::move(m));
        return true;
    }
    std::vector<SentMessage> sent;
};

inline void registerEditorClasses();

// The editor's interface client with a recording fake of the audio side behind it.
class FakeInterfaceClient {
public:
    // Makes "interface-client-connector" and "interface-client" below the editor's event bridge.
    explicit FakeInterfaceClient(CObject* ui, const char* groupNamesParam = "") {
        registerEditorClasses();
        CAttrMap none;
        error = errorText(ui->createChild(connector, CString(RecordingConnector::kTag),
                                          CString("interface-client-connector"), false, nullptr, &none));
        if (!error.empty()) return;
        CAttrMap attributes;
        attributes.get("client-connector").setText(CString("^interface-client-connector"));
        attributes.get("group-names-param").setText(CString(groupNamesParam));
        error = errorText(ui->createChild(client, CString("audio:interface-client"),
                                          CString("interface-client"), false, nullptr, &attributes));
    }

    const std::vector<SentMessage>& sent() const { return connector->sent; }
    std::vector<std::string> sentNames() const {
        std::vector<std::string> out;
        for (const SentMessage& m : connector->sent)
            out.push_back(m.name);
        return out;
    }
    // The last message of that name, or null.
    const SentMessage* last(const char* name) const {
        for (auto it = connector->sent.rbegin(); it != connector->sent.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    void clearSent() { connector->sent.clear(); }

    // Builds a message of the audio side (the name, then what `fill` writes) and hands it over.
    void inject(const char* name, const std::function<void(CAudioInterfaceMessage&)>& fill = {}) {
        CAudioInterfaceMessage m(name);
        if (fill) fill(m);
        CByteBuffer bytes;
        m.take(bytes);
        connector->queueBaseData(bytes);
    }
    void injectParamInfo(int32_t id, const CAudioParamInfo& info, const CAudioParamChange* change = nullptr) {
        inject("update-param-info", [&](CAudioInterfaceMessage& m) {
            m.putInt(id);
            m.check(info.write(m.stream()));
            m.putInt(change != nullptr ? 1 : 0);
            if (change != nullptr) m.check(change->write(m.stream()));
        });
    }
    void injectParam(int32_t id, const CAudioParamChange& change) {
        inject("update-param", [&](CAudioInterfaceMessage& m) {
            m.putInt(id);
            m.check(change.write(m.stream()));
        });
    }
    void injectCounts(int32_t internalChannels, int32_t groups, int32_t inputs, int32_t outputs,
                      int32_t sidechains) {
        inject("update-internal-channel-count",
               [&](CAudioInterfaceMessage& m) { m.putInt(internalChannels); });
        inject("update-group-count", [&](CAudioInterfaceMessage& m) { m.putInt(groups); });
        inject("update-io-channel-counts", [&](CAudioInterfaceMessage& m) {
            m.putInt(inputs);
            m.putInt(outputs);
            m.putInt(sidechains);
        });
    }
    void injectSampleRate(int32_t serial, double rate) {
        inject("update-sample-rate", [&](CAudioInterfaceMessage& m) {
            m.putInt(serial);
            m.putDouble(rate);
        });
    }
    void injectUndoHistory(int32_t position, const std::vector<std::string>& labels) {
        inject("update-undo-history", [&](CAudioInterfaceMessage& m) {
            m.putInt(position);
            m.putInt(int32_t(labels.size()));
            for (const std::string& l : labels)
                m.putString(CString(l.c_str()));
        });
    }
    void injectRegistry(int32_t id, bool factory, const char* registryId,
                        const std::vector<std::string>& names, int32_t current) {
        inject("update-registry", [&](CAudioInterfaceMessage& m) {
            m.putInt(id);
            m.putInt(factory ? 1 : 0);
            m.putString(CString(registryId));
            m.putInt(current);
            m.putInt(int32_t(names.size()));
            for (const std::string& n : names)
                m.putString(CString(n.c_str()));
        });
    }
    void injectPreset(int32_t id, uint32_t tag, const CAudioPreset& preset) {
        inject("registry-data", [&](CAudioInterfaceMessage& m) {
            m.putInt(id);
            m.putUInt(tag);
            m.putInt(1);
            m.check(preset.write(m.stream()));
        });
    }
    void injectBank(int32_t id, uint32_t tag, const CAudioPresetBank& bank) {
        inject("registry-data", [&](CAudioInterfaceMessage& m) {
            m.putInt(id);
            m.putUInt(tag);
            m.putInt(0);
            m.check(bank.write(m.stream()));
        });
    }
    // A "viz-data" reply: the time, then one block per (item, record), then the closing 0.
    void injectVizData(double time,
                       const std::vector<std::pair<std::string, const CAudioVizData*>>& records) {
        inject("viz-data", [&](CAudioInterfaceMessage& m) {
            m.putDouble(time);
            for (const auto& [item, record] : records) {
                m.putInt(1);
                m.putString(CString(item.c_str()));
                CMemoryWriteBuffer body(CMemoryWriteBuffer::kDefaultBlockSize);
                m.check(record->write(body));
                m.putUInt(record->kind);
                m.putUInt(uint32_t(body.size()));
                m.check(body.writeTo(m.stream()));
            }
            m.putInt(0);
        });
    }
    void injectExportSlotNames(const std::vector<std::pair<uint32_t, std::string>>& names) {
        inject("export-slot-names", [&](CAudioInterfaceMessage& m) {
            m.putInt(int32_t(names.size()));
            for (const auto& [index, name] : names) {
                m.putUInt(index);
                m.putString(CString(name.c_str()));
            }
        });
    }

    CAudioInterfaceClient* client = nullptr;
    RecordingConnector* connector = nullptr;
    std::string error;
};

// --- Parameters of the fake audio side -------------------------------------------------------------

// The converters the editor's parameter definitions name while an EditorTree lives: "test.real",
// plain real numbers.
inline CAudioParamConverter* editorTestConverter(const CString& name) {
    static CAudioParamConverterReal real;
    return name == "test.real" ? &real : nullptr;
}

// A definition as the audio side sends it: one component of real numbers from 0 to 1, default 0.
inline void makeNumericInfo(CAudioParamInfo& info, const char* name) {
    info.m_defined = true;
    info.m_format.elementSize = 1;
    info.m_name = CString(name);
    info.m_converterNames.appendNew(CString("test.real"));
    info.m_converters.append(editorTestConverter(CString("test.real")));
    info.m_minValues.append(0.0);
    info.m_maxValues.append(1.0);
    info.m_defaultRows.appendNew()->append(0.0);
}

// --- A view bound to a parameter -------------------------------------------------------------

// Listens to the parameter named by its "param" through "ui.interface-client" and records the
// definitions and changes that arrive; a press sends the value press x / width as one undo step.
class ParamProbe : public renderertest::ProbeView {
public:
    static constexpr const char* kTag = "test:param-probe";
    static CObject* create(CObjectClassRecord* record) {
        auto* v = new ParamProbe();
        v->setClassRecord(record);
        return v;
    }
    struct Listener : CAudioInterfaceParamListener {
        CError* onParamInfo(CInputStream& stream) override {
            owner->infos++;
            return owner->info.load(stream);
        }
        void onParamUpdate(const CAudioParamChange& change) override {
            owner->updates.emplace_back(change.values, change.values + change.valueCount());
            owner->invalidate();
        }
        ParamProbe* owner = nullptr;
    };
    CError* init() override {
        if (CError* e = ProbeView::init()) return e;
        CAudioInterfaceClient* client = nullptr;
        if (CError* e = findObjectChecked(client, CString("ui.interface-client"))) return e;
        listener.owner = this;
        listenerId = client->listenParam(getAttributeString(CString("param")), &listener);
        return nullptr;
    }
    void detachFromParent() override {
        // The client may have gone first: it is looked up, not remembered.
        if (auto* client = dynamic_cast<CAudioInterfaceClient*>(findObject(CString("ui.interface-client"))))
            client->unlistenParam(listenerId);
        ProbeView::detachFromParent();
    }
    CError* onMousePress(CAttrMap& a) override {
        ProbeView::onMousePress(a);
        auto* client = dynamic_cast<CAudioInterfaceClient*>(findObject(CString("ui.interface-client")));
        if (client == nullptr || area == nullptr) return nullptr;
        const double value = a.getDouble("x") / area->totalRect.width;
        const uint32_t undo = client->createUndoData(CString("Probe"), false, 0);
        CAudioParamChange change;
        change.elementCount = 1;
        change.format = info.m_format;
        change.values = &value;
        client->changeParam(listenerId, change, undo);
        client->submitUndoData(undo, CString("Probe"));
        return nullptr;
    }

    Listener listener;
    int32_t listenerId = -1;
    CAudioParamInfo info;
    int infos = 0;
    std::vector<std::vector<double>> updates;
};

// --- Time ------------------------------------------------------------------------------------------

using mqdtest::ManualUIClock;

// --- Editor trees ----------------------------------------------------------------------------------

inline void registerEditorClasses() {
    renderertest::registerRendererClasses();
    static bool done = false;
    if (done) return;
    done = true;
    static const CCreatorRow rows[] = {
        {RecordingConnector::kTag, &RecordingConnector::create, &CAudioInterfaceClientConnector::setupClass},
        {ParamProbe::kTag, &ParamProbe::create, &CView::initClass},
        {nullptr, nullptr, nullptr},
    };
    if (CError* e = CObject::registerMissingCreators(rows)) ADD_FAILURE() << errorText(e);
    if (CError* e = CAudioInterfaceCreators::registerAll()) ADD_FAILURE() << errorText(e);
}

// The editor's fixed objects and the fake client; load() adds the windows of a fixture tree. Root
// views that name no palette follow "ui.palette", which follows the colour scheme "palette-name"
// of "ui.local-data.ui-color-scheme" ("Test" at start; the test palettes are "Test" and "Other").
// Parameter definitions resolve their converters through editorTestConverter meanwhile.
class EditorTree : public renderertest::RendererTree {
public:
    EditorTree() : interface((registerEditorClasses(), tree.ui)) {
        CAudioParamInfo::setConverterLookup(&editorTestConverter);
        CObject* local = viewbase::ViewTree::add(tree.ui, "core:object", "local-data");
        colorScheme = viewbase::ViewTree::add(local, "core:object", "ui-color-scheme");
        EXPECT_EQ(errorText(colorScheme->setAttribute(CString("palette-name"), CString("Test"), true)), "");
        palette =
            tree.make<CDynamicPalette>(tree.ui, CDynamicPalette::kTag, "palette",
                                       {{"palette-name", "{*/ui.local-data.ui-color-scheme palette-name}"}});
        EXPECT_EQ(interface.error, "");
    }
    ~EditorTree() { CAudioParamInfo::setConverterLookup(nullptr); }
    ParamProbe* paramProbe(const char* path) {
        return dynamic_cast<ParamProbe*>(main->findObject(CString(path)));
    }

    FakeInterfaceClient interface;
    CObject* colorScheme = nullptr;
    CDynamicPalette* palette = nullptr;
};

// A test on the headless screen with an editor tree and the windows of a fixture; the main
// window is embedded in a host window at (100, 100).
class HeadlessEditorTest : public ::testing::Test {
protected:
    void start(const char* fixture) {
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        parent = platform::headless::createForeignWindow({100, 100, 400, 300});
        editor = std::make_unique<EditorTree>();
        ASSERT_EQ(editor->load(reinterpret_cast<void*>(std::uintptr_t(parent)), fixture), "");
        ASSERT_NE(editor->renderer, nullptr);
        renderertest::pumpAll();
        renderertest::events().clear();
    }
    void TearDown() override {
        editor.reset();
        renderertest::pumpAll();
        platform::closeDisplay();
    }
    FakeInterfaceClient& interface() { return editor->interface; }

    ManualUIClock clock;
    std::uint64_t parent = 0;
    std::unique_ptr<EditorTree> editor;
};

} // namespace editortest
