// CReadOut ("ui:readout"): a text view that shows one element ("element") of a UI parameter as
// text and changes it by typed entry, by a vertical drag and by the wheel. It creates its
// parameter itself, the child "ui-param" from the run-time template "ui-param-tag" on its "bridge"
// (or, with "shared-attribute", on a shared attribute), and, with "needs-ui-param-controller", a
// parameter controller child for the drag and the wheel. A read-out with neither bridge nor
// shared attribute is a plain editable text whose committed text becomes its title.
//
// An element of -1, or an inactive parameter, disables it; then, and whenever the parameter gives
// no text, it shows "default-value". A committed empty text applies "default-value"; a committed
// text equal to the shown one writes nothing; each commit raises "text-changed". A commit while
// no element is shown writes nothing, raises nothing and shows "default-value".
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Text/CTextView.h"

namespace mqd {

class CUIParam;
class CUIParamController;

class CReadOut : public CTextView, public CUIParamUpdateHandler {
public:
    using CTextView::operator new;
    using CTextView::operator delete;
    static constexpr const char* kTag = "ui:readout";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CReadOut() override;

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* onMouseWheel(CAttrMap& attributes) override;
    CError* notifyTextChanged() override;
    virtual CError* attrElement(CAttrValue& value);

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    CError* setElement(int32_t index);

    CString valueText;
    int32_t elementIndex = 0;
    bool hasSharedAttribute = false;
    CUIParam* uiParam = nullptr;
    CUIParamController* controller = nullptr;

private:
    CError* refresh(CUIParam* param);
};

} // namespace mqd
