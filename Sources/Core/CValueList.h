// CValueList: an object that holds a list of texts for the controls that show or choose among
// them (selectors, rulers, knob labels, group labels, level meters), with a second list of texts
// kept beside it index for index. Controls follow a list through listened handles on its event
// "values-changed". The user-interface layer builds its kinds of value lists on this class.
#pragma once

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

class CValueList : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);

    // The values become copies of the strings (with their character width), the second texts
    // copies of the values; then "values-changed" is fired. The given array is not changed. The
    // only failure is an error of a listener, returned after both lists were replaced.
    CError* setValues(const CStringArray& strings);

    const CStringArray& values() const { return m_values; }
    const CStringArray& secondTexts() const { return m_secondTexts; }

protected:
    CStringArray m_values;
    CStringArray m_secondTexts;
};

} // namespace mqd
