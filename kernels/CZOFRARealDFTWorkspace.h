// The pool of real-FFT set-ups of one kernel context, by transform order. Partition groups take a
// set-up of the order they need and give it back when they are destroyed or change size.
#pragma once

#include "Core/CSortedMap.h"
#include "kernels/CZOFRAContextWorkspace.h"

#include <cstdint>

class CZOFRAContext;
class CZOFRARealDFTSetup;

// Key of the real-DFT workspace in CZOFRAContext::workspaces.
constexpr int32_t ZOFRA_REAL_DFT_WORKSPACE_KEY = 57311; // 0xDFDF

class CZOFRARealDFTWorkspace : public CZOFRAContextWorkspace {
public:
    explicit CZOFRARealDFTWorkspace(CZOFRAContext* ctx) : context(ctx) {}
    // Destroys every pooled set-up.
    ~CZOFRARealDFTWorkspace() override;

    // The context's workspace, created and registered on first use.
    static CZOFRARealDFTWorkspace* of(CZOFRAContext* context);

    // The most recently returned idle set-up of the order, or a new one. Null when a new set-up
    // cannot be made (status in *status when given).
    CZOFRARealDFTSetup* take(int32_t order, int32_t* status = nullptr);
    // Returns a set-up to the head of the list of its order.
    void give(CZOFRARealDFTSetup* setup);
    // Idle set-ups of an order (for tests and diagnostics).
    int32_t idleCount(int32_t order) const;

    CZOFRAContext* context;
    mqd::CSortedMap<int32_t, CZOFRARealDFTSetup*> pool;
};
