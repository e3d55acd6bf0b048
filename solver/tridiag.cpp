#include "solver/tridiag.h"

#include <cstddef>

namespace {
size_t length(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }
}  // namespace

TriDiagWorkSpace::TriDiagWorkSpace(int32_t n)
    : correction(length(n), 0.0),
      residual(length(n), 0.0),
      diagonal(length(n), 0.0),
      upper(length(n - 1), 0.0),
      lower(length(n - 1), 0.0) {}

int solve_tridiag(std::vector<double>& diagonal, std::vector<double>& upper,
                  std::vector<double>& lower, std::vector<double>& rhs, std::vector<double>& x) {
    const int32_t n = static_cast<int32_t>(x.size());
    if (n <= 0) return 0;
    for (int32_t i = 0; i + 1 < n; ++i) {
        const double m = lower[i] / diagonal[i];
        diagonal[i + 1] = diagonal[i + 1] - upper[i] * m;
        rhs[i + 1] = rhs[i + 1] - m * rhs[i];
    }
    x[n - 1] = rhs[n - 1] / diagonal[n - 1];
    for (int32_t i = n - 2; i >= 0; --i) x[i] = (rhs[i] - upper[i] * x[i + 1]) / diagonal[i];
    return 0;
}

double solve_tridiag_reciprocal(TriDiagWorkSpace& w, double* inverse) {
    const size_t n = w.correction.size();
    if (n == 0) return 0.0;
    double* d = w.diagonal.data();
    const double* u = w.upper.data();
    const double* l = w.lower.data();
    double* b = w.residual.data();
    double* x = w.correction.data();
    for (size_t i = 0; i + 1 < n; ++i) {
        const double q = 1.0 / d[i];
        inverse[i] = q;
        const double m = l[i] * q;
        d[i + 1] = d[i + 1] - u[i] * m;
        b[i + 1] = b[i + 1] - m * b[i];
    }
    x[n - 1] = b[n - 1] / d[n - 1];
    double sum = x[n - 1] * x[n - 1];
    for (size_t i = n - 1; i-- > 0;) {
        x[i] = (b[i] - u[i] * x[i + 1]) * inverse[i];
        sum += x[i] * x[i];
    }
    return sum;
}
