#pragma once

// The arithmetic of the variable-order backward differentiation formulas on
// their array of backward differences: the formulas' coefficients, the matrix
// that changes the step of the differences, prediction, interpolation and the
// update of an accepted step, and the rescale of the rows in place or through
// spare rows. Used by the error-controlled stepper (integration/adaptive_step);
// header-only so that its loops stay in the stepper's translation unit.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "integration/adaptive_step.h"

namespace bdf {

constexpr int kMaxOrder = AdaptiveStepper::kMaxOrder;

// Before a sweep over the fields whose rows are separate arrays: no row
// overlaps another, so the compiler vectorises it without a run-time overlap
// test for every pair of rows (of which it allows only a few).
#if defined(__GNUC__) && !defined(__clang__)
#define SEPARATE_ROWS _Pragma("GCC ivdep")
#else
#define SEPARATE_ROWS
#endif

// Coefficients of the numerical differentiation formulas (backward
// differentiation with the extra term κ·γ_k·∇^(k+1), which enlarges the step
// at equal error for orders 1 to 4 and keeps order 5 plain).
constexpr double kKappa[kMaxOrder + 1] = {0.0, -0.1850, -1.0 / 9.0, -0.0823, -0.0415, 0.0};

struct Coefficients {
    double gamma[kMaxOrder + 1];        // Σ_{j≤k} 1/j
    double alpha[kMaxOrder + 1];        // (1 − κ_k)·γ_k
    double error_const[kMaxOrder + 1];  // κ_k·γ_k + 1/(k+1): local error per ∇^(k+1)
    Coefficients() {
        gamma[0] = 0.0;
        for (int k = 1; k <= kMaxOrder; ++k) gamma[k] = gamma[k - 1] + 1.0 / k;
        for (int k = 0; k <= kMaxOrder; ++k) {
            alpha[k] = (1.0 - kKappa[k]) * gamma[k];
            error_const[k] = kKappa[k] * gamma[k] + 1.0 / (k + 1);
        }
    }
};
const Coefficients kC;

// Growth and shrink limits of one step change, and the share of the
// predicted step taken (reduced further when the solves need many passes).
constexpr double kMaxFactor = 10.0;
constexpr double kMinFactor = 0.2;
constexpr double kSafety = 0.9;
constexpr double kNewtonShrink = 0.25;  // after a solve that did not converge
constexpr int kTypicalPasses = 4;

// Memory of the contraction rate of the pass loop: an observed rate decays by
// this factor per observation, so one slow solve is not forgotten at once.
constexpr double kRateMemory = 0.3;

// The start-up solve that gives the rates spans this share of the sequence.
constexpr double kStartShare = 1e-6;

// The first step of a sequence changes the integrated fields by this many
// tolerances of their scale, at the rates of the start-up solve.
constexpr double kFirstChange = 1.0;

// Smallest scale of an angle in the error norm, rad.
constexpr double kAngleFloor = 1.0;

// (order+1)×(order+1) matrix that moves backward differences at step h to
// step factor·h.
inline void step_matrix(int order, double factor,
                        double out[kMaxOrder + 1][kMaxOrder + 1]) {
    double m[kMaxOrder + 1][kMaxOrder + 1];
    for (int i = 0; i <= order; ++i)
        for (int j = 0; j <= order; ++j) m[i][j] = 0.0;
    for (int j = 0; j <= order; ++j) m[0][j] = 1.0;
    for (int i = 1; i <= order; ++i)
        for (int j = 1; j <= order; ++j) m[i][j] = (i - 1 - factor * j) / i;
    // Cumulative product down the columns.
    for (int j = 0; j <= order; ++j) {
        out[0][j] = m[0][j];
        for (int i = 1; i <= order; ++i) out[i][j] = out[i - 1][j] * m[i][j];
    }
}

// y = D0 + Σ_{1≤j≤k} Dj·p[j−1], the terms of every entry added in order of j.
template <int k>
void interpolate_terms(const double* const* d, const double* p, size_t len, double* y) {
    for (size_t x = 0; x < len; ++x) {
        double v = d[0][x];
        for (int j = 1; j <= k; ++j) v += d[j][x] * p[j - 1];
        y[x] = v;
    }
}

// Predictor pred = Σ_{j≤k} ∇^j y and the old level pred − ψ/α_k with
// ψ = Σ_{1≤j≤k} γ_j ∇^j y, the terms of every entry added in order of j.
template <int k>
void predict_terms(const std::vector<std::vector<double>>& d, size_t len, double* pred,
                   double* old) {
    const double* dj[k + 1];
    for (int j = 0; j <= k; ++j) dj[j] = d[static_cast<size_t>(j)].data();
    const double alpha = kC.alpha[k];
    SEPARATE_ROWS
    for (size_t x = 0; x < len; ++x) {
        double p = dj[0][x];
        double psi = 0.0;
        for (int j = 1; j <= k; ++j) {
            p += dj[j][x];
            psi += kC.gamma[j] * dj[j][x];
        }
        pred[x] = p;
        old[x] = p - psi / alpha;
    }
}

// The differences move on to the accepted level: ∇^(k+2) = e − ∇^(k+1) and
// ∇^(k+1) = e for the correction e, then ∇^i += ∇^(i+1) from i = k down to 0,
// in one sweep over the fields.
template <int k>
void accept_terms(std::vector<std::vector<double>>& d, const double* correction, size_t len) {
    double* dj[k + 3];
    for (int j = 0; j <= k + 2; ++j) dj[j] = d[static_cast<size_t>(j)].data();
    SEPARATE_ROWS
    for (size_t x = 0; x < len; ++x) {
        const double e = correction[x];
        dj[k + 2][x] = e - dj[k + 1][x];
        dj[k + 1][x] = e;
        double above = e;
        for (int i = k; i >= 0; --i) {
            above = dj[i][x] + above;
            dj[i][x] = above;
        }
    }
}

// The differences a step change moves: column j of RU for each moved[c],
// as its non-zero weights and the old differences they multiply.
struct RescalePlan {
    int moves = 0;
    int moved[kMaxOrder + 1];
    int terms[kMaxOrder + 1];
    int from[kMaxOrder + 1][kMaxOrder + 1];
    double weight[kMaxOrder + 1][kMaxOrder + 1];
};

// D[0..order] ← (RU)ᵀ·D[0..order] for the step change factor. A weight that
// comes out exactly 0 adds nothing to a finite difference (a sum that starts
// from 0 + w·D never holds −0), so it is skipped; a column that is the unit
// vector leaves its difference as it is: the level itself (column 0, always)
// and every difference when the step does not change (RU is then exactly the
// identity). (A difference that is not finite already made the level itself
// not finite when its step was accepted.)
inline RescalePlan rescale_plan(int order, double factor) {
    double r[kMaxOrder + 1][kMaxOrder + 1], u[kMaxOrder + 1][kMaxOrder + 1];
    double ru[kMaxOrder + 1][kMaxOrder + 1];
    step_matrix(order, factor, r);
    step_matrix(order, 1.0, u);
    for (int i = 0; i <= order; ++i)
        for (int j = 0; j <= order; ++j) {
            double s = 0.0;
            for (int k = 0; k <= order; ++k) s += r[i][k] * u[k][j];
            ru[i][j] = s;
        }
    RescalePlan plan;
    for (int j = 0; j <= order; ++j) {
        bool unit = true;
        for (int i = 0; i <= order && unit; ++i) unit = ru[i][j] == (i == j ? 1.0 : 0.0);
        if (unit) continue;
        int t = 0;
        for (int i = 0; i <= order; ++i) {
            if (ru[i][j] == 0.0) continue;
            plan.from[plan.moves][t] = i;
            plan.weight[plan.moves][t] = ru[i][j];
            ++t;
        }
        plan.terms[plan.moves] = t;
        plan.moved[plan.moves++] = j;
    }
    return plan;
}

// Moved difference c of the plan over m entries, from the old differences
// src: every entry's new difference formed from its old ones, the terms in
// order of i (as a sum over whole rows would add them).
// All T terms of every entry in one sweep: 0 + w0·s0, then + wt·st in order
// of t. An entry's sources are read before it is written, so out may be the
// row of the first term (a row read again later is a saved copy; see
// rescale_in_place): no entry depends on another.
template <int T>
void form_terms(const double* w, const double* const* s, size_t m, double* out) {
    SEPARATE_ROWS
    for (size_t x = 0; x < m; ++x) {
        double v = 0.0 + w[0] * s[0][x];
        for (int t = 1; t < T; ++t) v += w[t] * s[t][x];
        out[x] = v;
    }
}

inline void form_moved(const RescalePlan& plan, int c, const double* const* src, size_t m,
                double* out) {
    const double* s[kMaxOrder + 1];
    for (int t = 0; t < plan.terms[c]; ++t) s[t] = src[plan.from[c][t]];
    const double* w = plan.weight[c];
    switch (plan.terms[c]) {
        case 0: std::fill(out, out + m, 0.0); break;
        case 1: form_terms<1>(w, s, m, out); break;
        case 2: form_terms<2>(w, s, m, out); break;
        case 3: form_terms<3>(w, s, m, out); break;
        case 4: form_terms<4>(w, s, m, out); break;
        case 5: form_terms<5>(w, s, m, out); break;
        default: form_terms<kMaxOrder + 1>(w, s, m, out); break;
    }
}

// Larger grids: the plan applied to the differences d[0..order] in place.
inline void rescale_in_place(const RescalePlan& plan, std::vector<std::vector<double>>& d,
                             int order) {
    const size_t len = d[0].size();
    const int moves = plan.moves;
    const int* moved = plan.moved;
    double* rows[kMaxOrder + 1];
    for (int i = 0; i <= order; ++i) rows[i] = d[static_cast<size_t>(i)].data();
    // The columns are formed in ascending j, in place, which
    // saves the spare rows and their traffic. A j-th difference of
    // the interpolating polynomial reads only the old differences of order j
    // and above, so RU is upper triangular up to the rounding of its products,
    // and a column then reads its own row first (before it is written) and
    // rows not yet changed. Only a row that some column reads after it has
    // been rewritten is set aside first, a chunk at a time.
    bool saved[kMaxOrder + 1] = {false, false, false, false, false, false};
    bool any_saved = false;
    for (int c = 0; c < moves; ++c) {
        for (int t = 0; t < plan.terms[c]; ++t) {
            const int i = plan.from[c][t];
            bool rewritten_before = false;  // row i rewritten before this read
            for (int e = 0; e < moves; ++e) {
                rewritten_before =
                    rewritten_before || (moved[e] == i && (e < c || (e == c && t > 0)));
            }
            if (rewritten_before) saved[i] = any_saved = true;
        }
    }
    constexpr size_t kChunk = 256;
    double old[kMaxOrder + 1][kChunk];
    const size_t chunk = any_saved ? kChunk : len;
    for (size_t x0 = 0; x0 < len; x0 += chunk) {
        const size_t m = std::min(chunk, len - x0);
        const double* src[kMaxOrder + 1];
        for (int i = 0; i <= order; ++i) {
            src[i] = rows[i] + x0;
            if (saved[i]) {
                std::copy(rows[i] + x0, rows[i] + x0 + m, old[i]);
                src[i] = old[i];
            }
        }
        for (int c = 0; c < moves; ++c) form_moved(plan, c, src, m, rows[moved[c]] + x0);
    }
}

}  // namespace bdf
