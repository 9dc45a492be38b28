// The selector and group-control tests' tree: the fixture "selectors" loaded below the editor's
// event bridge (the per-button templates, a plain button template, the shared group selection
// with its active groups, title and value lists, bridges), a root view "main" and helpers to make
// selectors, run events and read a row's active flags.
#pragma once

#include <gtest/gtest.h>

#include "Core/CValueList.h"
#include "ParamTestSupport.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CSelector.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/ControlLayer.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Presets/PresetListLayer.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/TextLayer.h"

namespace selectortest {

using namespace mqd;
using paramtest::errorText;
using paramtest::u8;
using Strings = std::vector<std::string>;
using Attrs = std::vector<std::pair<const char*, const char*>>;

class SelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        t = std::make_unique<paramtest::ParamTree>();
        for (const CCreatorRow* table : {static_cast<const CCreatorRow*>(kControlCreators),
                                         static_cast<const CCreatorRow*>(kTextCreators),
                                         static_cast<const CCreatorRow*>(kPresetListCreators)})
            ASSERT_EQ(errorText(CObject::registerMissingCreators(table)), "");
        const std::string path = std::string(MQD_UI_FIXTURES "/") + "selectors.tree";
        ASSERT_EQ(errorText(CObject::loadTree(t->ui, CString(path.c_str()), true)), "");
        groups = dynamic_cast<CParamGroupSelector*>(t->ui->findChild(CString("groupsel")));
        ASSERT_NE(groups, nullptr);
        setList("groupsel.active-groups-list", {"A;1", "B;2", "C;3"});
        if (withEditorPalettes) {
            // The palettes of the editor, in its order, in place of the view tree's own.
            CObject* pal = t->root->findChild(CString("pal"));
            while (pal->childCount() > 0)
                CObject::destroyTree(pal->child(0));
            for (const char* name : {"Military", "Default", "Red", "Blue", "Green"}) {
                CObject* p = viewbase::ViewTree::add(pal, "palette", name);
                ASSERT_EQ(errorText(p->setAttribute(CString("file"), CString("view-test/Test.pal"), true)),
                          "");
            }
            main = t->rootView({{"palette", "Military"}});
        } else {
            main = t->rootView();
        }
        ASSERT_NE(main, nullptr);
    }
    void setList(const char* path, const Strings& items) {
        // Paths below the event bridge "ui".
        auto* list =
            dynamic_cast<CValueList*>(t->ui->findObject(CString((std::string("ui.") + path).c_str())));
        ASSERT_NE(list, nullptr) << path;
        CStringArray a;
        for (const std::string& s : items)
            a.appendNew(CString(s.c_str()));
        ASSERT_EQ(errorText(list->setValues(a)), "");
    }
    static Attrs rowAttrs(Attrs more) {
        Attrs all{{"button-tag", "test:sel-button"},
                  {"run-event-params-tag", "ui:run-event-params"},
                  {"param-data-tag", "ui:param"},
                  {"view-command-tag", "ui:view-command"}};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    // A complete object under the parent with attributes of a list made at run time.
    template <class T> T* makeWith(CObject* parent, const char* tag, const char* name, const Attrs& attrs) {
        CAttrMap map;
        for (auto& a : attrs)
            map.setText(a.first, CString(a.second));
        T* made = nullptr;
        EXPECT_EQ(errorText(parent->createChild(made, CString(tag), CString(name), false, nullptr, &map)), "")
            << name;
        return made;
    }
    template <class T> T* selector(const char* tag, const char* name, Attrs more) {
        return makeWith<T>(main, tag, name, rowAttrs(more));
    }
    CSelectorGroup* groupSelector(const char* name, Attrs more = {}) {
        Attrs a{{"separator-char", ";"},
                {"button-title-list", "ui.titles"},
                {"group-selector", "ui.groupsel"},
                {"group-label", "ui.main.label"}};
        a.insert(a.end(), more.begin(), more.end());
        return selector<CSelectorGroup>(CSelectorGroup::kTag, name, a);
    }
    static void run(CObject* o, const char* event, Attrs attributes = {}) {
        CAttrMap a;
        for (auto& [n, v] : attributes)
            a.setText(n, CString(v));
        ASSERT_EQ(errorText(o->runEvent(CString(event), a)), "") << event;
    }
    // The "is-active" flags of the row, as a text of 0s and 1s.
    static std::string actives(CSelector* s) {
        std::string out;
        for (int32_t i = 0; i < s->buttonCount(); i++)
            out += s->buttonAt(i)->getAttributeInt(CString("is-active")) != 0 ? '1' : '0';
        return out;
    }
    std::string labelTitle() { return u8(label->getAttributeString(CString("title"))); }

    // Set before SetUp: "shared::pal" holds the five palettes of the editor.
    bool withEditorPalettes = false;
    std::unique_ptr<paramtest::ParamTree> t;
    CParamGroupSelector* groups = nullptr;
    CView* main = nullptr;
    CTextView* label = nullptr;
};

} // namespace selectortest
