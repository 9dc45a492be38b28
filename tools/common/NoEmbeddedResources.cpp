// The build tools that make embedded data (mqd-gfxc, mqd-presetc) link the layers' code without the
// embedded resource table, which they help to make; this empty table stands in for it.
#include "Core/CResourceTable.h"

namespace mqd {
const SResourceRow embeddedResources[] = {{nullptr, nullptr, 0}};
} // namespace mqd
