// The shipped editor's twin: the plug-in's instance and editor opened on the headless screen in this
// process (the library's own code linked in, the tree the library embeds) and kept open beside the
// library's editor on the X server. A test that works the X server's editor with real input does
// the same on the twin with input on the headless screen, and reads from the twin what the X
// server only shows as pixels: the texts of the views, the rows of the lists that open, where the
// views of those windows lie. The twin's picture of a view equals the X server's when both show the
// same (the same renderer draws both), so a text the twin shows is the text the X server shows where
// the two pictures agree.
//
// The twin also reads a state the host saved (effGetChunk) through the library's own loading: a
// fresh instance takes it (effSetChunk) and its parameters are read.
//
// The headless screen is given the X server's size, so that windows open at the same places; the
// twin's timers keep a manual clock, moved one host idle period before each idle call, and its
// presses lie further apart on the screen's clock than a double click.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "EditorLayout.h"
#include "Platform/Lock.h"
#include "UI/Windows/CUIWindowBase.h"

namespace editortwin {

using editorlayout::ViewRect;

class Twin {
public:
    Twin() = default;
    Twin(const Twin&) = delete;
    Twin& operator=(const Twin&) = delete;
    ~Twin() {
        using namespace mqd;
        if (effect != nullptr) {
            call(effEditClose);
            call(effClose);
        }
        if (m_display) platform::closeDisplay();
        if (m_started) appShutdown();
        m_clock.reset();
    }

    // Starts the application, a headless screen of the given size, the instance and its editor in
    // a window at the screen's origin; "" or what went wrong.
    std::string open(int32_t screenWidth, int32_t screenHeight) {
        using namespace mqd;
        appShutdown();
        prepareVstLayer();
        if (std::string e = editorlayout::detail::errorText(appStartup()); !e.empty())
            return "start-up: " + e;
        m_started = true;
        if (platform::openDisplay(platform::DisplayKind::Headless) != 0) return "no headless screen";
        m_display = true;
        platform::headless::setScreen({0, 0, screenWidth, screenHeight}, {0, 0, screenWidth, screenHeight});
        m_clock = std::make_unique<mqdtest::ManualUIClock>();
        m_plugin = new CAudioWrapperVST(&editorlayout::detail::quietHost);
        effect = m_plugin->getAeffect();
        if (std::string e = editorlayout::detail::errorText(static_cast<CAudioWrapper*>(m_plugin)->init());
            !e.empty())
            return "the instance: " + e;
        ERect* rect = nullptr;
        if (call(effEditGetRect, &rect) != 1 || rect == nullptr) return "no editor rectangle";
        const auto parent = platform::headless::createForeignWindow(
            {0, 0, rect->right - rect->left, rect->bottom - rect->top});
        if (call(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(parent))) != 1)
            return "the editor did not open";
        idle(4);
        CObject* ui = static_cast<CAudioWrapperVSTEditor*>(m_plugin->getEditor())->uiRoot();
        main = ui != nullptr ? dynamic_cast<CView*>(ui->findObject(CString("ui.main-window"))) : nullptr;
        return main != nullptr ? "" : "no main window";
    }

    // A dispatcher call of the host to the twin's instance.
    VstIntPtr call(VstInt32 opcode, void* ptr = nullptr, VstInt32 index = 0) {
        return effect->dispatcher(effect, opcode, index, 0, ptr, 0.0f);
    }
    // The host's idle calls, a host idle period of the manual clock apart.
    void idle(int calls = 1) {
        for (int i = 0; i < calls; i++) {
            m_clock->advance(0.02);
            call(effEditIdle);
        }
    }

    // The view below `root` (the main window when null) whose name is `leaf`, depth first; null
    // when there is none.
    mqd::CView* view(const std::string& leaf, mqd::CObject* root = nullptr) {
        return dynamic_cast<mqd::CView*>(
            editorlayout::detail::findByLeafName(root != nullptr ? root : main, mqd::CString(leaf.c_str())));
    }
    // The view at the path below `root` (".PATH" from it), or null.
    static mqd::CView* at(mqd::CObject* root, const std::string& path) {
        return root != nullptr
                   ? dynamic_cast<mqd::CView*>(root->findObject(mqd::CString(("." + path).c_str())))
                   : nullptr;
    }
    // The window a view opened last (its child "popup-N"), or null.
    static mqd::CView* opened(mqd::CObject* opener) { return editorlayout::detail::lastPopupOf(opener); }
    // Where the window that shows the view lies on the screen, and its size.
    static ViewRect windowOf(mqd::CView* v) {
        using namespace mqd;
        auto* root = dynamic_cast<CView*>(CUIWindowBase::rootViewOf(v));
        CUIWindowBase* window = CUIWindowBase::windowOf(v);
        if (root == nullptr || root->area == nullptr || window == nullptr) return {};
        if (CError* e = window->updateActualPosition()) CError::logAndDelete(e);
        return {window->actualX, window->actualY, root->area->totalRect.width, root->area->totalRect.height};
    }
    // The view's visible part relative to its window.
    static ViewRect inWindow(mqd::CView* v) { return editorlayout::detail::inWindow(v); }

    // Input on the headless screen at a point of the screen: a click of the button (1 left, 3
    // right), a press moved by (dx, dy) in steps of at most four pixels and released, the pointer
    // moved, Escape.
    void click(int x, int y, int button = 1) {
        using namespace mqd;
        platform::headless::injectMove(x, y);
        idle();
        platform::headless::advanceClock(600);
        platform::headless::injectButton(button, true);
        idle();
        platform::headless::injectButton(button, false);
        idle(3);
    }
    void drag(int x, int y, int dx, int dy) {
        using namespace mqd;
        platform::headless::injectMove(x, y);
        idle();
        platform::headless::advanceClock(600);
        platform::headless::injectButton(1, true);
        idle();
        const int steps = std::max(1, std::max(std::abs(dx), std::abs(dy)) / 4);
        for (int s = 1; s <= steps; s++) {
            platform::headless::injectMove(x + dx * s / steps, y + dy * s / steps);
            idle();
        }
        platform::headless::injectButton(1, false);
        idle(3);
    }
    void move(int x, int y) {
        mqd::platform::headless::injectMove(x, y);
        idle(3);
    }
    void escape() {
        mqd::platform::headless::injectKey(mqd::platform::Key::None, "\x1b", true);
        mqd::platform::headless::injectKey(mqd::platform::Key::None, "\x1b", false);
        idle(3);
    }

    // What a view shows: a text view's first line; a view with a text view "label" its line; else
    // its title.
    static std::string text(mqd::CView* v) {
        using namespace mqd;
        if (v == nullptr) return "<no view>";
        auto* t = dynamic_cast<CTextView*>(v);
        if (t == nullptr) t = dynamic_cast<CTextView*>(v->findObject(CString(".label")));
        if (t != nullptr)
            return t->wrapper->paragraphCount() > 0
                       ? editorlayout::detail::narrow(t->wrapper->getParagraph(0).text)
                       : std::string();
        return editorlayout::detail::narrow(v->getAttributeString(CString("title")));
    }
    // The rows of the popup list in the window, and where each lies in the window.
    static std::vector<std::string> rows(mqd::CView* popup) {
        using namespace mqd;
        std::vector<std::string> out;
        auto* list =
            popup != nullptr ? dynamic_cast<CTextView*>(popup->findObject(CString(".list"))) : nullptr;
        if (list != nullptr)
            for (int32_t row = 0; row < list->wrapper->paragraphCount(); row++)
                out.push_back(editorlayout::detail::narrow(list->wrapper->getParagraph(row).text));
        return out;
    }
    static ViewRect row(mqd::CView* popup, int index) {
        std::map<std::string, ViewRect> rows;
        editorlayout::detail::readListRows("list", popup, rows);
        const auto found = rows.find("list.popup-row-" + std::to_string(index));
        return found != rows.end() ? found->second : ViewRect{};
    }

    // The pixels of the rectangle of the view's window as its renderer last put them on the screen,
    // 3 bytes (RGB) a pixel, rows top-down; empty when the rectangle is not inside the window.
    static std::vector<uint8_t> picture(mqd::CView* window, const ViewRect& r) {
        using namespace mqd;
        CUIWindowBase* w = CUIWindowBase::windowOf(window);
        std::vector<std::uint32_t> pixels;
        int32_t width = 0, height = 0;
        if (w == nullptr || platform::headless::framebuffer(w->windowHandle, pixels, width, height) != 0)
            return {};
        const int x0 = int(r.x), y0 = int(r.y), rw = int(r.width), rh = int(r.height);
        if (x0 < 0 || y0 < 0 || rw <= 0 || rh <= 0 || x0 + rw > width || y0 + rh > height) return {};
        std::vector<uint8_t> rgb;
        for (int y = y0; y < y0 + rh; y++)
            for (int x = x0; x < x0 + rw; x++) {
                const std::uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
                rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            }
        return rgb;
    }

    // A fresh instance that took a state the host saved, as the library loads it; `error` says
    // what went wrong ("" when it took it).
    class Restored {
    public:
        explicit Restored(const std::vector<char>& chunk) {
            using namespace mqd;
            m_plugin = new CAudioWrapperVST(&editorlayout::detail::quietHost);
            m_effect = m_plugin->getAeffect();
            error = editorlayout::detail::errorText(static_cast<CAudioWrapper*>(m_plugin)->init());
            std::vector<char> bytes = chunk;
            if (error.empty() &&
                (bytes.empty() || m_effect->dispatcher(m_effect, effSetChunk, 0, VstIntPtr(bytes.size()),
                                                       bytes.data(), 0.0f) != 1))
                error = "the instance did not take the state";
        }
        ~Restored() { m_effect->dispatcher(m_effect, effClose, 0, 0, nullptr, 0.0f); }
        Restored(const Restored&) = delete;
        Restored& operator=(const Restored&) = delete;

        // The texts and the values of the elements of the parameter (by its full name, group 0).
        std::vector<std::string> texts(const char* name) {
            std::vector<std::string> out;
            read(name, [&](mqd::CAudioParam* p, int32_t e) {
                out.push_back(editorlayout::detail::narrow(p->getText(0, e)));
            });
            return out;
        }
        std::vector<double> values(const char* name) {
            std::vector<double> out;
            read(name, [&](mqd::CAudioParam* p, int32_t e) { out.push_back(p->values().value(0, e, 0)); });
            return out;
        }
        std::string error;

    private:
        template <typename Each> void read(const char* name, Each each) {
            mqd::CAudioParam* p = m_plugin->m_paramCollector->getParam(mqd::CString(name));
            mqd::platform::LockGuard lock(p->lock());
            if (!p->info().m_defined) return;
            for (int32_t e = 0; e < p->values().elementCount(0); e++)
                each(p, e);
        }
        CAudioWrapperVST* m_plugin = nullptr;
        AEffect* m_effect = nullptr;
    };

    AEffect* effect = nullptr;
    mqd::CView* main = nullptr;

private:
    std::unique_ptr<mqdtest::ManualUIClock> m_clock;
    CAudioWrapperVST* m_plugin = nullptr;
    bool m_started = false, m_display = false;
};

} // namespace editortwin
