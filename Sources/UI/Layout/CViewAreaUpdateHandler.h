// CViewAreaUpdateHandler: how a layout area talks back to the view that owns it.
//
// Every view implements it and hands it to its area. The area update calls
// handleViewAreaUpdate with the view's new total and clip rectangles; the layout pass calls
// onLayoutDone for every area that asked for it (CViewArea::requestLayout); the view calls
// updateCompactSize after its attributes changed what it shows.
#pragma once

#include "Core/CCheckedObject.h"
#include "Core/CString.h"
#include "UI/Layout/CAreaRect.h"

namespace mqd {

class CError;

class CViewAreaUpdateHandler : public CCheckedObject {
public:
    CViewAreaUpdateHandler() = default;
    ~CViewAreaUpdateHandler() override;

    // Base version: with `isDebug` set, writes the view's name and both rectangles to the debug
    // log ("no" for a clip equal to the total). Views override it and call it first.
    virtual CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip);
    // Post-layout hook; the default does nothing.
    virtual CError* onLayoutDone();
    // Recomputes the view's content size ("compact-width", "compact-height"); the default does
    // nothing. Views with content of their own (text, images) override it.
    virtual CError* updateCompactSize();

    bool isDebug = false;
    CString debugName;
};

} // namespace mqd
