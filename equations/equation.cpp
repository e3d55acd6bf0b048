/*
 * Default behaviour of the equation interface, and the vector helpers for measuring a field's
 * change, applying a Newton correction and fixing plate values.
 */
#include "equations/equation.h"

Equation::~Equation() = default;

SolvedField Equation::solves() const { return SolvedField(); }

// Runs the full assembly, so the band arrays are overwritten; a caller keeping an earlier Jacobian
// must hold it elsewhere.
void Equation::evaluate_residual(std::vector<double>& residual, std::vector<double>& lower,
                                 std::vector<double>& upper, std::vector<double>& diagonal,
                                 State* state) {
    evaluate(residual, lower, upper, diagonal, state);
}

// The ratio is of squares, with no root taken: a = 1, b = 2 on one node gives 1/9.
double relative_change(const std::vector<double>& a, const std::vector<double>& b, uint64_t n) {
    if (n == 0) return 0.0;
    double diff = 0.0;
    double sum = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        const double d = b[i] - a[i];
        const double s = a[i] + b[i];
        diff += d * d;
        sum += s * s;
    }
    // A field near zero in both States is measured absolutely.
    if (sum < 1e-8) return diff;
    return diff / sum;
}

void subtract_correction(std::vector<double>& field, const std::vector<double>& correction,
                         uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) field[i] -= correction[i];
}

void fixed_plate_rows(std::vector<double>& residual, std::vector<double>& lower,
                      std::vector<double>& upper, std::vector<double>& diagonal,
                      const std::vector<double>& u, uint64_t n, double value_0, double value_d) {
    residual[0] = u[0] - value_0;
    diagonal[0] = 1.0;
    upper[0] = 0.0;
    residual[n - 1] = u[n - 1] - value_d;
    diagonal[n - 1] = 1.0;
    // lower is stored one entry below its row, so row n − 1 has its coupling at n − 2.
    lower[n - 2] = 0.0;
}
