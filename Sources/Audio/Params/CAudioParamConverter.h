// Base of the parameter converters: turns the values of one component of a parameter into text
// and back, and maps them to and from the normalised position 0..1 of hosts and controls. One
// converter object serves every parameter that names it; the component's range comes with every
// call in the parameter's information record. Converters do not change after loading and are
// called from several threads at once; every operation only reads.
#pragma once

#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace mqd {

class CAudioParamData;
class CAudioParamInfo;

class CAudioParamConverter : public CObject {
public:
    // Text forms of valueToText.
    static constexpr int32_t kFormFull = 0;
    static constexpr int32_t kFormCompact = 1;
    static constexpr int32_t kFormHost = 2;

    ~CAudioParamConverter() override;

    // Takes "label" and "is-discrete".
    CError* initChilds() override;

    // A text typed by a user or a host, clamped into the component's range. *ok (optional) tells
    // whether the text parsed; the value carries no meaning when it did not.
    virtual double textToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                               bool* ok) const = 0;
    // One value of a definition, unclamped; the converter's fallback when the text does not parse.
    virtual double defTextToValue(const CAudioParamInfo& info, int32_t c, const CString& text,
                                  bool* ok) const = 0;
    virtual CString valueToText(const CAudioParamInfo& info, int32_t c, double value,
                                const CAudioParamData* data, int32_t form) const = 0;
    // Linear by default.
    virtual double normalizedToValue(const CAudioParamInfo& info, int32_t c, double x) const;
    virtual double valueToNormalized(const CAudioParamInfo& info, int32_t c, double value) const;

    // The converter at an object path of the shared tree, or null.
    static CAudioParamConverter* findShared(const CString& path);

    const CString& label() const { return m_label; }
    bool isDiscrete() const { return m_discrete; }
    void setLabel(const CString& label) { m_label = label; }
    void setDiscrete(bool discrete) { m_discrete = discrete; }

protected:
    static double minOf(const CAudioParamInfo& info, int32_t c);
    static double maxOf(const CAudioParamInfo& info, int32_t c);
    // Clamps into the component's range (either order of the bounds).
    static double clampTo(const CAudioParamInfo& info, int32_t c, double value);
    // The logarithmic mapping between the component's range and 0..1 (for ranges above zero).
    static double logNormalizedToValue(const CAudioParamInfo& info, int32_t c, double x);
    static double logValueToNormalized(const CAudioParamInfo& info, int32_t c, double value);
    // A decimal number text times `scale`, clamped into the component's range; 0 for a text that
    // is no number. *ok (when given) tells whether it was one.
    static double decimalInRange(const CAudioParamInfo& info, int32_t c, const CString& text, bool* ok,
                                 double scale);
    // The same without the clamp, and `fallback` for a text that is no number.
    static double decimalOr(const CString& text, bool* ok, double scale, double fallback);

    CString m_label;
    bool m_discrete = false;
};

} // namespace mqd
