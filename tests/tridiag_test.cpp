// The tridiagonal solve behind every Newton step, checked against a dense
// Gaussian elimination of the same system.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "solver/tridiag.h"

namespace {

// A tridiagonal system in the solver's band layout, with its dense matrix.
struct Bands {
    // For n nodes diagonal and rhs hold n entries and the two bands n−1: upper[i] couples row i to
    // node i+1, while lower[i] belongs to row i+1 and couples it back to node i.
    std::vector<double> diagonal, upper, lower, rhs;
};

// Random, non-symmetric and strictly diagonally dominant, so elimination without
// pivoting is stable and a misplaced band entry changes the answer.
Bands random_system(int n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Bands s;
    // Without the guard, n = 0 would turn −1 into a huge unsigned size.
    s.upper.resize(n > 0 ? n - 1 : 0);
    s.lower.resize(n > 0 ? n - 1 : 0);
    for (double& v : s.upper) v = u(gen);
    // Drawn from a range three times as wide as the upper band, so swapping the two bands changes
    // the solution.
    for (double& v : s.lower) v = 3.0 * u(gen);
    s.diagonal.resize(n);
    s.rhs.resize(n);
    for (int i = 0; i < n; ++i) {
        // Sum of the off-diagonal magnitudes in this row; the end rows have one neighbour, and a
        // single node has none. With lower −2 and upper 0.5 it is 2.5, so the diagonal gets a
        // magnitude between 3 and 4, with either sign.
        const double off = (i > 0 ? std::fabs(s.lower[i - 1]) : 0.0) +
                           (i + 1 < n ? std::fabs(s.upper[i]) : 0.0);
        s.diagonal[i] = (u(gen) < 0 ? -1.0 : 1.0) * (off + 0.5 + std::fabs(u(gen)));
        s.rhs[i] = 10.0 * u(gen);
    }
    return s;
}

// Row i: lower[i−1]·x[i−1] + diagonal[i]·x[i] + upper[i]·x[i+1].
std::vector<std::vector<double>> dense(const Bands& s) {
    const int n = static_cast<int>(s.diagonal.size());
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i) {
        a[i][i] = s.diagonal[i];
        if (i > 0) a[i][i - 1] = s.lower[i - 1];
        if (i + 1 < n) a[i][i + 1] = s.upper[i];
    }
    return a;
}

// Gaussian elimination with partial pivoting on the full matrix.
std::vector<double> dense_solve(std::vector<std::vector<double>> a, std::vector<double> b) {
    // Both arguments are copies, so the elimination can overwrite them while the caller's system
    // stays intact.
    const int n = static_cast<int>(b.size());
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        std::swap(a[c], a[p]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < n; ++r) {
            // Taken before the row loop, which starts at column c and so clears the very entry the
            // factor is computed from.
            const double m = a[r][c] / a[c][c];
            for (int k = c; k < n; ++k) a[r][k] -= m * a[c][k];
            b[r] -= m * b[c];
        }
    }
    std::vector<double> x(n);
    // Back substitution runs upwards because row r needs the unknowns to its right already solved.
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < n; ++k) s -= a[r][k] * x[k];
        x[r] = s / a[r][r];
    }
    return x;
}

class TridiagSolve : public ::testing::TestWithParam<int> {};

TEST_P(TridiagSolve, MatchesDenseEliminationAndKeepsTheUntouchedEntries) {
    const int n = GetParam();
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        // The node counts are far below 7919, so no two combinations of seed and size share a
        // generator seed.
        const Bands original = random_system(n, seed * 7919u + static_cast<uint32_t>(n));
        const std::vector<double> expected = dense_solve(dense(original), original.rhs);

        Bands s = original;
        // A marker no solution can reach: right-hand sides stay within 10 and the dominance margin
        // is at least 0.5, which bounds the solution by 20. An entry left unwritten therefore
        // fails the comparison.
        std::vector<double> x(n, -123.0);
        EXPECT_EQ(0, solve_tridiag(s.diagonal, s.upper, s.lower, s.rhs, x));

        // The tolerance follows the largest component, since a small component can carry rounding
        // error from larger ones.
        double scale = 0.0;
        for (double v : expected) scale = std::max(scale, std::fabs(v));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(x[i], expected[i], 1e-12 * scale) << "n=" << n << " i=" << i;

        // The bands are read, never written; only entries 1… of the diagonal and
        // the right-hand side carry the elimination.
        EXPECT_EQ(s.upper, original.upper);
        EXPECT_EQ(s.lower, original.lower);
        EXPECT_EQ(s.diagonal[0], original.diagonal[0]);
        EXPECT_EQ(s.rhs[0], original.rhs[0]);
    }
}

// One node leaves both bands empty, and two nodes give a single elimination step.
INSTANTIATE_TEST_SUITE_P(NodeCounts, TridiagSolve, ::testing::Values(1, 2, 3, 7, 64));

TEST(TridiagSolve, TwoNodesFollowOneEliminationStep) {
    // [2 1; 4 5] x = (3, 9): m = 2, d1 = 3, r1 = 3, x1 = 1, x0 = 1.
    std::vector<double> diagonal{2.0, 5.0}, upper{1.0}, lower{4.0}, rhs{3.0, 9.0}, x(2);
    solve_tridiag(diagonal, upper, lower, rhs, x);
    EXPECT_DOUBLE_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(x[1], 1.0);
    // These two pin the in-place elimination: 5 − 2·1 = 3 on the diagonal and 9 − 2·3 = 3 on the
    // right-hand side.
    EXPECT_DOUBLE_EQ(diagonal[1], 3.0);
    EXPECT_DOUBLE_EQ(rhs[1], 3.0);
}

TEST(TridiagSolve, ZeroPivotGivesNonFiniteCorrectionAndStillReturnsZero) {
    // The matrix is regular (determinant −2), so the failure comes from dividing by the leading
    // zero without a row exchange.
    std::vector<double> diagonal{0.0, 2.0, 2.0}, upper{1.0, 1.0}, lower{1.0, 1.0},
        rhs{1.0, 1.0, 1.0}, x(3, 0.0);
    // The return value doesn't report the breakdown; a caller has to look at the correction
    // itself.
    EXPECT_EQ(0, solve_tridiag(diagonal, upper, lower, rhs, x));
    EXPECT_TRUE(std::any_of(x.begin(), x.end(), [](double v) { return !std::isfinite(v); }));
}

TEST(TriDiagWorkSpace, AllocatesZeroFilledBandsOfNAndNMinusOne) {
    for (int32_t n : {1, 2, 5}) {
        TriDiagWorkSpace w(n);
        // For n = 1 the band length is 0, so the comparisons below expect empty off-diagonals.
        const size_t full = static_cast<size_t>(n), band = static_cast<size_t>(n - 1);
        EXPECT_EQ(w.correction, std::vector<double>(full, 0.0));
        EXPECT_EQ(w.residual, std::vector<double>(full, 0.0));
        EXPECT_EQ(w.diagonal, std::vector<double>(full, 0.0));
        EXPECT_EQ(w.upper, std::vector<double>(band, 0.0));
        EXPECT_EQ(w.lower, std::vector<double>(band, 0.0));
    }
}

}  // namespace
