// Where the views of the shipped editor are: the plug-in's editor opened once on the headless
// screen in this process (the library's own code linked in, the tree the library embeds, the
// size the plug-in reports to hosts), and the rectangle of each named view read from its layout.
// Tests that drive the library's editor on a real X server take their pointer positions from here
// instead of from numbers of their own; the picture on the X server equals the headless one, so
// the places are the same. The editor's timers keep a manual clock meanwhile, moved 20 ms before
// each idle call, so what opens and closes in a number of calls does so on any machine.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Plugin/CAudioWrapperVST.h"
#include "Plugin/CAudioWrapperVSTEditor.h"
#include "Plugin/VstLayer.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Platform/HeadlessScreen.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CSelector.h"
#include "UI/Presets/CPresetManager.h"
#include "UI/Surface/CControlSurfaceBase.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"
#include "ui/ManualClockSupport.h"

namespace editorlayout {

// A view's visible part in the editor window's pixels.
struct ViewRect {
    double x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return int(std::lround(x + width / 2)); }
    int centreY() const { return int(std::lround(y + height / 2)); }
};

namespace detail {

inline VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The first object below `parent`, in creation order and depth first, whose name is `leaf`.
inline mqd::CObject* findByLeafName(mqd::CObject* parent, const mqd::CString& leaf) {
    for (mqd::CObject* child : parent->children()) {
        if (child->name() == leaf) return child;
        if (mqd::CObject* found = findByLeafName(child, leaf)) return found;
    }
    return nullptr;
}

inline std::string narrow(const mqd::CString& text) {
    mqd::CString n(text);
    n.toNarrow();
    return std::string(n.narrowText(), size_t(n.length()));
}

inline std::string errorText(mqd::CError* e) {
    if (e == nullptr) return {};
    mqd::CString text;
    mqd::CError::takeText(e, text, true);
    std::string out(size_t(text.utf8Length()), '\0');
    if (!out.empty()) text.encodeUtf8(reinterpret_cast<uint8_t*>(out.data()), int32_t(out.size()));
    return out;
}

// A click of the button (1 left, 3 right) in the middle of the rectangle on the headless screen (the
// editor's window lies at 0, 0 there), with the idle calls after it.
template <typename Call> void click(const ViewRect& r, Call& call, int button = 1) {
    using namespace mqd;
    platform::headless::injectMove(r.centreX(), r.centreY());
    call(effEditIdle, nullptr);
    platform::headless::injectButton(button, true);
    call(effEditIdle, nullptr);
    platform::headless::injectButton(button, false);
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
}

// Escape typed on the headless screen, with the idle calls after it.
template <typename Call> void escape(Call& call) {
    using namespace mqd;
    platform::headless::injectKey(platform::Key::None, "\x1b", true);
    platform::headless::injectKey(platform::Key::None, "\x1b", false);
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
}

// The window a view opened last: its child "popup-N", N counting every popup the editor opened so
// far; null when none.
inline mqd::CView* lastPopupOf(mqd::CObject* opener) {
    mqd::CView* popup = nullptr;
    for (mqd::CObject* child : opener->children())
        if (narrow(child->name()).rfind("popup-", 0) == 0) popup = dynamic_cast<mqd::CView*>(child);
    return popup;
}

// The rows of the popup's list, relative to the popup's window, as "LEAF.popup-row-N".
inline void readListRows(const std::string& leaf, mqd::CView* popup, std::map<std::string, ViewRect>& out) {
    using namespace mqd;
    auto* list = popup != nullptr ? dynamic_cast<CTextView*>(popup->findObject(CString(".list"))) : nullptr;
    if (list == nullptr || list->area == nullptr) return;
    const CAreaRect& r = list->area->totalRect;
    for (int32_t row = 0; row < list->wrapper->paragraphCount(); row++) {
        const CTextParagraph& paragraph = list->wrapper->getParagraph(row);
        out[leaf + ".popup-row-" + std::to_string(row)] = {r.x, r.y + paragraph.top, r.width,
                                                           paragraph.height};
    }
}

// Right-clicks the point on the headless screen (the editor's window lies at 0, 0 there) and
// reads the rows of the popup list it opens, relative to the popup's window, as
// "LEAF.popup-row-N"; then closes the popup with Escape.
template <typename Call>
void readPopupRows(const std::string& leaf, const ViewRect& point, mqd::CView* opener, Call& call,
                   std::map<std::string, ViewRect>& out) {
    click(point, call, 3);
    readListRows(leaf, lastPopupOf(opener), out);
    escape(call);
}

// Double-clicks the text view on the headless screen and reads the keys of the on-screen keyboard
// that its edit box opens, relative to the keyboard's window, as "LEAF.keyboard.ROW.KEY"; then
// cancels the edit with Escape, which closes the keyboard too.
template <typename Call>
void readKeyboardKeys(const std::string& leaf, const ViewRect& field, mqd::CView* view, Call& call,
                      std::map<std::string, ViewRect>& out) {
    using namespace mqd;
    platform::headless::injectMove(field.centreX(), field.centreY());
    call(effEditIdle, nullptr);
    for (int i = 0; i < 2; i++) {
        platform::headless::injectButton(1, true);
        call(effEditIdle, nullptr);
        platform::headless::injectButton(1, false);
        call(effEditIdle, nullptr);
    }
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
    CObject* readout = view->findObject(CString(".temp-editbox.readout"));
    CObject* rows = nullptr;
    if (readout != nullptr)
        for (CObject* child : readout->children())
            if (narrow(child->name()).rfind("popup-", 0) == 0 &&
                child->findObject(CString(".rows")) != nullptr)
                rows = child->findObject(CString(".rows"));
    if (rows != nullptr)
        for (CObject* row : rows->children())
            for (CObject* key : row->children()) {
                auto* k = dynamic_cast<CView*>(key);
                if (k == nullptr || k->area == nullptr) continue;
                const CAreaRect& r = k->area->clipRect;
                out[leaf + ".keyboard." + narrow(row->name()) + "." + narrow(key->name())] = {
                    r.x, r.y, r.width, r.height};
            }
    escape(call);
}

// A view's rectangle relative to its own window, and the window it is in.
inline ViewRect inWindow(mqd::CView* view) {
    const mqd::CAreaRect& r = view->area->clipRect;
    return {r.x, r.y, r.width, r.height};
}

// Every button (CButton) of the subtree whose area shows, as PREFIX + its path below `root`.
inline void collectButtons(mqd::CObject* o, mqd::CObject* root, const std::string& prefix,
                           std::map<std::string, ViewRect>& out) {
    using namespace mqd;
    auto* button = dynamic_cast<CButton*>(o);
    if (button != nullptr && button->area != nullptr && !button->area->clipRect.isEmpty()) {
        const std::string full = narrow(o->fullName()), base = narrow(root->fullName());
        out[prefix + full.substr(base.size() + 1)] = inWindow(button);
    }
    for (CObject* child : o->children())
        collectButtons(child, root, prefix, out);
}

// Every text view of the subtree whose full name holds ".caption" (the knobs' titles and the
// frames' caption bars), whose area shows, as "caption:" + its path below `root`.
inline void collectCaptions(mqd::CObject* o, mqd::CObject* root, std::map<std::string, ViewRect>& out) {
    using namespace mqd;
    const std::string full = narrow(o->fullName()), base = narrow(root->fullName());
    auto* text = dynamic_cast<CTextView*>(o);
    if (text != nullptr && text->area != nullptr && !text->area->clipRect.isEmpty() &&
        full.find(".caption", base.size()) != std::string::npos)
        out["caption:" + full.substr(base.size() + 1)] = {text->area->totalRect.x, text->area->totalRect.y,
                                                          text->area->totalRect.width,
                                                          text->area->totalRect.height};
    for (CObject* child : o->children())
        collectCaptions(child, root, out);
}

// Clicks the main window's view `leaf` and reads, in the window that opens (a child "popup-N" of
// the view), what each of `paths` names: "" the window's own size as "LEAF>"; a path below its
// root view that view's rectangle as "LEAF>PATH"; "PATH>field" the text field that holds the key
// focus after a click on PATH, as "LEAF>PATH>field". All relative to the opened window. The edits
// are cancelled with Escape and the window is closed again.
template <typename Call>
std::string readOpenedWindow(const std::string& leaf, const ViewRect& opener, mqd::CView* view,
                             const std::vector<std::string>& paths, Call& call,
                             std::map<std::string, ViewRect>& out) {
    using namespace mqd;
    click(opener, call);
    CView* window = lastPopupOf(view);
    if (window == nullptr || window->area == nullptr) return "no window opened by \"" + leaf + "\"";
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
    auto* renderer = dynamic_cast<CWindowRenderer*>(window->findObject(CString(".window-renderer")));
    if (renderer == nullptr) return "no renderer in the window of \"" + leaf + "\"";
    std::string error;
    for (const std::string& path : paths) {
        const std::string key = leaf + ">" + path;
        if (path.empty()) {
            out[key] = {0, 0, window->area->totalRect.width, window->area->totalRect.height};
            continue;
        }
        const size_t mark = path.find(">field");
        auto* v = dynamic_cast<CView*>(window->findObject(CString(("." + path.substr(0, mark)).c_str())));
        if (v == nullptr || v->area == nullptr || v->area->clipRect.isEmpty()) {
            error += (error.empty() ? "" : ", ") + ("no view \"" + key + "\" on the screen");
            continue;
        }
        if (mark == std::string::npos) {
            out[key] = inWindow(v);
            continue;
        }
        // Clicked on the screen where the window lies; the field that takes the keys is read.
        if (CError* e = renderer->updateActualPosition()) CError::logAndDelete(e);
        ViewRect at = inWindow(v);
        at.x += renderer->actualX;
        at.y += renderer->actualY;
        click(at, call);
        // The edit box opens at a frame of the window (its timer runs on the manual clock) once
        // the new row is listed, which the store tells the window through the editor's event bridge:
        // idle calls until then, bounded only by the hang guard.
        auto* shared = renderer->sharedData();
        CView* field = nullptr;
        // (This header also serves programs without GoogleTest, so the guard is spelt out here:
        // the same 120 s as tests/HangGuard.h, a bound that only catches a hang.)
        const auto began = std::chrono::steady_clock::now();
        while (field == nullptr && std::chrono::steady_clock::now() - began < std::chrono::seconds(120)) {
            platform::headless::advanceClock(40);
            call(effEditIdle, nullptr);
            if (shared != nullptr && !shared->keyFocusViewName.isEmpty())
                field = dynamic_cast<CView*>(shared->findObject(shared->keyFocusViewName));
            if (field == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (field == nullptr || field->area == nullptr)
            error += (error.empty() ? "" : ", ") +
                     ("hang guard: no field took the keys after a click on \"" + key + "\" within 120 s");
        else
            out[key] = inWindow(field);
        escape(call);
    }
    if (CError* e = window->runEvent(CString("close-window"))) CError::logAndDelete(e);
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
    return error;
}

// The popup tag that a press or a release on the button opens through one of its commands
// ("popup-toggle", "popup-toggle-check-press"), or "".
inline std::string popupTagOf(mqd::CView* button) {
    using namespace mqd;
    for (CObject* child : button->children()) {
        if (!(child->tag() == "ui:view-command")) continue;
        const std::string run = narrow(child->getAttributeString(CString("run-event")));
        const std::string on = narrow(child->getAttributeString(CString("on-event")));
        if ((run != "popup-toggle" && run != "popup-toggle-check-press") ||
            (on != "mouse-press" && on != "mouse-release"))
            continue;
        const CString params(child->getAttributeString(CString("run-event-params")));
        CObject* object = params.isEmpty() ? nullptr : child->findObject(params);
        if (object != nullptr) return narrow(object->getAttributeString(CString("popup-tag")));
    }
    return {};
}

// A rectangle of the view's area relative to its window.
inline ViewRect rectOf(const mqd::CAreaRect& r) {
    return {r.x, r.y, r.width, r.height};
}

// Clicks the button on the headless screen and reads what the window it opens shows, relative to
// that window: for a popup list "LEAF.popup" (the window) and "LEAF.popup-row-N" for each row; for
// the preset manager (and the key filter's presets window) "LEAF.presets" (its preset list, unscrolled),
// "LEAF.presets.row-N" for each of its rows as laid out in the list's text, "LEAF.presets.bar" (the list's
// scroll bar) and "LEAF.presets.activate" (the button that activates the chosen preset). The window is closed
// again with Escape.
template <typename Call>
void readOpenedList(const std::string& leaf, const ViewRect& button, mqd::CView* view, Call& call,
                    std::map<std::string, ViewRect>& out) {
    using namespace mqd;
    click(button, call);
    CView* popup = lastPopupOf(view);
    if (popup == nullptr || popup->area == nullptr) return;
    if (auto* manager = dynamic_cast<CPresetManager*>(popup)) {
        CTextView* list = manager->presetListView;
        if (list != nullptr && list->area != nullptr) {
            const CAreaRect& clip = list->area->clipRect;
            out[leaf + ".presets"] = rectOf(clip);
            for (int32_t row = 0; row < list->wrapper->paragraphCount(); row++) {
                const CTextParagraph& paragraph = list->wrapper->getParagraph(row);
                out[leaf + ".presets.row-" + std::to_string(row)] = {
                    clip.x, list->area->totalRect.y + paragraph.top, clip.width, paragraph.height};
            }
            if (auto* bar = dynamic_cast<CView*>(list->findObject(CString(".scroller-v.bar"))))
                if (bar->area != nullptr) out[leaf + ".presets.bar"] = rectOf(bar->area->clipRect);
        }
        if (manager->presetActivateButton != nullptr && manager->presetActivateButton->area != nullptr)
            out[leaf + ".presets.activate"] = rectOf(manager->presetActivateButton->area->clipRect);
    } else {
        out[leaf + ".popup"] = {0, 0, popup->area->totalRect.width, popup->area->totalRect.height};
        readListRows(leaf, popup, out);
    }
    escape(call);
}

} // namespace detail

// Reads the rectangle of every view whose last name is in `leaves` (the views' paths below
// "ui.main-window" may change with the layout; their last names do not) into `out`; returns what
// went wrong (a view missing or not on the screen among it), or "" when all were found. For a
// control surface whose points open a popup on a right click, "NAME.point" is also read: where
// the first point it draws can be hit, and "NAME.popup-row-N" for each row N of the popup list a
// right click there opens, relative to the popup window (the click is made on the headless
// screen, and the popup closed again); a text
// view that a double click edits also gets "NAME.edit-on-double-click" and, when its edit box
// opens the on-screen keyboard, "NAME.keyboard.ROW.KEY" for each key, relative to the keyboard's
// window (the edit is cancelled again); a selector gets "NAME.button-N" for each of its buttons, in
// their order; a button that opens a popup list or the preset manager gets what that window shows
// (see detail::readOpenedList). `window` (when given) gets the editor window's size. "*buttons"
// reads every button of the main window as "button:PATH", PATH below "ui.main-window", and
// "*captions" its titles as "caption:PATH" (see detail::collectCaptions); a knob gets its dial's
// centre as "NAME.centre" and its scale labels as "NAME.label-N".
// "LEAF>PATH" reads a view of the window that a click on the view LEAF opens, relative to that
// window ("LEAF>" its size, "LEAF>PATH>field" the field that takes the keys after a click on PATH;
// see detail::readOpenedWindow). The application is started for the reading and shut down after it.
inline std::string read(const std::vector<std::string>& leaves, std::map<std::string, ViewRect>& out,
                        ViewRect* window = nullptr) {
    using namespace mqd;
    appShutdown();
    prepareVstLayer();
    if (std::string e = detail::errorText(appStartup()); !e.empty()) return "start-up: " + e;
    if (platform::openDisplay(platform::DisplayKind::Headless) != 0) return "no headless screen";
    mqdtest::ManualUIClock clock;
    auto* plugin = new CAudioWrapperVST(&detail::quietHost);
    std::string error = detail::errorText(static_cast<CAudioWrapper*>(plugin)->init());
    AEffect* effect = plugin->getAeffect();
    auto call = [&](VstInt32 opcode, void* ptr) {
        if (opcode == effEditIdle) clock.advance(0.02);
        return effect->dispatcher(effect, opcode, 0, 0, ptr, 0.0f);
    };
    ERect* rect = nullptr;
    if (error.empty() && (call(effEditGetRect, &rect) != 1 || rect == nullptr)) error = "no editor rectangle";
    if (error.empty()) {
        if (window != nullptr)
            *window = {0, 0, double(rect->right - rect->left), double(rect->bottom - rect->top)};
        const auto parent = platform::headless::createForeignWindow(
            {0, 0, rect->right - rect->left, rect->bottom - rect->top});
        if (call(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(parent))) != 1)
            error = "the editor did not open";
    }
    if (error.empty()) {
        // The idle calls run the first frames, which lay the views out.
        for (int i = 0; i < 4; i++)
            call(effEditIdle, nullptr);
        CObject* ui = static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot();
        CObject* main = ui != nullptr ? ui->findObject(CString("ui.main-window")) : nullptr;
        std::map<std::string, std::vector<std::string>> opened; // opener leaf -> paths in its window
        for (const std::string& leaf : leaves) {
            if (leaf == "*buttons") {
                if (main != nullptr) detail::collectButtons(main, main, "button:", out);
                continue;
            }
            if (leaf == "*captions") {
                if (main != nullptr) detail::collectCaptions(main, main, out);
                continue;
            }
            if (const size_t mark = leaf.find('>'); mark != std::string::npos) {
                opened[leaf.substr(0, mark)].push_back(leaf.substr(mark + 1));
                continue;
            }
            auto* view = main != nullptr
                             ? dynamic_cast<CView*>(detail::findByLeafName(main, CString(leaf.c_str())))
                             : nullptr;
            if (view == nullptr || view->area == nullptr || view->area->clipRect.isEmpty()) {
                error += (error.empty() ? "" : ", ") + ("no view \"" + leaf + "\" on the screen");
                continue;
            }
            const CAreaRect& r = view->area->clipRect;
            out[leaf] = {r.x, r.y, r.width, r.height};
            // A text view that opens its edit box on a double click: "NAME.edit-on-double-click".
            if (view->getAttributeBool(CString("is-editbox-on-dblclick")) &&
                !view->getAttributeString(CString("editbox-popup-tag")).isEmpty()) {
                out[leaf + ".edit-on-double-click"] = out[leaf];
                detail::readKeyboardKeys(leaf, out[leaf], view, call, out);
            }
            // A knob: the centre of its dial as "NAME.centre" (of no size), and each of its scale
            // labels that shows as "NAME.label-N": where they stand while the pointer is over it.
            if (auto* knob = dynamic_cast<CKnob*>(view)) {
                const CAreaRect& t = view->area->totalRect;
                out[leaf + ".centre"] = {t.x + knob->centerPx[0], t.y + knob->centerPx[1], 0, 0};
                if (CKnobLabels* labels = knob->knobLabels.resolve())
                    for (int32_t i = 0; i < labels->labels.count(); i++)
                        if (CTextView* label = labels->labels[i];
                            label->area != nullptr && label->area->isVisibleInTree)
                            out[leaf + ".label-" + std::to_string(i)] =
                                detail::rectOf(label->area->totalRect);
            }
            // A selector: each of its buttons.
            if (auto* selector = dynamic_cast<CSelector*>(view))
                for (int32_t b = 0; b < selector->buttonCount(); b++)
                    if (CButton* button = selector->buttonAt(b);
                        button != nullptr && button->area != nullptr) {
                        const CAreaRect& br = button->area->clipRect;
                        out[leaf + ".button-" + std::to_string(b)] = {br.x, br.y, br.width, br.height};
                    }
            // A button that opens a popup list or the preset manager: what that window shows.
            const std::string popupTag = detail::popupTagOf(view);
            if (popupTag == "ui:window-app-popup-list" || popupTag == "ui:win-preset-manager" ||
                popupTag == "ui:presets")
                detail::readOpenedList(leaf, out[leaf], view, call, out);
            // A surface whose points open a popup list on a right click: where its first point can be
            // hit, in the surface's own coordinates.
            auto* surface = dynamic_cast<CControlSurfaceBase*>(view);
            if (surface != nullptr && !surface->drawnPoints.isEmpty() &&
                !view->getAttributeString(CString("popup-list-tag")).isEmpty()) {
                const CDrawnPoint* p = surface->drawnPoints[0];
                const CAreaRect& t = view->area->totalRect;
                const ViewRect point{t.x + p->hitX, t.y + p->hitY, p->hitWidth, p->hitHeight};
                out[leaf + ".point"] = point;
                detail::readPopupRows(leaf, point, surface, call, out);
            }
        }
        for (const auto& [leaf, paths] : opened) {
            auto* view = main != nullptr
                             ? dynamic_cast<CView*>(detail::findByLeafName(main, CString(leaf.c_str())))
                             : nullptr;
            if (view == nullptr || view->area == nullptr || view->area->clipRect.isEmpty()) {
                error += (error.empty() ? "" : ", ") + ("no view \"" + leaf + "\" on the screen");
                continue;
            }
            const std::string e =
                detail::readOpenedWindow(leaf, detail::inWindow(view), view, paths, call, out);
            if (!e.empty()) error += (error.empty() ? "" : ", ") + e;
        }
        call(effEditClose, nullptr);
    }
    call(effClose, nullptr);
    platform::closeDisplay();
    appShutdown();
    return error;
}

} // namespace editorlayout
