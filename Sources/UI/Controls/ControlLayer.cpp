#include "UI/Controls/ControlLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Controls/CFrame.h"
#include "UI/Controls/CPicture.h"

namespace mqd {

const CCreatorRow kControlCreators[] = {
    {CFrame::kTag, &CFrame::create, &CView::initClass},
    {CFrame::kShadowTag, &CFrame::create, &CView::initClass},
    {CPicture::kTag, &CPicture::create, &CView::initClass},
    {nullptr, nullptr, nullptr},
};

void prepareControlLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kControlCreators); });
}

} // namespace mqd
