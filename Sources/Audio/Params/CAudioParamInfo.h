// The information record of a parameter: format, flags, names, converters, per-component bounds,
// default rows and the items that string and raw defaults name. Built by the "audio:param"
// definition, copied by value into live parameters and sent to editors.
#pragma once

#include <cstdint>

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamFormat.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace mqd {

class CAudioParamConverter;
class CError;
class CInputStream;
class COutputStream;

class CAudioParamInfo {
public:
    static constexpr int32_t kVersion = 1;
    using Row = CArray<double, 16>;

    CAudioParamInfo() = default;
    CAudioParamInfo(const CAudioParamInfo&) = delete;
    CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;

    // Copies every field; names, rows and items deep, converter pointers shared.
    void assign(const CAudioParamInfo& other);

    // Resolves the converter names into converters (appended).
    CError* parseConverterNames();
    // Fills minimum and maximum values from blank-separated texts.
    CError* convertMinMaxValues(const CString& minText, const CString& maxText);
    // Fills the default rows (and for string and raw parameters the items) from a default table.
    CError* parseDefValues(const CString& text);

    CError* write(COutputStream& stream) const;
    CError* load(CInputStream& stream);

    // How converter names are resolved: by default through the shared object tree. Tests and
    // tools may install their own lookup; null restores the default.
    using ConverterLookup = CAudioParamConverter* (*)(const CString& name);
    static void setConverterLookup(ConverterLookup lookup);
    static CAudioParamConverter* findConverter(const CString& name);

    int32_t rowCount() const { return m_defaultRows.count(); }
    const Row* row(int32_t i) const {
        return i >= 0 && i < m_defaultRows.count() ? m_defaultRows[i] : nullptr;
    }
    double minValue(int32_t c) const { return m_minValues.valueAt(c, 0.0); }
    double maxValue(int32_t c) const { return m_maxValues.valueAt(c, 0.0); }
    CAudioParamConverter* converter(int32_t c) const { return m_converters.valueAt(c, nullptr); }

    bool m_defined = false;
    CAudioParamFormat m_format;
    bool m_global = false;
    bool m_storable = false;
    bool m_persistent = false;
    bool m_discrete = false;
    bool m_undoDisabled = false;
    CString m_visualName;
    CString m_name;
    CString m_registryName;
    CStringArray m_converterNames;
    CArray<CAudioParamConverter*, 4> m_converters;
    CArray<double, 4> m_maxValues;
    CArray<double, 4> m_minValues;
    CArray<Row*, 4, true> m_defaultRows;
    CAudioParamData m_data;
};

} // namespace mqd
