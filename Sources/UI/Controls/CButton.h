// CButton ("ui:button-base"; the tree's templates "ui:button", "ui:button-groupsel",
// "ui:selector-palette-button"): the editor's push and toggle button. It draws as the nine-patch
// of its frame base or, in picture mode ("is-picture"), as one image of its image set placed by
// "pic-alignment-h"/"pic-alignment-v" and sized to it. Its looks are view states: "active"
// (follows "is-active", inverted by "is-inverse"), "temp-pushed", "hover" and "pushed".
//
// The button never decides what a click means: each mouse handler runs the view commands of its
// event and keeps only its own bookkeeping (pushed look, hover, the shadow flag
// "is-shadow-hidden"). "is-active" is written to the UI parameter child "ui-param-activity" when
// one is bound and follows it back (a value whose nearest integer is not 0 is active).
//
// With an item list ("item-list": a dynamic list or a value list) the wheel and the side buttons
// step "selected-item" by raising "popup-result" with the next available item; a list button
// ("popup-toggle-check-press"/"-release") cycles through a list of one or two items on release
// and opens its popup for longer lists. A list that is empty or holds only "---" sets
// "is-item-list-empty".
//
// One disabled rule: the button is disabled when "is-disabled" is set, when a bound counted
// parameter is inactive, or when "is-item-list-empty" is set.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CSharedAttribute.h"
#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"
#include "UI/Params/CDynList.h"
#include "UI/Params/CUIParamUpdateHandler.h"

namespace mqd {

class CButton : public CFrame, public CUIParamUpdateHandler {
public:
    using CFrame::operator new;
    using CFrame::operator delete;
    static constexpr const char* kTag = "ui:button-base";

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CButton() override;

    CError* init() override;

    // --- Handlers, in slot order ---------------------------------------------------------------
    virtual CError* attrImageSetIndex(CAttrValue& value);
    virtual CError* attrIsItemListEmpty(CAttrValue& value);
    virtual CError* attrIsActive(CAttrValue& value);
    virtual CError* attrIsTempPushed(CAttrValue& value);
    virtual CError* attrSelectedItem(CAttrValue& value);
    virtual CError* attrTitle(CAttrValue& value);
    virtual CError* attrUiStyleShadowHidden(CAttrValue& value);
    virtual CError* onItemListUpdated();
    virtual CError* onPopupToggleCheckPress(CAttrMap& attributes);
    virtual CError* onPopupToggleCheckRelease();
    virtual CError* onSharedAttrToggle();
    virtual CError* selectNextItem(int32_t step, bool combine);
    // Called whenever the pushed look changes; the button itself does nothing.
    virtual CError* setPushedLook(bool pushed);

    // --- Overrides of the view -------------------------------------------------------------------
    CError* attrIsDisabled(CAttrValue& value) override;
    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMousePressR(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* onMouseReleaseR(CAttrMap& attributes) override;
    CError* onMouseWheel(CAttrMap& attributes) override;
    CError* onMouseXButtonRelease(CAttrMap& attributes) override;
    CError* onPopupClosed() override;
    CError* onPopupToggle(CAttrMap& attributes) override;
    void paint() override;
    bool prepareContent(int32_t frame) override;
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;
    CError* updateCompactSize() override;
    CError* onRegisteredUIParamChanged(const CUIParamChangeInfo& info) override;
    CError* onUIParamActivityChecked() override;

    // --- Operations ---------------------------------------------------------------------------------
    CError* setActive(bool active, bool writeParam);
    CError* updateShadow(bool pushedLook);
    CError* updateValueState();
    CError* updateDisabled(bool isDisabled);
    // Whether every bound parameter that counts for activity is active (unbound ones count as
    // active: a button without its parameter works on its look alone).
    virtual bool countedParamsActive();
    // Items of list key 0 (the list loaded afresh), and whether an item may be chosen.
    int32_t itemCount(CDynList* list);
    bool isItemAvailable(CDynList* list, int32_t index);
    CDynList* resolveItemList();

    bool activeState = false;
    bool isInverse = false;
    bool isCheckbox = false;
    bool isPicture = false;
    bool isRightClickAllowed = false;
    bool isXButtonAllowed = false;
    bool pushed = false;
    bool tempPushed = false;
    int32_t imageSetIndex = 0;
    int32_t picAlignH = -1;
    int32_t picAlignV = -1;
    int32_t picturePos[2] = {0, 0};
    CTargetListened<CDynListObject*> itemList;
    CTarget<CSharedAttribute*> sharedAttribute;
    int32_t activityParamId = -1;

private:
    // The press, release and cancel pattern: pushed flag, commands, then the looks.
    CError* pressWith(const char* event, CAttrMap* attributes);
    CError* releaseWith(const char* event);
    CError* applyPushedLook(bool look, const char* states, bool on);
};

} // namespace mqd
