/*
 * Keeps one attribute of an object in step with a text record of an application-data store. init
 * resolves the settings, attaches the bridge and does the first read through update. Later changes
 * travel in a loop: setValue writes only the record, the bridge's notify raises an "update" event,
 * and the handler from initClass calls update, which sets the attribute.
 */
#include "Core/CSharedAttribute.h"

#include "Core/CApplicationData.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CMemoryReader.h"
#include "Core/CMemoryWriteBuffer.h"

namespace mqd {

// The record passed in is ignored: the event carries an empty list, and update reads the record
// again by its name.
void CSharedAttributeBridge::notify(const void*) {
    CSharedAttribute* attribute = owner;
    if (attribute == nullptr) return;
    CAttrMap list;
    CObject::runEventBridged(attribute, attribute->fullName(), CString("update"), list);
}

CSharedAttribute::CSharedAttribute() {
    m_bridge.owner = this;
}

CSharedAttribute::~CSharedAttribute() {
    // The bridge leaves a store that is still alive before the object's parts go.
    CBridge::attach(&m_bridge, nullptr, 0);
}

CObject* CSharedAttribute::create(CObjectClassRecord* record) {
    CSharedAttribute* o = new CSharedAttribute();
    o->setClassRecord(record);
    return o;
}

void CSharedAttribute::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addEventHandler(CString("update"), [](CObject* o) -> CError* {
        if (CError* e = static_cast<CSharedAttribute*>(o)->update())
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CError* CSharedAttribute::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_store = getAttributeBool(CString("is-global")) ? CApplicationData::globalStore()
                                                     : CApplicationData::localStore();
    m_attributeName = getAttributeString(CString("attribute"));
    if (m_attributeName.isEmpty())
        return MQD_ERROR(fullName(),
                         "@mqdstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");
    m_dataName = getAttributeString(CString("data-name"));
    if (m_dataName.isEmpty()) m_dataName = name();
    m_defaultValue = getAttributeString(CString("def-value"));
    // attach gets the address of m_dataName as an integer, so the name, fallback included, must be
    // final here. Attaching before the first read means that a change made between the two steps
    // still raises an update.
    CBridge::attach(&m_bridge, m_store, static_cast<int64_t>(reinterpret_cast<intptr_t>(&m_dataName)));
    if (CError* e = update()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSharedAttribute::update() {
    CByteBuffer bytes;
    if (m_store != nullptr) m_store->read(m_dataName, bytes, containerId("dstr"), false);
    CString text;
    if (!bytes.isEmpty()) {
        CMemoryReader reader(bytes.data(), bytes.size());
        if (CError* e = reader.readString(text)) {
            CError::logAndDelete(MQD_ANNOTATE(e, fullName()));
            // A record that cannot be decoded gives an empty text, not the default: with a default
            // of "on", a missing record yields "on" and a damaged one an empty text.
            text = CString();
        }
    } else {
        text = m_defaultValue;
    }
    // The text comes from a file: it is taken as a value, never expanded as an expression or a
    // binding, and then handled like any other setting of the attribute.
    if (readOnly() || m_attributeName.isEmpty()) return nullptr;
    CAttrValue& value = attributes().get(m_attributeName);
    value.setFromText(text);
    if (CError* e = callAttributeHandler(m_attributeName, value, true)) return MQD_ANNOTATE(e, fullName());
    // Looked up again because the handler has run since; the watchers get what the attribute holds
    // now.
    if (CError* e = notifyAttributeWatchers(m_attributeName, attributes().get(m_attributeName)))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CSharedAttribute::setValue(const CString& text) {
    if (m_store == nullptr)
        return MQD_ERROR(fullName(),
                         "@mqdstr_CSharedAttribute_setValue_NoStore The shared attribute has no store before "
                         "its initialisation.");
    CMemoryWriteBuffer buffer(2048);
    if (CError* e = buffer.writeString(text)) return MQD_ANNOTATE(e, fullName());
    CByteBuffer bytes;
    buffer.takeData(bytes, false);
    // Same name and container id as in update, so the write reaches the record that update reads
    // back.
    if (CError* e = m_store->writeChecked(m_dataName, bytes, this, containerId("dstr")))
        return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

// Detaches before the base release runs, so that no record change raises an update on an object
// being released.
void CSharedAttribute::release() {
    CBridge::attach(&m_bridge, nullptr, 0);
    CObject::release();
}

} // namespace mqd
