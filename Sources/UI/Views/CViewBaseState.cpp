/*
 * Turns a set of active state names into attribute values and a look, and moves the view there
 * over time. Switching states edits activeStates, then applyStateValues merges the registered
 * declarations over the saved defaults and starts the morphs. While a morph is pending, needRender
 * keeps the view listening to its window's "render" event, which arrives as "timer" and advances
 * the morphs in onTimer. When they end, the "state-ready" commands run. The same command lists
 * serve other events through runCommand, and a command can switch states again, so control may
 * come back into this code before a call has returned.
 */
#include "UI/Views/CViewBaseState.h"

#include <cmath>

#include "Core/CError.h"
#include "Core/CObjectClassRecord.h"
#include "Core/CSharedAttribute.h"
#include "UI/Views/CViewCommand.h"
#include "UI/Views/CViewState.h"
#include "UI/Views/UIClock.h"

namespace mqd {

namespace {

constexpr double kPi = 3.14159265358979323846;

template <CError* (CViewBaseState::*Method)(CAttrMap&)> CError* listThunk(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CViewBaseState*>(o)->*Method)(a)) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

CError* timerThunk(CObject* o) {
    if (CError* e = static_cast<CViewBaseState*>(o)->onTimer()) return MQD_ANNOTATE(e, o->fullName());
    return nullptr;
}

// These names belong to the declaration itself. Letting state-attrs list them would, for example,
// treat a state's own name as a value to write to the view.
bool isReserved(const CString& name) {
    return name == "full-name" || name == "state-attrs" || name == "state-name" || name == "duration" ||
           name == "morph-duration";
}

// A morph value text: an optional "-", digits, optionally "." or "," and digits; anything else
// (and the empty text) is 0.
double morphNumber(const CString& text) {
    double v = 0.0;
    if (text.isEmpty() || !parseDecimalText(text, v)) return 0.0;
    return v;
}

bool endsInPercent(const CString& text) {
    return text.length() > 0 && text.charAt(text.length() - 1) == '%';
}

} // namespace

CViewBaseState::CViewBaseState() {
    // stepValueMorph writes to the attribute named in the morph, so each morph is bound to its
    // attribute from the start.
    opacityMorph.attributeName = "opacity";
    widthMorph.attributeName = "width";
    heightMorph.attributeName = "height";
}

CViewBaseState::~CViewBaseState() = default;

void CViewBaseState::initClass(CObjectClassRecord* r) {
    CViewBasePlacement::initClass(r);
    r->addEventHandler(CString("set-state"), &listThunk<&CViewBaseState::onSetState>);
    // needRender names this event when it starts listening, so the two strings must stay equal.
    r->addEventHandler(CString("timer"), &timerThunk);
    r->addEventHandler(CString("unset-state"), &listThunk<&CViewBaseState::onUnsetState>);
}

CError* CViewBaseState::init() {
    if (CError* e = CViewBasePlacement::init()) return MQD_ANNOTATE(e, fullName());
    baseColorState = getAttributeString(CString("color-state"));
    baseImageSetRange = getAttributeString(CString("image-set-range"));
    CStateLook base;
    base.colorState = baseColorState;
    base.imageSetRange = baseImageSetRange;
    // All three looks start equal. startLookMorph and onTimer take equal keys in currentLook and
    // targetLook to mean that no morph is under way.
    currentLook = targetLook = nextLook = base;
    return nullptr;
}

CError* CViewBaseState::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Runs after the base set-up of the children has succeeded, so an error there leaves the state
    // values unapplied.
    if (CError* e = applyStateValues(false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseState::onSetState(CAttrMap& attributes) {
    if (CError* e = setStates(attributes.getString("state"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseState::onUnsetState(CAttrMap& attributes) {
    if (CError* e = unsetStates(attributes.getString("state"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- switching -----------------------------------------------------------------------------------

CError* CViewBaseState::switchStates(const CString& names, bool on, bool immediate) {
    // The whole list is entered before the values are worked out once, so "hover pressed" causes
    // one change of look and not two. An empty list changes nothing, while a name that is already
    // active still has its values applied again.
    CStringArray list;
    names.split(list, ' ', true);
    if (list.isEmpty()) return nullptr;
    for (const CString* n : list) {
        if (on)
            activeStates.set(*n, 1);
        else
            activeStates.eraseKey(*n);
    }
    if (CError* e = applyStateValues(immediate)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseState::setStates(const CString& names, bool immediate) {
    return switchStates(names, true, immediate);
}

CError* CViewBaseState::unsetStates(const CString& names, bool immediate) {
    return switchStates(names, false, immediate);
}

CError* CViewBaseState::toggleState(const CString& name, bool immediate) {
    if (name.isEmpty()) return nullptr;
    // The name is looked up whole, so this takes a single state name, whereas setStates and
    // unsetStates split theirs at spaces.
    return activeStates.contains(name) ? unsetStates(name, immediate) : setStates(name, immediate);
}

CError* CViewBaseState::applyStateValues(bool immediate) {
    // Below 3 nothing is applied, but activeStates has already been changed, so a later call takes
    // those names into account.
    if (state() < 3) return nullptr;
    // Starting from the defaults is what undoes a state: an attribute that no active state sets
    // any more gets its default back. The durations start from the defaults too, so leaving the
    // last state uses the view's own.
    CAttrMap working(stateDefaults);
    double duration = working.getDouble("duration");
    double morphDuration = working.getDouble("morph-duration");
    CString key;
    for (auto it = activeStates.first(); it; ++it) {
        if (!key.isEmpty()) key.appendChar(' ');
        // The key names every active state, including those without a declaration, which are
        // skipped below.
        key.append(it.key());
        auto* declared = stateObjects.find(it.key());
        if (declared == nullptr || declared->value == nullptr) continue;
        CAttrMap values;
        if (CError* e = addViewState(declared->value, values)) return MQD_ANNOTATE(e, fullName());
        // The durations do not add up: the last declared state in the iteration order decides
        // both. The same order decides which state wins when two set one attribute.
        duration = values.getDouble("duration");
        morphDuration = values.getDouble("morph-duration");
        for (auto v = values.first(); v; ++v) {
            const CString& name = v.key();
            if (name == "duration" || name == "morph-duration") continue;
            const CString& text = v.value().asString();
            if (name == "color-state") {
                CAttrValue& current = working.get("color-state");
                // A leading "/" replaces the colour state gathered so far, and other text is
                // appended to it. With the default "a", the values "b" and then "c" give "abc",
                // while "b" and then "/c" give "c".
                if (text.length() > 0 && text.charAt(0) == '/') {
                    current.setText(text.substring(1));
                } else {
                    CString joined(current.asString());
                    joined.append(text);
                    current.setText(joined);
                }
            } else {
                working.get(name).setText(text);
            }
        }
    }
    // This has to follow the merge, since each declared state overwrites the durations there.
    if (immediate) duration = morphDuration = 0.0;

    CStateLook look;
    look.stateKey = key;
    // A part of the look that no declaration mentions keeps its current value. If neither part is
    // mentioned, touched stays false and no look morph starts.
    look.colorState = currentLook.colorState;
    look.imageSetRange = currentLook.imageSetRange;
    bool touched = false;
    for (auto it = working.first(); it; ++it) {
        const CString& name = it.key();
        const CString text(it.value().asString());
        if (name == "duration" || name == "morph-duration") continue;
        if (name == "color-state") {
            look.colorState = text;
            touched = true;
        } else if (name == "image-set-range") {
            look.imageSetRange = text;
            touched = true;
        } else if (name == "opacity" || name == "width" || name == "height") {
            // These three attributes move gradually with duration; the look uses morphDuration,
            // and other attributes are set at once.
            CValueMorph& m = name == "opacity" ? opacityMorph : (name == "width" ? widthMorph : heightMorph);
            if (CError* e = startValueMorph(m, name, text, duration)) return MQD_ANNOTATE(e, fullName());
        } else if (!name.isEmpty()) {
            if (CError* e = setAttribute(name, text, true)) return MQD_ANNOTATE(e, fullName());
        }
    }
    if (touched)
        if (CError* e = startLookMorph(look, morphDuration)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- declarations -------------------------------------------------------------------------------

CError* CViewBaseState::addViewState(CObject* declaration, CAttrMap& out) {
    // The result holds both durations plus one entry per name in state-attrs. For example,
    // "opacity width" gives four entries. On an error the map may be partly filled, so callers
    // must not use it then.
    out.clear();
    const CString& attrs = declaration->getAttributeString(CString("state-attrs"));
    CStringArray pieces;
    attrs.split(pieces, ' ', false);
    if (pieces.isEmpty())
        return MQD_ERROR(
            declaration->fullName(),
            "@mqdstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1",
            declaration->fullName());
    out.setDouble("duration", declaration->getAttributeDouble(CString("duration")));
    out.setDouble("morph-duration", declaration->getAttributeDouble(CString("morph-duration")));
    for (const CString* piece : pieces) {
        if (isReserved(*piece))
            return MQD_ERROR(declaration->fullName(),
                             "@mqdstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name "
                             "specified in state-attrs in %1",
                             declaration->fullName());
        out.get(*piece).setText(declaration->getAttributeString(*piece));
    }
    return nullptr;
}

CError* CViewBaseState::registerViewState(const CString& name, CViewState* declaration) {
    // Only the pointer is kept, and it is stored before the declaration is checked, so it stays
    // registered even when this method returns an error. Whoever destroys the declaration must
    // call unregisterViewState.
    stateObjects.set(name, declaration);
    CAttrMap values;
    if (CError* e = addViewState(declaration, values)) return e;
    // The view's present values become the ones to return to. Register a state before another
    // state changes the same attributes, or the changed values are saved as defaults. Both
    // durations are in the list, so the view's own are saved as well.
    for (auto it = values.first(); it; ++it)
        stateDefaults.get(it.key()).setText(getAttributeString(it.key()));
    return nullptr;
}

void CViewBaseState::unregisterViewState(const CString& name) {
    // The saved defaults and any active mark for the name remain; applyStateValues then skips the
    // name as undeclared.
    stateObjects.eraseKey(name);
}

// --- morphs -------------------------------------------------------------------------------------

double CViewBaseState::easedPosition(double start, double end) {
    // An empty or negative span counts as finished, which also avoids a division by zero.
    if (end - start <= 0.0) return 1.0;
    double t = (uiClock() - start) / (end - start);
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    // The sine gives a slow start and a slow end: a quarter of the time gives about 0.15, half
    // gives 0.5, and the full time gives 1.
    return (1.0 + std::sin(kPi * t - kPi / 2.0)) / 2.0;
}

CError* CViewBaseState::startValueMorph(CValueMorph& m, const CString& name, const CString& target,
                                        double duration) {
    m.attributeName = name;
    m.isDone = false;
    m.startTime = uiClock();
    m.endTime = uiClock() + duration;
    // The morph starts from the attribute's present value, so one that is restarted midway goes on
    // from where it stands instead of jumping back.
    CString from(getAttributeString(name));
    CString to(target);
    const bool fromPercent = endsInPercent(from), toPercent = endsInPercent(to);
    if (fromPercent) from = from.substring(0, from.length() - 1);
    if (toPercent) to = to.substring(0, to.length() - 1);
    m.isPercent = fromPercent;
    m.fromValue = morphNumber(from);
    m.toValue = morphNumber(to);
    if (fromPercent != toPercent) {
        // Pixels and percentages do not mix: the attribute keeps its present value.
        m.fromValue = m.toValue;
        m.isPercent = toPercent;
        // A finished morph is skipped by stepValueMorph before it writes, so a change from "50%"
        // to "200" leaves "50%" in place.
        m.isDone = true;
    }
    valueMorphPending = true;
    if (CError* e = stepValueMorphs()) return MQD_ANNOTATE(e, fullName());
    if (valueMorphPending) {
        needRender(kRenderMorph, true);
        return nullptr;
    }
    if (CError* e = runStateReady()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseState::stepValueMorphs() {
    // Cleared first, then raised again by each morph that is still running, so afterwards it tells
    // whether another step is needed.
    valueMorphPending = false;
    if (CError* e = stepValueMorph(opacityMorph)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = stepValueMorph(widthMorph)) return MQD_ANNOTATE(e, fullName());
    if (CError* e = stepValueMorph(heightMorph)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CViewBaseState::stepValueMorph(CValueMorph& m) {
    if (m.isDone) return nullptr;
    const double now = uiClock();
    double v = m.toValue;
    // Halfway through a morph from 100 to 200 this gives 150. Without a time span the target is
    // used directly.
    if (m.endTime - m.startTime > 0.0)
        v = m.fromValue + (m.toValue - m.fromValue) * easedPosition(m.startTime, m.endTime);
    // The comparison is strict. With a duration of 0 the target is written at once, but while the
    // clock still equals endTime the morph stays pending and finishes on a later step.
    if (now > m.endTime) {
        m.currentValue = m.toValue;
        m.isDone = true;
    } else {
        m.currentValue = v < m.toValue ? v : m.toValue;
        valueMorphPending = true;
    }
    CError* e = nullptr;
    // startValueMorph cut the percent sign off to get a number; it is put back here so that the
    // attribute keeps its unit.
    if (m.isPercent) {
        CString text = CString::fromDouble(m.currentValue, 4);
        text.appendChar('%');
        e = setAttribute(m.attributeName, text, true);
    } else {
        e = setAttributeDouble(m.attributeName, m.currentValue, true);
    }
    return e != nullptr ? MQD_ANNOTATE(e, fullName()) : nullptr;
}

CError* CViewBaseState::startLookMorph(const CStateLook& look, double duration) {
    // Only an idle view takes the new look as its target now. During a morph the running segment
    // continues and just nextLook is replaced. If A to B is running and C and then D are
    // requested, the view goes on to B and then to D, and C is never shown.
    if (currentLook.stateKey == targetLook.stateKey) {
        targetLook = look;
        lookMorphStart = uiClock();
        lookMorphEnd = uiClock() + duration;
    }
    nextLook = look;
    lookSegmentDuration = duration;
    lookMorphActive = true;
    if (currentLook.stateKey != targetLook.stateKey) {
        lookMorphFraction = easedPosition(lookMorphStart, lookMorphEnd);
        // Because of the easing, 0.95 is passed after about 86 percent of the time. The target
        // becomes current and nextLook the new target. If no other look was requested, both now
        // have the same key, and the next onTimer ends the morph.
        if (lookMorphFraction > 0.95) {
            currentLook = targetLook;
            targetLook = nextLook;
            lookMorphFraction = 0.0;
            lookMorphStart = uiClock();
            lookMorphEnd = uiClock() + lookSegmentDuration;
        }
    } else {
        // Equal keys mean there is nothing to blend, so "state-ready" runs below without waiting
        // for a timer event.
        lookMorphActive = false;
    }
    invalidate();
    if (!lookMorphActive) {
        if (CError* e = runStateReady()) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    needRender(kRenderMorph, true);
    return nullptr;
}

CError* CViewBaseState::onTimer() {
    if (lookMorphActive) {
        if (currentLook.stateKey == targetLook.stateKey) {
            lookMorphActive = false;
        } else {
            lookMorphFraction = easedPosition(lookMorphStart, lookMorphEnd);
            // This is the same hand-over as in startLookMorph, and the two must stay alike. The
            // next segment lasts as long as the most recent request asked for.
            if (lookMorphFraction > 0.95) {
                currentLook = targetLook;
                targetLook = nextLook;
                lookMorphFraction = 0.0;
                lookMorphStart = uiClock();
                lookMorphEnd = uiClock() + lookSegmentDuration;
            }
        }
        invalidate();
    }
    if (valueMorphPending)
        if (CError* e = stepValueMorphs()) return MQD_ANNOTATE(e, fullName());
    if (!lookMorphActive && !valueMorphPending) {
        if (CError* e = runStateReady()) return MQD_ANNOTATE(e, fullName());
        needRender(kRenderMorph, false);
    }
    return nullptr;
}

CError* CViewBaseState::runStateReady() {
    // When onTimer calls this, both morph flags are down, so commands with a state condition are
    // not held back by the morphing test in runOneCommand.
    return runCommand(CString("state-ready"), nullptr);
}

CString CViewBaseState::windowPath() const {
    if (rootView == nullptr) return CString();
    return rootView->getAttributeString(CString("window"));
}

void CViewBaseState::needRender(uint8_t reason, bool on) {
    // Each reason is one bit, and the listener follows only the change between no reason and some
    // reason. With bits 1 and 2 set, the value is 3; clearing 1 leaves 2 and the listener stays,
    // and clearing 2 as well removes it.
    const uint8_t before = renderNeeds;
    renderNeeds = on ? uint8_t(renderNeeds | reason) : uint8_t(renderNeeds & ~reason);
    if (before == 0 && renderNeeds != 0) {
        // The path is remembered so that the listener is removed from the same object it was added
        // to, even if the root view or its window attribute has changed since.
        renderSender = windowPath();
        if (!renderSender.isEmpty()) listenObject(renderSender, CString("render"), CString("timer"));
    } else if (before != 0 && renderNeeds == 0) {
        if (!renderSender.isEmpty()) unlistenObject(renderSender, CString("render"));
        renderSender.clear();
    }
}

// --- commands -----------------------------------------------------------------------------------

void CViewBaseState::addViewCommand(const CString& eventName, CViewCommand* command) {
    // The list is created on first use. A command is held once per event, and commands run in the
    // order they were added.
    CommandList& list = viewCommands.findOrInsert(eventName)->value;
    if (list.indexOf(command) < 0) list.append(command);
}

void CViewBaseState::removeViewCommand(const CString& eventName, CViewCommand* command) {
    auto* entry = viewCommands.find(eventName);
    if (entry == nullptr) return;
    const int32_t at = entry->value.indexOf(command);
    if (at >= 0) entry->value.removeAt(at);
    // An empty list is removed with its entry, so pointers to that entry end here. That is why
    // runCommand looks the event up again before each command.
    if (entry->value.isEmpty()) viewCommands.erase(entry);
}

CError* CViewBaseState::runCommand(const CString& eventName, CAttrMap* incoming) {
    auto* entry = viewCommands.find(eventName);
    if (entry == nullptr) return nullptr;
    // A command may add or remove commands of this event, its own entry included: the run goes
    // over the list as it was, and skips a command that left the list meanwhile.
    const CommandList snapshot(entry->value);
    // A copy of the name stays valid even if a command changes the string that the caller passed
    // in. The first command that fails ends the run, and those after it do not execute.
    const CString event(eventName);
    for (CViewCommand* command : snapshot) {
        auto* now = viewCommands.find(event);
        if (now == nullptr || now->value.indexOf(command) < 0) continue;
        if (CError* e = runOneCommand(command, event, incoming)) return e;
    }
    return nullptr;
}

CError* CViewBaseState::runOneCommand(CViewCommand* c, const CString& eventName, CAttrMap* incoming) {
    // Every attribute is read now, before any action can change or remove the command.
    auto text = [c](const char* name) { return CString(c->getAttributeString(CString(name))); };
    const CString conditionSet = text("condition-state-set"), conditionUnset = text("condition-state-unset");
    const CString runEvent = text("run-event"), targets = text("run-event-target");
    const CString params = text("run-event-params"), forward = text("run-event-forward-params");
    const bool bridged = c->getAttributeBool(CString("is-run-event-bridged"));
    const CString setState = text("set-state"), unsetState = text("unset-state");
    const CString toggle = text("toggle-state"), stateTarget = text("state-target");
    const CString setAttr = text("set-attr"), setAttrTarget = text("set-attr-target");
    const CString setAttrValue = text("set-attr-value");
    const CString toggleAttr = text("toggle-attr"), toggleAttrTarget = text("toggle-attr-target");
    const CString resetShared = text("reset-shared-attr");

    // A command with either condition does not run while this view is morphing, whatever its
    // states are; one without conditions runs regardless. The conditions look at this view's
    // states, even if state-target names another view. A failed condition counts as success for
    // the caller.
    const bool morphing = lookMorphActive || valueMorphPending;
    if (!conditionSet.isEmpty() && (!activeStates.contains(conditionSet) || morphing)) return nullptr;
    if (!conditionUnset.isEmpty() && (activeStates.contains(conditionUnset) || morphing)) return nullptr;

    if (!runEvent.isEmpty()) {
        CStringArray paths;
        targets.split(paths, ' ', true);
        for (const CString* path : paths) {
            CObject* target = findObject(*path);
            CObject* paramObject = params.isEmpty() ? nullptr : c->findObject(params);
            // Every target gets a fresh list, so changes that one target makes to it do not reach
            // the next. The declared parameters come first, then popup-tag, then the forwarded
            // attributes, and a later one replaces an earlier one of the same name: a declared x
            // of 1 and an incoming x of 7 give 7.
            CAttrMap list;
            if (paramObject != nullptr) {
                for (CObject* child : paramObject->children()) {
                    // A wrong child ends the whole command with an error, although earlier targets
                    // in the list may have had their event already.
                    if (!(child->tag() == "ui:param-data"))
                        return MQD_ERROR(fullName(),
                                         "@mqdstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', "
                                         "expected <param>.",
                                         child->tag());
                    list.get(child->getAttributeString(CString("attr")))
                        .setFromText(child->getAttributeString(CString("value")));
                }
                const CString& popupTag = paramObject->getAttributeString(CString("popup-tag"));
                if (!popupTag.isEmpty()) list.get("popup-tag").setFromText(popupTag);
            }
            if (!forward.isEmpty() && incoming != nullptr) {
                CStringArray names;
                forward.split(names, ' ', true);
                for (const CString* n : names)
                    if (auto* v = incoming->find(*n)) list.get(*n).assignValue(v->value);
            }
            // A missing target is not an error: it is written to the trace, and the remaining
            // targets still get the event. The strings are copied because toNarrow converts them
            // in place.
            if (target == nullptr) {
                CString p(*path), ev(eventName);
                p.toNarrow();
                ev.toNarrow();
                writeTraceLineFor(fullName(), "Target not found: '%s' (command %s)", p.narrowText(),
                                  ev.narrowText());
                continue;
            }
            // Only the direct runEvent call can end the command with an error; nothing is taken
            // back from the bridged one.
            if (bridged) {
                CObject::bubbleEvent(target, fullName(), runEvent, list);
            } else if (CError* e = target->runEvent(runEvent, list)) {
                return MQD_ANNOTATE(e, fullName());
            }
        }
    }
    // The target is looked up anew for each state action, since an earlier action may have changed
    // the object tree. If it is missing or is not a view of this kind, the action is skipped
    // without an error.
    auto stateView = [&]() { return dynamic_cast<CViewBaseState*>(findObject(stateTarget)); };
    if (!setState.isEmpty())
        if (CViewBaseState* v = stateView())
            if (CError* e = v->setStates(setState, false)) return MQD_ANNOTATE(e, fullName());
    if (!unsetState.isEmpty())
        if (CViewBaseState* v = stateView())
            if (CError* e = v->unsetStates(unsetState, false)) return MQD_ANNOTATE(e, fullName());
    if (!toggle.isEmpty())
        if (CViewBaseState* v = stateView())
            if (CError* e = v->toggleState(toggle, false)) return MQD_ANNOTATE(e, fullName());
    if (!setAttr.isEmpty()) {
        // Unlike the state actions, this one falls back to the view itself, both when no target is
        // named and when the named one is not found.
        CObject* target = setAttrTarget.isEmpty() ? nullptr : findObject(setAttrTarget);
        if (target == nullptr) target = this;
        if (CError* e = target->setAttribute(setAttr, setAttrValue, true)) return MQD_ANNOTATE(e, fullName());
    }
    if (!toggleAttr.isEmpty()) {
        CObject* target = toggleAttrTarget.isEmpty() ? nullptr : findObject(toggleAttrTarget);
        if (target == nullptr) target = this;
        // The value is read as a bool and written back as 1 or 0, after set-attr has done its
        // work, so a command that does both to one attribute toggles the new value.
        const bool b = target->getAttributeBool(toggleAttr);
        if (CError* e = target->setAttr(toggleAttr, int32_t(b ? 0 : 1), true))
            return MQD_ANNOTATE(e, fullName());
    }
    if (!resetShared.isEmpty()) {
        if (auto* shared = dynamic_cast<CSharedAttribute*>(findObject(resetShared))) {
            // The default is copied first, so the text handed to setValue does not depend on the
            // attribute object while that object changes. A path that leads to no shared attribute
            // is ignored.
            const CString def(shared->getAttributeString(CString("def-value")));
            if (CError* e = shared->setValue(def)) return MQD_ANNOTATE(e, fullName());
        }
    }
    return nullptr;
}

} // namespace mqd
