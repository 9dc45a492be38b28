#include "UI/Windows/CGlobalSettings.h"

#include <cmath>

#include "Core/CError.h"

namespace mqd {

namespace {

// Bases of the three factors, as exact doubles.
constexpr double kDragBase = 0.02;
constexpr double kDragScale = 0.05;
constexpr double kWheelBase = 0.024999999999999998; // one unit in the last place below 0.025
constexpr double kWheelScale = 0.2;
constexpr double kShiftBase = 6.666666666666667; // 20/3
constexpr double kShiftScale = 1.5;

template <CError* (CGlobalSettings::*Handler)(CAttrValue&)>
CError* entry(CObject* object, CAttrValue& value) {
    if (CError* e = (static_cast<CGlobalSettings*>(object)->*Handler)(value))
        return MQD_ANNOTATE(e, object->fullName());
    return nullptr;
}

} // namespace

CObject* CGlobalSettings::create(CObjectClassRecord* record) {
    auto* o = new CGlobalSettings();
    o->setClassRecord(record);
    return o;
}

void CGlobalSettings::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("builtin-refresh"), &entry<&CGlobalSettings::attrBuiltinRefresh>);
    record->addAttributeHandler(CString("drag-precision"), &entry<&CGlobalSettings::attrDragPrecision>);
    record->addAttributeHandler(CString("mouse-wheel-precision"),
                                &entry<&CGlobalSettings::attrMouseWheelPrecision>);
    record->addAttributeHandler(CString("oversampling-level"),
                                &entry<&CGlobalSettings::attrOversamplingLevel>);
    record->addAttributeHandler(CString("radial-knob-mode"), &entry<&CGlobalSettings::attrRadialKnobMode>);
    record->addAttributeHandler(CString("shift-key-precision"),
                                &entry<&CGlobalSettings::attrShiftKeyPrecision>);
    record->addAttributeHandler(CString("show-knob-labels"), &entry<&CGlobalSettings::attrShowKnobLabels>);
    record->addAttributeHandler(CString("show-virtual-keyboard"),
                                &entry<&CGlobalSettings::attrShowVirtualKeyboard>);
    record->addAttributeHandler(CString("tablet-mode"), &entry<&CGlobalSettings::attrTabletMode>);
}

CGlobalSettings* CGlobalSettings::find(CObject* from) {
    if (from == nullptr) return nullptr;
    return dynamic_cast<CGlobalSettings*>(from->findObject(CString(kPath)));
}

bool CGlobalSettings::tabletModeFor(CObject* from) {
    CGlobalSettings* s = find(from);
    return s != nullptr && s->tabletMode;
}

double CGlobalSettings::shiftFactorFor(CObject* from) {
    CGlobalSettings* s = find(from);
    return s != nullptr ? s->shiftKeyPrecision : 1.0;
}

double CGlobalSettings::dragFactor(double v) {
    return std::exp(v * std::log(kDragBase) + std::log(kDragScale));
}

double CGlobalSettings::wheelFactor(double v) {
    return std::exp(v * std::log(kWheelBase) + std::log(kWheelScale));
}

double CGlobalSettings::shiftFactor(double v) {
    return 1.0 / std::exp(v * std::log(kShiftBase) + std::log(kShiftScale));
}

CError* CGlobalSettings::attrBuiltinRefresh(CAttrValue& value) {
    builtinRefresh = value.asBool();
    return nullptr;
}

CError* CGlobalSettings::attrDragPrecision(CAttrValue& value) {
    dragPrecision = dragFactor(value.asDouble());
    return nullptr;
}

CError* CGlobalSettings::attrMouseWheelPrecision(CAttrValue& value) {
    mouseWheelPrecision = wheelFactor(value.asDouble());
    return nullptr;
}

CError* CGlobalSettings::attrOversamplingLevel(CAttrValue& value) {
    oversamplingLevel = value.asInt();
    return nullptr;
}

CError* CGlobalSettings::attrRadialKnobMode(CAttrValue& value) {
    radialKnobMode = value.asBool();
    return nullptr;
}

CError* CGlobalSettings::attrShiftKeyPrecision(CAttrValue& value) {
    shiftKeyPrecision = shiftFactor(value.asDouble());
    return nullptr;
}

CError* CGlobalSettings::attrShowKnobLabels(CAttrValue& value) {
    showKnobLabels = value.asBool();
    return nullptr;
}

CError* CGlobalSettings::attrShowVirtualKeyboard(CAttrValue& value) {
    showVirtualKeyboard = value.asBool();
    return nullptr;
}

CError* CGlobalSettings::attrTabletMode(CAttrValue& value) {
    tabletMode = value.asBool();
    return nullptr;
}

} // namespace mqd
