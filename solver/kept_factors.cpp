#include "solver/kept_factors.h"

#include <algorithm>

namespace {
size_t length(int32_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }
}  // namespace

// The factors are those of an elimination from both ends: rows 0 … k − 1 are
// eliminated downwards as in the Thomas algorithm, rows n − 1 … k + 1
// upwards, and row k, which both reach, is solved first; the substitution
// then runs outwards from it. The two halves are independent chains of
// dependent rows, formed in one loop so that the processor overlaps them:
// half the latency of a one-ended sweep.
//
// Per row i the factors hold the multiplier that eliminates its neighbour
// towards the middle (l_i/d_i above k, u_{i−1}/d_i below), 1/d_i, and the
// coupling to the substituted neighbour over the pivot (u_i/d_i above k,
// l_{i−1}/d_i below), d_i being the pivot of the half-elimination.

KeptFactors::KeptFactors(size_t equations, int32_t n) : due_(equations, 1) {
    const size_t rows = length(n);
    factors_.resize(equations);
    for (Factors& f : factors_) {
        f.multiplier.assign(rows, 0.0);
        f.inverse.assign(rows, 0.0);
        f.coupling.assign(rows, 0.0);
    }
}

void KeptFactors::renew() { std::fill(due_.begin(), due_.end(), 1); }

bool KeptFactors::formed() const {
    return std::none_of(due_.begin(), due_.end(), [](char d) { return d != 0; });
}

double KeptFactors::factor_and_solve(size_t e, TriDiagWorkSpace& w) {
    Factors& f = factors_[e];
    const size_t n = w.correction.size();
    due_[e] = 0;
    if (n == 0) return 0.0;
    const double* d = w.diagonal.data();
    const double* u = w.upper.data();
    const double* l = w.lower.data();
    double* m = f.multiplier.data();
    double* q = f.inverse.data();
    double* s = f.coupling.data();
    const size_t k = n / 2;
    // Row i of the upper half (i < k) and row n − 1 − i of the lower half
    // (n − 1 − i > k) at once; the upper half has one row more when n is
    // even. Each half's pivot is carried to its next row in a register.
    const size_t both = n - 1 - k;
    double top = d[0];
    double bottom = d[n - 1];
    for (size_t i = 0; i < both; ++i) {
        const double rt = 1.0 / top;
        q[i] = rt;
        m[i] = l[i] * rt;
        s[i] = u[i] * rt;
        top = d[i + 1] - u[i] * m[i];
        const size_t j = n - 1 - i;
        const double rb = 1.0 / bottom;
        q[j] = rb;
        m[j] = u[j - 1] * rb;
        s[j] = l[j - 1] * rb;
        bottom = d[j - 1] - l[j - 1] * m[j];
    }
    double middle;
    if (both < k) {
        // n even: the upper half's last row; the lower half has already
        // reduced row k (bottom; d[k] itself when n = 2), the upper half's
        // share joins it.
        const size_t i = both;
        const double rt = 1.0 / top;
        q[i] = rt;
        m[i] = l[i] * rt;
        s[i] = u[i] * rt;
        middle = bottom - u[i] * m[i];
    } else if (k == 0) {
        middle = d[0];  // n = 1
    } else {
        // n odd: both halves reduced row k from its own diagonal.
        middle = d[k] - u[k - 1] * m[k - 1] - l[k] * m[k + 1];
    }
    q[k] = 1.0 / middle;
    return solve(e, w);
}

double KeptFactors::solve(size_t e, TriDiagWorkSpace& w) const {
    const Factors& f = factors_[e];
    const size_t n = w.correction.size();
    if (n == 0) return 0.0;
    const double* m = f.multiplier.data();
    const double* q = f.inverse.data();
    const double* s = f.coupling.data();
    double* b = w.residual.data();
    double* x = w.correction.data();
    const size_t k = n / 2;
    const size_t both = n - 1 - k;
    // The reduced right-hand sides carried in registers from row to row.
    double top = b[0];
    double bottom = b[n - 1];
    for (size_t i = 0; i < both; ++i) {
        top = b[i + 1] - m[i] * top;
        b[i + 1] = top;
        const size_t j = n - 1 - i;
        bottom = b[j - 1] - m[j] * bottom;
        b[j - 1] = bottom;
    }
    double middle;
    if (both < k) {
        // n even: row k was reduced by the lower half (bottom; b[k] itself
        // when n = 2), the upper half's share joins it.
        middle = bottom - m[both] * top;
    } else if (k == 0) {
        middle = b[0];
    } else {
        // n odd: the last iteration reduced row k twice, once per half,
        // bottom holding both.
        middle = bottom;
    }
    const double xk = middle * q[k];
    x[k] = xk;
    // Outwards from row k: x_i = b_i/d_i − (coupling/d_i)·x_neighbour, the
    // product b_i/d_i off the chain of dependent rows; one sum of squares
    // per half, added at the end.
    double xa = xk, xc = xk;
    double sum_a = 0.0, sum_c = 0.0;
    for (size_t i = 1; i <= both; ++i) {
        const size_t a = k - i;  // upper half
        const size_t c = k + i;  // lower half
        xa = b[a] * q[a] - s[a] * xa;
        xc = b[c] * q[c] - s[c] * xc;
        x[a] = xa;
        x[c] = xc;
        sum_a += xa * xa;
        sum_c += xc * xc;
    }
    if (both < k) {
        xa = b[0] * q[0] - s[0] * xa;
        x[0] = xa;
        sum_a += xa * xa;
    }
    return xk * xk + (sum_a + sum_c);
}
