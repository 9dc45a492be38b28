/*
 * Gives a layout callback object its base behaviour: an area update is written to the debug log
 * when tracing is on, and the two other hooks succeed without doing anything. A null return means
 * no error, which is all these versions give.
 */
#include "UI/Layout/CViewAreaUpdateHandler.h"

#include "Core/CError.h"

namespace mqd {

CViewAreaUpdateHandler::~CViewAreaUpdateHandler() = default;

CError* CViewAreaUpdateHandler::handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) {
    if (!isDebug) return nullptr;
    CString name(debugName);
    name.toNarrow();
    CString totalText = total.toText();
    CString clipText = clip.sameAs(total) ? CString("no") : clip.toText();
    // writeTraceLine formats into its own bounded buffer and cuts an over-long line.
    writeTraceLine("handleViewAreaUpdate \"%s\" Total=%s Clip=%s", name.narrowText(), totalText.narrowText(),
                   clipText.narrowText());
    return nullptr;
}

CError* CViewAreaUpdateHandler::onLayoutDone() {
    return nullptr;
}

CError* CViewAreaUpdateHandler::updateCompactSize() {
    return nullptr;
}

} // namespace mqd
