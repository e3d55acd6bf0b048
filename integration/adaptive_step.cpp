#include "integration/adaptive_step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "equations/flowx_equation.h"
#include "equations/flowx_equation_xz.h"
#include "equations/flowy_equation.h"
#include "equations/ion_equation.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/twist_equation.h"
#include "equations/twist_links.h"
#include "equations/volt_ac_equation.h"
#include "equations/volt_dc_equation.h"
#include "model/solve_scratch.h"
#include "solver/newton.h"

namespace {

constexpr int kMax = 5;

// Up to this many entries of the solved fields (6 spare rows of at most
// 256 kB) the rescale of the differences forms its results in spare rows and
// the step change is applied at once, which is the faster form on small grids;
// beyond it the rows are formed in place and the step change waits for the
// next step, which saves the spare rows' memory.
constexpr size_t kSpareRowsUpTo = 32768;
constexpr double kInf = std::numeric_limits<double>::infinity();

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
constexpr double kKappa[kMax + 1] = {0.0, -0.1850, -1.0 / 9.0, -0.0823, -0.0415, 0.0};

struct Coefficients {
    double gamma[kMax + 1];        // Σ_{j≤k} 1/j
    double alpha[kMax + 1];        // (1 − κ_k)·γ_k
    double error_const[kMax + 1];  // κ_k·γ_k + 1/(k+1): local error per ∇^(k+1)
    Coefficients() {
        gamma[0] = 0.0;
        for (int k = 1; k <= kMax; ++k) gamma[k] = gamma[k - 1] + 1.0 / k;
        for (int k = 0; k <= kMax; ++k) {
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
void step_matrix(int order, double factor, double out[kMax + 1][kMax + 1]) {
    double m[kMax + 1][kMax + 1];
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

}  // namespace

FieldLayout::FieldLayout(uint64_t nodes, const std::vector<Equation*>& equations) : n(nodes) {
    bool solved[kIons] = {false, false, false, false, false, false};
    std::vector<uint64_t> species;
    for (Equation* e : equations) {
        if (dynamic_cast<TiltEquation*>(e) || dynamic_cast<TiltEquationXZ*>(e)) {
            solved[kTilt] = true;
        } else if (dynamic_cast<TwistEquation*>(e)) {
            solved[kTwist] = true;
        } else if (dynamic_cast<FlowxEquation*>(e) || dynamic_cast<FlowxEquationXZ*>(e)) {
            solved[kFlowx] = true;
        } else if (dynamic_cast<FlowyEquation*>(e)) {
            solved[kFlowy] = true;
        } else if (dynamic_cast<Volt_ACEquation*>(e)) {
            solved[kVoltAc] = true;
        } else if (dynamic_cast<Volt_DCEquation*>(e)) {
            solved[kVoltDc] = true;
        } else if (auto* ion = dynamic_cast<IonEquation*>(e)) {
            species.push_back(ion->species);
        }
    }
    for (int f = 0; f < kIons; ++f)
        if (solved[f]) fields.push_back(f);
    std::sort(species.begin(), species.end());
    for (uint64_t k : species) fields.push_back(kIons + static_cast<int>(k));
}

int FieldLayout::block_of(int f) const {
    for (size_t b = 0; b < fields.size(); ++b)
        if (fields[b] == f) return static_cast<int>(b);
    return -1;
}

const std::vector<double>& FieldLayout::field(const State& s, int f) {
    switch (f) {
        case kTilt: return s.tilt;
        case kTwist: return s.twist;
        case kFlowx: return s.flowx;
        case kFlowy: return s.flowy;
        case kVoltAc: return s.volt_ac;
        case kVoltDc: return s.volt_dc;
        default: return s.ions[static_cast<size_t>(f - kIons)];
    }
}

std::vector<double>& FieldLayout::field(State& s, int f) {
    return const_cast<std::vector<double>&>(field(static_cast<const State&>(s), f));
}

void FieldLayout::pack(const State& s, double* y) const {
    for (size_t b = 0; b < fields.size(); ++b) {
        const std::vector<double>& u = field(s, fields[b]);
        std::copy(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(n), y + b * n);
    }
}

void FieldLayout::unpack(const double* y, State& s) const {
    for (size_t b = 0; b < fields.size(); ++b) {
        std::vector<double>& u = field(s, fields[b]);
        std::copy(y + b * n, y + (b + 1) * n, u.begin());
    }
}

AdaptiveStepper::AdaptiveStepper(std::vector<Equation*> equations, Parameters* parameters,
                                 const State& prototype, AdaptiveControls controls)
    : equations_(std::move(equations)),
      parameters_(parameters),
      controls_(controls),
      layout_(prototype.size, equations_),
      old_(prototype),
      stage_(prototype),
      workspace_(static_cast<int32_t>(prototype.size)) {
    // The fields with time terms are integrated and enter the error estimate;
    // potentials and flows are solved at every level from them.
    const uint64_t blocks = layout_.blocks();
    integrated_.assign(blocks, false);
    floor_.assign(blocks, 1.0);
    for (uint64_t b = 0; b < blocks; ++b) {
        const int f = layout_.fields[b];
        if (f == FieldLayout::kTilt || f == FieldLayout::kTwist) {
            integrated_[b] = true;
            floor_[b] = kAngleFloor;
        } else if (f >= FieldLayout::kIons) {
            integrated_[b] = true;
            // A concentration is measured against the species' mean density.
            const double mean = parameters_->ion_density[static_cast<size_t>(f - FieldLayout::kIons)];
            floor_[b] = mean > 0.0 ? mean : DBL_MIN;
        }
    }
    const uint64_t len = layout_.length();
    // Besides the differences, two vectors of the fields: the predictor (then
    // the correction, in place) and the solved level (before the solve, the
    // old level it is unpacked from). The error and the start-up rates are
    // formed where they are read; the rescale of the differences works in
    // place on all but small grids.
    d_.assign(kMax + 3, std::vector<double>(len, 0.0));
    predicted_.assign(len, 0.0);
    solved_.assign(len, 0.0);
    if (len <= kSpareRowsUpTo) spare_.assign(kMax + 1, std::vector<double>(len, 0.0));
    pivots_.assign(static_cast<size_t>(prototype.size), 0.0);
    block_scale_.assign(blocks, 0.0);
    rate_.assign(equations_.size(), 1.0);
    first_.assign(equations_.size(), 0.0);
    observed_at_.assign(equations_.size(), kInf);
    floored_.assign(equations_.size(), -1);
    for (size_t e = 0; e < equations_.size(); ++e) {
        if (auto* ion = dynamic_cast<IonEquation*>(equations_[e]))
            floored_[e] = static_cast<int64_t>(ion->species);
    }
}

bool AdaptiveStepper::solve(const std::vector<double>& predicted,
                            const std::vector<double>& old, double c, int64_t* pass_counter) {
    layout_.unpack(old.data(), old_);
    old_.time = 0.0;
    old_.transient = false;
    old_.previous = nullptr;
    layout_.unpack(predicted.data(), stage_);
    // Only the difference of the two times enters the equations: c exactly.
    stage_.time = c;
    stage_.transient = true;
    stage_.previous = &old_;
    stage_.pass_count = 0;
    const bool converged = pass_loop();
    for (Equation* e : equations_) {
        e->residual_history.clear();
        e->correction_history.clear();
    }
    layout_.pack(stage_, solved_.data());
    *pass_counter = stage_.pass_count;
    ++total_solves;
    total_passes += stage_.pass_count - 1;
    return converged;
}

bool AdaptiveStepper::pass_loop() {
    State* state = &stage_;
    // The scratch of the solve: a fresh stamp, so nothing keyed by an earlier
    // solve is reused, but the buffers are kept from solve to solve (the
    // trigonometric values are keyed by the angles themselves). The stamp is
    // cleared however the loop ends.
    struct Scratch {
        SolveScratch& s;
        Scratch(SolveScratch& sc, uint64_t nodes) : s(sc) {
            s.open(nodes);
            s.charge_stamp = 0;
            s.old_stamp = 0;
            s.old_kind = 0;
            // The synthetic previous level enters through its time terms only.
            s.previous_torques_unused = true;
        }
        ~Scratch() {
            s.stamp = 0;
            s.previous_torques_unused = false;
        }
    } scratch(state->scratch, state->size);
    const double tolerance = controls_.tolerance;
    const int64_t max_passes = std::max<int32_t>(controls_.max_passes, 2);
    const size_t count = equations_.size();
    int64_t pass = 2;  // the counter of the first pass, as in the fixed-step loop
    double largest_first = 0.0;  // largest correction of this solve's first pass
    for (;;) {
        if (watch_ && !watch_->allow_pass(pass - 2)) {
            stopped_ = true;
            return false;
        }
        state->pass_count = pass;
        bool converged = true;
        bool settled = true;  // every correction the pass applied below the tolerance
        bool non_finite = false;
        for (size_t e = 0; e < count; ++e) {
            const double r = newton_pass(e, state);
            converged = converged && tolerance > r;
            settled = settled && tolerance > applied_norm_;
            non_finite = non_finite || !std::isfinite(r);
            if (pass == 2) {
                first_[e] = r;
                // NaN stays: it makes the comparisons below fail.
                largest_first = r > largest_first || std::isnan(r) ? r : largest_first;
            } else if (pass == 3 && largest_first > 0.0 && std::isfinite(largest_first) &&
                       std::isfinite(r)) {
                // What the second pass corrected in this equation, per unit of
                // the first pass's largest correction: the pass loop couples
                // the equations, so one equation's second correction follows
                // the first corrections of the others. Kept as the larger of
                // it and a decaying memory of earlier ones.
                rate_[e] = std::min(1.0, std::max(kRateMemory * rate_[e], r / largest_first));
                observed_at_[e] = largest_first;
            }
        }
        if (pass == 2) {
            // The pass that would follow corrects each equation by about its
            // rate times the largest first correction; when that is below the
            // tolerance for every equation, the first pass is as converged as
            // the second would show. A first pass larger than the one a rate
            // was observed at is taken to contract as Newton's does, in
            // proportion to its size.
            bool single = true;
            for (size_t e = 0; e < count && single; ++e) {
                const double growth =
                    largest_first > observed_at_[e] ? largest_first / observed_at_[e] : 1.0;
                single = tolerance > rate_[e] * largest_first * growth;
            }
            if (single) {
                ++single_passes;
                return true;
            }
            pass = 3;
            continue;
        }
        if (converged) return true;
        if (non_finite && field_gone_non_finite(state)) return false;
        // Settled but not converged: only corrections that the floor of an ion
        // concentration absorbs are left, and every later pass would compute
        // them again. That is where a species is swept out: the synthetic
        // previous level, an extrapolation of the history, dips below zero
        // there, and so does the step's solution of the equations. The step
        // has no solution above the floor; it is not converged, now as at the
        // pass limit, and a shorter step extrapolates less.
        if (settled) return false;
        if (pass >= max_passes) return false;
        ++pass;
    }
}

double AdaptiveStepper::newton_pass(size_t e, State* state) {
    Equation* equation = equations_[e];
    TriDiagWorkSpace& w = workspace_;
    equation->evaluate(w.residual, w.lower, w.upper, w.diagonal, state);
    // Forward elimination keeping the reciprocal of every pivot, so that the
    // back substitution multiplies instead of dividing (the same elimination
    // as the fixed-step solves, different in the last bits only).
    const size_t n = w.correction.size();
    double* d = w.diagonal.data();
    const double* u = w.upper.data();
    const double* l = w.lower.data();
    double* b = w.residual.data();
    double* x = w.correction.data();
    double* inverse = pivots_.data();
    double sum = 0.0;
    if (n > 0) {
        for (size_t i = 0; i + 1 < n; ++i) {
            const double q = 1.0 / d[i];
            inverse[i] = q;
            const double m = l[i] * q;
            d[i + 1] = d[i + 1] - u[i] * m;
            b[i + 1] = b[i + 1] - m * b[i];
        }
        x[n - 1] = b[n - 1] / d[n - 1];
        sum = x[n - 1] * x[n - 1];
        for (size_t i = n - 1; i-- > 0;) {
            x[i] = (b[i] - u[i] * x[i + 1]) * inverse[i];
            sum += x[i] * x[i];
        }
    }
    // The correction norm of the pass loops: sqrt(Σv²)/N in single precision.
    auto scaled = [n](double s) {
        return static_cast<double>(static_cast<float>(std::sqrt(s) / static_cast<double>(n)));
    };
    const double norm = scaled(sum);
    applied_norm_ = norm;
    if (floored_[e] >= 0 && n > 0) {
        // Where the floor of the concentration takes over, the update moves a
        // node only down to the floor, and a pass that meets the floor again
        // moves it no further: the norm of what the pass applies leaves that
        // share out. A correction that is not finite stays counted.
        const double* c = state->ions[static_cast<size_t>(floored_[e])].data();
        auto floors = [&](size_t i) {
            return !(c[i] - x[i] > IonEquation::kFloor) && std::isfinite(x[i]);
        };
        bool any = false;
        for (size_t i = 0; i < n && !any; ++i) any = floors(i);
        if (any) {
            auto applied = [&](size_t i) { return floors(i) ? c[i] - IonEquation::kFloor : x[i]; };
            double a = applied(n - 1);
            double s = a * a;
            for (size_t i = n - 1; i-- > 0;) {
                a = applied(i);
                s += a * a;
            }
            applied_norm_ = scaled(s);
        }
    }
    equation->update(w.correction, state);
    return norm;
}

bool AdaptiveStepper::field_gone_non_finite(State* state) const {
    for (Equation* e : equations_) {
        if (std::isnan(e->difference(state, state))) return true;
    }
    return false;
}

double AdaptiveStepper::norm(double coefficient, const std::vector<double>& d,
                             const double* a, const double* b) const {
    const uint64_t n = layout_.n;
    double worst = 0.0;
    bool nan = false;
    for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
        if (!integrated_[blk]) continue;
        double scale = floor_[blk];
        double sum = 0.0;
        for (uint64_t i = blk * n; i < (blk + 1) * n; ++i) {
            scale = std::max(scale, std::max(std::fabs(a[i]), std::fabs(b[i])));
            const double e = coefficient * d[i];
            sum += e * e;
        }
        const double v = std::sqrt(sum / static_cast<double>(n)) / (controls_.rtol * scale);
        if (std::isnan(v) || std::isnan(scale)) nan = true;
        worst = std::max(worst, v);
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : worst;
}

void AdaptiveStepper::scales(const double* a, const double* b, double* scale) const {
    const uint64_t n = layout_.n;
    for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
        if (!integrated_[blk]) continue;
        double s = floor_[blk];
        for (uint64_t i = blk * n; i < (blk + 1) * n; ++i)
            s = std::max(s, std::max(std::fabs(a[i]), std::fabs(b[i])));
        scale[blk] = s;
    }
}

double AdaptiveStepper::scaled_norm(double coefficient, const double* d,
                                    const double* scale) const {
    const uint64_t n = layout_.n;
    double worst = 0.0;
    bool nan = false;
    for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
        if (!integrated_[blk]) continue;
        double sum = 0.0;
        for (uint64_t i = blk * n; i < (blk + 1) * n; ++i) {
            const double e = coefficient * d[i];
            sum += e * e;
        }
        const double v = std::sqrt(sum / static_cast<double>(n)) / (controls_.rtol * scale[blk]);
        if (std::isnan(v) || std::isnan(scale[blk])) nan = true;
        worst = std::max(worst, v);
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : worst;
}

void AdaptiveStepper::rescale(double factor) {
    double r[kMax + 1][kMax + 1], u[kMax + 1][kMax + 1], ru[kMax + 1][kMax + 1];
    step_matrix(order_, factor, r);
    step_matrix(order_, 1.0, u);
    for (int i = 0; i <= order_; ++i)
        for (int j = 0; j <= order_; ++j) {
            double s = 0.0;
            for (int k = 0; k <= order_; ++k) s += r[i][k] * u[k][j];
            ru[i][j] = s;
        }
    const size_t len = d_[0].size();
    // D[0..order] ← (RU)ᵀ·D[0..order]. A weight that comes out exactly 0 adds
    // nothing to a finite difference (a sum that starts from 0 + w·D never
    // holds −0), so it is skipped; a column that is the unit vector leaves its
    // difference as it is: the level itself (column 0, always) and every
    // difference when the step does not change (RU is then exactly the
    // identity). (A difference that is not finite already made the level
    // itself not finite when its step was accepted.) Every entry's new
    // differences are formed from its old ones, the terms in order of i (as a
    // sum over whole rows would add them), and written back in place.
    int moved[kMax + 1], moves = 0;
    int terms[kMax + 1];
    int from[kMax + 1][kMax + 1];
    double weight[kMax + 1][kMax + 1];
    for (int j = 0; j <= order_; ++j) {
        bool unit = true;
        for (int i = 0; i <= order_ && unit; ++i) unit = ru[i][j] == (i == j ? 1.0 : 0.0);
        if (unit) continue;
        int t = 0;
        for (int i = 0; i <= order_; ++i) {
            if (ru[i][j] == 0.0) continue;
            from[moves][t] = i;
            weight[moves][t] = ru[i][j];
            ++t;
        }
        terms[moves] = t;
        moved[moves++] = j;
    }
    if (moves == 0) return;
    if (!spare_.empty()) {
        // Small grids: each moved difference is formed in a spare row, which
        // then takes its place.
        for (int c = 0; c < moves; ++c) {
            const size_t j = static_cast<size_t>(moved[c]);
            double* out = spare_[j].data();
            if (terms[c] == 0) {
                std::fill(out, out + len, 0.0);
                continue;
            }
            const double w0 = weight[c][0];
            const double* s0 = d_[static_cast<size_t>(from[c][0])].data();
            for (size_t x = 0; x < len; ++x) out[x] = 0.0 + w0 * s0[x];
            for (int t = 1; t < terms[c]; ++t) {
                const double w = weight[c][t];
                const double* s1 = d_[static_cast<size_t>(from[c][t])].data();
                for (size_t x = 0; x < len; ++x) out[x] += w * s1[x];
            }
        }
        for (int c = 0; c < moves; ++c) {
            const size_t j = static_cast<size_t>(moved[c]);
            d_[j].swap(spare_[j]);
        }
        return;
    }
    double* rows[kMax + 1];
    for (int i = 0; i <= order_; ++i) rows[i] = d_[static_cast<size_t>(i)].data();
    // Larger grids: the columns are formed in ascending j, in place, which
    // saves the spare rows and their traffic. A j-th difference of
    // the interpolating polynomial reads only the old differences of order j
    // and above, so RU is upper triangular up to the rounding of its products,
    // and a column then reads its own row first (before it is written) and
    // rows not yet changed. Only a row that some column reads after it has
    // been rewritten is set aside first, a chunk at a time.
    bool saved[kMax + 1] = {false, false, false, false, false, false};
    bool any_saved = false;
    for (int c = 0; c < moves; ++c) {
        for (int t = 0; t < terms[c]; ++t) {
            const int i = from[c][t];
            bool rewritten_before = false;  // row i rewritten before this read
            for (int e = 0; e < moves; ++e) {
                rewritten_before =
                    rewritten_before || (moved[e] == i && (e < c || (e == c && t > 0)));
            }
            if (rewritten_before) saved[i] = any_saved = true;
        }
    }
    constexpr size_t kChunk = 256;
    double old[kMax + 1][kChunk];
    const size_t chunk = any_saved ? kChunk : len;
    for (size_t x0 = 0; x0 < len; x0 += chunk) {
        const size_t m = std::min(chunk, len - x0);
        const double* src[kMax + 1];
        for (int i = 0; i <= order_; ++i) {
            src[i] = rows[i] + x0;
            if (saved[i]) {
                std::copy(rows[i] + x0, rows[i] + x0 + m, old[i]);
                src[i] = old[i];
            }
        }
        for (int c = 0; c < moves; ++c) {
            double* out = rows[moved[c]] + x0;
            if (terms[c] == 0) {
                std::fill(out, out + m, 0.0);
                continue;
            }
            const double w0 = weight[c][0];
            const double* s0 = src[from[c][0]];
            for (size_t x = 0; x < m; ++x) out[x] = 0.0 + w0 * s0[x];
            for (int t = 1; t < terms[c]; ++t) {
                const double w = weight[c][t];
                const double* s1 = src[from[c][t]];
                for (size_t x = 0; x < m; ++x) out[x] += w * s1[x];
            }
        }
    }
}

void AdaptiveStepper::shrink(double h, double factor, double floor) {
    const double next = std::max(h * factor, floor);
    rescale(next / h);
    h_ = next;
}

double AdaptiveStepper::smallest_step() const {
    const double span = std::max(std::fabs(t_), std::fabs(t_end_));
    return std::max(controls_.min_dt, 8.0 * DBL_EPSILON * span);
}

int64_t AdaptiveStepper::start(const State& y, double t, double t_end) {
    // The fields no equation solves stay those of y in every solve.
    old_ = y;
    stage_ = y;
    // Every solve of the sequence holds the twist links in the representation
    // of the last accepted level, starting with y's.
    twist_links::level_turns(y, stage_.links);
    layout_.pack(y, d_[0].data());
    for (size_t j = 1; j < d_.size(); ++j) std::fill(d_[j].begin(), d_[j].end(), 0.0);
    t_ = t;
    t_end_ = t_end;
    order_ = 1;
    equal_steps_ = 0;
    // A new drive: the pass loop's contraction is learned afresh.
    std::fill(rate_.begin(), rate_.end(), 1.0);
    std::fill(observed_at_.begin(), observed_at_.end(), kInf);
    const double span = t_end - t;

    // Short implicit step: potentials and flows at the present drive, and the
    // rates of the integrated fields.
    const double eps = kStartShare * span;
    int64_t counter = 0;
    const uint64_t n = layout_.n;
    // The rates are formed in the first difference, which becomes h times them.
    std::vector<double>& rate = d_[1];
    pending_rescale_ = false;
    // (A sequence so short that its share underflows starts at rest.)
    if (eps > 0.0) {
        solve(d_[0], d_[0], eps, &counter);
        if (stopped_) return counter;
        // Solved fields that came out non-finite from finite ones are not taken.
        bool finite = true;
        for (double v : solved_) finite = finite && std::isfinite(v);
        for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
            for (uint64_t i = blk * n; i < (blk + 1) * n; ++i) {
                if (integrated_[blk]) {
                    const double r = (solved_[i] - d_[0][i]) / eps;
                    rate[i] = std::isfinite(r) ? r : 0.0;
                } else if (finite) {
                    d_[0][i] = solved_[i];
                }
            }
        }
    }
    // First step: the integrated fields change by one tolerance of their scale
    // (‖h·y'‖ = rtol·scale in the error norm), and by no more than √rtol of
    // their own size, so that fields far below the floors of their scales (a
    // tilt of a few mrad against the floor of 1 rad) do not take a step that
    // their own growth would outrun. A first-order step's error is about h²·‖y''‖ times
    // the error constant, and ‖y''‖ is not known from the rates: the first step
    // is short enough that the estimate it measures seldom fails, and that
    // estimate chooses the step after it (see step()). A change of √rtol of
    // the scale, from the rates alone, overshoots a switch-on transient
    // whose rates change within the first step.
    const double size = norm(1.0, d_[0], d_[0].data(), d_[0].data());
    const double speed = norm(1.0, rate, d_[0].data(), d_[0].data());
    double h = span;
    if (speed > 0.0 && std::isfinite(speed) && std::isfinite(size)) {
        h = kFirstChange / speed;
        // Integrated fields all zero: the one-tolerance change alone.
        if (size > 0.0) h = std::min(h, std::sqrt(controls_.rtol) * size / speed);
    }
    if (!(h > 0.0)) h = span;
    h = std::min(std::max(h, smallest_step()), span);
    h_ = h;
    first_step_ = true;
    for (size_t i = 0; i < rate.size(); ++i) rate[i] = h * rate[i];
    return counter;
}

StepReport AdaptiveStepper::step() {
    StepReport report;
    report.t_old = t_;
    const size_t len = d_[0].size();
    // The step change chosen at the end of the last step on a grid without
    // spare rows, put off until the interpolation no longer reads that step's
    // differences.
    if (pending_rescale_) {
        pending_rescale_ = false;
        rescale(pending_factor_);
    }
    for (;;) {
        const double floor = smallest_step();
        const double asked = h_;
        double h = h_;
        double t_new = t_ + h;
        const double left = t_end_ - t_;
        if (t_ + 1.05 * h >= t_end_) {
            // The sequence ends exactly at t_end: a drive change or the last instant.
            rescale(left / h);
            h = h_ = left;
            t_new = t_end_;
        }
        const int k = order_;
        // Predictor Σ_{j≤k} ∇^j y and ψ = Σ_{1≤j≤k} γ_j ∇^j y, summed in order of j.
        // One sweep over the fields for all the terms.
        switch (k) {
            case 1: predict_terms<1>(d_, len, predicted_.data(), solved_.data()); break;
            case 2: predict_terms<2>(d_, len, predicted_.data(), solved_.data()); break;
            case 3: predict_terms<3>(d_, len, predicted_.data(), solved_.data()); break;
            case 4: predict_terms<4>(d_, len, predicted_.data(), solved_.data()); break;
            default: predict_terms<5>(d_, len, predicted_.data(), solved_.data()); break;
        }
        const double c = h / kC.alpha[k];
        int64_t counter = 0;
        // The old level is formed in solved_, read by the solve before it
        // writes the solved level there.
        const bool converged = solve(predicted_, solved_, c, &counter);
        ++report.solves;
        report.largest_pass = std::max(report.largest_pass, counter);
        if (stopped_) {
            report.stopped = true;
            return report;
        }
        // Within rounding of the floor counts as at the floor, so that a
        // shrink to it always ends the retries; so does a floor step that the
        // end of the sequence stretched.
        const double above = floor * (1.0 + 1e-9);
        const bool at_floor = !(h > above) || !(asked > above);

        if (!converged && !at_floor) {
            shrink(h, kNewtonShrink, floor);
            ++total_rejected;
            continue;
        }
        // The correction replaces the predictor; the local error is
        // error_const times it.
        std::vector<double>& correction = predicted_;
        for (size_t x = 0; x < len; ++x) correction[x] = solved_[x] - predicted_[x];
        const double error_norm =
            norm(kC.error_const[k], correction, d_[0].data(), solved_.data());
        if (!(error_norm <= 1.0) && !at_floor) {
            double f = kSafety * std::pow(error_norm, -1.0 / (k + 1));
            if (!(f >= kMinFactor)) f = kMinFactor;  // also a NaN estimate
            shrink(h, std::min(f, 0.9), floor);
            ++total_rejected;
            continue;
        }

        // Accepted: the differences move on to the new level, and the twist
        // links keep the representation they were read with there.
        twist_links::level_turns(stage_, stage_.links);
        for (double turns : stage_.links) stage_.mended = stage_.mended || turns != 0.0;
        report.unconverged = !converged;
        report.forced = !converged || !(error_norm <= 1.0);
        ++equal_steps_;
        ++total_steps;
        switch (k) {
            case 1: accept_terms<1>(d_, correction.data(), len); break;
            case 2: accept_terms<2>(d_, correction.data(), len); break;
            case 3: accept_terms<3>(d_, correction.data(), len); break;
            case 4: accept_terms<4>(d_, correction.data(), len); break;
            default: accept_terms<5>(d_, correction.data(), len); break;
        }
        // The differences of the accepted level are read in place by the
        // interpolation, and stay as they are until the next step: the step
        // change chosen below forms the rows it changes in spare rows that
        // take their place (small grids), or is applied in place only when
        // the next step begins.
        for (int j = 0; j <= k; ++j) dense_[j] = d_[j].data();
        h_last_ = h;
        order_last_ = k;
        t_ = t_new;
        report.t_new = t_new;
        const uint64_t n = layout_.n;
        for (uint64_t blk = 0; blk < layout_.blocks() && report.finite; ++blk) {
            if (!integrated_[blk]) continue;
            for (uint64_t i = blk * n; i < (blk + 1) * n; ++i) {
                if (!std::isfinite(d_[0][i])) {
                    report.finite = false;
                    break;
                }
            }
        }
        // The first step of a sequence was chosen from the rates alone; its
        // error estimate, the first measure of ‖y''‖, sets the next step at
        // once (at order 1) instead of after k + 1 equal steps.
        const bool first = first_step_;
        first_step_ = false;
        if (finished() || (!first && equal_steps_ < k + 1)) return report;

        // Order and step for what follows, from the error estimates of the
        // orders k−1, k and k+1 on the differences of the accepted level;
        // after the first step, from its own estimate at order 1 (the
        // differences of one step hold no estimate of the other orders); a
        // NaN estimate shrinks the step by the shrink limit.
        double best = -1.0;
        if (first) {
            if (error_norm > 0.0) {
                best = std::pow(error_norm, -1.0 / (k + 1));
            } else if (error_norm == 0.0) {
                best = kInf;
            }
        } else {
            // Both estimates are measured against the scales of the accepted level.
            scales(d_[0].data(), d_[0].data(), block_scale_.data());
            double em = kInf, ep = kInf;
            if (k > 1) em = scaled_norm(kC.error_const[k - 1], d_[k].data(), block_scale_.data());
            if (k < kMax)
                ep = scaled_norm(kC.error_const[k + 1], d_[k + 2].data(), block_scale_.data());
            const double norms[3] = {em, error_norm, ep};
            // Only orders 1 … kMax are candidates: at the ends the missing
            // neighbour must not win when the other estimates are NaN.
            int change = 0;
            for (int j = (k > 1 ? 0 : 1); j < (k < kMax ? 3 : 2); ++j) {
                const double f = norms[j] > 0.0 ? std::pow(norms[j], -1.0 / (k + j)) : kInf;
                if (f > best) {  // NaN never wins
                    best = f;
                    change = j - 1;
                }
            }
            // Non-finite estimates can leave only the lower order standing: the
            // order stays within the method's 1 ... kMaxOrder.
            order_ = std::min(std::max(k + change, 1), kMaxOrder);
        }
        const int passes = static_cast<int>(std::min<int64_t>(counter - 1, 1000));
        const double safety =
            kSafety * (2.0 * kTypicalPasses + 1.0) / (2.0 * kTypicalPasses + passes);
        double f = std::min(kMaxFactor, safety * best);
        if (!(f >= kMinFactor)) f = kMinFactor;
        f = std::max(f, smallest_step() / h);
        if (spare_.empty()) {
            pending_rescale_ = true;
            pending_factor_ = f;
        } else {
            rescale(f);
        }
        h_ = h * f;
        equal_steps_ = 0;
        return report;
    }
}

void AdaptiveStepper::interpolate(double t, double* y) const {
    const size_t len = layout_.length();
    double p[kMax];
    double prod = 1.0;
    for (int j = 0; j < order_last_; ++j) {
        const double shift = t_ - h_last_ * j;
        prod *= (t - shift) / (h_last_ * (1 + j));
        p[j] = prod;
    }
    // One sweep over the fields.
    switch (order_last_) {
        case 1: interpolate_terms<1>(dense_, p, len, y); break;
        case 2: interpolate_terms<2>(dense_, p, len, y); break;
        case 3: interpolate_terms<3>(dense_, p, len, y); break;
        case 4: interpolate_terms<4>(dense_, p, len, y); break;
        default: interpolate_terms<5>(dense_, p, len, y); break;
    }
}
