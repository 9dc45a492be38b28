// Every window of the shipped editor asks only for colours, image ranges, fonts and brushes that
// exist. The editor (the tree the library embeds, on a real instance) opens in the host's window
// at each UI scale; in each palette of the shared tree the main window and every window template
// of the tree (each template that is a root view, found by walking the tree, so a new window is
// checked without naming it here) is opened, painted and closed. Besides what painting looks up,
// every view resolves its colours in each colour state its declared states give ("Hover",
// "Active", "Error" and "Active" with "Hover") and, hovered, in its hover state whether it declares
// one or not, and finds the image range of each state.
//
// The editor logs what it cannot find ("Color not found: 'X'", "Range not found <X>", "Image set
// not found <X>", "Font not found <...>", "Brush not found <...>"); the test fails listing every such
// line with the window, palette and scale it came from, and every error the windows reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Core/CErrorWindow.h"
#include "Platform/HeadlessScreen.h"
#include "Platform/MessageLoop.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewColors.h"
#include "UI/Views/CViewState.h"
#include "UI/Windows/CWindowOpener.h"
#include "UI/Windows/CWindowRenderer.h"
#include "VstHostSupport.h"
#include "gfx/GfxTestSupport.h"
#include "ui/ManualClockSupport.h"

namespace editorresources {

using namespace mqd;
using apptest::utf8;

const char* const kMissingMarks[] = {"Color not found", "Range not found", "Image set not found",
                                     "Font not found", "Brush not found"};

// Keeps the log lines of missing resources, each with the context the test is in.
class MissingResourceLog : public CDebugLogHook {
public:
    void onLogText(const CString& text) override {
        CString narrow(text);
        narrow.toNarrow();
        const std::string line(narrow.narrowText(), size_t(narrow.length()));
        for (const char* mark : kMissingMarks)
            if (line.find(mark) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex);
                lines.insert(line + "   [" + context + "]");
                return;
            }
    }
    std::mutex mutex;
    std::string context;
    std::set<std::string> lines;
};

namespace {

std::vector<std::string>* g_errorWindows = nullptr;
void recordErrorWindow(const CErrorWindowText& text) {
    if (g_errorWindows != nullptr) g_errorWindows->push_back(utf8(text.details));
}

// The names of the run-time templates of the tree below `object`.
void collectTemplates(CObject* object, std::set<std::string>& out) {
    for (auto it = object->templates().first(); it; ++it)
        if (it.value() != nullptr) out.insert(utf8(it.key()));
    for (int32_t i = 0; i < object->childCount(); i++)
        if (CObject* c = object->child(i)) collectTemplates(c, out);
}

// Whether the template makes a root view (a window): an object made from it below `owner` and
// given the template's attributes (no handler has run yet) says so, and goes again.
bool makesWindow(CObject* owner, const std::string& tag) {
    CObject* probe = nullptr;
    if (CError* e = owner->addChild(probe, CString(tag.c_str()), CString("template-probe"), true)) {
        delete e;
        return false;
    }
    CError* e = probe->init();
    const bool window = e == nullptr && probe->getAttributeBool(CString("is-root-view"));
    delete e;
    CObject::destroyTree(probe);
    return window;
}

// The colour states a view's declared states give, alone and "Active" with "Hover" (the states
// join their colour states in name order).
std::vector<CString> colourStates(CView* view) {
    std::vector<CString> states;
    CString active, hover;
    for (auto it = view->stateObjects.first(); it; ++it) {
        CObject* declaration = it.value();
        if (declaration == nullptr) continue;
        const CString& text = declaration->getAttributeString(CString("color-state"));
        if (text.isEmpty()) continue;
        CString state(text.charAt(0) == '/' ? text.substring(1) : view->baseColorState);
        if (text.charAt(0) != '/') state.append(text);
        states.push_back(state);
        if (text == "Active") active = state;
        if (text == "Hover") hover = text;
    }
    if (!active.isEmpty() && !hover.isEmpty()) {
        CString both(active);
        both.append(hover);
        states.push_back(both);
    }
    return states;
}

// Whether the table names a colour of a state itself (an absolute name such as "/Panel_Hover").
bool namesStateColours(const CViewColors& colors) {
    for (const CStringArray* names : {&colors.colorNames, &colors.slotNames})
        for (const CString* name : *names)
            if (name != nullptr && name->find('_') >= 0) return true;
    return false;
}

// Every view of the window: its colours in every state it can show, and the image range of every
// declared state (found as painting finds it, which logs a missing one).
void visitStates(CObject* object) {
    if (auto* view = dynamic_cast<CView*>(object)) {
        if (view->colors != nullptr && !view->sharesColors) {
            const CString base = view->colors->stateNames.count() > 0
                                     ? *view->colors->stateNames[view->colors->currentState]
                                     : CString();
            for (const CString& state : colourStates(view))
                view->colors->selectState(state);
            // Every view hovered, whether or not it declares a hover state: the pointer can rest
            // on any of them, and the palettes hold the hover colour of every name. A view that
            // names colours of a state itself ("/Panel_Hover" for a list's hovered row) shows its
            // hover through them.
            if (!namesStateColours(*view->colors)) {
                CString hovered(view->baseColorState);
                hovered.append(CString("Hover"));
                view->colors->selectState(hovered);
            }
            view->colors->resolve();
            view->colors->selectState(base);
        }
        if (view->imageSet != nullptr) {
            for (auto it = view->stateObjects.first(); it; ++it) {
                const CString& range = it.value() != nullptr
                                           ? it.value()->getAttributeString(CString("image-set-range"))
                                           : CString::emptyString;
                if (range.isEmpty()) continue;
                const CString kept = view->paintImageSetRange;
                view->paintImageSetRange = range;
                view->findImage(0, true);
                view->paintImageSetRange = kept;
            }
        }
    }
    for (int32_t i = 0; i < object->childCount(); i++)
        if (CObject* c = object->child(i)) visitStates(c);
}

} // namespace

class ShippedEditorResources : public ::testing::Test {
protected:
    void SetUp() override {
        appShutdown();
        prepareVstLayer();
        ASSERT_EQ(gfxtest::errorText(appStartup()), "");
        g_errorWindows = &errorWindows;
        setErrorWindowPresenter(&recordErrorWindow);
        setDebugLogHook(&log);
        ASSERT_EQ(platform::openDisplay(platform::DisplayKind::Headless), 0);
        parent = platform::headless::createForeignWindow({100, 100, 400, 300});
        plugin = new CAudioWrapperVST(&vsttest::ThreadSafeHost::callback);
        ASSERT_EQ(gfxtest::errorText(static_cast<CAudioWrapper*>(plugin)->init()), "");
        effect = plugin->getAeffect();
    }
    void TearDown() override {
        if (effect != nullptr) call(effClose);
        for (int i = 0; i < 4; i++)
            platform::pump();
        platform::closeDisplay();
        setLayoutUIScale(0.0);
        setDebugLogHook(nullptr);
        setErrorWindowPresenter(nullptr);
        g_errorWindows = nullptr;
        appShutdown();
    }
    VstIntPtr call(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
        return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
    }
    CObject* uiRoot() { return static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot(); }
    // The host's idle call, 20 ms of the editor's clock after the one before (its timers keep that
    // clock: a window closes in the same number of calls however fast the machine runs).
    void idle() {
        clock.advance(0.02);
        call(effEditIdle);
    }
    void setContext(const std::string& text) {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.context = text;
    }
    void expectNoError(CError* e, const std::string& what) {
        const std::string text = gfxtest::errorText(e);
        if (!text.empty()) errors.push_back(what + ": " + text);
    }
    // The window in a palette: every colour state resolved, then painted from scratch.
    void paintIn(CView* root, const CString& palette) {
        expectNoError(root->setAttribute(CString("palette"), palette, true), "palette");
        visitStates(root);
        auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject(CString(".window-renderer")));
        if (renderer == nullptr) {
            errors.push_back(utf8(root->fullName()) + " has no window renderer");
            return;
        }
        root->invalidate();
        for (int frame = 0; frame < 2; frame++) {
            expectNoError(renderer->frameUpdate(), utf8(root->fullName()) + " frame");
            idle();
        }
    }

    mqdtest::ManualUIClock clock;
    MissingResourceLog log;
    std::vector<std::string> errorWindows;
    std::vector<std::string> errors;
    std::uint64_t parent = 0;
    CAudioWrapperVST* plugin = nullptr;
    AEffect* effect = nullptr;
};

TEST_F(ShippedEditorResources, EveryWindowInEveryPaletteAndScaleFindsItsResources) {
    std::vector<CString> palettes;
    CObject* pal = CObject::sharedRoot()->findObject(CString("pal"));
    ASSERT_NE(pal, nullptr);
    for (int32_t i = 0; i < pal->childCount(); i++)
        palettes.push_back(pal->child(i)->getAttributeString(CString("name")));
    EXPECT_EQ(palettes.size(), 5u);

    std::set<std::string> checked;
    for (const double scale : {0.8, 1.0, 1.25}) {
        setLayoutUIScale(scale);
        const std::string at = " at scale " + std::to_string(scale).substr(0, 4);
        setContext("opening" + at);
        ASSERT_EQ(call(effEditOpen, 0, 0, reinterpret_cast<void*>(std::uintptr_t(parent))), 1);
        auto* main = dynamic_cast<CView*>(uiRoot()->findObject(CString("ui.main-window")));
        ASSERT_NE(main, nullptr);
        auto* opener = dynamic_cast<CWindowOpener*>(
            uiRoot()->findObject(CString("ui.window-shared-data.window-opener")));
        ASSERT_NE(opener, nullptr);
        for (const CString& palette : palettes) {
            setContext("ui:main-window in " + utf8(palette) + at);
            paintIn(main, palette);
        }
        checked.insert("main-window");

        std::set<std::string> templates;
        collectTemplates(uiRoot(), templates);
        for (const std::string& tag : templates) {
            if (!makesWindow(main, tag)) {
                // A part of windows (a button, a list row, a knob's labels): made in the main
                // window, its colours resolved in every palette, painted and removed. One that
                // cannot stand alone is checked in the windows that use it.
                CObject* part = nullptr;
                CError* e = main->createChild(part, CString(tag.c_str()), CString("part-check"), true);
                if (e == nullptr && dynamic_cast<CView*>(part) != nullptr)
                    for (const CString& palette : palettes) {
                        setContext(tag + " (part) in " + utf8(palette) + at);
                        paintIn(main, palette);
                    }
                delete e;
                if (part != nullptr) CObject::destroyTree(part);
                continue;
            }
            setContext(tag + " opening" + at);
            CAttrMap attributes;
            expectNoError(opener->requestPopup(main->fullName(), CString(tag.c_str()),
                                               CString("resource-check"), attributes, CString(), false),
                          tag + " opening");
            idle();
            auto* window = dynamic_cast<CView*>(main->findChild(CString("resource-check")));
            if (window == nullptr) {
                errors.push_back(tag + at + " did not open");
                continue;
            }
            for (const CString& palette : palettes) {
                setContext(tag + " in " + utf8(palette) + at);
                paintIn(window, palette);
            }
            setContext(tag + " closing" + at);
            CAttrMap none;
            expectNoError(window->runEvent(CString("close-window"), none), tag + " closing");
            for (int i = 0; i < 6 && main->findChild(CString("resource-check")) != nullptr; i++)
                idle();
            if (main->findChild(CString("resource-check")) != nullptr)
                errors.push_back(tag + at + " did not close");
            checked.insert(tag);
        }
        setContext("closing" + at);
        call(effEditClose);
    }
    // The windows the editor is known to have are among those checked.
    for (const char* known :
         {"ui:win-preset-manager", "ui:win-confirmation", "ui:win-message", "ui:win-error-message"})
        EXPECT_EQ(checked.count(known), 1u) << known;

    // One line per missing resource with the windows that asked for it.
    std::map<std::string, std::set<std::string>> places;
    for (const std::string& line : log.lines) {
        const size_t at = line.find("   [");
        std::string where = line.substr(at + 4);
        where = where.substr(0, where.find(' '));
        places[line.substr(0, at)].insert(where);
    }
    std::string report;
    for (const auto& [line, where] : places) {
        report += "\n  " + line + " in";
        for (const std::string& w : where)
            report += " " + w;
    }
    EXPECT_TRUE(places.empty()) << places.size() << " missing resources:" << report;
    std::string failures;
    for (const std::string& e : errors)
        failures += "\n  " + e;
    for (const std::string& e : errorWindows)
        failures += "\n  error window: " + e;
    EXPECT_TRUE(errors.empty() && errorWindows.empty()) << failures;
}

} // namespace editorresources
