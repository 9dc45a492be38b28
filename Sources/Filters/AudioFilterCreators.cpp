/*
 * Ties the filter generator tags to the functions that create their objects, and registers the
 * pairs with CObject. The table is plain constant data; registerAudioFilterCreators walks it once
 * in order and hands each row over. It has to run before objects are created by these tags.
 */
#include "Filters/AudioFilterCreators.h"

#include "Filters/CAudioFilterBypassGen.h"
#include "Filters/CAudioFilterFIRLPGen.h"
#include "Filters/CAudioFilterGenArray.h"
#include "Filters/CAudioFilterGenArrayItem.h"
#include "Filters/CAudioFilterHBFGen.h"
#include "Filters/CAudioFilterLPHP1Gen.h"
#include "Filters/CAudioFilterOrvathGen.h"
#include "Filters/CAudioFilterRBJGen.h"
#include "Filters/CAudioFilterSerialGen.h"
#include "Filters/CAudioFilterSerialGenItem.h"
#include "Core/CObject.h"

namespace mqd {

// A new generator needs a row above the closing one, since the walk ends at the first row with a
// null creator.
const CCreatorRow kAudioFilterCreators[] = {
    {"audio:fltgen-bypass", CAudioFilterBypassGen::create, nullptr},
    {"audio:fltgen-array", CAudioFilterGenArray::create, nullptr},
    {"audio:fltgen-array-item", CAudioFilterGenArrayItem::create, nullptr},
    {"audio:fltgen-firlp", CAudioFilterFIRLPGen::create, nullptr},
    {"audio:fltgen-hbf", CAudioFilterHBFGen::create, nullptr},
    {"audio:fltgen-lphp1", CAudioFilterLPHP1Gen::create, nullptr},
    {"audio:fltgen-orvath", CAudioFilterOrvathGen::create, nullptr},
    {"audio:fltgen-rbj", CAudioFilterRBJGen::create, nullptr},
    {"audio:fltgen-serial", CAudioFilterSerialGen::create, nullptr},
    {"audio:fltgen-serial-item", CAudioFilterSerialGenItem::create, nullptr},
    {nullptr, nullptr, nullptr},
};

CError* registerAudioFilterCreators() {
    for (const CCreatorRow* row = kAudioFilterCreators; row->creator != nullptr; ++row) {
        // The first failure ends the walk; rows registered before it are not taken back.
        if (CError* e = CObject::registerCreator(CString(row->tag), row->creator, row->setup))
            return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

} // namespace mqd
