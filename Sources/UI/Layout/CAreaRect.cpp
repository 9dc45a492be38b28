/*
 * Compares, clips and prints rectangles, working on plain values without changing its operands.
 */
#include "UI/Layout/CAreaRect.h"

#include <algorithm>
#include <cmath>

namespace mqd {

namespace {
// An absolute tolerance: above 2, neighbouring doubles lie further apart than this, so only equal
// numbers pass.
constexpr double kSame = 2.220446049250313e-16; // 2^-52
}

bool CAreaRect::sameAs(const CAreaRect& o) const {
    return std::fabs(x - o.x) <= kSame && std::fabs(y - o.y) <= kSame &&
           std::fabs(width - o.width) <= kSame && std::fabs(height - o.height) <= kSame;
}

CAreaRect CAreaRect::intersectedWith(const CAreaRect& r) const {
    CAreaRect out;
    const double right = r.x + r.width, bottom = r.y + r.height;
    // Both edges are clamped into r, so a span of 0 to 10 against 20 to 25 gives x 20 and width 0.
    out.x = std::min(right, std::max(r.x, x));
    out.y = std::min(bottom, std::max(r.y, y));
    out.width = std::max(0.0, std::min(right, std::max(r.x, x + width)) - out.x);
    out.height = std::max(0.0, std::min(bottom, std::max(r.y, y + height)) - out.y);
    return out;
}

CString CAreaRect::toText() const {
    CString s("(");
    s.append(CString::fromDouble(x, 2));
    s.appendText(" ");
    s.append(CString::fromDouble(y, 2));
    s.appendText("; ");
    s.append(CString::fromDouble(width, 2));
    s.appendText(" x ");
    s.append(CString::fromDouble(height, 2));
    s.appendText(")");
    return s;
}

} // namespace mqd
