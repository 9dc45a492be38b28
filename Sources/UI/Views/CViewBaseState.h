// CViewBaseState: the state part of every view (between the placement part and the control-event
// part): named visual states, their morphs, and the view's commands by event name.
//
// A state is declared by a "ui:view-state" child (CViewState) that names the attributes it sets
// ("state-attrs") and the values they take while it is on. Whenever the set of active states
// changes, the view recomputes every attribute a state touches:
//   - "opacity", "width" and "height" move along an eased curve over the deciding "duration"
//     (value morphs);
//   - "color-state" and "image-set-range" form the view's look, which cross-fades over the
//     deciding "morph-duration" (the paint pass draws the old and the new look blended);
//   - any other attribute is assigned at once, running its handler.
// The deciding durations are those of the last active declared state in name order, else the
// view's own. Morphs advance on the window renderer's "render" event, which the view listens to
// only while something runs; when everything has settled the view runs its "state-ready"
// commands. Easing: e = (1 + sin(pi t - pi/2)) / 2 over t in [0, 1], on the UI clock.
//
// Commands ("ui:view-command" children, CViewCommand) register here by event name;
// runCommand runs those of one event in registration order. Editor thread only.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CSortedMap.h"
#include "Core/CString.h"
#include "UI/Layout/CViewBasePlacement.h"

namespace mqd {

class CViewCommand;
class CViewState;

// What a view shows: the active states' key and the colour state and image range they give.
struct CStateLook {
    CString stateKey;
    CString colorState;
    CString imageSetRange;
};

// One value morph ("opacity", "width" or "height").
struct CValueMorph {
    CString attributeName;
    double currentValue = 0.0;
    bool isDone = true;
    bool isPercent = false;
    double fromValue = 0.0;
    double toValue = 0.0;
    double startTime = 0.0;
    double endTime = 0.0;
};

class CViewBaseState : public CViewBasePlacement {
public:
    using CommandList = CArray<CViewCommand*, 4>;

    // What listens to the window's "render": bits of renderNeeds.
    enum : uint8_t { kRenderMorph = 1, kRenderGradient = 2 };

    CViewBaseState();
    ~CViewBaseState() override;

    // CViewBasePlacement::initClass, then "set-state", "timer" and "unset-state".
    static void initClass(CObjectClassRecord* record);

    CError* init() override;
    // CObject::initChilds, then the first application of the states.
    CError* initChilds() override;

    // --- Handlers, in their slot order ------------------------------------------------------
    // "set-state" / "unset-state": the states named by the event's "state", not immediate.
    virtual CError* onSetState(CAttrMap& attributes);
    // "timer": one morph tick.
    virtual CError* onTimer();
    virtual CError* onUnsetState(CAttrMap& attributes);

    // --- Switching ----------------------------------------------------------------------------
    // Names separated by blanks (empty pieces skipped); an empty text does nothing.
    CError* setStates(const CString& names, bool immediate);
    CError* unsetStates(const CString& names, bool immediate);
    // The whole text as one name: on when it is off (then setStates with the text), else off.
    CError* toggleState(const CString& name, bool immediate);
    // Recomputes and applies every state-controlled attribute; nothing before initChilds ran.
    CError* applyStateValues(bool immediate);
    bool isStateActive(const CString& name) const { return activeStates.contains(name); }

    // --- Declarations -----------------------------------------------------------------------
    // Registers a declaration and captures the view's own values of what it lists.
    CError* registerViewState(const CString& name, CViewState* state);
    void unregisterViewState(const CString& name);
    // Reads a declaration: "duration", "morph-duration" and every name of "state-attrs".
    static CError* addViewState(CObject* declaration, CAttrMap& out);

    // --- Morphs -------------------------------------------------------------------------------
    CError* startValueMorph(CValueMorph& morph, const CString& name, const CString& target, double duration);
    CError* stepValueMorphs();
    CError* stepValueMorph(CValueMorph& morph);
    CError* startLookMorph(const CStateLook& look, double duration);
    // Eased position of a span at the UI clock (1 when the span is not positive).
    static double easedPosition(double start, double end);

    // --- Commands -----------------------------------------------------------------------------
    void addViewCommand(const CString& eventName, CViewCommand* command);
    void removeViewCommand(const CString& eventName, CViewCommand* command);
    // Runs the commands registered for the event, in registration order (see CViewCommand).
    CError* runCommand(const CString& eventName, CAttrMap* incoming);

    // --- The window's "render" event ------------------------------------------------------------
    // Starts or stops listening for one reason; the view listens (with its "timer" handler) while
    // any reason remains, and registers once however often a reason is set.
    void needRender(uint8_t reason, bool on);
    // The window's object path: the root view's "window" attribute.
    CString windowPath() const;

    CSortedMap<CString, uint8_t> activeStates;
    CSortedMap<CString, CViewState*> stateObjects;
    CAttrMap stateDefaults;
    CSortedMap<CString, CommandList> viewCommands;
    CString baseColorState;
    CString baseImageSetRange;
    CStateLook currentLook;
    CStateLook targetLook;
    CStateLook nextLook;
    bool lookMorphActive = false;
    double lookMorphFraction = 0.0;
    double lookSegmentDuration = 0.0;
    double lookMorphStart = 0.0;
    double lookMorphEnd = 0.0;
    bool valueMorphPending = false;
    CValueMorph opacityMorph;
    CValueMorph widthMorph;
    CValueMorph heightMorph;
    uint8_t renderNeeds = 0;
    // The window path the "render" listener was registered with.
    CString renderSender;

private:
    CError* switchStates(const CString& names, bool on, bool immediate);
    CError* runStateReady();
    CError* runOneCommand(CViewCommand* command, const CString& eventName, CAttrMap* incoming);
};

} // namespace mqd
