#include "model/trig_span.h"

#include <cmath>
#include <cstdint>

namespace {

// 2/π, and π/2 in three parts of which the first two have 33 significant
// bits, so that k times either is exact for |k| < 2^20 and the reduced angle
// x − k·π/2 loses nothing to cancellation but the last part's rounding.
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kHalfPi1 = 1.57079632673412561417e+00;
constexpr double kHalfPi2 = 6.07710050630396597660e-11;
constexpr double kHalfPi3 = 2.02226624879595063154e-21;

// Minimax coefficients of (sin r − r)/r³ and (cos r − 1 + r²/2)/r⁴ in r² on
// [−π/4, π/4].
constexpr double kS1 = -1.66666666666666324348e-01, kS2 = 8.33333333332248946124e-03,
                 kS3 = -1.98412698298579493134e-04, kS4 = 2.75573137070700676789e-06,
                 kS5 = -2.50507602534068634195e-08, kS6 = 1.58969099521155010221e-10;
constexpr double kC1 = 4.16666666666666019037e-02, kC2 = -1.38888888888741095749e-03,
                 kC3 = 2.48015872894767294178e-05, kC4 = -2.75573143513906633035e-07,
                 kC5 = 2.08757232129817482790e-09, kC6 = -1.13596475577881948265e-11;

}  // namespace

void sincos_span(const double* angle, double* sin, double* cos, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const double x = angle[i];
        if (!(std::fabs(x) <= kPolynomialUpTo)) {
            sin[i] = std::sin(x);
            cos[i] = std::cos(x);
            continue;
        }
        const double k = std::nearbyint(x * kTwoOverPi);
        const double r = ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
        const double z = r * r;
        const double sr =
            r + (z * r) * (kS1 + z * (kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)))));
        const double cr =
            1.0 - (0.5 * z -
                   (z * z) * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6))))));
        // The quadrant: x = r + k·π/2.
        switch (static_cast<int64_t>(k) & 3) {
            case 0: sin[i] = sr; cos[i] = cr; break;
            case 1: sin[i] = cr; cos[i] = -sr; break;
            case 2: sin[i] = -sr; cos[i] = -cr; break;
            default: sin[i] = -cr; cos[i] = sr; break;
        }
    }
}
