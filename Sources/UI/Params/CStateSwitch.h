// CStateSwitch (tag "ui:state-switch"): sets attributes of other objects by parameter values.
// Each "ui:state-data" below it declares a state: a condition ("if"), the attributes it sets
// ("state-attrs", values taken from the state-data's own attributes) on the objects named by
// "state-target", and optionally a run-time template ("state-tag") that replaces the switch's
// "target" objects. Whenever a UI parameter of the switch changes, every state whose condition
// holds is applied in registration order; when none holds, the default state (the state-data
// objects with an empty "if", merged) is applied.
//
// Conditions: groups separated by '|' (one must hold) of conditions separated by '&' (all must
// hold); a condition is "bridge[element]=values" (a '!' before the '=' or the values negates it;
// values separated by spaces, integers in decimal or hexadecimal), or just the values for the
// switch's "bridge". Every bridge named gets a UI parameter of the switch ("ui-param-dynamic",
// from the run-time template "ui:ui-param") unless one already follows it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CSortedMap.h"
#include "UI/Params/CUIParamUpdateHandler.h"

namespace mqd {

struct CStateSwitchCondition {
    CString reference;
    int32_t element = 0;
    bool negated = false;
    CArray<int32_t, 4> values;
};

struct CStateSwitchCondGroup {
    CArray<CStateSwitchCondition*, 4, true> conditions;
};

struct CStateSwitchData {
    CArray<CStateSwitchCondGroup*, 4, true> groups;
    CSortedMap<CString, CAttrMap> attributeSets;
    CString stateTag;
};

class CStateSwitch : public CObject, public CUIParamUpdateHandler {
public:
    using CObject::operator new;
    using CObject::operator delete;
    static constexpr const char* kTag = "ui:state-switch";

    static CObject* create(CObjectClassRecord* record);
    ~CStateSwitch() override;

    CError* initChilds() override;
    void onRegisterUIParam(CUIParam* param) override;
    CError* onUIParamChanged(CUIParam* param, int32_t first, int32_t count) override;

    CError* registerState(CObject* object);
    CError* buildExpression(const CString& text, CStateSwitchData& state);
    CError* bindCondition(const CStateSwitchCondition& condition);
    CError* updateStates(bool force);
    CError* applyState(const CStateSwitchData& state);
    CError* applyStateTag(const CString& tag);
    // Whether the state's condition holds now.
    bool evaluate(const CStateSwitchData& state);

    const CArray<CStateSwitchData*, 4, true>& states() const { return m_states; }
    const CStateSwitchData& defaultState() const { return m_defaultState; }
    const CString& currentTag() const { return m_currentTag; }
    const CArray<CObject*, 4>& targets() const { return m_targets; }
    const CSortedMap<CString, CUIParam*>& registeredParams() const { return m_registered; }

private:
    CError* findPath(CObject*& out, const CString& path);

    CString m_defaultBridge;
    CArray<CStateSwitchData*, 4, true> m_states;
    CStateSwitchData m_defaultState;
    CString m_currentTag;
    CArray<CObject*, 4> m_targets;
    CSortedMap<CString, CUIParam*> m_registered;
};

} // namespace mqd
