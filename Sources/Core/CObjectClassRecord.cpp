/*
 * Puts the base event handler into a class record's event table.
 */
#include "Core/CObjectClassRecord.h"

#include "Core/CObject.h"

namespace mqd {

void CObjectClassRecord::addBaseHandler() {
    addEventHandler(CString("release-child-bridged"), &CObject::handleReleaseChildBridged);
}

} // namespace mqd
