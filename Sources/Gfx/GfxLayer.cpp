/*
 * Lists how to create each kind of drawing-resource object and hands that list to the application
 * once per process.
 */
#include "Gfx/GfxLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "Gfx/CBrushSetObject.h"
#include "Gfx/CFontObject.h"
#include "Gfx/CImageSetObject.h"
#include "Gfx/CPaletteObject.h"

namespace mqd {

// The row of nulls closes the table, which is passed on without a count, so new rows go before it.
const CCreatorRow kGfxCreators[] = {
    {CBrushSetObject::kTag, &CBrushSetObject::create, &CBrushSetObject::initClass},
    {CPaletteObject::kTag, &CPaletteObject::create, &CPaletteObject::initClass},
    {CFontObject::kTag, &CFontObject::create, nullptr},
    {CImageSetObject::kTag, &CImageSetObject::create, &CImageSetObject::initClass},
    {nullptr, nullptr, nullptr},
};

void prepareGfxLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kGfxCreators); });
}

} // namespace mqd
