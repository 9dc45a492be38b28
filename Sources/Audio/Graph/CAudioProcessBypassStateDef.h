// A bypass state of a container definition (tag "audio:process-bypass-state"): a test on one
// parameter value (or two), by value or by range; while it holds, the children and links that name
// its id are taken out of the graph.
#pragma once

#include <cstdint>

#include "Core/CObject.h"

namespace mqd {

// "[low;high]", "(low;high;step)", "*" for an open end; bounds are kept in steps.
struct CAudioBypassRange {
    bool valid = false;
    int32_t low = 0;
    bool noLow = false;
    bool lowInclusive = false;
    int32_t high = 0;
    bool noHigh = false;
    bool highInclusive = false;
    double step = 0.01;

    // Parses a range text; false (and the record invalid) when it is not one.
    bool parse(const CString& text);
    // Whether the value, in steps rounded half away from zero, lies in the range.
    bool contains(double value) const;
};

class CAudioProcessBypassStateDef : public CObject {
public:
    static CObject* create(CObjectClassRecord* record);
    CError* init() override;

    int32_t m_id = 0;
    CString m_param;
    double m_value = 0.0;
    CAudioBypassRange m_range;
    CString m_andParam;
    double m_andValue = 0.0;
    CAudioBypassRange m_andRange;
    bool m_isMultiband = false;
    bool m_isInverted = false;
    bool m_isGroup0 = false;
    bool m_isAndGroup0 = false;
};

} // namespace mqd
