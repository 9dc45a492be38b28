/*
 * Decides which declared states hold for the current parameter values and applies them, by setting
 * attributes and by replacing target objects with run-time templates. initChilds() resolves the
 * targets, walks the object tree to collect the states, parses their conditions and sees to it
 * that the bridges they name have a UI parameter, then applies the first result. Later parameter
 * changes lead to a new evaluation once the object's state has reached 4. Conditions reach their
 * parameters through a map that onRegisterUIParam() fills.
 */
#include "UI/Params/CStateSwitch.h"

#include "Core/CError.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamText.h"

namespace mqd {

namespace {

// Four of these names are read by registerState() from the state-data object itself, so using them
// for target values too would give one attribute two meanings.
bool isReservedName(const CString& name) {
    for (const char* reserved : {"full-name", "if", "state-attrs", "state-tag", "state-target"})
        if (name == reserved) return true;
    return false;
}

// toNarrow() works in place, so the copy leaves the caller's text as it is. A narrowText() pointer
// taken from the returned temporary is valid only within the same full expression, which is how
// evaluate() uses it.
CString narrowCopy(const CString& text) {
    CString copy(text);
    copy.toNarrow();
    return copy;
}

} // namespace

CObject* CStateSwitch::create(CObjectClassRecord* record) {
    auto* o = new CStateSwitch();
    o->setClassRecord(record);
    return o;
}

CStateSwitch::~CStateSwitch() {
    m_registered.clear();
    m_targets.clear();
    m_states.clear();
}

CError* CStateSwitch::findPath(CObject*& out, const CString& path) {
    out = findObject(path);
    if (out == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CView_findObjectChecked_FindError Unable to find object '%1' ('%2')", path,
                         expandPath(path));
    return nullptr;
}

CError* CStateSwitch::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    CStringArray paths;
    getAttributeString(CString("target")).split(paths, ' ', true);
    m_targets.clear();
    for (const CString* path : paths) {
        CObject* target = nullptr;
        if (CError* e = findPath(target, *path)) return MQD_ANNOTATE(e, fullName());
        m_targets.append(target);
    }
    // Has to be set before registerState(), since a condition without '=' takes its reference from
    // here.
    m_defaultBridge = getAttributeString(CString("bridge"));
    if (CError* e = registerState(this)) return MQD_ANNOTATE(e, fullName());
    // Forced, because updateStates() otherwise returns at once while the object is below state 4,
    // and no state would be applied at start.
    if (CError* e = updateStates(true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CStateSwitch::onRegisterUIParam(CUIParam* param) {
    // A parameter without a bridge has nothing a condition could name.
    if (param == nullptr || param->getBridge() == nullptr) return;
    // The key is the bridge's full name, while conditions look up their reference text as written,
    // so the two have to be spelled alike to meet.
    m_registered.set(param->getBridge()->fullName(), param);
}

CError* CStateSwitch::onUIParamChanged(CUIParam*, int32_t, int32_t) {
    if (CError* e = updateStates(false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- States ---------------------------------------------------------------------------------------

CError* CStateSwitch::registerState(CObject* object) {
    // Handles the object itself before its descendants, so m_states follows the order of the tree.
    // That order matters later, when several states hold at once.
    if (object->tag() == "ui:state-data") {
        const CString condition(object->getAttributeString(CString("if")));
        const CString tag(object->getAttributeString(CString("state-tag")));
        const CString target(object->getAttributeString(CString("state-target")));
        CStringArray names;
        object->getAttributeString(CString("state-attrs")).split(names, ' ', false);
        if (names.isEmpty() && tag.isEmpty())
            return MQD_ERROR(fullName(),
                             "@mqdstr_CStateSwitch_registerState_NoStateAttrs Both state-attrs and state-tag "
                             "are empty in %1",
                             object->fullName());
        // Values are collected before a state is chosen or created, so a reserved name is reported
        // without leaving a half-filled state. They are read once, here; later changes to the
        // state-data object's attributes are not picked up.
        CAttrMap values;
        for (const CString* name : names) {
            if (isReservedName(*name))
                return MQD_ERROR(fullName(),
                                 "@mqdstr_CStateSwitch_registerState_ReservedStateName Reserved attribute "
                                 "name specified in "
                                 "state-attrs in %1",
                                 object->fullName());
            values.get(*name).setFromText(object->getAttributeString(*name));
        }
        // Records without an "if" merge into the one default state, while each conditional record
        // gets its own. Two default records for the same target, the first with x=1 y=1 and the
        // second with y=2, leave x=1 y=2; the last state-tag that is not empty wins as well.
        CStateSwitchData* state = &m_defaultState;
        if (!condition.isEmpty()) {
            state = m_states.appendNew();
            if (CError* e = buildExpression(condition, *state)) return MQD_ANNOTATE(e, fullName());
        }
        if (!tag.isEmpty()) state->stateTag = tag;
        CAttrMap& set = state->attributeSets.findOrInsert(target)->value;
        for (auto it = values.first(); it; ++it)
            set.get(it.key()).assignValue(it.value());
    }
    // bindCondition() can create children of this switch during the walk, so the count is read
    // afresh on each pass.
    for (int32_t i = 0; i < object->childCount(); i++) {
        if (CError* e = registerState(object->child(i))) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CStateSwitch::updateStates(bool force) {
    if (state() < 4 && !force) return nullptr;
    // All conditions are evaluated before anything is applied, so the effects of one state cannot
    // change which others hold in this pass.
    CArray<int32_t, 8> holding;
    for (int32_t i = 0; i < m_states.count(); i++)
        if (evaluate(*m_states[i])) holding.append(i);
    if (holding.isEmpty()) {
        if (CError* e = applyState(m_defaultState)) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    // States are applied in order: if 0 and 2 both hold and set the same attribute, 2 decides.
    // Nothing is undone when a state stops holding; its attributes stay until another state or the
    // default sets them.
    for (int32_t i : holding) {
        // A state applied earlier may have replaced objects; the list itself stays.
        if (i >= m_states.count()) break;
        if (CError* e = applyState(*m_states[i])) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CStateSwitch::applyState(const CStateSwitchData& state) {
    // The tag goes first, because it may replace the very objects that the attributes are meant
    // for, and values set on the old ones would be lost.
    if (!state.stateTag.isEmpty()) {
        if (CError* e = applyStateTag(state.stateTag)) return MQD_ANNOTATE(e, fullName());
    }
    for (auto it = state.attributeSets.first(); it; ++it) {
        CStringArray paths;
        it.key().split(paths, ' ', true);
        for (const CString* path : paths) {
            CObject* target = nullptr;
            // Paths are resolved on every application and not cached, since a replacement leaves
            // earlier pointers dangling.
            if (CError* e = findPath(target, *path)) return MQD_ANNOTATE(e, fullName());
            if (CError* e = target->setAttributes(it.value(), true)) return MQD_ANNOTATE(e, fullName());
        }
    }
    return nullptr;
}

CError* CStateSwitch::applyStateTag(const CString& tag) {
    // Keeps the existing targets, with whatever state they hold, when the template is already in
    // place.
    if (tag == m_currentTag) return nullptr;
    for (int32_t i = 0; i < m_targets.count(); i++) {
        CObject* target = m_targets[i];
        // A slot emptied by an earlier failed replacement is skipped.
        if (target == nullptr) continue;
        CObject* parent = target->parent();
        if (parent == nullptr) continue;
        // The template is checked before anything is destroyed, so a missing one leaves the target.
        if (!CObject::hasRuntimeTemplate(parent, tag))
            return MQD_ERROR(fullName(),
                             "@mqdstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.",
                             tag);
        // Copied before the target is destroyed; the new child takes the same name, so paths that
        // lead to it by name still resolve.
        const CString name(target->name());
        // The slot is emptied first, so code that runs during the destruction does not find a
        // pointer to a dying object.
        m_targets[i] = nullptr;
        CObject::destroyTree(target);
        CObject* created = nullptr;
        CError* e = parent->createChild(created, tag, name, true);
        // Stored before the error check, so the slot matches what createChild() handed back even
        // when it failed.
        m_targets[i] = created;
        if (e != nullptr) return MQD_ANNOTATE(e, fullName());
        if (created == nullptr)
            return MQD_ERROR(
                fullName(),
                "@mqdstr_CObject_createChild_InvalidObjectClass Object of invalid class created (child tag "
                "'%1', child name '%2').",
                tag, name);
    }
    // Set only after all targets are done. After a failure the old tag remains, so the next update
    // tries the new one again.
    m_currentTag = tag;
    return nullptr;
}

// --- Conditions ---------------------------------------------------------------------------------------

CError* CStateSwitch::buildExpression(const CString& text, CStateSwitchData& state) {
    // '|' separates alternatives and '&' joins conditions within one. "mode=1 2&filter[1]!=0|!3"
    // reads as: mode is 1 or 2 and element 1 of filter is not 0, or else the default bridge is not
    // 3.
    CStringArray groupTexts;
    text.split(groupTexts, '|', true);
    if (groupTexts.isEmpty())
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CStateSwitch_buildExpression_CondGroupsEmpty Condition group list cannot be empty: '%1'",
            text);
    for (const CString* groupText : groupTexts) {
        CStateSwitchCondGroup* group = state.groups.appendNew();
        CStringArray conditionTexts;
        groupText->split(conditionTexts, '&', true);
        if (conditionTexts.isEmpty())
            return MQD_ERROR(
                fullName(),
                "@mqdstr_CStateSwitch_buildExpression_CondsEmpty Condition list cannot be empty: '%1'",
                *groupText);
        for (const CString* conditionText : conditionTexts) {
            CStateSwitchCondition* condition = group->conditions.appendNew();
            CStringArray sides;
            conditionText->split(sides, '=', true);
            CString reference;
            CString valueText;
            if (sides.count() <= 1) {
                if (m_defaultBridge.isEmpty())
                    return MQD_ERROR(
                        fullName(),
                        "@mqdstr_CStateSwitch_buildExpression_NoDefBridge Default bridge name is not set.");
                // The default bridge text passes through the same steps below as a written
                // reference, so it may carry an element in brackets or a trailing '!'.
                reference = m_defaultBridge;
                valueText = sides.isEmpty() ? CString() : sides[0]->trimmed();
            } else if (sides.count() == 2) {
                reference = sides[0]->trimmed();
                valueText = sides[1]->trimmed();
            } else {
                return MQD_ERROR(
                    fullName(),
                    "@mqdstr_CStateSwitch_buildExpression_BadSyntax Invalid 'if' attribute syntax.");
            }
            // Splitting "a[2]!=5" at '=' leaves "a[2]!" on the left, so the '!' is removed before
            // the brackets are searched.
            if (!reference.isEmpty() && reference.charAt(reference.length() - 1) == '!') {
                condition->negated = true;
                reference = reference.substring(0, reference.length() - 1).trimmed();
            }
            const int32_t open = reference.find('[');
            const int32_t close = open >= 0 ? reference.find(']', open + 1) : -1;
            if (open >= 0 && close > open) {
                int32_t element = 0;
                // An index that does not parse counts as element 0 and raises no error.
                if (!parseIntText(reference.substring(open + 1, close - open - 1), element)) element = 0;
                condition->element = element;
                reference = reference.substring(0, open).trimmed();
            }
            // Both places for '!' set the same flag, so "a!=!3" is negated once and does not
            // cancel out.
            if (!valueText.isEmpty() && valueText.charAt(0) == '!') {
                condition->negated = true;
                valueText = valueText.substring(1).trimmed();
            }
            condition->reference = reference;
            CStringArray pieces;
            valueText.split(pieces, ' ', true);
            if (pieces.isEmpty())
                return MQD_ERROR(
                    fullName(),
                    "@mqdstr_CStateSwitch_buildExpression_ValuesEmpty Value list cannot be empty: '%1'",
                    *conditionText);
            for (const CString* piece : pieces) {
                // The negation covers the whole list, so a sign on a single value is refused: "!1
                // !2" has lost its first '!' by now and fails at "!2".
                if (piece->charAt(0) == '!')
                    return MQD_ERROR(fullName(),
                                     "@mqdstr_CStateSwitch_buildExpression_NotNotAllowed The '!' sign is "
                                     "only allowed before the "
                                     "list of values: '%1'",
                                     valueText);
                int32_t value = 0;
                if (!parseIntText(*piece, value))
                    return MQD_ERROR(
                        fullName(),
                        "@mqdstr_CStateSwitch_buildExpression_InvalidValue Invalid integer value '%1'",
                        *piece);
                condition->values.append(value);
            }
            if (CError* e = bindCondition(*condition)) return MQD_ANNOTATE(e, fullName());
        }
    }
    return nullptr;
}

CError* CStateSwitch::bindCondition(const CStateSwitchCondition& condition) {
    // Conditions on the same bridge share one parameter, even for different elements, because
    // evaluate() passes the element with each read.
    if (m_registered.contains(condition.reference)) return nullptr;
    CObject* found = findObject(condition.reference);
    if (found == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CView_findObjectChecked_FindError Unable to find object '%1' ('%2')",
                         condition.reference, expandPath(condition.reference));
    auto* bridge = dynamic_cast<CParamBridge*>(found);
    if (bridge == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CView_findObjectChecked_CastError Incompatible type of object '%1' ('%2')",
                         condition.reference, expandPath(condition.reference));
    CAttrMap attributes;
    attributes.get("bridge").setText(bridge->fullName());
    attributes.get("element").setText(CString("{*/^ element}"));
    attributes.get("group-selector").setText(getAttributeString(CString("group-selector")));
    // The child is not stored here; evaluate() can find it only after onRegisterUIParam() has
    // entered it in the map.
    CUIParam* param = nullptr;
    if (CError* e =
            createChild(param, CString(CUIParam::kTag), CString("ui-param-dynamic"), true, &attributes))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// One group that holds is enough, and within a group the first failed condition ends the check.
bool CStateSwitch::evaluate(const CStateSwitchData& state) {
    for (const CStateSwitchCondGroup* group : state.groups) {
        bool holds = true;
        for (const CStateSwitchCondition* condition : group->conditions) {
            const auto* entry = m_registered.find(condition->reference);
            if (entry == nullptr || entry->value == nullptr) {
                if (fullName().isEmpty())
                    writeTraceLine("No UIParam for %s", narrowCopy(condition->reference).narrowText());
                else
                    writeTraceLine("No UIParam for %s // %s", narrowCopy(condition->reference).narrowText(),
                                   narrowCopy(fullName()).narrowText());
                // A condition with no parameter is traced and passed over, so the other conditions
                // of the group decide; if there are none, the group holds.
                continue;
            }
            // Values are compared as integers: 1.6 rounds to 2 and matches the list "1 2".
            const int32_t v = roundHalfAway(entry->value->getValue(condition->element, -1)[0]);
            bool listed = false;
            for (int32_t x : condition->values)
                if (x == v) listed = true;
            // A plain condition fails when the value is not listed, a negated one when it is; in
            // both cases the two flags are equal.
            if (listed == condition->negated) {
                holds = false;
                break;
            }
        }
        if (holds) return true;
    }
    return false;
}

} // namespace mqd
