// The UI parameter objects beside a real interface base: the interface fixture of the audio
// tests with the parameter classes registered, two parameters with visual names
// ("plugin.m.release" "Release", "plugin.m.outgain" "Output gain"), an editor, and helpers that
// make bridges and read the undo history's labels.
#pragma once

#include <gtest/gtest.h>

#include "../audio/InterfaceFixture.h"
#include "Audio/Params/CAudioParamChange.h"
#include "UI/Params/CParamBridgeAudio.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Params/ParamLayer.h"

namespace mqdtest {

inline std::vector<std::string>& ownerLog() {
    static std::vector<std::string> lines;
    return lines;
}

// A direct-mode owner of UI parameters that logs their value reports.
class BridgeOwner : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static CObject* create(CObjectClassRecord* record) {
        auto* o = new BridgeOwner();
        o->setClassRecord(record);
        return o;
    }
    CError* onUIParamChanged(CUIParam* p, int32_t first, int32_t count) override {
        ownerLog().push_back(str(p->name()) + " " + std::to_string(first) + "," + std::to_string(count));
        return nullptr;
    }
};

class BridgeTest : public InterfaceTree {
protected:
    void SetUp() override {
        InterfaceTree::SetUp();
        makeRegistries();
        static const CCreatorRow rows[] = {{"test:bridge-owner", &BridgeOwner::create, nullptr},
                                           {nullptr, nullptr, nullptr}};
        for (const CCreatorRow* table :
             {static_cast<const CCreatorRow*>(rows), static_cast<const CCreatorRow*>(kParamCreators)})
            ASSERT_EQ(message(CObject::registerMissingCreators(table)), "");
        // Two parameters with visual names, as the undo labels show them.
        CObject* m = audio->findChild(CString("m"));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(
            message(makeChild(m, "audio:param", "release", numericDef("10", {{"visual-name", "Release"}}))),
            "");
        ASSERT_EQ(
            message(makeChild(m, "audio:param", "outgain",
                              numericDef("0", {{"visual-name", "Output gain"}, {"min-values", "-60"}}))),
            "");
        ASSERT_EQ(message(makeChild(m, "audio:param", "scmute", numericDef("0", {{"max-values", "1"}}))), "");
        CArray<CAudioParamRemapPair*, 4, true> pairs;
        pairs.append(new CAudioParamRemapPair{CString("plugin"), CString("audio")});
        for (const char* n : {"plugin.m.release", "plugin.m.outgain", "plugin.m.scmute"})
            ASSERT_TRUE(defineByRemap(coll->getParam(n), pairs, nullptr, {})) << n;
        ed = &openEditor();
        ownerLog().clear();
    }
    CParamBridgeAudio* bridge(const char* name, const char* param) {
        CParamBridgeAudio* b = nullptr;
        EXPECT_EQ(message(makeChild(ed->ui, CParamBridgeAudio::kTag, name,
                                    {{"interface-client", "ui.interface-client"}, {"param", param}}, &b)),
                  "");
        return b;
    }
    // A direct-mode owner under the editor's "ui".
    BridgeOwner* owner(const char* name) {
        BridgeOwner* o = nullptr;
        EXPECT_EQ(message(makeChild(ed->ui, "test:bridge-owner", name, {}, &o)), "");
        return o;
    }
    // A UI parameter on a bridge (path), moved to a channel group.
    CUIParam* uiParam(CObject* parent, const char* name, const char* bridgePath, int32_t group = 0) {
        CUIParam* p = nullptr;
        EXPECT_EQ(message(makeChild(parent, CUIParam::kTag, name, {{"bridge", bridgePath}}, &p)), "");
        if (p != nullptr && group != 0) {
            CAttrMap change;
            change.setInt("index", group);
            EXPECT_EQ(message(p->runEvent(CString("group-change"), change)), "");
        }
        return p;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const CString* l : ed->client->undoHistoryLabels())
            out.push_back(str(*l));
        return out;
    }
    static CUIParamValue units(double x) {
        CUIParamValue v;
        v[0] = x;
        return v;
    }
    Editor* ed = nullptr;
};

} // namespace mqdtest
