// CValueList (tag "ui:value-list-manual"): an object that holds a list of texts for the controls
// that show or choose among them (selectors, rulers, knob labels, group labels, level meters),
// with the full texts kept beside it index for index. Controls follow a list through listened
// handles on its event "values-changed".
//
// The list builds itself from its paragraph children ("ui:textview-p" with "content" and
// "ui:textview-br" children), optionally after an empty-value item "---"; derived lists add
// computed items in rebuildValues. The result is cut to "max-capacity" items beyond the fixed
// leading ones, and every item is shown up to the last occurrence of "separator-char" while the
// full text stays in the second list (a title, the separator and a number shows the title and
// carries the number). "values-changed" is fired only when a rebuild changed either list;
// setValues replaces both lists wholesale and always fires it.
#pragma once

#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

class CValueList : public CObject {
public:
    static constexpr const char* kTag = "ui:value-list-manual";

    static CObject* create(CObjectClassRecord* record);
    // The base handler, "max-capacity" and "update-values".
    static void initClass(CObjectClassRecord* record);
    ~CValueList() override;

    // Reads "add-empty-value", "is-add-manual-items" and "separator-char"; builds nothing.
    CError* init() override;
    // Builds the list, then fires "value-list-ready".
    CError* initChilds() override;

    // Handler of "max-capacity": a changed limit rebuilds the list.
    virtual CError* attrMaxCapacity(CAttrValue& value);
    // Handler of "update-values".
    virtual CError* onUpdateValues();
    // The rebuild step: receives the items built so far (the fixed ones) and may add, change or
    // remove items. The base appends the texts of the paragraph children.
    virtual CError* rebuildValues(CStringArray& list);

    // Rebuilds the list from the configuration; stores it and fires "values-changed" when it
    // differs from the stored one. A failing rebuild step leaves the stored lists as they were.
    CError* updateValues();

    // The values become copies of the strings (with their character width), the second texts
    // copies of the values; then "values-changed" is fired. The given array is not changed. The
    // only failure is an error of a listener, returned after both lists were replaced.
    CError* setValues(const CStringArray& strings);

    // Appends the paragraph texts of the object's children to `out`: the texts of "content"
    // children ("value") and "[BR]" for "ui:textview-br" gather into one text, which a
    // "ui:textview-p" child ends after adding its own "content" attribute; each paragraph's own
    // children follow as further items. Text views collect their paragraphs the same way.
    static void collectParagraphs(CObject* object, CStringArray& out);

    // The display texts and the full texts (separator and what follows included).
    const CStringArray& values() const { return m_values; }
    const CStringArray& secondTexts() const { return m_secondTexts; }
    int32_t count() const { return m_values.count(); }

    int32_t fixedCount() const { return m_fixedCount; }
    bool addEmptyValue() const { return m_addEmptyValue; }
    bool addManualItems() const { return m_addManualItems; }
    int32_t maxCapacity() const { return m_maxCapacity; }
    const CString& separator() const { return m_separator; }

protected:
    int32_t m_fixedCount = 0;
    bool m_addEmptyValue = false;
    bool m_addManualItems = false;
    int32_t m_maxCapacity = 0;
    CString m_separator;
    CStringArray m_values;
    CStringArray m_secondTexts;
};

} // namespace mqd
