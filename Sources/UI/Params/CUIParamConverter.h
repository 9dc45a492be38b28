// CUIParamConverter (tag "ui:ui-param-converter"): copies the value of its child UI parameter
// into an attribute ("attr") of another object ("target"), at every change: the changed element's
// value in parameter units, with "is-integer" rounded half away from zero, plus "incr"; with
// "is-ignore-negative" a negative integer result sets nothing. The attribute's handler runs at
// once, and the objects linked to it follow.
#pragma once

#include "Core/CObject.h"
#include "UI/Params/CUIParamUpdateHandler.h"

namespace mqd {

class CUIParamConverter : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:ui-param-converter";

    static CObject* create(CObjectClassRecord* record);

    CError* init() override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    bool isIgnoreNegative = false;
    bool isInteger = false;
};

} // namespace mqd
