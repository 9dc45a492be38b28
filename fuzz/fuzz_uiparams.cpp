// Parameter records from the audio side through an editor's interface client into parameter
// bridges with UI parameters attached: "update-param-info" (a definition, then maybe a change)
// and "update-param" (a change) with any payload. The bridges take what they accept into their
// copies; the UI parameters then read, write, copy and reset through them, which must stay within
// the four components of a value, whatever element size or count a record claims.
//
// An input: a first byte, then messages, each after a 16-bit length: the message's first byte
// picks the bridge and whether it is "update-param-info" (odd) or "update-param" (even); the rest
// is the payload after the listener id.
#include <string>
#include <vector>

#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Plugin/CAudioInterfaceVST.h"
#include "Core/Application.h"
#include "Core/CApplication.h"
#include "Core/CAttrValue.h"
#include "Core/CUIEventBridge.h"
#include "FuzzSupport.h"
#include "Platform/MessageLoop.h"
#include "PluginSupport.h"
#include "UI/Params/CParamBridgeAudio.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Params/ParamLayer.h"

using namespace mqd;
using namespace mqdfuzz;

namespace {

// An owner of UI parameters that reads them whenever they report.
class Owner : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new Owner();
        o->setClassRecord(record);
        return o;
    }
    CError* onUIParamChanged(CUIParam* p, int32_t first, int32_t count) override {
        (void)p->getValue(first)[3];
        (void)count;
        return nullptr;
    }
};

// Numeric, multi-group, string and single-group parameters of the instance.
const char* const kParams[] = {"plugin.modMain.modOutGain.gain", "plugin.modMain.modBrakkeltron.drive",
                               "plugin.modMain.io-params.group-names", "plugin.modMain.io-params.grouping"};
constexpr int kBridges = 4;

struct Editor {
    CObject* pluginRoot = nullptr;
    CObject* root = nullptr;
    RecordingConnector* connector = nullptr;
    CAudioInterfaceClient* client = nullptr;
    CParamBridgeAudio* bridges[kBridges] = {};
    CUIParam* params[kBridges * 2] = {};

    void open() {
        static const CCreatorRow rows[] = {
            {"fuzz:client-connector", &RecordingConnector::create,
             &CAudioInterfaceClientConnector::setupClass},
            {"fuzz:owner", &Owner::create, nullptr},
            {nullptr, nullptr, nullptr},
        };
        // The instance first: its start-up registers the parameter classes with the others.
        pluginRoot = fuzzWrapper()->m_root;
        drop(CObject::registerMissingCreators(rows));
        drop(CObject::registerMissingCreators(kParamCreators));
        if (CError* e = CApplication::initRootObject(root, CString::emptyString)) fail(e);
        drop(root->setRootVariable(CString("PluginRootPtrVar"), &pluginRoot));
        std::string bridgeClass;
        CUIEventBridge::registerClass(modulePrefix(), bridgeClass);
        CObject* ui = make<CObject>(root, "ui:ui-event-bridge", "ui", {});
        connector = make<RecordingConnector>(ui, "fuzz:client-connector", "conn",
                                             {{"base-connector", "plugin.base-connector"}});
        client = make<CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client",
                                             {{"client-connector", "^conn"}});
        connector->recording = true;
        Owner* owner = make<Owner>(ui, "fuzz:owner", "owner", {});
        for (int i = 0; i < kBridges; i++) {
            const std::string name = "bridge" + std::to_string(i);
            bridges[i] =
                make<CParamBridgeAudio>(ui, CParamBridgeAudio::kTag, name.c_str(),
                                        {{"interface-client", "ui.interface-client"}, {"param", kParams[i]}});
            const std::string path = "ui." + name;
            // One parameter at the bridge's start, one at element 3 in group 1.
            params[2 * i] = make<CUIParam>(owner, CUIParam::kTag, ("p" + std::to_string(2 * i)).c_str(),
                                           {{"bridge", path.c_str()}});
            params[2 * i + 1] = make<CUIParam>(
                owner, CUIParam::kTag, ("p" + std::to_string(2 * i + 1)).c_str(),
                {{"bridge", path.c_str()}, {"element", "3"}, {"is-update-on-any-group", "true"}});
        }
        platform::pump();
        connector->recording = false;
    }
    template <class T>
    T* make(CObject* parent, const char* tag, const char* name,
            std::initializer_list<std::pair<const char*, const char*>> attrs) {
        CAttrMap map;
        for (auto& a : attrs)
            map.setText(a.first, CString(a.second));
        T* out = nullptr;
        if (CError* e = parent->createChild(out, CString(tag), CString(name), false, &map)) fail(e);
        return out;
    }
    static void fail(CError* e) { failSetUp(e); }
};

Editor& editor() {
    static Editor* ed = nullptr;
    if (ed == nullptr) {
        ed = new Editor();
        ed->open();
        std::atexit([] {
            CObject::destroyTree(ed->root);
            delete ed;
            ed = nullptr;
        });
    }
    return *ed;
}

// The message name, then what follows the listener id.
void split(const Bytes& message, std::string& name, Bytes& payload) {
    if (message.size() < 8) return;
    const uint32_t n = uint32_t(message[0]) | uint32_t(message[1]) << 8 | uint32_t(message[2]) << 16 |
                       uint32_t(message[3]) << 24;
    if (n > message.size() - 8) return;
    name.assign(message.begin() + 4, message.begin() + 4 + n);
    payload.assign(message.begin() + 4 + n + 4, message.end());
}

Bytes frame(uint8_t selector, const Bytes& payload) {
    Bytes m{selector};
    m.insert(m.end(), payload.begin(), payload.end());
    Bytes out;
    out.push_back(uint8_t(m.size()));
    out.push_back(uint8_t(m.size() >> 8));
    out.insert(out.end(), m.begin(), m.end());
    return out;
}

std::vector<Bytes> seeds() {
    Editor& ed = editor();
    std::vector<Bytes> out;
    Bytes all{0};
    // What the audio side sent the bridges when they started listening, payload by payload.
    for (const Bytes& m : ed.connector->received) {
        std::string name;
        Bytes payload;
        split(m, name, payload);
        if (name != "update-param-info" && name != "update-param") continue;
        const uint32_t id = uint32_t(m[4 + name.size()]) | uint32_t(m[5 + name.size()]) << 8;
        int bridge = 0;
        for (int i = 0; i < kBridges; i++)
            if (uint32_t(ed.bridges[i]->listenerId() & 0xFFFF) == id) bridge = i;
        const uint8_t selector = uint8_t(bridge << 1 | (name == "update-param-info" ? 1 : 0));
        Bytes one{0};
        const Bytes framed = frame(selector, payload);
        one.insert(one.end(), framed.begin(), framed.end());
        out.push_back(one);
        all.insert(all.end(), framed.begin(), framed.end());
    }
    out.push_back(all);
    return out;
}

void setUp() {
    editor();
}

// Exercises the UI parameters over whatever the bridges now hold.
void useParams(Editor& ed, uint8_t seed) {
    for (CUIParam* p : ed.params) {
        CUIParamValue v = p->getValue(seed & 7, (seed >> 3) & 3);
        CString text;
        p->getValueText(0, text);
        (void)p->getNormalizedValue(1);
        (void)p->getDisplayNumber(0.5, seed & 3);
        (void)p->getDefaultNormalized(0, seed & 7);
        (void)p->getMinValue(seed & 7);
        (void)p->getElementCount();
        (void)p->getComponentCount();
        if (seed & 0x20) {
            p->beginEdit(0, -1, nullptr);
            v[0] += 0.5;
            p->setValue(seed & 7, v);
            p->endEdit();
        }
        if (seed & 0x40) p->copyToGroup(2);
        if (seed & 0x80) p->resetToDefault(-1, true, false);
    }
}

void readInput(const uint8_t* data, size_t size) {
    Editor& ed = editor();
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        const uint8_t* m = data + at + 2;
        at += 2 + n;
        if (n < 1) continue;
        CParamBridgeAudio* bridge = ed.bridges[(m[0] >> 1) % kBridges];
        const char* name = (m[0] & 1) ? "update-param-info" : "update-param";
        Bytes message;
        const std::string text(name);
        putInt(message, uint32_t(text.size()));
        message.insert(message.end(), text.begin(), text.end());
        putInt(message, uint32_t(bridge->listenerId()));
        message.insert(message.end(), m + 1, m + n);
        CByteBuffer bytes(message.data(), int32_t(message.size()));
        ed.connector->queueBaseData(bytes);
    }
    platform::pump();
    useParams(ed, data[0]);
    platform::pump();
    fuzzCheck(ed.connector->queuedCount() == 0, "base messages left in the queue");
}

} // namespace

MQD_FUZZ_ENTRIES(seeds, setUp, 1, 1u << 18, readInput)
