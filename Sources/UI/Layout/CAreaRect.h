// CAreaRect: a rectangle of four doubles (x, y, width, height) in device pixels of the root
// view's coordinates. Empty when the width or the height is below 1e-5.
#pragma once

#include "Core/CString.h"

namespace mqd {

struct CAreaRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool isEmpty() const { return width < 1e-5 || height < 1e-5; }
    // All four numbers within 2^-52 of the other's.
    bool sameAs(const CAreaRect& other) const;
    // The part of this rectangle inside `r`; widths and heights never come out negative.
    CAreaRect intersectedWith(const CAreaRect& r) const;
    // "(x y; w x h)", every number with two decimals, e.g. "(10.00 20.00; 300.50 x 40.00)".
    CString toText() const;
};

} // namespace mqd
