// CKnob ("ui:knob"): the editor's rotary control. It shows one element ("element") of its UI
// parameter child "ui-param" as one frame of a filmstrip image set (85 frames in the editor's knob
// set), every layer tinted with one of three colour slots: the knob's own colour, "Indicator", and
// "/" + the colour that the swatch "color-swatch" gives for "color-index".
//
// Gestures go to the controller child ".ui-param-controller", which writes the parameter; the knob
// redraws when the parameter reports the change back. A press in the inner disc (or anywhere
// inside the outer radius while "radial-knob-mode" is off) begins a straight drag, a press in the
// ring with the mode on a circular one whose value follows the pointer's angle; a double click
// resets. Ctrl (or the right button) engages the knobs named by "linked-knob", which follow the
// drag or the wheel; Alt shows the multichange panel ("knob-multichange"), one row per active
// channel group, and makes the controller change all those groups. Hovering shows the scale labels
// ".knob-labels" when "show-knob-labels" is on.
//
// A drag always ends: on the release, on "mouse-cancel" (a release elsewhere, or the capture
// lost), when the knob becomes disabled and at tear-down. The edit is committed, the linked knobs
// let go, the multichange panel hidden and the pointer shown again.
//
// Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Params/CColorSwatch.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CGlobalSettings.h"

namespace mqd {

class CKnobLabels;
class CUIParam;
class CUIParamController;

class CKnob : public CView, public CUIParamUpdateHandler {
public:
    using CView::operator new;
    using CView::operator delete;
    static constexpr const char* kTag = "ui:knob";
    enum DragKind : int32_t { kNone = 0, kStraight = 1, kCircular = 2 };

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CKnob() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnter() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& attributes) override;
    CError* onMousePress(CAttrMap& attributes) override;
    CError* onMousePressR(CAttrMap& attributes) override;
    CError* onMouseRelease(CAttrMap& attributes) override;
    CError* onMouseReleaseR(CAttrMap& attributes) override;
    CError* onMouseWheel(CAttrMap& attributes) override;
    void paint() override;
    virtual CError* attrElement(CAttrValue& value);
    CError* handleViewAreaUpdate(const CAreaRect& total, const CAreaRect& clip) override;

    void onRegisterUIParam(CUIParam* param) override;
    void onUIParamActive(CUIParam* param) override;
    void onUIParamInactive(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    // --- Linked knobs and multichange --------------------------------------------------------------
    void setLinkedDrag(bool on, double x, double y, bool reset);
    void endLinkedDrag();
    CError* setMultichangeVisible(bool visible);
    CError* showMultichange();
    CError* collectGroupValues(CStringArray& names, CStringArray& values);
    void collectLinkedKnobs();

    // The value of a pointer position for a circular drag, against a centre and a sweep from
    // zoneStart clockwise over the left to zoneEnd (turns); the gap below snaps to the nearer end.
    static double dialValue(double x, double y, double cx, double cy, double zoneStart, double zoneEnd);
    double dialValueAt(double x, double y) const;
    // The frame of a value in the range first..last (the first frame for a value that is no number).
    static int32_t frameIndex(double value, int32_t first, int32_t last);
    bool isEnabled() { return !isDisabledInTree(); }
    bool hasActiveGesture() const;
    // The image-set range of the current look.
    const CString& currentRangeName() const;

    double centerX = 0.0;
    double centerY = 0.0;
    int32_t dragKind = kNone;
    CTarget<CColorSwatch*> colorSwatch;
    int32_t colorIndex = 0;
    double value = 0.0;
    int32_t imagePos[2] = {0, 0};
    double centerPx[2] = {0.0, 0.0};
    double innerRadiusPx = 0.0;
    double outerRadiusPx = 0.0;
    int32_t frameFirst = 0;
    int32_t frameLast = -1;
    int32_t element = 0;
    CTarget<CGlobalSettings*> globalSettings;
    double innerRadius = 0.0;
    bool isLinkInversed = false;
    bool isMultichangeShown = false;
    bool isLinkedDragInverted = false;
    bool isLinkedDrag = false;
    CTarget<CKnobLabels*> knobLabels;
    CTarget<CView*> multichangeView;
    CArray<CTarget<CKnob*>*, 4, true> linkedKnobs;
    double outerRadius = 0.0;
    CUIParam* uiParam = nullptr;
    CUIParamController* controller = nullptr;
    double zoneStart = 0.0;
    double zoneEnd = 0.0;
    // Multichange rows whose release is posted but has not run yet.
    CStringArray releasedRows;

private:
    CError* applyDisabled();
    // Ends this knob's drag and everything it engaged (the release's steps).
    CError* endGesture();
    CError* press(CAttrMap& attributes, bool right);
    void beginOwnDrag(int32_t kind, double x, double y, CUIParamController* linkedTo);
    CError* setLinkedMultichange(CKnob* linked, bool shown);
    bool radialMode();
};

} // namespace mqd
