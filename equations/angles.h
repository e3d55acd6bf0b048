#pragma once

#include <cmath>

#include "model/constants.h"

// Difference of two director angles reflected into [−π/2, π/2], the value of
// arcsin(sin x): x itself for |x| ≤ π/2, otherwise x reduced by the nearest
// multiple kπ and mirrored for odd k. A director and its reverse are the same
// state, so twist differences count modulo π. No trigonometric call: the
// reduction is exact up to the rounding of kπ, where arcsin(sin x) loses
// accuracy near ±π/2.
inline double fold_angle(double x) {
    if (std::fabs(x) <= kHalfPi) return x;
    const double k = std::nearbyint(x / kPi);
    const double y = x - k * kPi;
    return std::fmod(k, 2.0) != 0.0 ? -y : y;
}
