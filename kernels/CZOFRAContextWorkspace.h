// Base of the objects a kernel context keeps, one per key, for its whole life (the filter
// workspace, the real-DFT workspace). The context owns them and deletes them through the
// virtual destructor when it is destroyed.
#pragma once

#include "Core/CCheckedObject.h"

class CZOFRAContextWorkspace : public mqd::CCheckedObject {
public:
    CZOFRAContextWorkspace() = default;
    ~CZOFRAContextWorkspace() override;
};
