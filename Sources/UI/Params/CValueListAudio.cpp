/*
 * Builds the text items of a value list from audio-side counts, names and parameter values. init
 * turns the "mode" text into an index, bindMode then notes the required roles and attaches the
 * client or group selector, and createParams makes the child parameters. The children register by
 * name and report their activity, from which setActivity derives the ready flag; without it
 * rebuildValues empties the list. Count, group, attribute and parameter changes lead to a rebuild
 * of the whole list. For routing labels the parameters are first gathered into a ChannelRouting,
 * from which the label functions work.
 */
#include "UI/Params/CValueListAudio.h"

#include <algorithm>

#include "Core/CError.h"
#include "Core/CNumberFormat.h"
#include "Core/CPermanent.h"
#include "UI/Params/CParamBridge.h"
#include "UI/Params/CUIParam.h"
#include "UI/Params/ParamText.h"

namespace mqd {

namespace {

// init stores the position in this table as m_mode, which the switches compare with the mode
// constants, so the order here must match those constants.
const char* const kModeNames[] = {
    "manual",        "audio-groups", "audio-curgroup",       "audio-channels",   "audio-ins",
    "audio-min-max", "audio-outs",   "audio-routing-labels", "audio-enum-value", "audio-param-values"};
// Positions serve as m_routingLabelMode and must follow the order of the routing mode constants in
// the same way.
const char* const kRoutingModeNames[] = {"full",
                                         "active-channels",
                                         "active-channel-names",
                                         "active-groups",
                                         "active-groups-with-channels",
                                         "active-group-per-channel"};
// Indexed by role. createParam names a child from this table and roleOf turns the name back into
// the role when the child registers, so a changed entry changes both directions together.
const char* const kRoleNames[] = {
    "ui-param-grouping",     "ui-param-group-names", "ui-param-in-channel-names",
    "ui-param-in-routing",   "ui-param-ms-pairs",    "ui-param-sidechain",
    "ui-param-channel-mute", "ui-param-value",       "ui-param-group-color"};

const CString& notAvailableMark() {
    static CPermanent<const CString> markHeld("[N/A]");
    const CString& mark = *markHeld;
    return mark;
}

// The text with the not-available mark in front, unless it begins with it already.
CString markNotAvailable(const CString& text) {
    // The length is compared first so that the substring stays inside the text. The test keeps a
    // text that is already marked from getting a second mark.
    if (text.length() >= notAvailableMark().length() &&
        text.substring(0, notAvailableMark().length()) == notAvailableMark())
        return text;
    CString out(notAvailableMark());
    out.append(text);
    return out;
}

// The letter of an internal channel: 'A' for 0 (a 16-bit text beyond code 255).
CString channelLetter(int32_t channel) {
    CString letter;
    // Channel 2 gives 'C'. There is no step to double letters: channel 26 gives code 91, the
    // character '['.
    letter.appendChar(uint32_t(65 + channel));
    return letter;
}

// Brings a count into 0 to kMaxItems. The loops over counts from the audio side rely on it for
// their bound, and a negative count becomes an empty loop.
int32_t limitCount(int32_t n) {
    return n < 0 ? 0 : n > CValueListAudio::kMaxItems ? CValueListAudio::kMaxItems : n;
}

using IndexList = CArray<int32_t, 4>;

// The inputs are indices into names. readRouting takes in only inputs below the number of names,
// which keeps the lookups in range.
CString joined(const IndexList& inputs, const CStringArray& names, const char* separator) {
    CString out;
    for (int32_t i = 0; i < inputs.count(); i++) {
        if (i > 0) out.appendText(separator);
        const CString* name = names.valueAt(inputs[i], nullptr);
        if (name != nullptr) out.append(*name);
    }
    return out;
}

// The first value of a parameter's element.
double firstValue(CUIParam* param, int32_t element) {
    return param->getValue(element, -1)[0];
}

// A null parameter counts as having no elements, so loops over an optional parameter need no test
// of their own.
int32_t elementCount(CUIParam* param) {
    return param != nullptr ? limitCount(param->getElementCount(-1)) : 0;
}

// How the inputs reach the internal channels, read from the routing parameters once per list.
struct ChannelRouting {
    CSortedMap<int32_t, bool> muted;         // channels whose sidechain mute is on
    CSortedMap<int32_t, IndexList> inputsOf; // channel -> the inputs routed to it
    CSortedMap<int32_t, IndexList> pairs;    // mid/side pair -> its channels
    CSortedMap<int32_t, int32_t> msRole;     // channel of a whole pair -> the pair (mid), or it + 1000 (side)
    CSortedMap<int32_t, int32_t> sidechainOf; // channel -> the channel that keys it
};

// The parameters that are null (not bound, or the optional ones inactive) add nothing.
void readRouting(ChannelRouting& r, int32_t inputCount, CUIParam* mute, CUIParam* routing, CUIParam* ms,
                 CUIParam* sidechain) {
    for (int32_t c = 0; c < elementCount(mute); c++)
        if (firstValue(mute, c) >= 0.5) r.muted.set(c, true);
    if (routing != nullptr) {
        const int32_t n = inputCount < elementCount(routing) ? inputCount : elementCount(routing);
        for (int32_t i = 0; i < n; i++) {
            // Routing values count channels from 1: a value of 3 means channel 2, and 0 gives -1
            // and is skipped. The subtraction is made in 64 bits so that the lowest 32-bit value
            // cannot wrap.
            const int64_t channel = int64_t(roundHalfAway(firstValue(routing, i))) - 1;
            if (channel >= 0) r.inputsOf.findOrInsert(int32_t(channel))->value.append(i);
        }
    }
    // This and the sidechain part must come after the routing part, because both ask inputsOf
    // whether a channel is fed by an input.
    if (ms != nullptr) {
        for (int32_t c = 0; c < elementCount(ms); c++) {
            // Pair numbers also count from 1. A channel without inputs does not join its pair, so
            // a pair with only one fed channel stays incomplete and gets no mid/side role.
            const int64_t p = int64_t(roundHalfAway(firstValue(ms, c))) - 1;
            if (p >= 0 && r.inputsOf.contains(c)) r.pairs.findOrInsert(int32_t(p))->value.append(c);
        }
        // Only pairs of exactly two channels get roles, the lower channel as mid. Pair 2 with
        // channels 4 and 5 stores 2 for channel 4 and 1002 for channel 5. Keys below 1000 keep the
        // mid and side ranges from overlapping.
        for (auto it = r.pairs.first(); it; ++it)
            if (it.value().count() == 2 && it.key() < 1000) {
                r.msRole.set(it.value()[0], it.key());
                r.msRole.set(it.value()[1], it.key() + 1000);
            }
    }
    for (int32_t c = 0; c < elementCount(sidechain); c++) {
        // Unlike the routing and pair values, this one is a channel index from 0, with a negative
        // value for no key. A channel naming itself as its key is ignored.
        const int32_t s = roundHalfAway(firstValue(sidechain, c));
        if (s >= 0 && s != c && r.inputsOf.contains(c)) r.sidechainOf.set(c, s);
    }
}

// "m(L & R)" or "s(L & R)": the mid or side channel of a pair, with the inputs of both channels.
CString msPairLabel(const ChannelRouting& r, int32_t role, const CStringArray& names) {
    CString label(role >= 1000 ? "s(" : "m(");
    // The lookups need no null test: a role exists only for a pair with two channels, and each of
    // those was checked to have inputs. Role 1002 leads back to pair 2.
    const IndexList& pair = r.pairs.find(role >= 1000 ? role - 1000 : role)->value;
    label.append(joined(r.inputsOf.find(pair[0])->value, names, "+"));
    label.appendText(" & ");
    label.append(joined(r.inputsOf.find(pair[1])->value, names, "+"));
    label.appendText(")");
    return label;
}

// The full label of channel c: its inputs (in parentheses when several), the inputs keying it, and
// its letter raised.
CString fullRoutingLabel(const ChannelRouting& r, int32_t c, const CString& inputs, bool several,
                         const CStringArray& names) {
    // Channel 2 fed by L and R and keyed by a channel fed by X gives "(L+R):sc(X)[SUP]C[/SUP]". A
    // mid/side label arrives with several false, as it brings its own parentheses.
    CString label(inputs);
    if (several) {
        label = CString("(");
        label.append(inputs);
        label.appendText(")");
    }
    if (const auto* source = r.sidechainOf.find(c)) {
        // A key channel that no input reaches adds no "sc" part.
        if (const auto* keyInputs = r.inputsOf.find(source->value)) {
            label.appendText(":sc(");
            label.append(joined(keyInputs->value, names, "+"));
            label.appendText(")");
        }
    }
    label.appendText("[SUP]");
    label.append(channelLetter(c));
    label.appendText("[/SUP]");
    return label;
}

using List = CValueListAudio;

} // namespace

CObject* CValueListAudio::create(CObjectClassRecord* record) {
    auto* o = new CValueListAudio();
    o->setClassRecord(record);
    return o;
}

void CValueListAudio::initClass(CObjectClassRecord* record) {
    // The base class registers its handlers first; the ones below add to them. The casts in them
    // rely on the record being used for objects of this class.
    CValueList::initClass(record);
    record->addAttributeHandler(CString("routing-label-show-all-groups"),
                                [](CObject* o, CAttrValue& v) -> CError* {
                                    if (CError* e = static_cast<List*>(o)->attrRoutingLabelShowAllGroups(v))
                                        return MQD_ANNOTATE(e, CString::emptyString);
                                    return nullptr;
                                });
    record->addAttributeHandler(CString("value-count"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<List*>(o)->attrValueCount(v))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
    record->addEventHandler(CString("group-change"), [](CObject* o, CAttrMap& a) -> CError* {
        if (CError* e = static_cast<List*>(o)->onGroupChange(a)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CValueListAudio::~CValueListAudio() {
    m_boundParams.clear();
}

int32_t CValueListAudio::roleOf(const CString& name) {
    for (int32_t r = 0; r < kRoleCount; r++)
        if (name == kRoleNames[r]) return r;
    // A child with a name outside the table is not one of the list's own parameters, and
    // onRegisterUIParam passes it over.
    return -1;
}

// --- Set-up -----------------------------------------------------------------------------------------

CError* CValueListAudio::createParam(const char* name, const CString& bridge, const CString& groupSelector) {
    // "ui-param-tag" lets a list make its children from another tag; createChild must still yield
    // a CUIParam.
    CString tag(getAttributeString(CString("ui-param-tag")));
    if (tag.isEmpty()) tag = CString(CUIParam::kTag);
    CAttrMap attributes;
    attributes.get("bridge").setText(bridge);
    // With no selector named, the attribute is left off instead of being set to an empty text.
    if (!groupSelector.isEmpty()) attributes.get("group-selector").setText(groupSelector);
    // The pointer is not kept here. The list gets hold of the parameter through onRegisterUIParam,
    // under the name given at creation.
    CUIParam* param = nullptr;
    if (CError* e = createChild(param, tag, CString(name), false, &attributes))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CValueListAudio::bindGroupSelector() {
    m_groupSelector.bind(this, CString("group-selector"), true);
    m_groupSelector.setRequired(true);
    m_groupSelector.listen(CString("group-change"), CString("group-change"));
    CParamGroupSelector* selector = m_groupSelector.get();
    // The index is read once at binding because the event tells only of later changes. Without a
    // selector the group is -1, which the current group mode shows as "?".
    m_currentGroup = selector != nullptr ? selector->getGroupIndex() : -1;
}

CError* CValueListAudio::init() {
    if (CError* e = CValueList::init()) return MQD_ANNOTATE(e, fullName());
    const CString modeText(getAttributeString(CString("mode")));
    m_mode = -1;
    for (int32_t m = 0; m < int32_t(sizeof kModeNames / sizeof kModeNames[0]); m++)
        if (modeText == kModeNames[m]) m_mode = m;
    if (m_mode < 0)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CValueListAudio_init_InvalidMode Invalid value list mode specified: %1",
                         modeText);
    m_isHideReserve = getAttributeBool(CString("is-hide-reserve"));
    // bindMode must run before createParams: setActivity judges readiness by m_requiredRoles,
    // which has to be filled before the children report.
    if (CError* e = bindMode()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = createParams()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// What the mode reads: the roles it needs bound, its own attributes, the group selector or the
// interface client.
CError* CValueListAudio::bindMode() {
    switch (m_mode) {
    case kCurrentGroup:
        m_requiredRoles.append(kGroupNames);
        bindGroupSelector();
        break;
    // No role is required here, since this mode can list plain numbers between the two limits when
    // no value parameter is bound.
    case kMinMax: {
        m_format = getAttributeString(CString("format"));
        m_maxValue = getAttributeDouble(CString("max-value"));
        m_minValue = getAttributeDouble(CString("min-value"));
        const CString id(getAttributeString(CString("format-id")));
        // For a list with a parameter, -1 means that each label is the text of one element; 1 and
        // 2 are text modes passed to the bridge to format a position on the travel.
        m_formatId = id == "knob-circle" ? 1 : (id == "automation-string" || id == "normal") ? 2 : -1;
        break;
    }
    case kEnumValue:
    case kParamValues:
        m_requiredRoles.append(kValue);
        break;
    case kGroups:
    case kChannels:
    case kInputs:
    case kOutputs:
    case kRoutingLabels:
        if (CError* e = bindInterfaceClient()) return MQD_ANNOTATE(e, fullName());
        break;
    default:
        break;
    }
    return nullptr;
}

// The modes that list counts of the audio side follow the interface client's count changes.
CError* CValueListAudio::bindInterfaceClient() {
    m_client.bind(this, CString("ui.interface-client"), false);
    m_client.setRequired(true);
    // Resolved at once so that a missing client stops init with an error.
    if (m_client.resolve() == nullptr) {
        m_client.reportMissing(nullptr);
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CValueListAudio_updateValues_NoInterfaceClient Unable to locate interface client.");
    }
    // The client's various count events are all turned into this one event of the list.
    const CString update("update-values");
    if (m_mode == kGroups) {
        m_requiredRoles.append(kGroupNames);
        m_client.listen(CString("update-group-count"), update);
        return nullptr;
    }
    if (m_mode == kChannels) {
        m_client.listen(CString("update-internal-channel-count"), update);
        return nullptr;
    }
    if (m_mode == kInputs || m_mode == kOutputs) {
        m_client.listen(CString("update-io-channel-counts"), update);
        return nullptr;
    }
    // Only these four roles must be bound. Mid/side pairs, sidechain and mute are left out because
    // createParams skips them when their bridge does not exist.
    for (int32_t role : {kInRouting, kGroupNames, kInChannelNames, kGrouping})
        m_requiredRoles.append(role);
    const CString routing(getAttributeString(CString("routing-label-mode")));
    m_routingLabelMode = -1;
    for (int32_t m = 0; m < int32_t(sizeof kRoutingModeNames / sizeof kRoutingModeNames[0]); m++)
        if (routing == kRoutingModeNames[m]) m_routingLabelMode = m;
    if (m_routingLabelMode < 0)
        return MQD_ERROR(
            fullName(),
            "@mqdstr_CValueListAudio_init_InvalidRoutingLabelMode Invalid routing label mode specified: %1",
            routing);
    // The two group modes list groups whichever one is current, so they do without the selector
    // here. appendGroupLabels binds it later if the current group has to be marked.
    if (m_routingLabelMode != kActiveGroups && m_routingLabelMode != kActiveGroupsWithChannels)
        bindGroupSelector();
    m_client.listen(CString("update-io-channel-counts"), update);
    return nullptr;
}

// The UI parameters of the roles the mode reads, made as children bound to their bridges.
CError* CValueListAudio::createParams() {
    const CString bridge(getAttributeString(CString("bridge")));
    const CString noSelector;
    CError* e = nullptr;
    switch (m_mode) {
    case kGroups:
    case kCurrentGroup:
        e = createParam(kRoleNames[kGroupNames], CString("ui.group-names-bridge"), noSelector);
        break;
    case kInputs:
        e = createParam(kRoleNames[kInChannelNames], CString("ui.in-channel-names-bridge"), noSelector);
        break;
    case kMinMax:
    case kEnumValue:
    case kParamValues:
        // An empty "bridge" makes no parameter. The min-max mode then falls back on numbers, while
        // the other two modes need the value role and have nothing to list.
        if (!bridge.isEmpty())
            e = createParam(kRoleNames[kValue], bridge, getAttributeString(CString("group-selector")));
        break;
    case kRoutingLabels: {
        const struct {
            int32_t role;
            const char* bridge;
            bool optional;
        } params[] = {{kInChannelNames, "ui.in-channel-names-bridge", false},
                      {kGroupNames, "ui.group-names-bridge", false},
                      {kGrouping, "ui.grouping-bridge", false},
                      {kInRouting, "ui.in-routing-bridge", false},
                      {kMsPairs, "ui.ms-pairs-bridge", true},
                      {kSidechain, "ui.sidechain-bridge", true},
                      {kChannelMute, "ui.sidechain-mute-bridge", true}};
        for (const auto& p : params) {
            // An optional bridge that does not exist is passed over, so its role stays unbound and
            // readRouting gets null for it.
            if (p.optional && findObject(CString(p.bridge)) == nullptr) continue;
            // The first failure ends the loop and leaves its error in e for the common return
            // below.
            if ((e = createParam(kRoleNames[p.role], CString(p.bridge), noSelector))) break;
        }
        break;
    }
    default:
        break;
    }
    if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Parameters ---------------------------------------------------------------------------------------

CUIParam* CValueListAudio::boundParam(int32_t role, bool active) const {
    const auto* n = m_boundParams.find(role);
    if (n == nullptr || n->value.param == nullptr) return nullptr;
    // With active set, a bound but inactive parameter is returned as null, which lets readRouting
    // treat it like one that does not exist.
    return active && !n->value.active ? nullptr : n->value.param;
}

void CValueListAudio::onRegisterUIParam(CUIParam* param) {
    const int32_t role = roleOf(param->name());
    if (role < 0) return;
    // The entry is made before isActive is asked, so that an activity report arriving during that
    // call would already find the parameter. The entry is then looked up again instead of relying
    // on an earlier reference.
    m_boundParams.findOrInsert(role)->value.param = param;
    const bool active = param->isActive();
    if (auto* n = m_boundParams.find(role)) n->value.active = active;
}

void CValueListAudio::setActivity(CUIParam* param, bool active) {
    // While a required role has no parameter, the list is not ready, and nothing is rebuilt.
    for (int32_t role : m_requiredRoles)
        if (!m_boundParams.contains(role)) {
            m_isReady = false;
            return;
        }
    auto allActive = [this] {
        for (auto it = m_boundParams.first(); it; ++it)
            if (!it.value().active) return false;
        return true;
    };
    // Comparing the state before and after limits rebuilding to real flips. With two active
    // parameters, the first to go inactive triggers an update and the second does not. Optional
    // parameters count here too once they are bound.
    const bool was = allActive();
    for (auto it = m_boundParams.first(); it; ++it)
        if (it.value().param == param) it.value().active = active;
    const bool now = allActive();
    // Set before updateValues, because rebuildValues reads the flag to choose between filling and
    // emptying the list.
    m_isReady = now;
    // The activity reports return nothing, so an error cannot be passed up and goes to the log
    // here.
    if (was != now)
        if (CError* e = updateValues()) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

void CValueListAudio::onUIParamActive(CUIParam* param) {
    setActivity(param, true);
}

void CValueListAudio::onUIParamInactive(CUIParam* param) {
    setActivity(param, false);
}

// Labels may combine several parameters, so the whole list is rebuilt whichever element changed.
CError* CValueListAudio::onUIParamChanged(CUIParam*, int32_t, int32_t) {
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Handlers -----------------------------------------------------------------------------------------

CError* CValueListAudio::attrRoutingLabelShowAllGroups(CAttrValue& value) {
    const bool show = value.asBool();
    // An unchanged value skips the rebuild; attrValueCount and onGroupChange do the same.
    if (show == m_isShowAllGroups) return nullptr;
    m_isShowAllGroups = show;
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CValueListAudio::attrValueCount(CAttrValue& value) {
    const int32_t count = value.asInt();
    if (count == m_valueCount) return nullptr;
    m_valueCount = count;
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CValueListAudio::onGroupChange(CAttrMap& attributes) {
    int32_t index = -1;
    // An index that is missing or not a number counts as no group.
    if (!parseIntText(attributes.getString("index"), index)) index = -1;
    if (index == m_currentGroup) return nullptr;
    m_currentGroup = index;
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Items --------------------------------------------------------------------------------------------

CString CValueListAudio::valueText(int32_t role, int32_t element, const char* empty) {
    CString text;
    // Reads the parameter even when it is inactive. A role without a parameter gives an empty
    // text, which is replaced by the given fallback such as "?".
    if (CUIParam* param = boundParam(role, false)) param->getValueText(element, text, -1, -1);
    if (text.isEmpty() && empty != nullptr) text = CString(empty);
    return text;
}

CError* CValueListAudio::rebuildValues(CStringArray& list) {
    if (!m_isReady) {
        list.clear();
        return nullptr;
    }
    // Modes that read counts of the audio side list nothing while the client is gone.
    CAudioInterfaceClient* client = nullptr;
    if (m_mode == kGroups || m_mode == kChannels || m_mode == kInputs || m_mode == kOutputs ||
        m_mode == kRoutingLabels) {
        client = m_client.get();
        if (client == nullptr) return nullptr;
    }
    switch (m_mode) {
    case kManual:
        if (!m_addManualItems)
            if (CError* e = CValueList::rebuildValues(list)) return MQD_ANNOTATE(e, fullName());
        break;
    case kGroups:
        for (int32_t g = 0; g < limitCount(client->groupCount()); g++)
            list.appendNew(valueText(kGroupNames, g, "?"));
        break;
    case kCurrentGroup:
        list.appendNew(m_currentGroup != -1 ? valueText(kGroupNames, m_currentGroup, "?") : CString("?"));
        break;
    case kChannels:
        for (int32_t k = 0; k < limitCount(client->internalChannelCount()); k++)
            list.appendNew(channelLetter(k));
        break;
    case kInputs:
        listInputs(client, list);
        break;
    case kMinMax:
        listMinMax(list);
        break;
    case kOutputs:
        for (int32_t j = 1; j <= limitCount(client->outputChannelCount()); j++) {
            CString text("OUT");
            text.append(CString::fromInt(j));
            list.appendNew(text);
        }
        break;
    case kRoutingLabels:
        if (CError* e = buildRoutingLabels(list)) return MQD_ANNOTATE(e, fullName());
        break;
    case kEnumValue:
        listEnumValues(list);
        break;
    case kParamValues: {
        CUIParam* param = boundParam(kValue, false);
        if (param == nullptr) break;
        const int32_t n = limitCount(param->getElementCount(-1));
        for (int32_t m = 0; m < n; m++) {
            CString text;
            param->getValueText(m, text, 1, -1);
            list.appendNew(text);
        }
        break;
    }
    default:
        break;
    }
    return nullptr;
}

// The input channels' names; the sidechain inputs (the last ones) in parentheses.
void CValueListAudio::listInputs(CAudioInterfaceClient* client, CStringArray& list) {
    const int32_t n = limitCount(client->inputChannelCount());
    const int32_t s = client->sidechainChannelCount();
    for (int32_t i = 0; i < n; i++) {
        CString text(valueText(kInChannelNames, i, "?"));
        // With 6 inputs, 2 of them sidechain, the test holds from index 4, so the last two are
        // wrapped. A sidechain count of 0 wraps none, and one above the input count wraps them
        // all.
        if (int64_t(i) >= int64_t(n) - s) {
            CString wrapped("(");
            wrapped.append(text);
            wrapped.appendText(")");
            text = wrapped;
        }
        list.appendNew(text);
    }
}

// "value-count" steps evenly from the low end to the high end: the value parameter's texts there,
// or without a parameter the numbers between "min-value" and "max-value" in "format". A parameter
// of whole values (a switch, a list of modes) is labelled at values it takes: one label per value
// when it has no more values than labels, else the values nearest the even steps, and "Reserve"
// (the values beyond its last name) once. With "separator-char" each item carries where its value
// lies on the parameter's travel, in millionths after the separator (CKnobLabels places it
// there).
void CValueListAudio::listMinMax(CStringArray& list) {
    const int32_t n = limitCount(m_valueCount);
    CUIParam* param = boundParam(kValue, false);
    CParamBridge* bridge = param != nullptr ? param->getBridge() : nullptr;
    // Without a separator the item is the bare text. With one, position 0.25 is appended as
    // 250000; the clamp keeps positions outside the travel at its ends.
    auto append = [&](const CString& text, double position) {
        CString* item = list.appendNew(text);
        if (m_separator.isEmpty()) return;
        item->append(m_separator);
        item->append(CString::fromInt(roundHalfAway(std::clamp(position, 0.0, 1.0) * kScalePositionUnit)));
    };
    // Taken only when the bridge can format a given value, which needs a format id; otherwise even
    // steps are used further down.
    if (bridge != nullptr && m_formatId != -1 && n > 0 && bridge->isDiscrete(0)) {
        const int64_t lo = roundHalfAway(param->getMinValue(0)), hi = roundHalfAway(param->getMaxValue(0));
        // An inverted range, or one reaching 8388608 or more, adds no labels.
        if (hi < lo || hi >= 8388608) return;
        const int64_t values = hi - lo + 1;
        // Range 0 to 2 with 5 labels wanted gives 3 labels: 0, 1 and 2. Range 0 to 10 with 4
        // labels gives 0, 3, 7 and 10, from the steps 0, 3.33, 6.67 and 10.
        const int32_t count = values < n ? int32_t(values) : n;
        bool reserve = false;
        // One below the range, so the first value cannot be taken for a repeat. The 64-bit type
        // leaves room for it at the lowest limit.
        int64_t last = lo - 1;
        for (int32_t m = 0; m < count; m++) {
            // A single label goes to the middle, which also avoids dividing by zero: range 0 to 10
            // with one label shows the value 5.
            const double p = count == 1 ? 0.5 : double(m) / double(count - 1);
            const int64_t v = lo + roundHalfAway(p * double(hi - lo));
            if (v == last) continue;
            last = v;
            CString text;
            bridge->formatValue(text, double(v), 0, m_formatId);
            if (text == "Reserve") {
                if (reserve) continue;
                reserve = true;
            }
            // The position comes from the rounded value, not from p. On a linear range 0 to 10,
            // the label 3 belongs at 0.3 although its even step was 0.333.
            append(text, bridge->valueToNormalized(double(v), 0));
        }
        return;
    }
    for (int32_t m = 0; m < n; m++) {
        // Five labels give 0, 0.25, 0.5, 0.75 and 1; a lone label sits at 0.5.
        const double p = n == 1 ? 0.5 : double(m) / double(n - 1);
        if (param != nullptr) {
            CString text;
            if (m_formatId == -1) {
                // Here m is an element index, so the labels are the current texts of successive
                // elements, while the other formats show what the parameter would read at position
                // p.
                param->getValueText(m, text, -1, -1);
            } else if (bridge != nullptr) {
                bridge->formatNormalized(text, p, 0, m_formatId);
            }
            append(text, p);
        } else {
            CString format(m_format);
            format.toNarrow();
            // With limits -12 and 12, the step at 0.25 formats -6.
            append(CNumberFormat::format(format, m_minValue + p * (m_maxValue - m_minValue)), p);
        }
    }
}

// The texts of the value parameter's whole numbers over its range (or over "enum-min-index" to
// "enum-max-index" in index mode). A range whose first text is "Reserve" is listed as plain
// numbers; with "is-hide-reserve" the list ends at the first "Reserve".
void CValueListAudio::listEnumValues(CStringArray& list) {
    CUIParam* param = boundParam(kValue, false);
    if (param == nullptr) return;
    const bool indexMode = getAttributeBool(CString("is-enum-index-mode"));
    int32_t lo = getAttributeInt(CString("enum-min-index"));
    int32_t hi = getAttributeInt(CString("enum-max-index"));
    // The two index attributes apply only in index mode; otherwise the parameter's own limits
    // replace them.
    if (!indexMode) {
        lo = roundHalfAway(param->getMinValue(0));
        hi = roundHalfAway(param->getMaxValue(0));
    }
    // A range ending at 8388608 or holding fewer than two values lists nothing. The difference is
    // taken in 64 bits so that distant limits do not overflow.
    if (hi == 8388608 || int64_t(hi) - lo < 1) return;
    CParamBridge* bridge = param->getBridge();
    bool plain = false;
    // The 64-bit counter lets the loop end even when hi is the largest 32-bit number. The limit
    // applies to the items in the list, not to the value.
    for (int64_t v = lo; v <= hi && list.count() < kMaxItems; v++) {
        CString text;
        if (indexMode) {
            // In index mode v selects an element and its current text is listed, so the "Reserve"
            // rules below do not apply.
            param->getValueText(int32_t(v), text, -1, -1);
            list.appendNew(text);
            continue;
        }
        if (plain) {
            if (v == 0 && m_addEmptyValue) continue;
            text = CString::fromInt(int32_t(v));
            // With both settings on, the item carries its number again after the separator: 5
            // becomes "5", the separator and "5".
            if (!m_separator.isEmpty() && m_addEmptyValue) {
                text.append(m_separator);
                text.append(CString::fromInt(int32_t(v)));
            }
        } else if (bridge != nullptr) {
            bridge->formatValue(text, double(v), 0, bridge->getDefaultTextMode());
        }
        // Stepping back makes the next pass handle the same value as a number, and the plain flag
        // keeps that pass from coming here again. A range 0 to 3 that starts with "Reserve" is
        // thus listed from 0, or from 1 when m_addEmptyValue is set.
        if (!plain && v == lo && text == "Reserve") {
            plain = true;
            v--; // the same value again, as a number
            continue;
        }
        // Placed after the switch to numbers, so a "Reserve" at the first value changes the form
        // of the list instead of ending it.
        if (m_isHideReserve && text == "Reserve") break;
        list.appendNew(text);
    }
}

CError* CValueListAudio::buildRoutingLabels(CStringArray& list) {
    CAudioInterfaceClient* client = m_client.get();
    if (client == nullptr) return nullptr;
    // One name per input, with "?" for an empty one, so a position in names is the input's index.
    CStringArray names;
    for (int32_t i = 0; i < limitCount(client->inputChannelCount()); i++)
        names.appendNew(valueText(kInChannelNames, i, "?"));
    ChannelRouting routing;
    // The three optional parameters are taken only while active; the routing itself is taken
    // whenever it is bound.
    readRouting(routing, names.count(), boundParam(kChannelMute, true), boundParam(kInRouting, false),
                boundParam(kMsPairs, true), boundParam(kSidechain, true));

    CUIParam* grouping = boundParam(kGrouping, false);
    const int32_t n = elementCount(grouping);
    if (m_routingLabelMode == kActiveGroupPerChannel) {
        // This mode adds an item for each channel, with -1 for one that is muted, not routed or in
        // a hidden group, so that the item's position remains the channel's index.
        for (int32_t c = 0; c < n; c++) {
            const int32_t g = roundHalfAway(firstValue(grouping, c));
            const bool shown = !routing.muted.contains(c) && (g == m_currentGroup || m_isShowAllGroups) &&
                               routing.inputsOf.contains(c);
            list.appendNew(CString::fromInt(shown ? g : -1));
        }
        return nullptr;
    }
    const bool groupModes =
        m_routingLabelMode == kActiveGroups || m_routingLabelMode == kActiveGroupsWithChannels;
    // Holds, for each group of an unmuted channel, how many of its channels have a label. The
    // count is raised only in the mode with channels; plain group mode needs just the keys.
    CSortedMap<int32_t, int32_t> groupCounts;
    for (int32_t c = 0; c < n; c++) {
        if (routing.muted.contains(c)) continue;
        const int32_t g = roundHalfAway(firstValue(grouping, c));
        // The group modes must look at channels of each group, so the filter on the current group
        // applies only to the other modes.
        if (groupModes)
            groupCounts.findOrInsert(g);
        else if (g != m_currentGroup && !m_isShowAllGroups)
            continue;
        CString label;
        bool several = false;
        // A channel of a whole pair is labelled by its role, which takes precedence over its own
        // inputs.
        if (const auto* role = routing.msRole.find(c)) {
            label = msPairLabel(routing, role->value, names);
        } else if (const auto* inputs = routing.inputsOf.find(c)) {
            label = joined(inputs->value, names, "+");
            several = inputs->value.count() >= 2;
            // Adds one item per input instead of one per channel, so a channel fed by L and R
            // gives two items. The switch below then adds nothing for this mode.
            if (m_routingLabelMode == kActiveChannelNames)
                for (int32_t i : inputs->value)
                    if (const CString* name = names.valueAt(i, nullptr)) list.appendNew(*name);
        }
        // A channel that no input reaches has no label and is left out. In the mode with channels
        // it does not raise its group's count either.
        if (label.isEmpty()) continue;
        switch (m_routingLabelMode) {
        case kFull:
            list.appendNew(fullRoutingLabel(routing, c, label, several, names));
            break;
        case kActiveChannels:
            list.appendNew(channelLetter(c));
            break;
        case kActiveGroupsWithChannels:
            groupCounts.findOrInsert(g)->value++;
            break;
        default:
            break;
        }
    }
    // The group items can be written only after the loop, when the counts are complete.
    if (groupModes) appendGroupLabels(groupCounts, list);
    return nullptr;
}

// One item per group that has a channel (with "active-groups-with-channels": an unmuted one): the
// group's name and number, the current group marked as not available.
void CValueListAudio::appendGroupLabels(const CSortedMap<int32_t, int32_t>& groupCounts, CStringArray& list) {
    // The group modes start without a selector, so it is bound here when first needed. Binding
    // also reads m_currentGroup, on which the mark below depends; a selector that resolves already
    // is not bound again.
    if (getAttributeBool(CString("routing-label-disable-current")) && m_groupSelector.resolve() == nullptr)
        bindGroupSelector();
    for (auto it = groupCounts.first(); it; ++it) {
        // A zero count means that none of the group's unmuted channels had a label.
        if (m_routingLabelMode == kActiveGroupsWithChannels && it.value() == 0) continue;
        const int32_t g = it.key();
        CString text(valueText(kGroupNames, g, "?"));
        text.appendText(";");
        // Group 0 named "Drums" gives "Drums;1", and "[N/A]Drums;1" when it is the current group.
        // The number counts from 1 and stops at the 32-bit limit.
        text.append(CString::fromInt(int32_t(int64_t(g) + 1 > INT32_MAX ? INT32_MAX : g + 1)));
        if (g == m_currentGroup) text = markNotAvailable(text);
        list.appendNew(text);
    }
}

} // namespace mqd
