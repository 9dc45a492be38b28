// CUIParamController ("ui:ui-param-controller"): turns the gestures of a control into edits of
// one UI parameter ("ui-param"): a vertical drag (straight, or scaling around the centre of the
// values), the dial value of a circular drag, a wheel step, a reset to the default and a one-shot
// scale command. It edits a run of elements as normalized values in the parameter's current
// channel group and, while its owner switches multichange on, in the groups that the value list
// "active-audio-groups" names ("label;number" items, numbers from 1), by the same amount.
//
// A drag opens one edit at its first write and keeps it open until finishDrag, so the gesture is
// one undo step. With "update-fps" of 1 or more the drag and dial values are held per element and
// written by a timer child ("update-timer", from the run-time template "timer-tag") at that rate.
// The knob and the read-out hold a controller as their child "ui-param-controller" and call it
// directly; trees may drive it with "start-scale", "advance-scale", "finish-scale" and "scale".
//
// Tear-down (release) drops held values, ends an open edit and then the pointer drag, so no edit
// is left open on the parameter and the pointer is shown again.
//
// Editor thread only; the operations log their errors and return nothing.
#pragma once

#include <cstdint>

#include "Core/CSortedMap.h"
#include "Core/CTarget.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Views/CView.h"
#include "UI/Windows/CDragInfo.h"
#include "UI/Windows/CGlobalSettings.h"

namespace mqd {

class CParamElementSelection;
class CUIParam;

class CUIParamController : public CView {
public:
    static constexpr const char* kTag = "ui:ui-param-controller";
    enum DragMode : int32_t { kScale = 0, kStraight = 1, kCircular = 2 };
    // The drag distance of one whole value of a discrete parameter, at most (pixels).
    static constexpr double kDiscretePixelsPerValue = 16.0;
    // How far the pointer may move during a click (pixels).
    static constexpr double kClickSlopPixels = 3.0;

    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    ~CUIParamController() override;

    CError* init() override;
    void release() override;

    // --- Handlers, in slot order ------------------------------------------------------------------
    virtual CError* attrUpdateFps(CAttrValue& value);
    virtual CError* onAdvanceScale(CAttrMap& attributes);
    virtual CError* onFinishScale();
    virtual CError* onScale(CAttrMap& attributes);
    virtual CError* onStartScale(CAttrMap& attributes);
    virtual CError* onUpdateTimer();

    // --- Called by the owning control ------------------------------------------------------------
    // first or count -1: elements 0 .. N-1.
    void beginDrag(int32_t mode, int32_t first, int32_t count, CUIParamController* linked);
    void advanceDrag(bool fine, bool invert, bool stopAtEnds);
    void setDialValue(double value);
    void finishDrag();
    void wheelStep(double delta, int32_t first, int32_t count, bool fine);
    void resetToDefault(int32_t first, int32_t count);
    // Whether the straight drag now ending is a click on a switch: the parameter has two values
    // (off and on), the pointer stayed within a few pixels of the press and the value did not
    // change. Asked before finishDrag.
    bool isClickOnSwitch(int32_t element);
    // Switches the element to its other value, as one whole edit (a wheel step's).
    void switchValue(int32_t element);
    void setMultiChange(bool on) { multiChange = on; }
    void findUIParams();

    // Element count N: "ui-param-count" rounded, else the parameter's count in its current group.
    int32_t elementCount();
    // 0.5 with "is-axis-zero", else the middle of the values of elements 0 .. N-1 (within 0..1).
    double computeScaleCentre();
    // The extra groups of the value list while multichange is on.
    void collectActiveGroups();
    // "label;2" -> 1; any item without exactly two non-empty parts adds nothing.
    static bool parseGroupItem(const CString& item, int32_t& group);

    int32_t component() const { return isSecondComponent ? 1 : 0; }
    bool isDragActive() const { return dragActive; }
    bool isEditOpen() const { return editOpen; }

    double dragFactor = 0.0;
    double scaleCentre = 0.5;
    int32_t dragMode = kStraight;
    CParamElementSelection* controlSurface = nullptr;
    CSortedMap<int32_t, double> heldValues;
    CDragInfo drag;
    CArray<double, 4> startValues;
    int32_t firstElement = 0;
    CTarget<CGlobalSettings*> globalSettings;
    bool isAxisZero = false;
    bool editOpen = false;
    bool dragActive = false;
    bool wrapPointer = false;
    bool multiChange = false;
    bool isSecondComponent = false;
    bool useFirstElementReset = false;
    CUIParamController* linkedController = nullptr;
    CGroupList extraGroups;
    CUIParam* uiParam = nullptr;
    CUIParam* countParam = nullptr;
    CObject* updateTimer = nullptr;

private:
    void startDrag(int32_t mode, int32_t first, int32_t count, CUIParamController* linked);
    void dragStep(bool fine, bool invert, bool stopAtEnds);
    void openEditIfNeeded();
    void writeElement(int32_t element, double value);
    double elementValue(int32_t element, int32_t group = -1);
    bool isDiscrete();
    // A discrete parameter of exactly two whole values.
    bool isSwitch();
    // The normalised distance of one whole value of a discrete parameter.
    double unitStep();
    double snap(double value);
};

} // namespace mqd
