// What a view asks of the data that the windows of its editor share (the object
// "ui.window-shared-data", CWindowSharedData of the window folder, which lies above the views):
// the input snapshot, the scratch surfaces of the paint pass, the hovered and the pressed view,
// the hint shown, and popups. Views reach the shared data only through this interface.
#pragma once

#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CString.h"
#include "Gfx/CLinearBitmap.h"
#include "UI/Views/CHIDInfo.h"

namespace mqd {

class CError;
class CObject;

class CViewWindowSharedData {
public:
    // The shared data's path in an editor's tree.
    static constexpr const char* kPath = "ui.window-shared-data";

    virtual ~CViewWindowSharedData() = default;

    // The editor's input snapshot (pointer, modifier keys, buttons, drags).
    virtual CHIDInfo* inputSnapshot() = 0;
    // Scratch surface `index` (0: the opacity layer, 1 and 2: the layers of a colour morph).
    virtual CLinearBitmap* scratchSurface(int32_t index) = 0;
    // The view under the screen point in the topmost window that is not blocked (hintMode: the
    // nearest view with a hint), or null.
    virtual CObject* findWindowAt(double x, double y, bool hintMode) = 0;
    // Makes the view (null: none) the hovered one.
    virtual CError* setMouseOverView(CObject* view) = 0;
    // Shows the hinted view's hint again.
    virtual CError* refreshHint() = 0;
    // The view that took the last press and gets the matching release (null: none); a view that
    // hands its press on clears it.
    virtual void setPressedView(CObject* view) = 0;
    // A number for the name of the next popup, never given before in this editor.
    virtual int32_t nextPopupSerial() = 0;
    // Hands a popup request of a view to the editor's window opener.
    virtual CError* openPopup(const CString& openerName, const CString& popupTag, const CString& popupName,
                              const CAttrMap& request, const CString& closedPopupName, bool showError) = 0;
};

} // namespace mqd
