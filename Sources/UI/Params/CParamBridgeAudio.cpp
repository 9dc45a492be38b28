/*
 * Ties a user interface parameter to one audio parameter through the interface client. attrParam
 * subscribes by name, onParamInfo then loads the definition into m_info, and onParamUpdate applies
 * incoming changes to m_storage and fires "param-change". Reads combine m_storage with the
 * converters of m_info. Writes are turned into parameter units and leave through sendValues with
 * the pending undo id; the stored values move only when onParamUpdate applies a change, so a write
 * does not itself alter what a read returns. beginEdit or setUndoId sets that pending id, and
 * endEdit submits its record.
 */
#include "UI/Params/CParamBridgeAudio.h"

#include "Audio/Params/CAudioParamChange.h"
#include "Audio/Params/CAudioParamConverter.h"
#include "Core/CError.h"
#include "UI/Params/ParamText.h"

namespace mqd {

namespace {

using Bridge = CParamBridgeAudio;

// The conversion wraps, so -1, which stands for no record in this class, goes out as 4294967295.
uint32_t wireUndoId(int32_t id) {
    return uint32_t(id);
}

} // namespace

CObject* CParamBridgeAudio::create(CObjectClassRecord* record) {
    auto* o = new CParamBridgeAudio();
    o->setClassRecord(record);
    return o;
}

void CParamBridgeAudio::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("param"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<Bridge*>(o)->attrParam(v)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
    record->addEventHandler(CString("reset"), [](CObject* o, CAttrMap& a) -> CError* {
        if (CError* e = static_cast<Bridge*>(o)->onReset(a)) return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CParamBridgeAudio::~CParamBridgeAudio() {
    m_storage.clear();
}

CError* CParamBridgeAudio::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_client.bind(this, CString("interface-client"), true);
    m_client.setRequired(true);
    return nullptr;
}

void CParamBridgeAudio::release() {
    // The client was handed this object as a listener, so the subscription ends before the base
    // releases the object. An edit still open is removed, not submitted.
    if (CAudioInterfaceClient* client = m_client.get()) {
        if (m_listenerId != -1) client->unlistenParam(m_listenerId);
        if (m_pendingUndoId != -1) client->removeUndoData(wireUndoId(m_pendingUndoId));
    }
    CObject::release();
}

// --- Binding --------------------------------------------------------------------------------------

CError* CParamBridgeAudio::attrParam(CAttrValue& value) {
    const CString name(value.asString());
    // The old subscription ends before the new name is looked at, so an empty name leaves the
    // bridge unbound.
    if (m_listenerId != -1) {
        if (CAudioInterfaceClient* client = m_client.get()) client->unlistenParam(m_listenerId);
        m_listenerId = -1;
        // Clearing the flag makes conversions and writes refuse until onParamInfo has loaded the
        // next definition. The values in m_storage stay where they are, which is why copyGroup
        // compares formats.
        m_info.m_defined = false;
    }
    if (name.isEmpty()) return nullptr;
    if (CAudioInterfaceClient* client = m_client.get()) m_listenerId = client->listenParam(name, this);
    return nullptr;
}

CError* CParamBridgeAudio::onParamInfo(CInputStream& stream) {
    if (CError* e = m_info.load(stream)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CParamBridgeAudio::onParamUpdate(const CAudioParamChange& change) {
    // Values laid out in a format other than the defined one would be read with the wrong
    // components, so such a change is ignored. One that the storage refuses fires no event either.
    if (!m_info.m_defined || change.format != m_info.m_format) return;
    if (!m_storage.applyChange(change)) return;
    CAttrMap attributes;
    attributes.setInt("group", change.group);
    attributes.setInt("element-offset", change.startElement);
    attributes.setInt("element-count", change.elementCount);
    attributes.setInt("is-replacing", change.truncate ? 1 : 0);
    if (CError* e = fireEvent(CString("param-change"), attributes, false))
        CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
}

// --- Reads ------------------------------------------------------------------------------------------

bool CParamBridgeAudio::usable() const {
    // Writes need one to four components because their rows pass through CUIParamValue. A
    // parameter with six could still have its first four read by elementRow, but sendValues would
    // refuse it.
    const int32_t size = m_info.m_format.elementSize;
    return m_info.m_defined && size >= 1 && size <= CUIParamValue::kComponents;
}

CAudioParamConverter* CParamBridgeAudio::converter(int32_t component) const {
    if (component < 0 || component >= m_info.m_format.elementSize) return nullptr;
    return m_info.converter(component);
}

void CParamBridgeAudio::elementRow(int32_t group, int32_t element, CUIParamValue& out) const {
    // A single-group parameter keeps its values in group 0, whatever group the caller names.
    if (m_info.m_format.singleGroup) group = 0;
    // The size comes from the storage's own format, since that is how the stored rows are laid
    // out; m_info may already describe another one. Components beyond it are left untouched in the
    // result.
    const int32_t size = m_storage.format().elementSize;
    const int32_t n = size < CUIParamValue::kComponents ? size : CUIParamValue::kComponents;
    for (int32_t c = 0; c < n; c++)
        out[c] = m_storage.value(group, element, c);
}

double CParamBridgeAudio::normalizedToValue(double normalized, int32_t component) {
    // With no definition or no converter for the component the answer is 0.0, which a caller
    // cannot tell from a real zero.
    CAudioParamConverter* cvt = m_info.m_defined ? converter(component) : nullptr;
    return cvt != nullptr ? cvt->normalizedToValue(m_info, component, normalized) : 0.0;
}

double CParamBridgeAudio::valueToNormalized(double value, int32_t component) {
    CAudioParamConverter* cvt = m_info.m_defined ? converter(component) : nullptr;
    return cvt != nullptr ? cvt->valueToNormalized(m_info, component, value) : 0.0;
}

CString& CParamBridgeAudio::formatValue(CString& out, double value, int32_t component, int32_t textMode) {
    out.clear();
    CAudioParamConverter* cvt = m_info.m_defined ? converter(component) : nullptr;
    if (cvt == nullptr) return out;
    // A negative mode asks for the bridge's default text mode.
    if (textMode < 0) textMode = getDefaultTextMode();
    // The data table goes along because the value of a non-numeric parameter is an id into it, as
    // setValueText and setRawData store it.
    out = cvt->valueToText(m_info, component, value, &m_storage.data(), textMode);
    return out;
}

CString& CParamBridgeAudio::formatNormalized(CString& out, double normalized, int32_t component,
                                             int32_t textMode) {
    return formatValue(out, normalizedToValue(normalized, component), component, textMode);
}

double CParamBridgeAudio::getDefaultValue(int32_t element, int32_t component) {
    if (!m_info.m_defined || component < 0 || component >= m_storage.format().elementSize) return 0.0;
    return m_storage.defaultValue(element, component);
}

double CParamBridgeAudio::getDefaultNormalized(int32_t element, int32_t component) {
    // An undefined parameter answers with the middle of the range here; valueToNormalized alone
    // would give 0.0.
    if (!m_info.m_defined) return 0.5;
    return valueToNormalized(getDefaultValue(element, component), component);
}

CString& CParamBridgeAudio::getDefaultText(CString& out, int32_t element, int32_t component,
                                           int32_t textMode) {
    // The default goes to normalized and back to units before it is formatted, so the text matches
    // what formatNormalized gives for a control standing at its default position.
    return formatNormalized(out, getDefaultNormalized(element, component), component, textMode);
}

int32_t CParamBridgeAudio::getElementCount(int32_t group) {
    // The mapping comes before the sign test, so group -1 of a single-group parameter still
    // reports the count of group 0.
    if (m_info.m_format.singleGroup) group = 0;
    if (group < 0) return 0;
    return m_storage.elementCount(group);
}

int32_t CParamBridgeAudio::getComponentCount() {
    return m_storage.format().elementSize;
}

double CParamBridgeAudio::getMaxValue(int32_t component) {
    return m_info.maxValue(component);
}

double CParamBridgeAudio::getMinValue(int32_t component) {
    return m_info.minValue(component);
}

void CParamBridgeAudio::getValues(int32_t group, int32_t element, CUIParamValue& out) {
    elementRow(group, element, out);
}

void CParamBridgeAudio::getNormalizedValues(int32_t group, int32_t element, CUIParamValue& out) {
    CUIParamValue row;
    elementRow(group, element, row);
    const int32_t size = m_storage.format().elementSize;
    const int32_t n = size < CUIParamValue::kComponents ? size : CUIParamValue::kComponents;
    for (int32_t c = 0; c < n; c++)
        out[c] = valueToNormalized(row[c], c);
}

void CParamBridgeAudio::getValueText(int32_t group, int32_t element, int32_t component, CString& out,
                                     int32_t textMode) {
    out.clear();
    if (component < 0 || component >= getComponentCount()) return;
    CAudioParamConverter* cvt = m_info.m_defined ? converter(component) : nullptr;
    if (cvt == nullptr) return;
    if (m_info.m_format.singleGroup) group = 0;
    out = cvt->valueToText(m_info, component, m_storage.value(group, element, component), &m_storage.data(),
                           textMode);
}

CByteBuffer CParamBridgeAudio::getRawData(int32_t group, int32_t element, int32_t component) {
    if (component < 0 || component >= getComponentCount()) return CByteBuffer();
    if (m_info.m_format.singleGroup) group = 0;
    // The stored double is really the id that setRawData got from the data table, so it is rounded
    // to a whole number before the lookup.
    const int32_t id = roundHalfAway(m_storage.value(group, element, component));
    return m_storage.data().getRaw(id);
}

bool CParamBridgeAudio::isDiscrete(int32_t component) {
    CAudioParamConverter* cvt = converter(component);
    return cvt != nullptr && cvt->isDiscrete();
}

// --- Writes -----------------------------------------------------------------------------------------

void CParamBridgeAudio::sendValues(int32_t group, int32_t first, int32_t count, const double* values,
                                   bool replace) {
    // The caller passes count rows of elementSize doubles in parameter units, with the group
    // already mapped to 0 for a single-group parameter.
    if (!usable() || first < 0 || count < 0) return;
    const int32_t size = m_info.m_format.elementSize;
    const int32_t current = m_storage.elementCount(group);
    // A damaged or hostile index must not make the record grow without bound.
    if (int64_t(first) + count > CAudioParamStorage::kMaxElements) return;
    CAudioInterfaceClient* client = m_client.get();
    if (client == nullptr) return;
    CAudioParamChange change;
    change.group = group;
    change.truncate = replace;
    change.format = m_info.m_format;
    // Ids among the values refer to the bridge's own table, so the table has to travel with them.
    change.data = &m_storage.data();
    // Declared outside the branch because change.values may point into it until changeParam has
    // been called.
    CArray<double, 16> gap;
    // A write past the end is widened to start at the current end, so no hole is left. With two
    // elements present, two components each, and one element written at index 5, the record starts
    // at 2 and covers four elements: three default rows and the given one, eight doubles in all.
    if (first > current) {
        // The elements between the group's end and the first one written take default rows.
        for (int32_t e = current; e < first; e++)
            for (int32_t c = 0; c < size; c++)
                gap.append(m_storage.defaultValue(e, c));
        for (int64_t i = 0; i < int64_t(count) * size; i++)
            gap.append(values[i]);
        change.startElement = current;
        // The limit test above was done in 64 bits and keeps this sum within int32.
        change.elementCount = first + count - current;
        // The pointer is taken after the last append, since appending can move the buffer.
        change.values = gap.data();
    } else {
        change.startElement = first;
        change.elementCount = count;
        change.values = values;
    }
    // Set only when a change really goes out: the early returns above leave it alone, and
    // beginEdit and setUndoId clear it.
    m_changed = true;
    client->changeParam(m_listenerId, change, wireUndoId(m_pendingUndoId));
}

void CParamBridgeAudio::setValue(int32_t group, int32_t element, const CUIParamValue& value) {
    if (m_info.m_format.singleGroup) group = 0;
    // Four doubles are enough here, because sendValues refuses larger elements before it reads the
    // row.
    sendValues(group, element, 1, value.v, false);
}

void CParamBridgeAudio::setNormalizedValue(int32_t group, int32_t element, const CUIParamValue& value) {
    CUIParamValue units;
    for (int32_t c = 0; c < CUIParamValue::kComponents && c < m_info.m_format.elementSize; c++)
        units[c] = normalizedToValue(value[c], c);
    setValue(group, element, units);
}

void CParamBridgeAudio::setNormalizedValues(int32_t group, int32_t first, int32_t count,
                                            const CUIParamValue* values, bool replace) {
    // The usable test also guards the loop below, which indexes each record by component up to the
    // element size. A count of 0 passes, so a replacing call can send a change without elements.
    if (!usable() || count < 0 || (count > 0 && values == nullptr)) return;
    // sendValues tests the limit again together with the first index, but that would come after
    // the allocation below; here it bounds the product given to reserve.
    if (count > CAudioParamStorage::kMaxElements) return;
    if (m_info.m_format.singleGroup) group = 0;
    const int32_t size = m_info.m_format.elementSize;
    CArray<double, 16> units;
    units.reserve(count * size);
    for (int32_t e = 0; e < count; e++)
        for (int32_t c = 0; c < size; c++)
            units.append(normalizedToValue(values[e][c], c));
    sendValues(group, first, count, units.data(), replace);
}

void CParamBridgeAudio::setValueText(int32_t group, int32_t element, int32_t component, const CString& text) {
    if (!usable() || component < 0 || component >= m_info.m_format.elementSize) return;
    double value = 0.0;
    // A non-numeric parameter takes any text: the text enters the data table and its id becomes
    // the component's value. A numeric one depends on the converter, and a text that it cannot
    // read ends the call before anything is sent.
    if (m_info.m_format.dataType != CAudioParamFormat::kNumeric) {
        value = m_storage.data().addString(text);
    } else {
        CAudioParamConverter* cvt = converter(component);
        if (cvt == nullptr) return;
        bool ok = false;
        value = cvt->textToValue(m_info, component, text, &ok);
        if (!ok) return;
    }
    // Changes carry whole elements, so the other components are filled from the local copy.
    // Setting component 1 of a stored (1, 2, 3) to 9 sends (1, 9, 3).
    CUIParamValue row;
    elementRow(group, element, row);
    row[component] = value;
    setValue(group, element, row);
}

bool CParamBridgeAudio::parsesValueText(int32_t component, const CString& text) {
    // The tests mirror those of setValueText and have to stay in step with them, or the answer
    // would differ from what a write does. Nothing is added to the data table here, so asking has
    // no effect on it.
    if (!usable() || component < 0 || component >= m_info.m_format.elementSize) return false;
    if (m_info.m_format.dataType != CAudioParamFormat::kNumeric) return true;
    CAudioParamConverter* cvt = converter(component);
    if (cvt == nullptr) return false;
    bool ok = false;
    cvt->textToValue(m_info, component, text, &ok);
    return ok;
}

void CParamBridgeAudio::setRawData(int32_t group, int32_t element, int32_t component,
                                   const CByteBuffer& bytes) {
    // Other data types are refused because the value stored below is an id of raw bytes, which
    // getRawData looks up again.
    if (!usable() || m_info.m_format.dataType != CAudioParamFormat::kRaw) return;
    if (component < 0 || component >= m_info.m_format.elementSize) return;
    CUIParamValue row;
    elementRow(group, element, row);
    row[component] = m_storage.data().addRaw(bytes);
    setValue(group, element, row);
}

void CParamBridgeAudio::copyGroup(int32_t sourceGroup, int32_t destinationGroup, int32_t undoId) {
    // With a single group there is no second one to copy to.
    if (!usable() || m_info.m_format.singleGroup) return;
    // Values kept from an earlier definition are laid out in another format: they are not sent.
    if (m_storage.isSet() && m_storage.format() != m_info.m_format) return;
    CAudioInterfaceClient* client = m_client.get();
    if (client == nullptr) return;
    CAudioParamChange change;
    change.group = destinationGroup;
    change.startElement = 0;
    // The copy starts at element 0 and is marked as replacing, so it stands for the whole contents
    // of the destination group.
    change.truncate = true;
    change.format = m_info.m_format;
    change.data = &m_storage.data();
    change.elementCount = m_storage.elementCount(sourceGroup);
    // This points straight into the storage, so the storage must not change before changeParam is
    // called. Count and pointer have to come from the same group.
    change.values = m_storage.groupValues(sourceGroup);
    // The undo id is the caller's own, not the one of an open edit.
    client->changeParam(m_listenerId, change, wireUndoId(undoId));
}

// --- Undo edits and resets ---------------------------------------------------------------------------

CString CParamBridgeAudio::groupName(CAudioInterfaceClient* client, int32_t group) {
    CString name;
    client->getGroupName(name, group);
    return name;
}

void CParamBridgeAudio::beginEdit(int32_t group, bool editMode, int32_t element, const CGroupList* groups) {
    if (!m_info.m_defined) return;
    CAudioInterfaceClient* client = m_client.get();
    if (client == nullptr) return;
    // The bridge holds one record at a time, so beginning an edit while another is open drops the
    // older record without submitting it.
    if (m_pendingUndoId != -1) client->removeUndoData(wireUndoId(m_pendingUndoId));
    CString label(m_info.m_visualName);
    if (m_info.m_format.singleGroup) {
        label.appendText(" change");
    } else {
        CString groupText;
        // A list of groups takes precedence over the single group; an empty list counts as none.
        // For a parameter shown as "Gain" and groups named "A" and "B" the label becomes "Gain
        // change (A, B)".
        if (groups != nullptr && groups->count() > 0) {
            for (int32_t i = 0; i < groups->count(); i++) {
                if (i > 0) groupText.appendText(", ");
                groupText.append(groupName(client, (*groups)[i]));
            }
        } else {
            groupText = groupName(client, group);
        }
        label.appendText(" change (");
        label.append(groupText);
        label.appendText(")");
    }
    // From here on sendValues attaches this id to each change it sends, until endEdit, setUndoId
    // or a reset ends or replaces it.
    m_pendingUndoId = int32_t(client->createUndoData(label, editMode, wireUndoId(element)));
    m_changed = false;
}

void CParamBridgeAudio::endEdit() {
    if (m_pendingUndoId == -1) return;
    CAudioInterfaceClient* client = m_client.get();
    if (client == nullptr) return;
    client->submitUndoData(wireUndoId(m_pendingUndoId), CString());
    // Forgetting the id makes a second endEdit do nothing and keeps release and beginEdit from
    // removing a record that was already submitted.
    m_pendingUndoId = -1;
}

void CParamBridgeAudio::setUndoId(int32_t undoId) {
    // Passing -1 only lets go of the id: the record is neither removed nor submitted, so whoever
    // shares it can still finish it. This comes before the other tests and works without a
    // definition or a client.
    if (undoId == -1) {
        m_pendingUndoId = -1;
        return;
    }
    if (!m_info.m_defined) return;
    CAudioInterfaceClient* client = m_client.get();
    if (client == nullptr) return;
    // Adopting the record it already holds keeps it: dropping it would drop the adopter's own
    // record (several UI parameters of one transaction share a bridge).
    if (m_pendingUndoId != -1 && m_pendingUndoId != undoId)
        client->removeUndoData(wireUndoId(m_pendingUndoId));
    m_pendingUndoId = undoId;
    m_changed = false;
}

void CParamBridgeAudio::reset(int32_t group, int32_t element, int32_t undoId, bool createUndo,
                              bool useFirstElement) {
    CAudioInterfaceClient* client = m_client.get();
    if (client == nullptr) return;
    // A caller that brings its own record, or wants none, gets a plain reset. In the second case
    // the id passed on is -1, and an edit that is open here is not involved.
    if (undoId != -1 || !createUndo) {
        client->resetParam(m_listenerId, group, element, wireUndoId(undoId), useFirstElement);
        return;
    }
    if (m_pendingUndoId != -1) {
        // The reset joins the open record and closes it; the record is gone from then on.
        m_changed = true;
        client->resetParam(m_listenerId, group, element, wireUndoId(m_pendingUndoId), useFirstElement);
        client->submitUndoData(wireUndoId(m_pendingUndoId), CString());
        m_pendingUndoId = -1;
        return;
    }
    CString label(m_info.m_visualName);
    // A label names a group only when one particular group is reset. Group 3 with the name "Left"
    // gives "Gain reset (Left)" for a parameter shown as "Gain", while group -1 gives "Gain
    // reset".
    if (group == -1 || m_info.m_format.singleGroup) {
        label.appendText(" reset");
    } else {
        label.appendText(" reset (");
        label.append(groupName(client, group));
        label.appendText(")");
    }
    // The record is created, used and submitted within this call, in that order, because the reset
    // needs its id. It stays in a local variable, so m_pendingUndoId remains -1 and later writes
    // do not join it.
    const uint32_t id = client->createUndoData(label, false, wireUndoId(-1));
    client->resetParam(m_listenerId, group, element, id, useFirstElement);
    client->submitUndoData(id, CString());
}

CError* CParamBridgeAudio::onReset(CAttrMap& attributes) {
    if (!m_info.m_defined) return nullptr;
    const int32_t group = attributes.getInt("group");
    const int32_t element = attributes.getInt("element");
    int32_t undoId = -1;
    // An id that cannot be read counts as none, and "do-create-undo" then decides about the
    // record. Assigning -1 again avoids relying on what a failed parse leaves in the variable.
    if (!parseIntText(attributes.getString("undo-id"), undoId)) undoId = -1;
    reset(group, element, undoId, attributes.getBool("do-create-undo"),
          attributes.getBool("use-first-element"));
    return nullptr;
}

} // namespace mqd
