#include "equations/equation.h"

Equation::~Equation() = default;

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
