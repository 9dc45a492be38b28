// A shared tree with the converters of the shipped data, for tests that define parameters.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "Audio/Converters/ConverterCreators.h"
#include "Audio/Params/CAudioParamCreators.h"
#include "Core/CObject.h"
#include "ParamTestUtil.h"

namespace mqdtest {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Creates a child with the attributes and runs its whole initialisation. The object keeps a
// pointer to its initial attributes (a later load into it initialises it again), so the map
// lives as long as the test program.
template <class T = mqd::CObject>
mqd::CError* makeChild(mqd::CObject* parent, const char* tag, const char* name, const Attrs& attrs,
                       T** out = nullptr) {
    static std::vector<std::unique_ptr<mqd::CAttrMap>> maps;
    maps.push_back(std::make_unique<mqd::CAttrMap>());
    mqd::CAttrMap& map = *maps.back();
    for (auto [k, v] : attrs)
        map.findOrInsert(mqd::CString(k))->value.setFromText(mqd::CString(v));
    T* made = nullptr;
    mqd::CError* e = parent->createChild(made, mqd::CString(tag), mqd::CString(name), false, &map, nullptr);
    if (out) *out = made;
    return e;
}

class ParamTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mqd::CAudioParamCreators::registerAll(), nullptr);
        ASSERT_EQ(mqd::CAudioConverterCreators::registerAll(), nullptr);
        root = new mqd::CObject();
        root->makeRoot();
        mqd::CObject::setSharedRoot(root);
        ASSERT_EQ(makeChild(root, "core:object", "audio", {}, &audio), nullptr);
        ASSERT_EQ(makeChild(audio, "core:object", "paramcvt", {}, &cvt), nullptr);
        const struct {
            const char* tag;
            const char* name;
            Attrs attrs;
        } converters[] = {
            {"audio:cvt-gain", "gain", {{"decimals", "1"}, {"label", "dB"}}},
            {"audio:cvt-enum", "enum", {{"is-discrete", "true"}}},
            {"audio:cvt-enum", "enum-enable", {{"is-discrete", "true"}, {"state-names", "Off;On"}}},
            {"audio:cvt-freq", "freq", {{"label", "Hz"}}},
            {"audio:cvt-real", "real", {{"decimals", "2"}}},
            {"audio:cvt-percent", "percent", {{"label", "%"}}},
            {"audio:cvt-time", "time", {{"scale", "0.001"}, {"label", "ms"}}},
            {"audio:cvt-text", "text", {{"is-discrete", "true"}}},
            {"audio:cvt-bw", "bw", {{"label", "Oct"}}},
        };
        for (const auto& c : converters)
            ASSERT_EQ(message(makeChild(cvt, c.tag, c.name, c.attrs)), "") << c.name;
    }
    void TearDown() override {
        mqd::CObject::setSharedRoot(nullptr);
        mqd::CObject::destroyTree(root);
    }

    mqd::CObject* root = nullptr;
    mqd::CObject* audio = nullptr;
    mqd::CObject* cvt = nullptr;
};

} // namespace mqdtest
