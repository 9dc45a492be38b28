// The view's popups: opening and closing them by "popup-toggle", their results and the error popup.
#include <cmath>

#include "Core/CError.h"
#include "UI/Views/CHIDInfo.h"
#include "UI/Views/CView.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Views/CViewWindowSharedData.h"

namespace mqd {

// --- popups -------------------------------------------------------------------------------------

CError* CView::onPopupToggle(CAttrMap& a) {
    CString closedName;
    // A remembered path makes this call a close first; whether it also opens a popup depends on
    // the flag and the tag below.
    if (!popupWindowPath.isEmpty()) {
        if (CObject* popup = findObject(popupWindowPath)) {
            closedName = popup->fullName();
            // On failure the path and isPopupOpen stay as they were, so the popup is still known
            // to this view.
            if (CError* e = popup->runEvent(CString("close-window"))) return MQD_ANNOTATE(e, fullName());
            // Without this flag, closing is the whole toggle. With it, the call goes on to open a
            // replacement and passes the closed popup's name along.
            if (!a.getBool("is-popup-toggle-always-create")) {
                popupWindowPath.clear();
                isPopupOpen = false;
                return nullptr;
            }
        } else {
            // The path no longer leads to an object, so the stale state is dropped and this same
            // call may open a new popup.
            popupWindowPath.clear();
            isPopupOpen = false;
        }
    }
    const CString tag(a.getString("popup-tag"));
    // With no tag there is nothing to open, so such a call can only close.
    if (tag.isEmpty()) return nullptr;
    CObject* window = findWindow();
    if (window == nullptr || area == nullptr) return nullptr;
    const double ax = window->getAttributeDouble(CString("actual-x"));
    const double ay = window->getAttributeDouble(CString("actual-y"));

    CAttrMap request;
    // These attributes do not travel with the request. All but "tag" are read from the incoming
    // map further down, where they shape the position, the width and the error handling.
    static const char* const kDropped[] = {
        "do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag", "width-modif"};
    for (auto it = a.first(); it; ++it) {
        bool dropped = false;
        for (const char* name : kDropped)
            dropped = dropped || it.key() == name;
        if (!dropped) request.get(it.key()).assignValue(it.value());
    }
    // Set after the copy loop, so an "opener" that came in with the event is replaced by this
    // view.
    request.setText("opener", fullName());
    // The list a popup shows may be named relative to the view that opens it; the popup's list
    // gets its full name.
    if (auto* source = request.find(CString("popup-text-source")))
        if (!source->value.asString().isEmpty())
            if (CObject* list = findObject(source->value.asString())) source->value.setText(list->fullName());
    // The view that opened the first of a chain of popups (a list and the sub-lists it opens):
    // the one that receives their choice.
    if (a.find(CString("original-opener")) == nullptr) request.setText("original-opener", fullName());

    // The shifts and "width-modif" are unscaled and get multiplied by this; the view's rectangle
    // is already in scaled pixels.
    const double scale = layoutUIScale();
    const double shiftX = a.getDouble("shift-x"), shiftY = a.getDouble("shift-y");
    const CAreaRect t = area->totalRect;
    // Manual coordinates count from the window's origin; otherwise the popup starts at the view's
    // lower left corner.
    if (a.getBool("is-manual-coords")) {
        request.setDouble("window-x", ax + shiftX * scale);
        request.setDouble("window-y", ay + shiftY * scale);
    } else {
        request.setDouble("window-x", ax + t.x + shiftX * scale);
        request.setDouble("window-y", ay + t.y + t.height + shiftY * scale);
        const double windowHeight =
            rootView != nullptr && rootView->area != nullptr ? rootView->area->totalRect.height : 0.0;
        // A view whose centre lies in the lower half of the root view also gives a y above itself.
        // With ay 100, t.y 50, height 20, shift-y 4 and scale 2, "window-y" is 178 and
        // "constrain-y" is 134.
        if (t.y + t.height * 0.5 > windowHeight * 0.5)
            request.setDouble("constrain-y", ay + t.y - 2.0 * shiftY * scale);
    }
    // The width goes out unscaled: a view 200 wide at scale 2 with "width-modif" 10 gives (200 +
    // 20) / 2 = 110.
    if (a.getBool("is-same-width"))
        request.setDouble("popup-width", (t.width + a.getDouble("width-modif") * scale) / scale);
    else
        request.setText("popup-width", CString("compact"));

    CViewWindowSharedData* shared = sharedData();
    // Without shared data nothing opens and no error is returned, though a popup closed above
    // stays closed.
    if (shared == nullptr) return nullptr;
    CString popupName("popup-");
    // The serial keeps the new name apart from that of a popup closed a moment ago.
    popupName.append(CString::fromInt(shared->nextPopupSerial()));
    if (CError* e =
            shared->openPopup(fullName(), tag, popupName, request, closedName, a.getBool("do-showerror")))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CView::onPopupResult(CAttrMap& a) {
    // A forwarded result carries its sender as "source", so meeting our own name means this view
    // targets itself. Longer rings, such as two views naming each other, pass this test and are
    // stopped by the hop count below.
    if (auto* source = a.find(CString("source"));
        source != nullptr && source->value.asString() == fullName()) {
        CString name(fullName());
        name.toNarrow();
        writeTraceLine("Infinite loop caused by popup-result-target // %s", name.narrowText());
        return nullptr;
    }
    // The view's own command runs before any forwarding; if it fails, neither the target nor the
    // window hears of the result.
    if (CError* e = runCommand(CString("popup-result"), &a)) return MQD_ANNOTATE(e, fullName());
    const CString targetPath(getAttributeString(CString("popup-result-target")));
    CObject* target = targetPath.isEmpty() ? nullptr : findObject(targetPath);
    if (target != nullptr) {
        // Results forwarded from view to view count their hops, so that views naming each other
        // as targets stop instead of passing the result round for ever.
        const int32_t hops = a.getInt("popup-result-depth");
        // With a limit of 3, results that arrive with 0, 1 or 2 hops are passed on and one with 3
        // is not. Reaching the limit is traced, not returned as an error, and the window still
        // gets "popup-close".
        if (hops >= kMaxPopupResultHops) {
            CString name(fullName());
            name.toNarrow();
            writeTraceLine("popup-result forwarded %i times, not forwarded again // %s", int(hops),
                           name.narrowText());
        } else {
            CAttrMap copy(a);
            // The receiver compares this name with its own at the top of onPopupResult.
            copy.setText("source", fullName());
            copy.setInt("popup-result-depth", hops + 1);
            if (CError* e = target->runEvent(CString("popup-result"), copy))
                return MQD_ANNOTATE(e, fullName());
        }
    }
    if (CObject* window = findWindow())
        if (CError* e = window->runEvent(CString("popup-close"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

bool CView::showErrorPopup(CError* error, const CString& title, bool copyButton) {
    CString text;
    const char* logPath = debugLogPath();
    // When no text comes out of the error, no popup is requested and the caller gets false.
    if (!CError::takeText(error, text, logPath != nullptr && logPath[0] != 0)) return false;
    CAttrMap list;
    list.setBool("do-showerror", false);
    // Needed when this view already has a popup open: a plain toggle would close that one and
    // return before the error is shown.
    list.setBool("is-popup-toggle-always-create", true);
    list.setText("popup-tag", getAttributeString(CString("win-error-message-tag")));
    if (!title.isEmpty()) list.get("title").setText(title);
    list.setBool("is-copy-to-clipboard-hidden", !copyButton);
    list.get("title-message").setText(text);
    list.setText("owner-window", rootView != nullptr ? rootView->fullName() : CString());
    // A failure to open the popup is logged, and the result is still true: it tells that the error
    // had text, not that a popup is visible.
    if (CError* e = runEvent(CString("popup-toggle"), list)) CError::logAndDelete(e);
    return true;
}

} // namespace mqd
