/*
 * Registers the filter generator classes under their tags, so that objects can be created from a
 * tag. The table pairs each tag with a create function, and the registration call walks it from
 * top to bottom, passing on the first error it meets.
 */
#include "Audio/Filters/AudioFilterCreators.h"

#include "Audio/Filters/CAudioFilterBypassGen.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterGenArrayItem.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterOrvathGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Audio/Filters/CAudioFilterSerialGenItem.h"
#include "Core/CObject.h"

namespace mqd {

// No class here has a setup function, so the third column is null throughout. The loop below finds
// the end by the null creator, so a new row belongs above the last one and must name a creator.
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
        // An error ends the walk at once: rows before the failing one stay registered, and those
        // after it are not tried.
        if (CError* e = CObject::registerCreator(CString(row->tag), row->creator, row->setup))
            return MQD_ANNOTATE(e, CString::emptyString);
    }
    return nullptr;
}

} // namespace mqd
