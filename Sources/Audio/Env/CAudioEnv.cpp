/*
 * Hands out noise seeds from one process-wide counter and reads the environment's visualisation
 * frame rate from its attributes.
 */
#include "Audio/Env/CAudioEnv.h"

#include <chrono>

#include "Core/CError.h"

namespace mqd {

namespace {

// The cast keeps just the low 32 bits of the millisecond count, so the first seed may be negative.
std::atomic<int32_t> g_noiseSeed{int32_t(
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count())};

} // namespace

int32_t CAudioEnv::nextNoiseSeed() {
    // Concurrent callers get different seeds until the counter wraps; no other data depends on the
    // order, so relaxed access is enough.
    return g_noiseSeed.fetch_add(1, std::memory_order_relaxed);
}

void CAudioEnv::restartNoiseSeeds(int32_t next) {
    g_noiseSeed.store(next, std::memory_order_relaxed);
}

CObject* CAudioEnv::create(CObjectClassRecord* record) {
    auto* o = new CAudioEnv();
    o->setClassRecord(record);
    return o;
}

CError* CAudioEnv::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_vizFrameRate = getAttributeDouble("viz-fps");
    return nullptr;
}

} // namespace mqd
