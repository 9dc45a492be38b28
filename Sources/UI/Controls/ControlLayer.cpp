#include "UI/Controls/ControlLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CScrollerBar.h"

namespace mqd {

const CCreatorRow kControlCreators[] = {
    {CFrame::kTag, &CFrame::create, &CView::initClass},
    {CFrame::kShadowTag, &CFrame::create, &CView::initClass},
    {CPicture::kTag, &CPicture::create, &CView::initClass},
    {CRuler::kTag, &CRuler::create, &CRuler::initClass},
    {CScrollerBar::kTag, &CScrollerBar::create, &CScrollerBar::initClass},
    {nullptr, nullptr, nullptr},
};

void prepareControlLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kControlCreators); });
}

} // namespace mqd
