/*
 * Builds a list of display texts and a parallel list of full texts from paragraph children and
 * configuration, and tells listeners when they change. Child set-up, a new capacity and the update
 * event all lead to updateValues, which assembles everything in local arrays and replaces the
 * members at the end. setValues bypasses that assembly. init has to run before the first build,
 * since it reads the flags and the separator used there.
 */
#include "Core/CValueList.h"

#include "Core/CError.h"

namespace mqd {

namespace {

// Replaces the content of `to` by copies of the texts of `from`; a missing text becomes empty.
void copyTexts(CStringArray& to, const CStringArray& from) {
    // The two arrays must be different objects: clearing the target would otherwise delete the
    // texts about to be copied.
    to.reserve(from.count());
    to.clear(); // deletes the old texts from the last to the first
    for (const CString* text : from)
        to.append(text != nullptr ? new CString(*text) : new CString());
}

bool sameTexts(const CStringArray& a, const CStringArray& b) {
    if (a.count() != b.count()) return false;
    for (int32_t i = 0; i < a.count(); i++) {
        // A missing text compares equal to an empty one, matching copyTexts, which stores missing
        // texts as empty ones. Without this a null item would count as a change on each rebuild.
        const CString& x = a[i] != nullptr ? *a[i] : CString::emptyString;
        const CString& y = b[i] != nullptr ? *b[i] : CString::emptyString;
        if (x != y) return false;
    }
    return true;
}

} // namespace

CObject* CValueList::create(CObjectClassRecord* record) {
    CValueList* list = new CValueList();
    list->setClassRecord(record);
    return list;
}

void CValueList::initClass(CObjectClassRecord* record) {
    record->addBaseHandler();
    record->addAttributeHandler(CString("max-capacity"), [](CObject* o, CAttrValue& v) -> CError* {
        if (CError* e = static_cast<CValueList*>(o)->attrMaxCapacity(v))
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
    record->addEventHandler(CString("update-values"), [](CObject* o) -> CError* {
        if (CError* e = static_cast<CValueList*>(o)->onUpdateValues())
            return MQD_ANNOTATE(e, CString::emptyString);
        return nullptr;
    });
}

CValueList::~CValueList() {
    m_secondTexts.clear();
    m_values.clear();
}

CError* CValueList::init() {
    if (CError* e = CObject::init()) return MQD_ANNOTATE(e, fullName());
    m_addEmptyValue = getAttributeBool(CString("add-empty-value"));
    m_addManualItems = getAttributeBool(CString("is-add-manual-items"));
    m_separator = getAttributeString(CString("separator-char"));
    return nullptr;
}

CError* CValueList::initChilds() {
    if (CError* e = CObject::initChilds()) return MQD_ANNOTATE(e, fullName());
    // The base call goes first because the build walks the children.
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    if (CError* e = fireEvent(CString("value-list-ready"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CValueList::attrMaxCapacity(CAttrValue& value) {
    const int32_t capacity = value.asInt();
    if (capacity == m_maxCapacity) return nullptr;
    // The limit is stored before the rebuild that reads it, and stays stored if that rebuild
    // fails.
    m_maxCapacity = capacity;
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CValueList::onUpdateValues() {
    if (CError* e = updateValues()) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CValueList::rebuildValues(CStringArray& list) {
    collectParagraphs(this, list);
    return nullptr;
}

CError* CValueList::updateValues() {
    CStringArray shown;
    if (m_addEmptyValue) shown.appendNew(CString("---"));
    if (m_addManualItems) collectParagraphs(this, shown);
    // Counted before the rebuild step runs, so whatever rebuildValues adds falls under the
    // capacity limit and the items before it do not.
    m_fixedCount = shown.count();
    if (CError* e = rebuildValues(shown)) return MQD_ANNOTATE(e, fullName());
    // With one fixed item and a capacity of 3, a list of 6 is cut to 4. Zero or a negative
    // capacity means no limit. The sum is widened to 64 bits so that a huge capacity cannot
    // overflow the comparison.
    if (m_maxCapacity > 0 && shown.count() > int64_t(m_fixedCount) + m_maxCapacity)
        shown.resize(m_fixedCount + m_maxCapacity);
    CStringArray full;
    // The full texts are copied after the cut to capacity and before the separator cut, so both
    // lists keep the same length and index.
    copyTexts(full, shown);
    if (!m_separator.isEmpty()) {
        for (CString* item : shown) {
            if (item == nullptr) continue;
            // With the separator ":", "A:B:3" is shown as "A:B". A text that starts with its only
            // separator is shown empty, and one without a separator stays whole.
            const int32_t at = item->findLast(m_separator);
            if (at >= 0) *item = item->substring(0, at);
        }
    }
    // Both lists are compared, because a change behind the separator alters the full text alone.
    if (sameTexts(shown, m_values) && sameTexts(full, m_secondTexts)) return nullptr;
    copyTexts(m_values, shown);
    copyTexts(m_secondTexts, full);
    // Fired after both members are replaced, so listeners read the new lists; an error from a
    // listener does not bring the old ones back.
    if (CError* e = fireEvent(CString("values-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

CError* CValueList::setValues(const CStringArray& strings) {
    // Passing the object's own values skips the copy, which would clear its source first.
    if (&strings != &m_values) copyTexts(m_values, strings);
    copyTexts(m_secondTexts, m_values);
    if (CError* e = fireEvent(CString("values-changed"), false)) return MQD_ANNOTATE(e, fullName());
    return nullptr;
}

void CValueList::collectParagraphs(CObject* object, CStringArray& out) {
    if (object == nullptr) return;
    CString text;
    for (CObject* child : object->children()) {
        if (child == nullptr) continue;
        const CString& tag = child->tag();
        if (tag == "content") {
            text.append(child->getAttributeString(CString("value")));
        } else if (tag == "ui:textview-br") {
            text.appendText("[BR]");
        } else if (tag == "ui:textview-p") {
            text.append(child->getAttributeString(CString("content")));
            // Children "content" with value "A", a break, then a paragraph with content "B" give
            // the single item "A[BR]B". An empty paragraph adds no item, but its children are
            // still collected.
            if (!text.isEmpty()) {
                out.appendNew(text);
                text.clear();
            }
            collectParagraphs(child, out);
        }
    }
    // Text gathered after the last paragraph child becomes an item of its own.
    if (!text.isEmpty()) out.appendNew(text);
}

} // namespace mqd
