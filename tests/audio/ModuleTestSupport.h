// Shared pieces of the module tests: the module creators registered beside the graph test ones, the
// "modules" fixture tree, multi-element parameter changes, and access to a child process and to
// the layout the graph publishes.
#pragma once

#include <vector>

#include "Audio/Processes/ModuleCreators.h"
#include "GraphTestSupport.h"

namespace mqdtest {

class ModuleTree : public GraphTree {
protected:
    void SetUp() override {
        GraphTree::SetUp();
        ASSERT_EQ(mqd::CModuleCreators::registerAll(), nullptr);
        load("modules");
    }
    template <class T> T* child(const char* name) const {
        auto* c = dynamic_cast<mqd::CAudioProcess*>(main);
        mqd::CAudioProcessEntry* e = c ? c->entry(mqd::CString(name)) : nullptr;
        return e ? dynamic_cast<T*>(e->process) : nullptr;
    }
    void setValues(const char* name, std::vector<double> values, int32_t group = 0) {
        mqd::CAudioParam* p = coll->getParam(mqd::CString(name));
        ASSERT_NE(p, nullptr) << name;
        mqd::CAudioParamChange c;
        c.group = group;
        c.elementCount = int32_t(values.size());
        c.truncate = true;
        c.format = p->info().m_format;
        c.values = values.data();
        p->setValues(c, nullptr, mqd::CAudioParamChangeContext{});
    }
    // The channels that reach the sink: {key, group, latency} in layout order.
    std::vector<mqd::CAudioChannelInfo> layout() const {
        std::vector<mqd::CAudioChannelInfo> l;
        const mqd::CAudioPortRecord* port = sink ? sink->findPort(0) : nullptr;
        for (int32_t k = 0; port && k < port->m_channelCount; k++)
            l.push_back(mqd::CAudioChannelInfo{port->m_channels[k].key, port->m_channels[k].tag,
                                               port->m_channels[k].latency});
        return l;
    }
    std::vector<int32_t> keys() const {
        std::vector<int32_t> k;
        for (const auto& c : layout())
            k.push_back(c.key);
        return k;
    }
    static bool isNoise(double v) {
        return v == -1e-11 || v == 1e-11 || std::fabs(std::fabs(v) - 1e-11) < 1e-25;
    }
};

} // namespace mqdtest
