// Router: maps channels from one numbering to another. The input router turns host input channels
// into internal channels (several host inputs on one internal channel are averaged) and gives every
// internal channel its group; the output router ("is-output") takes, per host output channel, one
// internal channel. With nothing routed it outputs one silent channel 0.
#pragma once

#include "Audio/Processes/CModPlain.h"

namespace mqd {

class CModRouter : public CModPlainBase {
public:
    bool runsFromPlan() const override;
    static constexpr int32_t kMaxRoutes = 32;
    static constexpr int32_t kMaxSources = 32;

    struct Route {
        int32_t channel;
        int32_t group;
        int32_t sourceCount;
        double factor;
        int32_t sources[kMaxSources]; // input indexes of port 0
    };

    CError* init() override;
    void update() override;
    void process() override;
    void bindParams() override;

    int32_t routeCount() const { return m_routeCount; }
    const Route& route(int32_t i) const { return m_routes[i]; }
    // An input router's inputs by channel key, bit k for key k (0..31): those its routes read.
    // False while that is not known (an output router, or no update since it was made).
    bool readInputKeys(uint32_t& keys) const {
        keys = m_readKeys;
        return m_readKeysKnown;
    }

private:
    Route* findRoute(int32_t channel);
    ZOFRABufferHandle sum(const Route& r, int32_t frames);

    CAudioParamBinding* m_routing = nullptr;
    int32_t m_routingChanged = 0;
    CAudioParamBinding* m_grouping = nullptr;
    int32_t m_groupingChanged = 0;
    bool m_isOutput = false;
    Route m_routes[kMaxRoutes] = {};
    int32_t m_routeCount = 0;
    uint32_t m_readKeys = 0;
    bool m_readKeysKnown = false;
};

} // namespace mqd
