// Choice among the per-UI-scale variants of a stored brush or image layer: the variant whose key
// lies closest to the UI scale, the earlier one of equal distances, none when every key lies
// 99999 or more away (or is not a number).
#pragma once

#include <cmath>
#include <cstdint>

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
    // Index of the chosen variant, or -1.
    int32_t chosen() const { return m_chosen; }

private:
    double m_scale;
    double m_best = 99999.0;
    int32_t m_chosen = -1;
};

} // namespace mqd
