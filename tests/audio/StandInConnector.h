// The instance template's interface base talks through the VST binding's connector, which the
// audio layer does not link: a connector that drops what it is given stands in for it under the
// same tag. Tests that make instances from the embedded shared tree register kStandInConnector.
#pragma once

#include "Audio/Interface/CAudioInterfaceBaseConnector.h"
#include "Core/CObject.h"

namespace mqdtest {

class StandInBaseConnector : public mqd::CAudioInterfaceBaseConnector {
public:
    static mqd::CObject* create(mqd::CObjectClassRecord* record) {
        auto* o = new StandInBaseConnector();
        o->setClassRecord(record);
        return o;
    }
    void send(int32_t, mqd::CByteBuffer&) override {}
};

inline const mqd::CCreatorRow kStandInConnector[] = {
    {"audio:interface-base-connector-vst", &StandInBaseConnector::create, nullptr},
    {nullptr, nullptr, nullptr},
};

} // namespace mqdtest
