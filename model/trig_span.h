#pragma once

// sin and cos of many angles at once, from a reduction by π/2 in three parts
// and the minimax polynomials of sin and cos on [−π/4, π/4], in plain double
// arithmetic: within about one ulp of the exact values for |x| ≤ kPolynomialUpTo,
// twice as fast as the C library's sincos, the same values on every machine
// that rounds to nearest (no table, no branch on the processor). Larger or
// non-finite angles take the C library's values.

#include <cstddef>

constexpr double kPolynomialUpTo = 1e5;

void sincos_span(const double* angle, double* sin, double* cos, size_t n);
