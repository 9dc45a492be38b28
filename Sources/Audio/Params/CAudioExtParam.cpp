#include "Audio/Params/CAudioExtParam.h"

#include <cmath>

#include "Audio/Params/CAudioExtParamHostBridge.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Core/CError.h"

namespace mqd {

CObject* CAudioExtParam::create(CObjectClassRecord* record) {
    auto* o = new CAudioExtParam();
    o->setClassRecord(record);
    return o;
}

CAudioExtParam::~CAudioExtParam() = default;

CError* CAudioExtParam::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_current.store(0.0);
    m_hostBridge = nullptr;
    CAudioParamCollector* collector = nullptr;
    if (CError* e = findObjectByAttr(collector, "param-collector", true)) return MQD_ANNOTATE(e, fullName());
    m_collector = collector;
    m_extName = getAttributeString("ext-name");
    if (m_extName.isEmpty() || m_extName.length() > kMaxNameLength)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CAudioExtParam_attrExtName_LongName Externalized parameter name '%1' is too long",
            m_extName);
    m_element = getAttributeInt("element-index");
    m_group = getAttributeInt("group");
    bind(m_collector->getParam(paramName()));
    return nullptr;
}

void CAudioExtParam::bind(CAudioParam* param) {
    m_param = param;
    CBridge::attach(this, m_collector, m_param->bridgeKey());
    platform::LockGuard lock(m_param->lock());
    const CAudioParamInfo& info = m_param->info();
    double x = 0.0;
    if (info.m_defined && info.converter(0)) x = info.converter(0)->valueToNormalized(info, 0, readElement());
    m_current.store(x);
}

void CAudioExtParam::rebind(CAudioParam* param) {
    if (m_collector == nullptr || param == nullptr || param == m_param) return;
    bind(param);
}

void CAudioExtParam::release() {
    CBridge::attach(this, nullptr, 0);
    CObject::release();
}

double CAudioExtParam::readElement() const {
    const CAudioParamStorage& s = m_param->values();
    if (!s.isSet()) return 0.0;
    return s.value(m_group, m_element, 0);
}

void CAudioExtParam::setNormalized(double x) {
    write(x, false);
}

void CAudioExtParam::holdNormalized(double x) {
    m_held.store(x, std::memory_order_release);
    m_holds.fetch_add(1, std::memory_order_acq_rel);
}

void CAudioExtParam::setHeldNormalized(double x) {
    // Written before the hold goes, so that currentValue never answers the value before it.
    write(x, true);
    dropHeld();
}

void CAudioExtParam::dropHeld() {
    m_holds.fetch_sub(1, std::memory_order_acq_rel);
}

void CAudioExtParam::write(double x, bool always) {
    // A host value that is no finite number changes nothing.
    if (m_param == nullptr || !std::isfinite(x)) return;
    CAudioParamLock own;
    own.enter(m_param->lock(), nullptr);
    const CAudioParamInfo& info = m_param->info();
    CAudioParamConverter* cvt = info.converter(0);
    // A value the host reads already changes nothing; a held one (which the host read while it
    // waited) is compared with the element below instead.
    if (!info.m_defined || cvt == nullptr || (!always && x == m_current.load())) {
        own.release();
        return;
    }
    m_current.store(x, std::memory_order_release);
    const double v = cvt->normalizedToValue(info, 0, x);
    const CAudioParamStorage& s = m_param->values();
    const CAudioParamFormat f = s.format();
    const int32_t es = f.elementSize > 0 ? f.elementSize : 1;
    const int32_t n = s.isSet() ? s.elementCount(m_group) : 0;
    // A host value that maps to the value the element holds changes nothing but the host's own
    // reading: a host plays back an automation lane of a choice (Mode, Style, Oversmp) with a new
    // value before every block, most of them within the choice it holds. Writing the same choice
    // again would write its preset again in every such block: every parameter of the preset, the
    // updates of the parts they reach, and a fresh cross-fade after the one under way for a part
    // that cross-fades on any change.
    if (m_element < n && s.value(m_group, m_element, 0) == v) {
        own.release();
        return;
    }
    const int32_t first = n < m_element ? n : m_element;
    const int32_t count = m_element - first + 1;
    // Missing elements take their defaults and the bound element keeps its other components; every
    // element is addressed at its index × element size, in the group and in the default row alike.
    CArray<double, 16> values;
    for (int32_t e = first; e <= m_element; e++)
        for (int32_t c = 0; c < es; c++)
            values.append(e == m_element && c == 0 ? v
                                                   : (e < n ? s.value(m_group, e, c) : s.defaultValue(e, c)));
    CAudioParamChange change;
    change.group = m_group;
    change.startElement = first;
    change.elementCount = count;
    change.truncate = false;
    change.sender = static_cast<CObject*>(this);
    change.format = f;
    change.values = values.data();
    change.data = &s.data();
    m_param->setValues(change, &own, CAudioParamChangeContext{});
    own.release();
}

void CAudioExtParam::notify(const void* record) {
    const auto* notice = static_cast<const CAudioParamChangeNotice*>(record);
    if (notice == nullptr || notice->change == nullptr) return;
    const CAudioParamChange& c = *notice->change;
    if (c.group != CAudioParamChange::kAllGroups) {
        if (notice->sender == static_cast<CObject*>(this) || c.group != m_group ||
            m_element < c.startElement || m_element > c.startElement + c.elementCount - 1)
            return;
    }
    const CAudioParamInfo& info = m_param->info();
    if (!info.m_defined || info.converter(0) == nullptr) return;
    const double x = info.converter(0)->valueToNormalized(info, 0, readElement());
    if (x == m_current.load()) return;
    m_current.store(x, std::memory_order_release);
    // The host is told of every change it did not make itself: a change the host bridge caused (a
    // program the host selected, a chunk it restored) only updates the cached value.
    if (m_hostBridge == nullptr || notice->lock == nullptr ||
        notice->sender == static_cast<const void*>(m_hostBridge))
        return;
    // One call per entry and lock: a call already queued only takes the newer value.
    CAudioParamLock* holder = notice->lock->outer ? notice->lock->outer : notice->lock;
    for (CAudioParamDeferredCall& call : holder->deferred)
        if (call.target == this && call.index == uint32_t(m_hostIndex)) {
            call.value = x;
            return;
        }
    notice->lock->defer(this, uint32_t(m_hostIndex), x);
}

void CAudioExtParam::notifyDeferred(uint32_t index, double value) {
    if (m_hostBridge) m_hostBridge->notifyHostParam(int32_t(index), value);
}

CString CAudioExtParam::getLabel() {
    if (m_param == nullptr) return CString();
    platform::LockGuard lock(m_param->lock());
    const CAudioParamInfo& info = m_param->info();
    if (!info.m_defined || info.converter(0) == nullptr) return CString();
    return info.converter(0)->label();
}

CString CAudioExtParam::textOf(double x) {
    if (m_param == nullptr) return CString();
    platform::LockGuard lock(m_param->lock());
    const CAudioParamInfo& info = m_param->info();
    CAudioParamConverter* cvt = info.converter(0);
    if (!info.m_defined || cvt == nullptr) return CString();
    return cvt->valueToText(info, 0, cvt->normalizedToValue(info, 0, x), &m_param->values().data(),
                            CAudioParamConverter::kFormHost);
}

CString CAudioExtParam::getDisplayText() {
    return textOf(currentValue());
}

CString CAudioExtParam::normalizedToText(double x) {
    return textOf(x);
}

double CAudioExtParam::textToNormalized(const CString& text) {
    if (m_param == nullptr) return 0.5;
    platform::LockGuard lock(m_param->lock());
    const CAudioParamInfo& info = m_param->info();
    CAudioParamConverter* cvt = info.converter(0);
    if (!info.m_defined || cvt == nullptr) return 0.5;
    bool ok = false;
    double v = cvt->textToValue(info, 0, text, &ok);
    if (!ok) v = m_param->values().defaultValue(m_element, 0);
    return cvt->valueToNormalized(info, 0, v);
}

} // namespace mqd
