/*
 * Turns stored channel numbers into a table of routes and plays the audio along it. update()
 * rebuilds m_routes from the bound routing and grouping values and publishes a layout with one
 * channel per route; process() then walks the same table, handing a lone source on and averaging
 * several through sum(). Layout and audio agree only because both come from m_routes, so a change
 * of inputs or values needs an update() before the next process().
 */
#include "Audio/Processes/CModRouter.h"

#include "Core/CError.h"
#include "kernels/ZOFRAKernels.h"

namespace mqd {

CError* CModRouter::init() {
    // Without a definition the module works as an input router.
    m_isOutput = m_definition && m_definition->getAttributeBool(CString("is-output"));
    return nullptr;
}

void CModRouter::bindParams() {
    bindParam(0, &m_routing, &m_routingChanged);
    bindParam(1, &m_grouping, &m_groupingChanged);
}

CModRouter::Route* CModRouter::findRoute(int32_t channel) {
    for (int32_t i = 0; i < m_routeCount; i++)
        if (m_routes[i].channel == channel) return &m_routes[i];
    return nullptr;
}

void CModRouter::update() {
    m_routeCount = 0;
    const int32_t inputs = inputCount();
    // Targets must be channel numbers of a port (0..31); at most 32 routes exist.
    auto addRoute = [&](int32_t channel, int32_t source) {
        if (channel < 0 || channel >= kAudioMaxChannels) return;
        // A second source for a channel joins the existing route, so a channel appears once in the
        // published layout.
        if (Route* r = findRoute(channel)) {
            if (r->sourceCount < kMaxSources) r->sources[r->sourceCount++] = source;
            return;
        }
        if (m_routeCount >= kMaxRoutes) return;
        m_routes[m_routeCount++] = Route{channel, 0, 1, 1.0, {source}};
    };
    if (!m_isOutput) {
        for (int32_t j = 0; j < inputs; j++) {
            double v = 0.0;
            if (!storedElement(m_routing, inputChannel(j).key, &v)) continue;
            // Stored numbers count from 1. If inputs 0 and 1 both hold 1.0, both give channel 0,
            // and the result is one route with sources {0, 1} and factor 0.5. A stored 0 becomes
            // -1, which addRoute drops.
            addRoute(roundHalfAway(v) - 1, j);
        }
    } else if (m_routing && m_routing->storage.groupCount() > 0) {
        const int32_t n = m_routing->storage.elementCount(0);
        for (int32_t i = 0; i < n && i < kAudioMaxChannels; i++) {
            double v = 0.0;
            storedElement(m_routing, i, &v);
            // Here the index is the output channel and the value names the internal one: 3.0 at
            // index 0 gives o = 2, so output 0 takes the input whose key is 2. A missing element
            // leaves v at 0.0 and is skipped.
            const int32_t o = roundHalfAway(v) - 1;
            if (o < 0) continue;
            for (int32_t j = 0; j < inputs; j++) {
                if (inputChannel(j).key != o) continue;
                if (m_routeCount < kMaxRoutes) m_routes[m_routeCount++] = Route{i, 0, 1, 1.0, {j}};
                break;
            }
        }
    }
    // The keys an input router reads; a source whose key lies outside 0..31 makes them unknown.
    m_readKeys = 0;
    m_readKeysKnown = !m_isOutput;
    CAudioChannelInfo infos[kAudioMaxChannels];
    for (int32_t i = 0; i < m_routeCount; i++) {
        Route& r = m_routes[i];
        for (int32_t s = 0; s < r.sourceCount && !m_isOutput; s++) {
            const int32_t key = inputChannel(r.sources[s]).key;
            if (key < 0 || key >= 32)
                m_readKeysKnown = false;
            else
                m_readKeys |= uint32_t(1) << key;
        }
        // No division by zero: a route is created with one source and can only gain more.
        r.factor = 1.0 / r.sourceCount;
        r.group = m_grouping ? roundHalfAway(elementValue(m_grouping, r.channel, 0.0)) : 0;
        // A mixed channel reports the largest latency among its sources.
        int32_t latency = 0;
        for (int32_t s = 0; s < r.sourceCount; s++)
            latency = std::max(latency, inputChannel(r.sources[s]).latency);
        infos[i] = CAudioChannelInfo{r.channel, r.group, latency};
    }
    // The layout is never left empty; process() fills this one channel with silence.
    if (m_routeCount == 0) {
        infos[0] = CAudioChannelInfo{0, 0, inputLatency()};
        publishLayout(infos, 1, m_sampleRate);
    } else {
        publishLayout(infos, m_routeCount, m_sampleRate);
    }
}

// The mean of a route's sources: four-way adds into a running sum, then one scaled add.
ZOFRABufferHandle CModRouter::sum(const Route& r, int32_t frames) {
    ZOFRABufferHandle pending[3];
    int32_t count = 0;
    ZOFRABufferHandle running = ZOFRA_NO_BUFFER;
    for (int32_t s = 0; s < r.sourceCount; s++) {
        const ZOFRABufferHandle h = inputBuffer(r.sources[s]);
        if (count < 3) {
            pending[count++] = h;
            continue;
        }
        // The fourth waiting buffer triggers an add, and its result becomes the first of the next
        // batch. Five sources: add4 takes the first four, then add2mul takes that sum and the
        // fifth.
        const ZOFRABufferHandle t = newFrames(frames);
        m_context->issueCall(&zofra::add4, frames, t, pending[0], pending[1], pending[2], h);
        // The old sum was pending[0] of the call just issued, so it can be released only now.
        if (running != ZOFRA_NO_BUFFER) m_context->releaseBuffer(running);
        running = t;
        pending[0] = t;
        count = 1;
    }
    const ZOFRABufferHandle out = newFrames(frames);
    // One to three buffers remain; four sources, for example, leave just the running sum. Scaling
    // happens only in this last call, so the partial sums stay unscaled.
    if (count == 1)
        m_context->issueCallWithConstant(&zofra::mulc, frames, r.factor, out, pending[0]);
    else if (count == 2)
        m_context->issueCallWithConstant(&zofra::add2mul, frames, r.factor, out, pending[0], pending[1]);
    else
        m_context->issueCallWithConstant(&zofra::add3mul, frames, r.factor, out, pending[0], pending[1],
                                         pending[2]);
    if (running != ZOFRA_NO_BUFFER) m_context->releaseBuffer(running);
    return out;
}

void CModRouter::process() {
    runPasses([&](int32_t frames) {
        if (m_routeCount == 0) {
            const ZOFRABufferHandle o = newFrames(frames);
            m_context->issueCall(&zofra::fill0, frames, o);
            deliverOwned(0, o, frames);
            return;
        }
        for (int32_t i = 0; i < m_routeCount; i++) {
            const Route& r = m_routes[i];
            // A lone source has factor 1.0 and needs no kernel.
            if (r.sourceCount == 1)
                passOn(r.channel, inputBuffer(r.sources[0]), frames);
            else
                deliverOwned(r.channel, sum(r, frames), frames);
        }
    });
}

// Its routes' inputs handed on, or summed by kernels; the routes change only in its update.
bool CModRouter::runsFromPlan() const {
    return ownPlanClass(typeid(CModRouter));
}

} // namespace mqd
