/*
 * Lists the creators of the graphic resource classes by tag and adds that table to the application
 * once, however often it is asked to.
 */
#include "UI/Resources/GfxLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Resources/CBrushSetObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Resources/CPaletteObject.h"

namespace mqd {

// The row of nulls ends the table, since addCreatorTable is given no length; new rows go above it.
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
