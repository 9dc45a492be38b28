/*
 * Lists the creators of the meter classes and hands that table to the application once, however
 * often it is asked.
 */
#include "UI/Meters/MeterLayer.h"

#include <mutex>

#include "Core/CApplication.h"
#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CVizExchange.h"

namespace mqd {

// The row of null pointers ends the table, which is passed on without a length, so new rows go
// above it.
const CCreatorRow kMeterCreators[] = {
    {CVizExchange::kTag, &CVizExchange::create, &CVizExchange::initClass},
    {CLevelMeterListener::kTag, &CLevelMeterListener::create, &CLevelMeterListener::initClass},
    {CLevelMeterBase::kTag, &CLevelMeterBase::create, &CLevelMeterBase::initClass},
    {CLevelMeter::kTag, &CLevelMeter::create, &CLevelMeter::initClass},
    {nullptr, nullptr, nullptr},
};

void prepareMeterLayer() {
    static std::once_flag once;
    std::call_once(once, [] { CApplication::addCreatorTable(kMeterCreators); });
}

} // namespace mqd
