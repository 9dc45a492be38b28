// Where the views of the shipped editor are: the plug-in's editor opened once on the headless
// screen in this process (the library's own code linked in, the tree the library embeds, the
// size the plug-in reports to hosts), and the rectangle of each named view read from its layout.
// Tests that drive the library's editor on a real X server take their pointer positions from here
// instead of from numbers of their own; the picture on the X server equals the headless one, so
// the places are the same. The editor's timers keep a manual clock meanwhile, moved 20 ms before
// each idle call, so what opens and closes in a number of calls does so on any machine.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Audio/VST/CAudioWrapperVST.h"
#include "Audio/VST/CAudioWrapperVSTEditor.h"
#include "Audio/VST/VstLayer.h"
#include "Core/Application.h"
#include "Core/CError.h"
#include "Platform/HeadlessScreen.h"
#include "UI/Surface/CControlSurfaceBase.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CWindowRenderer.h"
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

// Right-clicks the point on the headless screen (the editor's window lies at 0, 0 there) and
// reads the rows of the popup list it opens, relative to the popup's window, as
// "LEAF.popup-row-N"; then closes the popup with Escape.
template <typename Call>
void readPopupRows(const std::string& leaf, const ViewRect& point, mqd::CView* opener, Call& call,
                   std::map<std::string, ViewRect>& out) {
    using namespace mqd;
    platform::headless::injectMove(point.centreX(), point.centreY());
    call(effEditIdle, nullptr);
    platform::headless::injectButton(3, true);
    call(effEditIdle, nullptr);
    platform::headless::injectButton(3, false);
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
    // The popup is the opener's child "popup-N", N counting every popup the editor opened so far.
    CView* popup = nullptr;
    for (CObject* child : opener->children())
        if (narrow(child->name()).rfind("popup-", 0) == 0) popup = dynamic_cast<CView*>(child);
    auto* list = popup != nullptr ? dynamic_cast<CTextView*>(popup->findObject(CString(".list"))) : nullptr;
    if (list == nullptr || list->area == nullptr) return;
    const CAreaRect& r = list->area->totalRect;
    for (int32_t row = 0; row < list->wrapper->paragraphCount(); row++) {
        const CTextParagraph& paragraph = list->wrapper->getParagraph(row);
        out[leaf + ".popup-row-" + std::to_string(row)] = {r.x, r.y + paragraph.top, r.width, paragraph.height};
    }
    platform::headless::injectKey(platform::Key::None, "\x1b", true);
    platform::headless::injectKey(platform::Key::None, "\x1b", false);
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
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
            if (narrow(child->name()).rfind("popup-", 0) == 0 && child->findObject(CString(".rows")) != nullptr)
                rows = child->findObject(CString(".rows"));
    if (rows != nullptr)
        for (CObject* row : rows->children())
            for (CObject* key : row->children()) {
                auto* k = dynamic_cast<CView*>(key);
                if (k == nullptr || k->area == nullptr) continue;
                const CAreaRect& r = k->area->clipRect;
                out[leaf + ".keyboard." + narrow(row->name()) + "." + narrow(key->name())] = {r.x, r.y, r.width,
                                                                                               r.height};
            }
    platform::headless::injectKey(platform::Key::None, "\x1b", true);
    platform::headless::injectKey(platform::Key::None, "\x1b", false);
    for (int i = 0; i < 3; i++)
        call(effEditIdle, nullptr);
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
// window (the edit is cancelled again). `window`
// (when given) gets the editor window's size. The application is started for the reading and shut
// down after it.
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
        if (window != nullptr) *window = {0, 0, double(rect->right - rect->left), double(rect->bottom - rect->top)};
        const auto parent =
            platform::headless::createForeignWindow({0, 0, rect->right - rect->left, rect->bottom - rect->top});
        if (call(effEditOpen, reinterpret_cast<void*>(std::uintptr_t(parent))) != 1) error = "the editor did not open";
    }
    if (error.empty()) {
        // The idle calls run the first frames, which lay the views out.
        for (int i = 0; i < 4; i++)
            call(effEditIdle, nullptr);
        CObject* ui = static_cast<CAudioWrapperVSTEditor*>(plugin->getEditor())->uiRoot();
        CObject* main = ui != nullptr ? ui->findObject(CString("ui.main-window")) : nullptr;
        for (const std::string& leaf : leaves) {
            auto* view =
                main != nullptr ? dynamic_cast<CView*>(detail::findByLeafName(main, CString(leaf.c_str()))) : nullptr;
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
        call(effEditClose, nullptr);
    }
    call(effClose, nullptr);
    platform::closeDisplay();
    appShutdown();
    return error;
}

} // namespace editorlayout
