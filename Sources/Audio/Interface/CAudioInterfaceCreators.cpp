/*
 * One constant table pairs object tags with their create and set-up functions; both methods work
 * from it.
 */
#include "Audio/Interface/CAudioInterfaceCreators.h"

#include "Audio/Interface/CAudioInterfaceBase.h"
#include "Audio/Interface/CAudioInterfaceClient.h"
#include "Audio/Interface/CAudioVizCollector.h"
#include "Core/CObject.h"

namespace mqd {

namespace {

// The all-null row ends the table, because rows() returns a bare pointer without a count; new rows
// go above it.
const CCreatorRow kRows[] = {
    {"audio:interface-base", &CAudioInterfaceBase::create, &CAudioInterfaceBase::setupClass},
    {"audio:interface-client", &CAudioInterfaceClient::create, &CAudioInterfaceClient::setupClass},
    {"audio:viz-collector", &CAudioVizCollector::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace

const CCreatorRow* CAudioInterfaceCreators::rows() {
    return kRows;
}

CError* CAudioInterfaceCreators::registerAll() {
    return CObject::registerMissingCreators(kRows);
}

} // namespace mqd
