/*
 * Maps the tags of the view layer's objects to the functions that create them and hands this table
 * to the application once per process.
 */
#include "UI/Views/ViewLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Views/CDynamicPalette.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewColorSlot.h"
#include "UI/Views/CViewCommand.h"
#include "UI/Views/CViewState.h"

namespace mqd {

// Two tags share CView's functions. The row of nulls ends the table, which is passed on without a
// length.
const CCreatorRow kViewCreators[] = {
    {CView::kTag, &CView::create, &CView::initClass},
    {"ui:knob-multichange-item", &CView::create, &CView::initClass},
    {CViewColorSlot::kTag, &CViewColorSlot::create, nullptr},
    {CViewCommand::kTag, &CViewCommand::create, nullptr},
    // The parameters a view command hands with its event: plain data nodes.
    {"ui:param-data", &CObject::create, nullptr},
    {CViewState::kTag, &CViewState::create, nullptr},
    {CDynamicPalette::kTag, &CDynamicPalette::create, &CDynamicPalette::initClass},
    {nullptr, nullptr, nullptr},
};

void prepareViewLayer() {
    static std::once_flag once;
    // Threads that call at the same time wait here until the table is added.
    std::call_once(once, [] { CApplication::addCreatorTable(kViewCreators); });
}

} // namespace mqd
