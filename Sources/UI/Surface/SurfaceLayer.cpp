#include "UI/Surface/SurfaceLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Surface/CControlSurface.h"
#include "UI/Surface/CControlSurfaceLayer.h"

namespace mqd {

const CCreatorRow kSurfaceCreators[] = {
    {CControlSurface::kTag, &CControlSurface::create, &CControlSurface::initClass},
    {CControlSurfaceLayer::kTag, &CControlSurfaceLayer::create, &CControlSurfaceLayer::initClass},
    // A point definition is a plain object: its layer reads its attributes.
    {CControlSurfaceLayer::kPointTag, &CObject::create, &CObject::initClass},
    {nullptr, nullptr, nullptr},
};

void prepareSurfaceLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kSurfaceCreators); });
}

} // namespace mqd
