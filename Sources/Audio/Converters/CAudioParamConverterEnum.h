#pragma once

#include "Audio/Params/CAudioParamConverter.h"
#include "Core/CArray.h"

namespace mqd {

// Whole-numbered values that index a list of state names; "Reserve" for an index outside the
// list. Without names the index itself is shown.
class CAudioParamConverterEnum : public CAudioParamConverter {
public:
    static CObject* create(CObjectClassRecord* record);
    static void initClass(CObjectClassRecord* record);
    CError* attrStateNames(CAttrValue& value);
    static constexpr int32_t kHostNameLength = 7;

    double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok) const override;
    double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const override;

    // Rebuilds the lists from a "state-names" text: names separated by ';', each optionally
    // "name|host name"; host names are cut to 7 characters.
    void onStateNames(const CString& text);

    const CStringArray& names() const { return m_names; }
    const CStringArray& hostNames() const { return m_hostNames; }

protected:
    // Index of a value relative to the component's minimum.
    static int64_t indexOf(const CAudioParamInfo& info, int32_t c, double value);
    CString nameText(int64_t index, int32_t form) const;

    CStringArray m_names;
    CStringArray m_hostNames;
};

} // namespace mqd
