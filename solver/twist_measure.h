#pragma once

// The twist of a node measured as the turn of its director.
//
// A twist step δφ at a node whose director stands at θ from the cell normal
// turns the director by sin θ·δφ (to first order; |δn|² = δθ² + sin θ·sin θ'·δφ²
// between two nearby directors): at the normal the azimuth is free, and
// a twist that moves there moves nothing. A measure that counts δφ itself,
// as the error norm and the convergence test of the error-controlled
// stepper did, sees such a node's twist wander and shrinks the step or
// repeats the passes for a director that stands still.
//
// The weight below counts a node's twist by min(1, |sin θ|/kNormalSine):
// the turn of the director magnified by 1/kNormalSine, which is never less
// than the turn itself, so a measure with it is never more lenient than the
// director's turn over kNormalSine; and 1 wherever the director stands
// farther than about kNormalSine rad from the normal, where the measure is
// the twist itself as before. A run whose directors keep off the normal by
// more than that measures exactly what it measured without the weight.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace twist_measure {

// |sin θ| below which a node's twist counts by the turn of its director
// (0.57°). The driven and released twisted cells of 5 µm at 4–5 V stand
// 3° or more off the normal except during the passage of the release, where
// nodes cross it (their tilt changes sign) and the weight takes over.
constexpr double kNormalSine = 1e-2;

// Weight of a twist correction or error at a node of tilt θ (rad from the
// normal); 1 for a tilt that is not finite, so that a NaN still counts.
inline double weight(double tilt) {
    const double s = std::fabs(std::sin(tilt));
    if (!(s < kNormalSine)) return 1.0;
    const double q = s / kNormalSine;
    return std::max(s, q * q);
}

// Some node of tilt stands within kNormalSine of the normal.
inline bool any_near_normal(const double* tilt, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (weight(tilt[i]) < 1.0) return true;
    return false;
}

// sqrt(Σ(wᵢ·xᵢ)²)/N, rounded to single precision as the pass loop rounds a
// correction norm, with the weights of tilt; norm itself (the unweighted
// measure, as the caller formed it) when no node is near the normal.
inline double weighted_norm(const std::vector<double>& x, const double* tilt, double norm) {
    const size_t n = x.size();
    if (n == 0 || !any_near_normal(tilt, n)) return norm;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double v = weight(tilt[i]) * x[i];
        sum += v * v;
    }
    return static_cast<double>(static_cast<float>(std::sqrt(sum) / static_cast<double>(n)));
}

}  // namespace twist_measure
