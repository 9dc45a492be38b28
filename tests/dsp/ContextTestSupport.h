// Test helpers around the kernel context.
#pragma once

#include "kernels/CZOFRAContextWorkspace.h"

namespace contexttest {

// A workspace that counts its destructions, to show when a context frees what it holds.
class CountingWorkspace : public CZOFRAContextWorkspace {
public:
    explicit CountingWorkspace(int* counter) : m_counter(counter) {}
    ~CountingWorkspace() override { ++*m_counter; }

private:
    int* m_counter;
};

} // namespace contexttest
