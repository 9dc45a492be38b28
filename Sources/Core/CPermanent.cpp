/*
 * Keeps a lock-free list of permanent objects and destroys them once, newest first.
 */
#include "Core/CPermanent.h"

namespace mqd {

namespace {

// Trivially destroyed: the list outlives every object on it.
std::atomic<CPermanentLink*> g_permanent{nullptr};
std::atomic<bool> g_destroyed{false};

} // namespace

void enlistPermanentObject(CPermanentLink* link) {
    CPermanentLink* head = g_permanent.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads head, so next must be set again on each try.
        link->next = head;
    } while (
        !g_permanent.compare_exchange_weak(head, link, std::memory_order_release, std::memory_order_relaxed));
}

bool permanentObjectsDestroyed() {
    return g_destroyed.load(std::memory_order_acquire);
}

void destroyPermanentObjects() {
    // Only the first caller gets past this exchange.
    if (g_destroyed.exchange(true, std::memory_order_acq_rel)) return;
    // Acquire pairs with the release in enlistPermanentObject, making each link's fields visible
    // here.
    CPermanentLink* link = g_permanent.exchange(nullptr, std::memory_order_acquire);
    while (link != nullptr) {
        CPermanentLink* next = link->next;
        link->destroy(link);
        link = next;
    }
}

} // namespace mqd
