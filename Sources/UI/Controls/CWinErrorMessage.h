// CWinErrorMessage ("ui:win-error-message"): the editor's error window, a window-drag frame that
// a view opens with its error popup (CView::showErrorPopup gives it "title", "title-message",
// "owner-window", "is-copy-to-clipboard-hidden"). Its one event of its own, "copy-to-clipboard"
// (run by the window's "Copy to clipboard" button), puts the message, "title-message", on the
// clipboard; a window without a message puts an empty text there.
//
// Editor thread only.
#pragma once

#include "UI/Controls/CWinDrag.h"

namespace mqd {

class CWinErrorMessage : public CWinDrag {
public:
    static constexpr const char* kTag = "ui:win-error-message";

    static CObject* create(CObjectClassRecord* record);
    // CView::initClass, then "copy-to-clipboard".
    static void initClass(CObjectClassRecord* record);

    virtual CError* onCopyToClipboard();
};

} // namespace mqd
