#include "model/trig_span.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// 2/π, and π/2 in three parts of which the first two have 33 significant
// bits, so that k times either is exact for |k| < 2^20 and the reduced angle
// x − k·π/2 loses nothing to cancellation but the last part's rounding.
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kHalfPi1 = 1.57079632673412561417e+00;
constexpr double kHalfPi2 = 6.07710050630396597660e-11;
constexpr double kHalfPi3 = 2.02226624879595063154e-21;
constexpr double kRound = 6755399441055744.0;  // 1.5·2^52

// Minimax coefficients of (sin r − r)/r³ and (cos r − 1 + r²/2)/r⁴ in r² on
// [−π/4, π/4].
constexpr double kS1 = -1.66666666666666324348e-01, kS2 = 8.33333333332248946124e-03,
                 kS3 = -1.98412698298579493134e-04, kS4 = 2.75573137070700676789e-06,
                 kS5 = -2.50507602534068634195e-08, kS6 = 1.58969099521155010221e-10;
constexpr double kC1 = 4.16666666666666019037e-02, kC2 = -1.38888888888741095749e-03,
                 kC3 = 2.48015872894767294178e-05, kC4 = -2.75573143513906633035e-07,
                 kC5 = 2.08757232129817482790e-09, kC6 = -1.13596475577881948265e-11;



uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
double from_bits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The angles of [from, to), every one within the polynomial's range: no
// branch, so that the compiler vectorises the loop.
void polynomial_sincos(const double* angle, double* sin, double* cos, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        const double x = angle[i];
        // k = the integer nearest x·2/π (ties to even): adding 1.5·2^52
        // rounds to an integer in the default rounding mode, held in the low
        // bits of the sum.
        const double shifted = x * kTwoOverPi + kRound;
        const double k = shifted - kRound;
        const double r = ((x - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
        const double z = r * r;
        const double sr =
            r + (z * r) * (kS1 + z * (kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)))));
        const double cr =
            1.0 - (0.5 * z -
                   (z * z) * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6))))));
        // The quadrant of x = r + k·π/2: sin x is ±sin r or ±cos r as k is
        // even or odd, its sign flipping with bit 1 of k; cos x likewise with
        // bit 1 of k + 1. Chosen and signed on the bits.
        const uint64_t q = bits_of(shifted);
        const uint64_t odd = 0 - (q & 1);
        const uint64_t bs = bits_of(sr), bc = bits_of(cr);
        sin[i] = from_bits(((bs & ~odd) | (bc & odd)) ^ ((q & 2) << 62));
        cos[i] = from_bits(((bc & ~odd) | (bs & odd)) ^ (((q + 1) & 2) << 62));
    }
}

}  // namespace

void sincos_span(const double* angle, double* sin, double* cos, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = angle[i];
        if (std::fabs(x) <= kPolynomialUpTo) continue;
        // Larger or not finite: the C library's values.
        polynomial_sincos(angle, sin, cos, from, i);
        sin[i] = std::sin(x);
        cos[i] = std::cos(x);
        from = i + 1;
    }
    polynomial_sincos(angle, sin, cos, from, n);
}
