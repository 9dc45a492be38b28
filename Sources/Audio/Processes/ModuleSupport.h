// Small steps shared by the compressor's signal modules: handing an input buffer on as a
// worker's output (one more reference, no copy) and finding the input of another port that
// belongs to a worker's channel.
#pragma once

#include <cmath>

#include "Audio/Graph/CAudioProcessTerminal.h"
#include "kernels/CZOFRAContext.h"

namespace mqd {

// Channel k of the worker outputs buffer `h` itself.
inline void passBuffer(CAudioModule* w, int32_t k, ZOFRABufferHandle h) {
    CAudioChannelData& c = w->m_channels[k];
    if (c.handle != ZOFRA_NO_BUFFER) w->m_context->releaseBuffer(c.handle);
    if (h != ZOFRA_NO_BUFFER) w->m_context->addBufferRef(h);
    c.handle = h;
}

// The input slot of `port` paired with the worker's first channel: same key and group, else the
// last input of the same group, else null.
inline CAudioChannelData** pairedInput(CAudioModule* w, int32_t port) {
    const CAudioChannelData* first = w->m_inputs[0] ? *w->m_inputs[0] : nullptr;
    const CAudioChannelInfo wanted{first ? first->key : w->m_slotKey, first ? first->tag : w->m_group, 0};
    CAudioChannelData** found = nullptr;
    w->m_owner->findLink(&found, &wanted, 1, port);
    return found;
}

inline ZOFRABufferHandle slotBuffer(CAudioChannelData** slot) {
    return slot && *slot ? (*slot)->handle : ZOFRA_NO_BUFFER;
}

// A setting counts as exactly `v` within 2^-52.
inline bool isAbout(double x, double v) {
    return !(std::fabs(x - v) > 2.220446049250313e-16);
}

} // namespace mqd
