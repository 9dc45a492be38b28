/*
 * Routes each channel to its input, its dry counterpart or generated noise. applyModule settles
 * the dry link and the bypassed and muted flags, and processModule acts on those without reading
 * parameters. The two audio routes copy no samples: the output takes a counted reference to the
 * source buffer.
 */
#include "Audio/Processes/CModBypass.h"

namespace mqd {

void CModBypass::applyModule(CModBypassModule* w) {
    if (w->m_fullUpdate) {
        CAudioChannelData** found = nullptr;
        const CAudioChannelData* in = w->m_inputs[0] ? *w->m_inputs[0] : nullptr;
        if (in) {
            const CAudioChannelInfo wanted{in->key, in->tag, 0};
            findLink(&found, &wanted, 1, 1);
        }
        // Stored even when null, so a full update without an input or a match drops the former
        // link.
        w->dry = found;
    }
    if (w->changed(0)) {
        const CAudioParamBinding* b = w->m_params[0];
        const int32_t element = b && b->isElement0 ? 0 : w->m_stackIndex;
        w->bypassed = readValue(b, 0, element, 0.0) >= 0.5;
    }
    if (w->bypassed && w->dry == nullptr) {
        w->muted = true;
    } else {
        bool anySolo = false, ownSolo = false;
        if (const CAudioParamBinding* s = w->m_params[1]) {
            for (int32_t g = 0; g < s->storage.groupCount(); g++) {
                // A group without elements or values counts as not soloed.
                if (s->storage.elementCount(g) < 1 || s->storage.groupValues(g) == nullptr) continue;
                if (s->storage.groupValues(g)[0] < 0.5) continue;
                anySolo = true;
                if (g == w->m_group) ownSolo = true;
            }
        }
        // With only group 1 soloed, group 0 sees anySolo without ownSolo and is muted, while group
        // 1 plays.
        w->muted = anySolo && !ownSolo;
    }
    // Seeding happens only on entering mute, so repeated updates while muted keep the generator's
    // state.
    if (w->muted && !w->noise.isSet())
        w->noise.seed(m_context);
    else if (!w->muted && w->noise.isSet())
        w->noise.release();
}

void CModBypass::processModule(CModBypassModule* w) {
    CAudioChannelData& out = w->m_channels[0];
    if (w->muted) {
        const ZOFRABufferHandle h = w->noise.noise(w->m_blockFrames);
        if (out.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(out.handle);
        out.handle = h;
        return;
    }
    const ZOFRABufferHandle src =
        w->bypassed ? (w->dry && *w->dry ? (*w->dry)->handle : ZOFRA_NO_BUFFER) : w->input(0);
    // The new reference is taken before the old one is released, because both may be the same
    // buffer.
    if (src != ZOFRA_NO_BUFFER) m_context->addBufferRef(src);
    if (out.handle != ZOFRA_NO_BUFFER) m_context->releaseBuffer(out.handle);
    out.handle = src;
}

// Its input or the dry channel handed on, or the noise of a kernel that keeps the generator's
// state in the worker's record.
bool CModBypass::runsFromPlan() const {
    return ownPlanClass(typeid(CModBypass));
}

} // namespace mqd
