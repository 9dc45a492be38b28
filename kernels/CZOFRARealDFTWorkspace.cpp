/*
 * Pools transform set-ups per order as stacks linked through the set-ups themselves: take() pops
 * one or initialises a new one, and give() pushes it back for reuse. A set-up in use is in no
 * list.
 */
#include "kernels/CZOFRARealDFTWorkspace.h"

#include "fft/FftEngine.h"
#include "kernels/CZOFRAContext.h"
#include "kernels/CZOFRARealDFTSetup.h"

// Destroys idle set-ups only; one still taken is left to whoever took it.
CZOFRARealDFTWorkspace::~CZOFRARealDFTWorkspace() {
    for (auto it = pool.first(); it; ++it) {
        CZOFRARealDFTSetup* setup = it.value();
        while (setup) {
            // The link is read before the delete, which frees the object holding it.
            CZOFRARealDFTSetup* next = setup->next;
            delete setup;
            setup = next;
        }
        it.value() = nullptr;
    }
    pool.clear();
}

CZOFRARealDFTWorkspace* CZOFRARealDFTWorkspace::of(CZOFRAContext* context) {
    bool inserted = false;
    auto* node = context->workspaces.findOrInsert(ZOFRA_REAL_DFT_WORKSPACE_KEY, &inserted);
    if (inserted || node->value == nullptr) node->value = new CZOFRARealDFTWorkspace(context);
    // The key is reserved for this class; nothing else registers under it.
    return static_cast<CZOFRARealDFTWorkspace*>(node->value);
}

CZOFRARealDFTSetup* CZOFRARealDFTWorkspace::take(int32_t order, int32_t* status) {
    if (status) *status = kFftOk;
    if (auto* node = pool.find(order); node && node->value) {
        CZOFRARealDFTSetup* setup = node->value;
        node->value = setup->next;
        setup->next = nullptr;
        return setup;
    }
    CZOFRARealDFTSetup* setup = new CZOFRARealDFTSetup();
    const int32_t result = setup->init(context, order);
    if (status) *status = result;
    // A failed set-up never enters the pool; deleting it releases the buffers init() had already
    // taken.
    if (result != kFftOk) {
        delete setup;
        return nullptr;
    }
    return setup;
}

void CZOFRARealDFTWorkspace::give(CZOFRARealDFTSetup* setup) {
    if (!setup) return;
    // Files the set-up under its own order, so that field must not change while it is taken.
    auto* node = pool.findOrInsert(setup->order);
    setup->next = node->value;
    node->value = setup;
}

int32_t CZOFRARealDFTWorkspace::idleCount(int32_t order) const {
    int32_t count = 0;
    if (auto* node = pool.find(order))
        for (const CZOFRARealDFTSetup* s = node->value; s; s = s->next)
            ++count;
    return count;
}
