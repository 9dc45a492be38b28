/*
 * Keeps the user's interface preferences in plain fields of one object in the tree. initClass ties
 * attribute names to handlers through entry, and each handler converts the value it is given and
 * stores it. The three precisions first go through precisionOf, which clamps them and may write
 * the setting back, and are then kept as factors. Other objects reach the settings through find,
 * or through tabletModeFor and shiftFactorFor, which also answer when the tree has none.
 */
#include "UI/Windows/CGlobalSettings.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CSharedAttribute.h"

namespace mqd {

namespace {

// Bases of the three factors, as exact doubles.
constexpr double kDragBase = 0.02;
constexpr double kDragScale = 0.05;
constexpr double kWheelBase = 0.024999999999999998; // one unit in the last place below 0.025
constexpr double kWheelScale = 0.2;
constexpr double kShiftBase = 6.666666666666667; // 20/3
constexpr double kShiftScale = 1.5;

// Makes one plain function per handler, the form the class record is given. The static_cast is
// unchecked, so these may be registered only for CGlobalSettings objects. The handlers are
// virtual, so an override in a derived class is the one called.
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
    // This name must match the one attrDragPrecision gives precisionOf, which builds the stored
    // setting's path from it; likewise for the other two precisions.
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
    // The cast also gives null when the path leads to an object of another type.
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
    // The exponent is linear in v, so equal steps of v change the factor by equal ratios: 0.5
    // gives 0.05 x sqrt(0.02), about 0.0071.
    return std::exp(v * std::log(kDragBase) + std::log(kDragScale));
}

double CGlobalSettings::wheelFactor(double v) {
    return std::exp(v * std::log(kWheelBase) + std::log(kWheelScale));
}

double CGlobalSettings::shiftFactor(double v) {
    // The exponential is a divisor here: 0.5 gives 1 / (1.5 x 2.582), about 0.258.
    return 1.0 / std::exp(v * std::log(kShiftBase) + std::log(kShiftScale));
}

CError* CGlobalSettings::attrBuiltinRefresh(CAttrValue& value) {
    builtinRefresh = value.asBool();
    return nullptr;
}

double CGlobalSettings::clampPrecision(double v) {
    if (!(v >= 0.0)) return 0.0; // below 0, and what is no number
    return v > 1.0 ? 1.0 : v;
}

CError* CGlobalSettings::precisionOf(CAttrValue& value, const char* name, double& v) {
    const double given = value.asDouble();
    v = clampPrecision(given);
    // A value in range ends here, so one written back below would not be written again. NaN equals
    // nothing and therefore goes on, to be stored as "0"; 1.5 is stored as "1".
    if (v == given) return nullptr;
    // The setting is stored again at the end it was taken at: its field then shows the value in
    // use, and a value an older build stored is mended once.
    CString path(kDataPath);
    path.appendChar('.');
    path.appendText(name);
    // Without a shared attribute at that path the write is skipped, and this is no error.
    if (auto* stored = dynamic_cast<CSharedAttribute*>(findObject(path)))
        if (CError* e = stored->setValue(CString(v >= 1.0 ? "1" : "0"))) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CGlobalSettings::attrDragPrecision(CAttrValue& value) {
    double v = 0.0;
    CError* e = precisionOf(value, "drag-precision", v);
    // The factor is set even when storing the setting back failed; the error is returned
    // afterwards. The other two precisions do the same.
    dragPrecision = dragFactor(v);
    return e;
}

CError* CGlobalSettings::attrMouseWheelPrecision(CAttrValue& value) {
    double v = 0.0;
    CError* e = precisionOf(value, "mouse-wheel-precision", v);
    mouseWheelPrecision = wheelFactor(v);
    return e;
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
    double v = 0.0;
    CError* e = precisionOf(value, "shift-key-precision", v);
    shiftKeyPrecision = shiftFactor(v);
    return e;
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
