/*
 * Ties the tag of each control view to the functions that build it and set up its class record,
 * and hands these rows to the application as one table. A control missing from the table is not
 * registered by this layer, whatever its class defines.
 */
#include "UI/Controls/ControlLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonAB.h"
#include "UI/Controls/CControlArray.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CGlobalTexture.h"
#include "UI/Controls/CGradient.h"
#include "UI/Controls/CHistory.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CKnobLabels.h"
#include "UI/Controls/CLastCheckDate.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSelectorGroup.h"
#include "UI/Controls/CSelectorGroupMinimal.h"
#include "UI/Controls/CSelectorPalette.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "UI/Controls/CUIParamController.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Controls/CWinErrorMessage.h"

namespace mqd {

// Each row holds the tag, the creator and the class set-up. Rows with CView::initClass add no
// handlers of their own; a class that does, such as CWinErrorMessage with "copy-to-clipboard",
// must name its own initClass here, or its event is not registered through this row. CFrame stands
// twice, so two tags build the same class. The null row marks the end, as the table is passed
// without a count; new rows go above it.
const CCreatorRow kControlCreators[] = {
    {CFrame::kTag, &CFrame::create, &CView::initClass},
    {CFrame::kShadowTag, &CFrame::create, &CView::initClass},
    {CPicture::kTag, &CPicture::create, &CView::initClass},
    {CGlobalTexture::kTag, &CGlobalTexture::create, &CView::initClass},
    {CGradient::kTag, &CGradient::create, &CView::initClass},
    {CWinDrag::kTag, &CWinDrag::create, &CView::initClass},
    {CWinErrorMessage::kTag, &CWinErrorMessage::create, &CWinErrorMessage::initClass},
    {CHistory::kTag, &CHistory::create, &CHistory::initClass},
    {CLastCheckDate::kTag, &CLastCheckDate::create, &CLastCheckDate::initClass},
    {CRuler::kTag, &CRuler::create, &CRuler::initClass},
    {CScrollerBar::kTag, &CScrollerBar::create, &CScrollerBar::initClass},
    {CKnob::kTag, &CKnob::create, &CKnob::initClass},
    {CKnobLabels::kTag, &CKnobLabels::create, &CKnobLabels::initClass},
    {CButton::kTag, &CButton::create, &CButton::initClass},
    {CButtonAB::kTag, &CButtonAB::create, &CButtonAB::initClass},
    {CReadOut::kTag, &CReadOut::create, &CReadOut::initClass},
    {CUIParamController::kTag, &CUIParamController::create, &CUIParamController::initClass},
    {CParamGroupController::kTag, &CParamGroupController::create, &CParamGroupController::initClass},
    {CSelectorGroup::kTag, &CSelectorGroup::create, &CSelectorGroup::initClass},
    {CSelectorGroupMinimal::kTag, &CSelectorGroupMinimal::create, &CSelectorGroupMinimal::initClass},
    {CControlArray::kTag, &CControlArray::create, &CControlArray::initClass},
    {CSelectorPalette::kTag, &CSelectorPalette::create, &CSelectorPalette::initClass},
    {CSelectorScale::kTag, &CSelectorScale::create, &CSelectorScale::initClass},
    {CSelectorSharedAttr::kTag, &CSelectorSharedAttr::create, &CSelectorSharedAttr::initClass},
    {nullptr, nullptr, nullptr},
};

// Calls may come from several threads: call_once makes later callers wait until the first has
// added the table. The rows have static storage, so a pointer to them stays valid afterwards.
void prepareControlLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kControlCreators); });
}

} // namespace mqd
