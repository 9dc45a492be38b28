/*
 * Connects a parent control to one value source: a parameter bridge, a shared attribute, or a text
 * attribute on the object itself. Changes arrive through event and attribute handlers and reach
 * the parent's update handler, either at once or collected between holdUpdates() and
 * flushHeldUpdates(). Reads and writes first check isActive(), then go to the bridge with the
 * element offset added, or to the text value. init() must find the source and the handler before
 * initChilds() starts listening and sends the first update. Edit brackets are passed to the bridge
 * only once a write happens inside them.
 */
#include "UI/Params/CUIParam.h"

#include <cmath>

#include "Audio/Params/CAudioParamInfo.h"
#include "Core/CError.h"
#include "Core/CPermanent.h"
#include "Core/CSharedAttribute.h"
#include "UI/Params/CParamGroupSelector.h"
#include "UI/Params/CUIParamUpdateHandler.h"
#include "UI/Params/ParamText.h"

namespace mqd {

namespace {

// Built on the first call and then shared, so listening and unlistening use the same name.
const CString& paramChangeName() {
    static CPermanent<const CString> nameHeld("param-change");
    const CString& name = *nameHeld;
    return name;
}

// The cast is unchecked: the handlers may be registered only on the record of CUIParam objects.
// The same holds for eventEntry below.
template <CError* (CUIParam::*Method)(CAttrValue&)> CError* attrEntry(CObject* o, CAttrValue& v) {
    if (CError* e = (static_cast<CUIParam*>(o)->*Method)(v)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}
template <CError* (CUIParam::*Method)(CAttrMap&)> CError* eventEntry(CObject* o, CAttrMap& a) {
    if (CError* e = (static_cast<CUIParam*>(o)->*Method)(a)) return MQD_ANNOTATE(e, CString::emptyString);
    return nullptr;
}

} // namespace

CObject* CUIParam::create(CObjectClassRecord* record) {
    auto* o = new CUIParam();
    o->setClassRecord(record);
    return o;
}

void CUIParam::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("bridge"), &attrEntry<&CUIParam::attrBridge>);
    record->addAttributeHandler(CString("element"), &attrEntry<&CUIParam::attrElement>);
    record->addAttributeHandler(CString("shared-attribute-value"),
                                &attrEntry<&CUIParam::attrSharedAttributeValue>);
    // The two event names must stay equal to the handler names that init() and listenBridge() pass
    // to listenObject().
    record->addEventHandler(CString("group-change"), &eventEntry<&CUIParam::onGroupChange>);
    record->addEventHandler(CString("param-change"), &eventEntry<&CUIParam::onParamChange>);
}

CUIParam::~CUIParam() {
    m_heldChanges.clear();
}

// --- Set-up -----------------------------------------------------------------------------------------

CError* CUIParam::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_updateOnAnyGroup = getAttributeBool(CString("is-update-on-any-group"));
    m_simpleAttribute = getAttributeBool(CString("is-simple-attr"));
    // The handler is the parent itself seen through another base, so a parent that does not
    // implement CUIParamUpdateHandler is an error at set-up.
    m_updateHandler = dynamic_cast<CUIParamUpdateHandler*>(parent());
    if (m_updateHandler == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");
    const CString sharedPath(getAttributeString(CString("shared-attribute")));
    // A shared attribute takes precedence: when one is named, the bridge, element and
    // group-selector attributes are not read here.
    if (!sharedPath.isEmpty()) {
        m_sharedAttribute = dynamic_cast<CSharedAttribute*>(findObject(sharedPath));
        if (m_sharedAttribute == nullptr)
            return MQD_ERROR(
                fullName(),
                "@mqdstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                sharedPath);
        m_active = true;
    } else {
        m_bridge = nullptr;
        if (CError* e = findObjectByAttr(m_bridge, CString("bridge"), false)) {
            m_bridge = nullptr;
            return MQD_ANNOTATE(e, fullName());
        }
        m_elementOffset = getAttributeInt(CString("element"));
        // A first estimate that only says a bridge was found. Once the parameter is registered,
        // bridgeActive() decides.
        m_active = m_bridge != nullptr;
        m_groupSelector = nullptr;
        if (CError* e = findObjectByAttr(m_groupSelector, CString("group-selector"), false)) {
            m_groupSelector = nullptr;
            return MQD_ANNOTATE(e, fullName());
        }
        if (m_groupSelector != nullptr) {
            // The group is read before listening starts, so onGroupChange() has a current index to
            // compare with.
            m_currentGroup = m_groupSelector->getGroupIndex();
            listenObject(m_groupSelector->fullName(), CString("group-change"), CString("group-change"));
        } else {
            m_currentGroup = 0;
        }
    }
    if (CError* e = m_updateHandler->performRegisterUIParam(this)) return MQD_ANNOTATE(e, fullName());
    if (m_bridge != nullptr) {
        m_active = bridgeActive();
        // The group number in a change event does not matter for a single-group parameter, so
        // onParamChange() must not filter by it.
        if (m_bridge->isSingleGroup()) m_updateOnAnyGroup = true;
        CError* e =
            m_active ? m_updateHandler->uiParamActivated(this) : m_updateHandler->uiParamDeactivated(this);
        if (e != nullptr) return MQD_ANNOTATE(e, fullName());
    } else if (m_sharedAttribute != nullptr) {
        // A simple attribute with neither bridge nor shared attribute gets no call here. Its
        // m_active is still false, so the first isActive() call reports the activation.
        if (CError* e = m_updateHandler->uiParamActivated(this)) return MQD_ANNOTATE(e, fullName());
    }
    return nullptr;
}

CError* CUIParam::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    // Listening begins before the first update is sent. The 0, 0 pair names no run of elements and
    // is what report() callers also pass for a change of the whole parameter.
    listenBridge(true);
    if (m_updateHandler != nullptr) {
        if (CError* e = m_updateHandler->handleUIParam(this, 0, 0)) return MQD_ANNOTATE(e, fullName());
    }
    if (CError* e = fireEvent(CString("ui-param-ready"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Works on whatever m_bridge holds at the time, so a caller that replaces the bridge must switch
// listening off before the change and on after it.
void CUIParam::listenBridge(bool on) {
    if (m_bridge == nullptr) return;
    if (on)
        listenObject(m_bridge->fullName(), paramChangeName(), paramChangeName());
    else
        unlistenObject(m_bridge->fullName(), paramChangeName());
}

// --- Handlers ---------------------------------------------------------------------------------------

CError* CUIParam::attrBridge(CAttrValue&) {
    if (state() < 3) return nullptr; // init reads the attribute
    // Must come before m_bridge is cleared; afterwards the old bridge's name is gone and its
    // events would keep arriving.
    listenBridge(false);
    // A failed look-up leaves no bridge bound, never the previous one.
    m_bridge = nullptr;
    CParamBridge* found = nullptr;
    if (CError* e = findObjectByAttr(found, CString("bridge"), false)) {
        m_active = false;
        return MQD_ANNOTATE(e, fullName());
    }
    m_bridge = found;
    m_active = m_bridge != nullptr && bridgeActive();
    if (m_updateHandler != nullptr) {
        // The activity is reported even if it is the same as before, followed by a whole update,
        // because the values now come from another bridge.
        CError* e =
            m_active ? m_updateHandler->uiParamActivated(this) : m_updateHandler->uiParamDeactivated(this);
        if (e == nullptr) e = m_updateHandler->handleUIParam(this, 0, 0);
        if (e != nullptr) {
            // The new bridge stays bound although the handler failed, so its later changes must
            // still be heard.
            listenBridge(true);
            return MQD_ANNOTATE(e, fullName());
        }
    }
    listenBridge(true);
    return nullptr;
}

// Element numbers passed to the reads and writes are relative to this offset, so a new offset
// changes what each of them means and calls for a whole update. Before init() has found the
// handler, only the number is stored.
CError* CUIParam::attrElement(CAttrValue& value) {
    const int32_t offset = value.asInt();
    if (offset == m_elementOffset) return nullptr;
    m_elementOffset = offset;
    if (m_updateHandler == nullptr) return nullptr;
    if (CError* e = m_updateHandler->handleUIParam(this, 0, 0)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CUIParam::attrSharedAttributeValue(CAttrValue& value) {
    m_valueText = value.asString();
    if (CError* e = report(0, 0, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Index text that cannot be parsed becomes -1, so a second unreadable index in a row counts as no
// change.
CError* CUIParam::onGroupChange(CAttrMap& attributes) {
    int32_t index = -1;
    if (!parseIntText(attributes.getString("index"), index)) index = -1;
    if (index == m_currentGroup) return nullptr;
    m_currentGroup = index;
    // Called for its side effect: the handler learns of a change in activity before it is asked to
    // update.
    isActive();
    if (CError* e = report(0, 0, true)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CUIParam::onParamChange(CAttrMap& attributes) {
    const int32_t group = attributes.getInt("group");
    // Changes of other groups are dropped unless any group counts: with current group 1, an event
    // for group 2 ends here. Group 9999 always passes.
    if (group != m_currentGroup && !m_updateOnAnyGroup && group != 9999) return nullptr;
    isActive();
    const int32_t first = attributes.getInt("element-offset");
    const int32_t count = attributes.getBool("is-replacing") ? 0 : attributes.getInt("element-count");
    if (CError* e = report(first, count, false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Common way out for changes. Outside a hold they go straight to the handler; during a hold,
// element numbers are collected as map keys, so repeated changes of one element are reported once.
// First 3 and count 2 leave the keys 3 and 4.
CError* CUIParam::report(int32_t first, int32_t count, bool whole) {
    if (m_holding) {
        // Key -1 stands for the whole parameter. It replaces runs that are too long to list or
        // start below 0, and those whose end exceeds 32 bits. The sum is made in 64 bits, so first
        // 2147483647 with count 1 gives 2147483648 instead of overflowing.
        if (whole || count > kMaxHeldRun || first < 0 || int64_t(first) + count > INT32_MAX) {
            m_heldChanges.set(-1, true);
        } else {
            // A replacing change (count 0) adds no element.
            for (int32_t i = 0; i < count; i++)
                m_heldChanges.set(first + i, true);
        }
        return nullptr;
    }
    if (m_updateHandler == nullptr) return nullptr;
    return m_updateHandler->handleUIParam(this, first, count);
}

// --- Activity ---------------------------------------------------------------------------------------

bool CUIParam::bridgeActive() {
    if (m_bridge == nullptr || !m_bridge->isDefined()) return false;
    // A parameter with more components than a CUIParamValue holds takes no value operations.
    return m_bridge->getParamInfo().m_format.elementSize <= CUIParamValue::kComponents;
}

void CUIParam::reportActivity(bool active) {
    // Stored before the handler is called, so an isActive() call from inside the handler finds no
    // difference and does not report the same change again.
    m_active = active;
    if (m_updateHandler == nullptr) return;
    CError* e = active ? m_updateHandler->uiParamActivated(this) : m_updateHandler->uiParamDeactivated(this);
    // The error is logged here because isActive() and the reads that call it cannot return one.
    if (e != nullptr) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

// More than a getter: it works out the activity afresh and tells the handler when it differs from
// m_active, so a plain read can call into the handler. Shared and simple attributes are active at
// all times; a bridge parameter needs a bound bridge, an offset of 0 or more and bridgeActive().
bool CUIParam::isActive() {
    bool active;
    if (m_sharedAttribute != nullptr || m_simpleAttribute)
        active = true;
    else if (m_bridge == nullptr || m_elementOffset < 0)
        active = false;
    else
        active = bridgeActive();
    if (active != m_active) reportActivity(active);
    return m_active;
}

// --- Reads ------------------------------------------------------------------------------------------

namespace {

// Controls draw, map and round what they read: a component that is no finite number (a damaged
// value from the audio side, a converter's NaN) reads as 0.
CUIParamValue finiteComponents(CUIParamValue value) {
    for (int32_t c = 0; c < CUIParamValue::kComponents; c++)
        if (!std::isfinite(value[c])) value[c] = 0.0;
    return value;
}

} // namespace

// With offset 4, element 1 reads element 5 of the bridge. A text source has no elements or groups:
// the number fills component 0 whatever is asked for, and text that does not parse leaves the
// value as constructed. An inactive parameter also returns the value as constructed.
CUIParamValue CUIParam::getNormalizedValue(int32_t element, int32_t group) {
    CUIParamValue value;
    if (!isActive()) return value;
    if (m_bridge != nullptr) {
        m_bridge->getNormalizedValues(groupOf(group), element + m_elementOffset, value);
    } else {
        double number = 0.0;
        if (parseValueText(m_valueText, number)) value[0] = number;
    }
    return finiteComponents(value);
}

CUIParamValue CUIParam::getValue(int32_t element, int32_t group) {
    CUIParamValue value;
    if (!isActive()) return value;
    if (m_bridge != nullptr) {
        m_bridge->getValues(groupOf(group), element + m_elementOffset, value);
    } else {
        // No range mapping applies to the text source, so this gives the same number as
        // getNormalizedValue().
        double number = 0.0;
        if (parseValueText(m_valueText, number)) value[0] = number;
    }
    return finiteComponents(value);
}

void CUIParam::getValueText(int32_t element, CString& out, int32_t textMode, int32_t group) {
    out.clear();
    if (!isActive()) return;
    if (m_bridge != nullptr) {
        // A negative mode asks for the bridge's default text mode; the text source has no modes
        // and is returned as it stands.
        if (textMode < 0) textMode = m_bridge->getDefaultTextMode();
        m_bridge->getValueText(groupOf(group), element + m_elementOffset, 0, out, textMode);
    } else {
        out = m_valueText;
    }
}

// Formats the value and parses the text back, so the result is the number as displayed, including
// any rounding of the format. Text that does not parse gives 0.
double CUIParam::getDisplayNumber(double normalized, int32_t component) {
    if (m_bridge == nullptr) return 0.0;
    CString text;
    m_bridge->formatNormalized(text, normalized, component, -1);
    double number = 0.0;
    const int32_t n = text.length();
    // A trailing k multiplies by a thousand: "1.5k" is parsed as 1.5 and returned as 1500. The
    // length test keeps a lone "k" out of this branch, where nothing would be left to parse.
    if (n > 1 && (text.charAt(n - 1) == 'k' || text.charAt(n - 1) == 'K')) {
        if (!parseValueText(text.substring(0, n - 1), number)) return 0.0;
        return number * 1000.0;
    }
    return parseValueText(text, number) ? number : 0.0;
}

// Parameters without a bridge get 0.0 here and in getDefaultValue(); resetToDefault() takes their
// default from an attribute instead.
double CUIParam::getDefaultNormalized(int32_t element, int32_t component) {
    return m_bridge != nullptr ? m_bridge->getDefaultNormalized(element + m_elementOffset, component) : 0.0;
}

double CUIParam::getDefaultValue(int32_t element, int32_t component) {
    return m_bridge != nullptr ? m_bridge->getDefaultValue(element + m_elementOffset, component) : 0.0;
}

int32_t CUIParam::getElementCount(int32_t group) {
    if (m_sharedAttribute != nullptr || m_simpleAttribute) return 1;
    if (m_bridge == nullptr || !isActive()) return 0;
    return m_bridge->getElementCount(groupOf(group));
}

int32_t CUIParam::getComponentCount() {
    if (m_sharedAttribute != nullptr || m_simpleAttribute) return 1;
    if (m_bridge == nullptr || !isActive()) return 0;
    const int32_t n = m_bridge->getComponentCount();
    // The cap keeps callers that loop over components inside a CUIParamValue.
    return n < CUIParamValue::kComponents ? n : CUIParamValue::kComponents;
}

double CUIParam::getMaxValue(int32_t component) {
    // Only a simple attribute carries its own range. A shared attribute that is not also simple
    // has no bridge to ask and gets 0.0 for both limits.
    if (m_simpleAttribute) return getAttributeDouble(CString("simple-max-value"));
    if (m_bridge == nullptr || !isActive()) return 0.0;
    return m_bridge->getMaxValue(component);
}

double CUIParam::getMinValue(int32_t component) {
    if (m_simpleAttribute) return getAttributeDouble(CString("simple-min-value"));
    if (m_bridge == nullptr || !isActive()) return 0.0;
    return m_bridge->getMinValue(component);
}

// --- Writes -----------------------------------------------------------------------------------------

void CUIParam::openPendingEdit() {
    // Passes a remembered beginEdit() on to the bridge. The setters call this before they write,
    // so the value falls inside the edit, and a bracket without writes never reaches the bridge.
    if (m_editPending && m_bridge != nullptr && isActive()) {
        m_bridge->beginEdit(m_currentGroup, m_editMode != 0, m_editElement, &m_extraGroups);
        // Tells endEdit() that the bridge has an edit to close.
        m_editOpen = true;
    }
    // Cleared even when no edit could be opened, so later writes in the same bracket do not try
    // again. The group list is emptied last because beginEdit() above is given its address.
    m_editPending = false;
    m_editMode = 0;
    m_editElement = -1;
    m_extraGroups.clear();
}

void CUIParam::setNormalizedValue(int32_t element, const CUIParamValue& value, int32_t group) {
    openPendingEdit();
    if (!isActive()) return;
    if (m_bridge != nullptr) {
        m_bridge->setNormalizedValue(groupOf(group), element + m_elementOffset, value);
        return;
    }
    // The text source holds one number, so only component 0 is written, and element and group are
    // ignored.
    writeText(CString::fromDouble(value[0], 4));
}

void CUIParam::setNormalizedValues(int32_t first, int32_t count, const CUIParamValue* values, bool replace,
                                   int32_t group) {
    openPendingEdit();
    if (!isActive()) return;
    if (m_bridge != nullptr) {
        m_bridge->setNormalizedValues(groupOf(group), first + m_elementOffset, count, values, replace);
        return;
    }
    // Without at least one value there is nothing to turn into text; the bridge path above passes
    // the count on unchecked.
    if (count < 1 || values == nullptr) return;
    writeText(CString::fromDouble(values[0][0], 4));
}

void CUIParam::setValue(int32_t element, const CUIParamValue& value, int32_t group) {
    openPendingEdit();
    if (!isActive()) return;
    if (m_bridge != nullptr) {
        m_bridge->setValue(groupOf(group), element + m_elementOffset, value);
        return;
    }
    writeText(CString::fromDouble(value[0], 4));
}

void CUIParam::setValueText(int32_t element, const CString& text) {
    openPendingEdit();
    if (!isActive()) return;
    if (m_bridge != nullptr) {
        // Writes to the current group, as this setter takes no group argument.
        m_bridge->setValueText(m_currentGroup, element + m_elementOffset, 0, text);
        return;
    }
    writeText(text);
}

bool CUIParam::parsesValueText(const CString& text) {
    // Without a bridge any text is accepted, since it is stored as given.
    return m_bridge == nullptr || m_bridge->parsesValueText(0, text);
}

// The setters return nothing, so a failed write ends in the log.
void CUIParam::writeText(const CString& text) {
    if (CError* e = setSharedAttributeText(text, false)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

// Writes the text to the shared attribute if there is one, otherwise to this object's own
// attribute. A parameter that is neither shared nor simple is left alone without an error.
CError* CUIParam::setSharedAttributeText(const CString& text, bool runNow) {
    if (m_sharedAttribute != nullptr) {
        if (CError* e = m_sharedAttribute->setValue(text)) return MQD_ANNOTATE(e, fullName());
        return nullptr;
    }
    if (!m_simpleAttribute) return nullptr;
    if (CError* e = setAttribute(CString("shared-attribute-value"), text, runNow))
        return MQD_ANNOTATE(e, fullName());
    // Set here directly, so reads return the new text whether or not the attribute's handler has
    // run, and before listeners hear of value-changed.
    m_valueText = text;
    if (CError* e = fireEvent(CString("value-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// --- Edits --------------------------------------------------------------------------------------------

void CUIParam::beginEdit(uint8_t editMode, int32_t element, const CGroupList* extraGroups) {
    // Only the outermost call fixes mode, element and groups; nested calls just add depth. Two
    // begins and two ends take the depth through 1, 2, 1 and 0, and only the last end can close
    // the bridge's edit.
    if (m_editDepth == 0) {
        m_editPending = true;
        m_editMode = editMode;
        m_editElement = element;
        m_extraGroups.clear();
        // Copied, because the list is used at the first write, when the caller's own may no longer
        // exist.
        if (extraGroups != nullptr)
            for (int32_t i = 0; i < extraGroups->count(); i++)
                m_extraGroups.append((*extraGroups)[i]);
    }
    m_editDepth++;
}

void CUIParam::endEdit() {
    if (m_editDepth <= 0) {
        // A caller ended a bracket it never began: the depth stays at 0.
        writeTraceLineFor(fullName(), "endEdit without beginEdit ignored");
        return;
    }
    if (--m_editDepth != 0) return;
    if (m_bridge == nullptr) return;
    // m_editOpen is set only if a write opened the edit, so the bridge is not asked to end one
    // that never began.
    if (isActive() && m_editOpen) {
        m_bridge->endEdit();
        m_editOpen = false;
        m_editPending = false;
        m_editMode = 0;
        m_editElement = -1;
    }
}

void CUIParam::holdUpdates() {
    // A second call during a hold keeps what was collected so far. A new hold starts empty,
    // dropping entries left by a flush that stopped on an error.
    if (m_holding) return;
    m_holding = true;
    m_heldChanges.clear();
}

CError* CUIParam::flushHeldUpdates() {
    if (!m_holding) return nullptr;
    // Ended before the handler is called, so changes it causes go straight through instead of into
    // the map being walked.
    m_holding = false;
    if (m_updateHandler == nullptr) {
        m_heldChanges.clear();
        return nullptr;
    }
    // A whole update covers every element, so the single entries need no calls of their own.
    if (m_heldChanges.contains(-1)) {
        if (CError* e = m_updateHandler->handleUIParam(this, 0, 0)) return MQD_ANNOTATE(e, fullName());
    } else {
        // The map yields its keys in ascending order, so neighbours can be joined into runs: keys
        // 2, 3, 4 and 7 become the calls (2, 3) and (7, 1), each a first element and a count.
        auto it = m_heldChanges.first();
        while (it) {
            const int32_t first = it.key();
            int32_t last = first;
            ++it;
            // The sum cannot overflow: report() lists only runs whose first plus count fits in 32
            // bits, so the highest key is one below the maximum.
            while (it && it.key() == last + 1) {
                last = it.key();
                ++it;
            }
            if (CError* e = m_updateHandler->handleUIParam(this, first, last - first + 1))
                return MQD_ANNOTATE(e, fullName());
        }
    }
    m_heldChanges.clear();
    return nullptr;
}

void CUIParam::copyToGroup(int32_t targetGroup) {
    if (targetGroup == m_currentGroup || m_bridge == nullptr || !isActive()) return;
    // A single-group parameter reads and writes group 0 whatever group is named: the copy would
    // send the whole parameter back onto itself and record an undo step that changes nothing.
    if (m_bridge->isSingleGroup()) return;
    // Opens and closes its own edit on the bridge, apart from the depth counted by beginEdit() and
    // endEdit().
    m_bridge->beginEdit(targetGroup, false, -1, nullptr);
    const int32_t n = m_bridge->getElementCount(m_currentGroup);
    CArray<CUIParamValue, 4> records;
    records.reserve(n);
    for (int32_t e = 0; e < n; e++) {
        CUIParamValue value;
        // Elements are counted from 0 without the offset, because the whole group is copied and
        // not just the part this parameter shows.
        m_bridge->getNormalizedValues(m_currentGroup, e, value);
        records.append(value);
    }
    m_bridge->setNormalizedValues(targetGroup, 0, n, records.data(), true);
    m_bridge->endEdit();
}

void CUIParam::resetToDefault(int32_t element, bool createUndo, bool useFirstElement, int32_t group,
                              int32_t undoId) {
    if (m_bridge != nullptr && isActive()) {
        m_bridge->reset(groupOf(group), element + m_elementOffset, undoId, createUndo, useFirstElement);
        return;
    }
    // Shared and simple attributes keep their default as text under different names. An inactive
    // bridge parameter also gets here, but setSharedAttributeText() does nothing for it unless it
    // is a simple attribute.
    const CString text(m_sharedAttribute != nullptr
                           ? m_sharedAttribute->getAttributeString(CString("def-value"))
                           : getAttributeString(CString("simple-def-value")));
    if (CError* e = setSharedAttributeText(text, true)) CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

} // namespace mqd
