#include "Core/CValueList.h"

#include "Core/CError.h"

namespace mqd {

namespace {

// Replaces the content of `to` by copies of the texts of `from`; a missing text becomes empty.
void copyTexts(CStringArray& to, const CStringArray& from) {
    to.reserve(from.count());
    to.clear(); // deletes the old texts from the last to the first
    for (const CString* text : from)
        to.append(text != nullptr ? new CString(*text) : new CString());
}

} // namespace

CObject* CValueList::create(CObjectClassRecord* record) {
    CValueList* list = new CValueList();
    list->setClassRecord(record);
    return list;
}

CError* CValueList::setValues(const CStringArray& strings) {
    if (&strings != &m_values) copyTexts(m_values, strings);
    copyTexts(m_secondTexts, m_values);
    if (CError* e = fireEvent(CString("values-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

} // namespace mqd
