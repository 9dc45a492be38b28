#include "Audio/CAudioRegistryCreators.h"

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioExtParamList.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

const CCreatorRow kRows[] = {
    {"audio:param-registry", &CAudioParamRegistry::create, nullptr},
    {"audio:ext-param", &CAudioExtParam::create, nullptr},
    {"audio:ext-param-list", &CAudioExtParamList::create, nullptr},
    {"audio:cctable", &CAudioCCTable::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CAudioRegistryCreators::rows() {
    return kRows;
}

CError* CAudioRegistryCreators::registerAll() {
    for (const CCreatorRow* row = kRows; row->creator; row++) {
        if (CObject::findCreator(CString(row->tag))) continue;
        if (CError* e = CObject::registerCreator(CString(row->tag), row->creator, row->setup))
            return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

} // namespace mqd
