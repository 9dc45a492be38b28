/*
 * Loads a list of preset names from the application data and shows parameter values as names from
 * it. During init the bytes go from the chosen store to loadList, which fills two parallel name
 * lists. Later valueToText turns a value into an index with the inherited lookup and the index
 * into a name. Neither a missing store nor a damaged list makes init fail.
 */
#include "Audio/Converters/CAudioParamConverterPreset.h"

#include "Audio/Params/CAudioPresetBank.h"
#include "Core/CApplicationData.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"

namespace mqd {

CObject* CAudioParamConverterPreset::create(CObjectClassRecord* record) {
    auto* o = new CAudioParamConverterPreset();
    o->setClassRecord(record);
    return o;
}

CString CAudioParamConverterPreset::valueToText(const CAudioParamInfo& info, int32_t c, double value,
                                                const CAudioParamData*, int32_t form) const {
    return nameText(indexOf(info, c, value), form);
}

CError* CAudioParamConverterPreset::loadList(const CByteBuffer& bytes) {
    // Clearing before anything is read leaves both lists empty on every early return and lets a
    // repeated call replace the earlier names.
    m_names.clear();
    m_hostNames.clear();
    if (bytes.size() == 0) return nullptr;
    CMemoryReader reader(bytes.data(), bytes.size());
    int32_t lead = 0;
    if (CError* e = reader.readInt(lead)) return MQD_ANNOTATE(e, fullName());
    if (lead <= 0) return nullptr;
    CAudioPresetBank bank;
    // The whole bank is read before the first name is added, so a read error cannot leave half a
    // list.
    if (CError* e = bank.read(reader)) return MQD_ANNOTATE(e, fullName());
    CStringArray pieces;
    for (int32_t i = 0; i < bank.presetCount(); i++) {
        const CString& full = bank.preset(i)->name();
        // "Keys:Piano;Pno" puts "Piano;Pno" in m_names and "Pno" in m_hostNames. Without a second
        // piece the host list takes the same text, so both lists grow together and share one
        // index.
        int32_t colon = full.find(':');
        CString namePart = colon < 0 ? full : full.substring(colon + 1);
        m_names.appendNew(namePart);
        namePart.split(pieces, ';', true);
        m_hostNames.appendNew(pieces.count() >= 2 ? *pieces[1] : namePart);
    }
    return nullptr;
}

CError* CAudioParamConverterPreset::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    const CString storeName = getAttributeString("store-name");
    if (storeName.isEmpty()) return nullptr;
    // A leading slash selects the global store and is cut off before the read; the empty name has
    // already returned, so there is a first character to test.
    const bool global = storeName.charAt(0) == '/';
    CApplicationData* store = global ? CApplicationData::globalStore() : CApplicationData::localStore();
    if (store == nullptr) return nullptr;
    CByteBuffer bytes;
    store->read(global ? storeName.substring(1) : storeName, bytes, kListContainerId, false);
    // A damaged list (a user's file) must not stop the plug-in from loading: it is logged and
    // shown as an empty list.
    if (CError* e = loadList(bytes)) CError::logAndDelete(e);
    return nullptr;
}

} // namespace mqd
