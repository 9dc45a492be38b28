// CButtonAB ("ui:button-ab"): the A/B compare switch. A button whose every release flips the state
// between A and B and asks the plug-in control ("ui.plugin-control", "on-ab") to exchange the
// current settings with the shadow preset. It shows the state with its labels ".labels.a" and
// ".labels.b" (the active one bold) and the view state "b-state", which it also passes to the
// copy button named by "copy-button-path"; its UI parameter child "ui-param-ab-state" holds 0 for
// A and 1 for B in both directions (a value whose nearest integer is 0 selects A). The look always
// follows the state, also when "on-ab" fails; that error is returned afterwards.
//
// Its class table is the view's with "copy-button-ready": the button's own attributes and list
// events are stored without a handler on this tag.
//
// Editor thread only.
#pragma once

#include "UI/Controls/CButton.h"

namespace mqd {

class CPluginControl;

class CButtonAB : public CButton {
public:
    static constexpr const char* kTag = "ui:button-ab";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CButtonAB() override;

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* setPushedLook(bool pushed) override;
    virtual CError* onCopyButtonReady();
    CError* onRegisteredUIParamChanged(const CUIParamChangeInfo& info) override;
    bool countedParamsActive() override;

    CError* setABState(bool newIsA, bool notify);

    CTarget<CButton*> copyButton;
    bool isA = true;
    CView* labelsView = nullptr;
    CView* labelA = nullptr;
    CView* labelB = nullptr;
    CPluginControl* pluginControl = nullptr;
    int32_t abStateParamId = -1;

private:
    CError* applyLook();
};

} // namespace mqd
