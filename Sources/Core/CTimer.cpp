#include "Core/CTimer.h"

#include <cerrno>
#include <cmath>

#include "Core/CError.h"
#include "Core/CTimerClass.h"
#include "Platform/FpControl.h"

namespace mqd {

namespace {

// Two rates or intervals count as equal within this distance.
constexpr double kEqual = 0x1p-52;

bool near(double a, double b) {
    return std::fabs(a - b) <= kEqual;
}

} // namespace

CTimer::CTimer() = default;

CTimer::~CTimer() {
    // Normally gone since release; a timer deleted without it must not leave its target behind.
    stopTimer();
    if (m_target != 0) {
        platform::setTargetUserData(m_target, nullptr);
        platform::destroyTarget(m_target);
    }
}

CObject* CTimer::create(CObjectClassRecord* record) {
    CTimer* timer = new CTimer();
    timer->setClassRecord(record);
    return timer;
}

void CTimer::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("fps"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CTimer*>(o)->attrFps(v)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
    record->addAttributeHandler(CString("interval"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CTimer*>(o)->attrInterval(v))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CError* CTimer::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    const int rc = platform::createTarget(CTimerClass::className().c_str(), nullptr, m_target);
    if (rc != 0) {
        m_target = 0;
        return MQD_ERROR(fullName(), "@mqdstr_CTimer_init_CreateWindow Timer window creation error %1.",
                         CString::fromInt(rc));
    }
    platform::setTargetUserData(m_target, this);
    m_interval = 0.0;
    return nullptr;
}

CError* CTimer::attrFps(CAttrValue& value) {
    double rate = value.asDouble();
    if (!(rate > 0.0001)) // zero, negative, absent or not a number
        rate = 30.0;
    double seconds;
    if (near(rate, 60.0))
        seconds = 0.01;
    else if (near(rate, 40.0))
        seconds = 0.015;
    else if (near(rate, 30.0))
        seconds = 0.02;
    else
        seconds = std::fabs(1.0 / rate);
    if (CError* e = initTimer(seconds)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CTimer::attrInterval(CAttrValue& value) {
    double seconds = value.asDouble();
    if (!(seconds > 0.0001)) // zero, negative, absent or not a number
        seconds = 1.0 / 30.0;
    if (CError* e = initTimer(seconds)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CTimer::stopTimer() {
    if (m_running && m_target != 0) platform::killTimer(m_target, m_timerId);
    m_running = false;
    m_timerId = 0;
}

CError* CTimer::initTimer(double interval) {
    if (near(interval, m_interval)) return nullptr; // the same rate: a running timer keeps running
    m_interval = interval;
    stopTimer();
    if (!(interval > 0.0)) return nullptr;
    // Milliseconds, halves away from zero; beyond what the loop takes it runs at its longest.
    const double ms = std::round(interval * 1000.0);
    m_periodMs = ms >= double(platform::kTimerMaximumMs) ? platform::kTimerMaximumMs : uint32_t(ms);
    const int rc = m_target != 0 ? platform::setTimer(m_target, kTimerId, m_periodMs) : EBADF;
    if (rc != 0)
        return MQD_ERROR(fullName(), "@mqdstr_CTimer_initTimer_createTimer Timer creation error %1.",
                         CString::fromInt(rc));
    m_timerId = kTimerId;
    m_running = true;
    return nullptr;
}

CError* CTimer::runPendingAttributes() {
    if (CError* e = CObject::runPendingAttributes()) return MQD_ANNOTATE(e, fullName());
    if (std::fabs(m_interval) > kEqual) return nullptr; // a rate handler has started the timer
    stopTimer();                                        // no rate: no ticks
    return nullptr;
}

void CTimer::release() {
    stopTimer();
    if (m_target != 0) {
        platform::setTargetUserData(m_target, nullptr);
        platform::destroyTarget(m_target);
        m_target = 0;
    }
    CObject::release();
}

intptr_t CTimer::timerProc(platform::TargetHandle target, uint32_t message, uintptr_t wparam,
                           intptr_t lparam) {
    platform::FpGuard fpGuard; // ticks run with every exception masked and rounding to nearest
    CTimer* timer = static_cast<CTimer*>(platform::targetUserData(target));
    if (timer == nullptr || message != platform::kMsgTimer)
        return platform::defaultProc(target, message, wparam, lparam);
    if (CError* e = timer->fireEvent(CString("tick"), false))
        CError::logAndDelete(MQD_ANNOTATE(e, timer->fullName()));
    return 0;
}

} // namespace mqd
