#pragma once

#include "Audio/Params/CAudioParamConverter.h"

namespace mqd {

class CError;

// Times shown in a display unit of their own: the stored value is the displayed number times the
// scale (0.001 shows seconds as milliseconds). The normalised scale is logarithmic, linear
// ("exact") or quadratic.
class CAudioParamConverterTime : public CAudioParamConverter {
public:
    static CObject* create(CObjectClassRecord* record);
    // Reads and checks the converter's own settings.
    CError* init() override;
    double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok) const override;
    double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                          bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t c, double value, const CAudioParamData* data,
                        int32_t form) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const override;

    // Takes the settings; a scale of 0 or below is refused (a NaN scale passes, as it always has).
    CError* configure(bool logarithmic, double scale, bool exact, bool precise, const CString& context);

    bool isLogarithmic() const { return m_log; }
    double scale() const { return m_scale; }
    bool isExact() const { return m_exact; }
    int32_t precise() const { return m_precise; }

private:
    bool m_log = false;
    double m_scale = 0.0;
    bool m_exact = false;
    int32_t m_precise = 0;
};

} // namespace mqd
