// CGlobalSettings ("ui:global-settings", the object "ui.global-settings" of every editor's tree):
// the user's interface preferences. In the tree its attributes are bound to the shared
// attributes of "ui.global-data", so every editor follows the same stored values. The three
// precisions (0 to 1 as stored) are turned into ready factors when they are set:
//   dragPrecision       = 0.05 x 0.02^v         (0.05 at 0, 0.001 at 1)
//   mouseWheelPrecision = 0.2 x a^v, a just below 0.025 (0.2 at 0, about 0.005 at 1)
//   shiftKeyPrecision   = 1 / (1.5 x (20/3)^v)  (2/3 at 0, 0.1 at 1)
// each formed through exp and ln. A precision outside 0 to 1 (or no number) is taken at the
// nearest end, and when the tree has the stored setting ("ui.global-data.<attribute>", a shared
// attribute) it is stored again at that end, so that its field shows the value in use.
#pragma once

#include "Core/CObject.h"

namespace mqd {

class CGlobalSettings : public CObject {
public:
    static constexpr const char* kTag = "ui:global-settings";
    static constexpr const char* kPath = "ui.global-settings";
    static constexpr const char* kDataPath = "ui.global-data";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    // The settings of the tree of `from`, or null when the tree has none.
    static CGlobalSettings* find(CObject* from);
    // What a drag reads, with the neutral answer when the tree has no settings: tablet mode off,
    // and a fine factor of 1.
    static bool tabletModeFor(CObject* from);
    static double shiftFactorFor(CObject* from);

    // The factors of a stored precision v.
    static double dragFactor(double v);
    static double wheelFactor(double v);
    static double shiftFactor(double v);
    // A stored precision within 0 to 1.
    static double clampPrecision(double v);

    virtual CError* attrBuiltinRefresh(CAttrValue& value);
    virtual CError* attrDragPrecision(CAttrValue& value);
    virtual CError* attrMouseWheelPrecision(CAttrValue& value);
    virtual CError* attrOversamplingLevel(CAttrValue& value);
    virtual CError* attrRadialKnobMode(CAttrValue& value);
    virtual CError* attrShiftKeyPrecision(CAttrValue& value);
    virtual CError* attrShowKnobLabels(CAttrValue& value);
    virtual CError* attrShowVirtualKeyboard(CAttrValue& value);
    virtual CError* attrTabletMode(CAttrValue& value);

    double dragPrecision = 0.0;
    bool builtinRefresh = false;
    bool radialKnobMode = false;
    bool showKnobLabels = true;
    bool showVirtualKeyboard = true;
    bool tabletMode = false;
    double mouseWheelPrecision = 0.0;
    int32_t oversamplingLevel = 0;
    double shiftKeyPrecision = 0.0;

private:
    // The precision the attribute gives, within 0 to 1; stores the setting `name` again when it
    // was outside.
    CError* precisionOf(CAttrValue& value, const char* name, double& v);
};

} // namespace mqd
