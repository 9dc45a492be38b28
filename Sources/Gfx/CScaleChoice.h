// Choice among the per-UI-scale variants of a stored brush or image layer: the variant whose key
// lies closest to the UI scale, the earlier one of equal distances, none when every key lies
// 99999 or more away (or is not a number).
#pragma once

#include <cmath>
#include <cstdint>

#include "Core/CError.h"
#include "Core/CInputStream.h"

namespace mqd {

class CScaleChoice {
public:
    explicit CScaleChoice(double scale) : m_scale(scale) {}
    // Offers the variant at `index` with its key, in stream order.
    void offer(int32_t index, double key) {
        const double distance = std::fabs(key - m_scale);
        if (distance < m_best) {
            m_best = distance;
            m_chosen = index;
        }
    }
    // Reads `count` f64 keys and offers each in turn, so that a damaged count allocates nothing.
    CError* readKeys(CInputStream& stream, int32_t count) {
        for (int32_t i = 0; i < count; i++) {
            double key = 0.0;
            if (CError* e = stream.readDouble(key)) return MQD_ANNOTATE(e, CString::emptyString);
            offer(i, key);
        }
        return nullptr;
    }
    // Index of the chosen variant, or -1.
    int32_t chosen() const { return m_chosen; }

private:
    double m_scale;
    double m_best = 99999.0;
    int32_t m_chosen = -1;
};

} // namespace mqd
