/*
 * Solves linear systems whose matrix is block tridiagonal, with small dense blocks of one size, by
 * block elimination without row exchanges between block rows. Factoring runs down the rows and
 * overwrites the diagonal blocks with their LU factors and the upper blocks with the eliminated
 * couplings, while the lower blocks stay as given. Solving then reads those arrays, so it needs a
 * factorisation that succeeded, and one factorisation serves many right-hand sides. The block size
 * chosen at run time selects a kernel compiled for that size.
 */
#include "solver/block_tridiag.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The kernels for blocks of K×K, K known at compile time.
template <int K>
struct Kernels {
    static constexpr size_t kk = static_cast<size_t>(K) * K;

    // v ← A⁻¹·v for the factored block A (row interchanges p, multipliers
    // below the diagonal, U on and above it with the reciprocals of its
    // diagonal in q).
    static void solve_block(const double* a, const int* p, const double* q, double* v) {
        // All interchanges can go first because factor swaps whole rows, the stored multipliers
        // included, so these are already in their final row order.
        for (int r = 0; r < K; ++r) std::swap(v[r], v[p[r]]);
        for (int r = 1; r < K; ++r) {
            double s = v[r];
            for (int c = 0; c < r; ++c) s -= a[r * K + c] * v[c];
            v[r] = s;
        }
        for (int r = K - 1; r >= 0; --r) {
            double s = v[r];
            for (int c = r + 1; c < K; ++c) s -= a[r * K + c] * v[c];
            v[r] = s * q[r];
        }
    }

    // Returns false at the first unusable pivot, with the blocks up to there already overwritten;
    // the matrix must be filled in again before another attempt. The first row's lower block and
    // the last row's upper block are never read.
    static bool factor(size_t n, const double* lower, double* diagonal, double* upper, int* pivot,
                       double* inverse) {
        for (size_t i = 0; i < n; ++i) {
            double* d = diagonal + i * kk;
            if (i > 0) {
                // D_i ← D_i − L_i·C_{i−1}, with C_{i−1} = D_{i−1}⁻¹·U_{i−1} in
                // the upper block of the row before.
                const double* l = lower + i * kk;
                const double* c = upper + (i - 1) * kk;
                for (int r = 0; r < K; ++r)
                    for (int col = 0; col < K; ++col) {
                        double s = d[r * K + col];
                        for (int m = 0; m < K; ++m) s -= l[r * K + m] * c[m * K + col];
                        d[r * K + col] = s;
                    }
            }
            // LU of D_i with row pivoting.
            int* p = pivot + i * K;
            double* q = inverse + i * K;
            for (int col = 0; col < K; ++col) {
                int best = col;
                // The search stays inside the block, so a singular D_i fails even where the whole
                // matrix is regular: with K = 1, rows (0 1) and (1 0) stop at the first pivot.
                for (int r = col + 1; r < K; ++r)
                    if (std::fabs(d[r * K + col]) > std::fabs(d[best * K + col])) best = r;
                p[col] = best;
                if (best != col)
                    for (int c = 0; c < K; ++c) std::swap(d[col * K + c], d[best * K + c]);
                const double pv = d[col * K + col];
                // A NaN passes the comparison with zero and is caught by isfinite.
                if (!(pv != 0.0) || !std::isfinite(pv)) return false;
                q[col] = 1.0 / pv;
                for (int r = col + 1; r < K; ++r) {
                    const double m = d[r * K + col] * q[col];
                    d[r * K + col] = m;
                    for (int c = col + 1; c < K; ++c) d[r * K + c] -= m * d[col * K + c];
                }
            }
            if (i + 1 < n) {
                // C_i = D_i⁻¹·U_i, column by column, in place of U_i.
                double* u = upper + i * kk;
                // Blocks are stored by rows, so a column is not contiguous and is gathered here
                // for solve_block.
                double v[K];
                for (int c = 0; c < K; ++c) {
                    for (int r = 0; r < K; ++r) v[r] = u[r * K + c];
                    solve_block(d, p, q, v);
                    for (int r = 0; r < K; ++r) u[r * K + c] = v[r];
                }
            }
        }
        return true;
    }

    // Overwrites b with the solution. For K = 1 with diagonal 2, 2, off-diagonals 1 and b = (3,
    // 3), factor leaves C_0 = 0.5 and D_1 = 1.5; the downward pass gives 1.5 and (3 - 1.5) / 1.5 =
    // 1, the upward pass 1.5 - 0.5 * 1 = 1.
    static void solve(size_t n, const double* lower, const double* diagonal, const double* upper,
                      const int* pivot, const double* inverse, double* b) {
        for (size_t i = 0; i < n; ++i) {
            double* v = b + i * K;
            if (i > 0) {
                const double* l = lower + i * kk;
                const double* y = b + (i - 1) * K;
                for (int r = 0; r < K; ++r) {
                    double s = v[r];
                    for (int m = 0; m < K; ++m) s -= l[r * K + m] * y[m];
                    v[r] = s;
                }
            }
            solve_block(diagonal + i * kk, pivot + i * K, inverse + i * K, v);
        }
        // Starts at row n - 2, since the last row is final after the downward pass. With n = 0 the
        // unsigned n - 1 would wrap, hence the early return in BlockTriDiag::solve.
        for (size_t i = n - 1; i-- > 0;) {
            double* v = b + i * K;
            const double* c = upper + i * kk;
            const double* x = b + (i + 1) * K;
            for (int r = 0; r < K; ++r) {
                double s = v[r];
                for (int m = 0; m < K; ++m) s -= c[r * K + m] * x[m];
                v[r] = s;
            }
        }
    }
};

}  // namespace

BlockTriDiag::BlockTriDiag(size_t n, int k)
    : n_(n),
      k_(k),
      kk_(static_cast<size_t>(k) * static_cast<size_t>(k)),
      lower_(n * kk_, 0.0),
      diagonal_(n * kk_, 0.0),
      upper_(n * kk_, 0.0),
      pivot_(n * static_cast<size_t>(k), 0),
      inverse_(n * static_cast<size_t>(k), 0.0) {}

bool BlockTriDiag::factor() {
    double* d = diagonal_.data();
    double* u = upper_.data();
    const double* l = lower_.data();
    int* p = pivot_.data();
    double* q = inverse_.data();
    switch (k_) {
        case 1: return Kernels<1>::factor(n_, l, d, u, p, q);
        case 2: return Kernels<2>::factor(n_, l, d, u, p, q);
        case 3: return Kernels<3>::factor(n_, l, d, u, p, q);
        case 4: return Kernels<4>::factor(n_, l, d, u, p, q);
        // A block size outside 1 to 4 is reported as a failed factorisation; solve leaves b
        // unchanged for it.
        default: return false;
    }
}

void BlockTriDiag::solve(double* b) const {
    if (n_ == 0) return;
    const double* d = diagonal_.data();
    const double* u = upper_.data();
    const double* l = lower_.data();
    const int* p = pivot_.data();
    const double* q = inverse_.data();
    switch (k_) {
        case 1: Kernels<1>::solve(n_, l, d, u, p, q, b); break;
        case 2: Kernels<2>::solve(n_, l, d, u, p, q, b); break;
        case 3: Kernels<3>::solve(n_, l, d, u, p, q, b); break;
        case 4: Kernels<4>::solve(n_, l, d, u, p, q, b); break;
        default: break;
    }
}
