// CMinMax (tag "ui:min-max"): a shared display range (minimum, maximum, "is-log", "scale-power")
// that rulers, meters and control surfaces follow through "min-max-update". The range comes from
// the attributes "min" and "max", or from two child UI parameters "ui-param-min" and
// "ui-param-max", whose displayed numbers become the range while both are active (0 to 0 while
// one is not). The range holds the presentation settings for its views and computes nothing from
// them.
#pragma once

#include "Core/CObject.h"
#include "UI/Params/CUIParamUpdateHandler.h"

namespace mqd {

class CMinMax : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:min-max";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    virtual CError* attrMin(CAttrValue& value);
    virtual CError* attrMax(CAttrValue& value);

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    // Reads the range from the two parameters; fires "min-max-update" when it changed.
    CError* updateFromParams();

    bool isLog = false;
    bool minActive = false;
    bool maxActive = false;
    double min = 0.0;
    double max = 0.0;
    double scalePower = 0.0;
    CUIParam* minParam = nullptr;
    CUIParam* maxParam = nullptr;

private:
    void setActivity(CUIParam* param, bool active);
};

} // namespace mqd
