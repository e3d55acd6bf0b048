#include "solver/tridiag.h"

#include <cstddef>

namespace {
// Without the clamp, n = 0 would turn n - 1 into a huge size.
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
    // The pivot, the reduced right-hand side and the solution are carried
    // from row to row in registers (the same operations in the same order as
    // reading them back from the arrays), so that the chain of dependent rows
    // does not pass through memory.
    double d = diagonal[0];
    double b = rhs[0];
    for (int32_t i = 0; i + 1 < n; ++i) {
        const double m = lower[i] / d;
        d = diagonal[i + 1] - upper[i] * m;
        b = rhs[i + 1] - m * b;
        diagonal[i + 1] = d;
        rhs[i + 1] = b;
    }
    double next = b / d;
    x[n - 1] = next;
    for (int32_t i = n - 2; i >= 0; --i) {
        next = (rhs[i] - upper[i] * next) / diagonal[i];
        x[i] = next;
    }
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
    // Carried in registers as in solve_tridiag.
    double pivot = d[0];
    double reduced = b[0];
    for (size_t i = 0; i + 1 < n; ++i) {
        const double q = 1.0 / pivot;
        inverse[i] = q;
        const double m = l[i] * q;
        pivot = d[i + 1] - u[i] * m;
        reduced = b[i + 1] - m * reduced;
        d[i + 1] = pivot;
        b[i + 1] = reduced;
    }
    double next = reduced / pivot;
    x[n - 1] = next;
    double sum = next * next;
    for (size_t i = n - 1; i-- > 0;) {
        next = (b[i] - u[i] * next) * inverse[i];
        x[i] = next;
        sum += next * next;
    }
    return sum;
}
