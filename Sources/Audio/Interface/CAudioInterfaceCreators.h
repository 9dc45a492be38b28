// The object classes of the audio/editor interface and the visualisation collector, by tag, for
// the creator registry. The connectors have no tag of their own: the plug-in binding derives its
// connectors from them.
#pragma once

#include "Core/CObjectClassRecord.h"

namespace mqd {

class CError;

class CAudioInterfaceCreators {
public:
    static const CCreatorRow* rows();
    // Registers every row with the object tree (rows already registered are skipped).
    static CError* registerAll();
};

} // namespace mqd
