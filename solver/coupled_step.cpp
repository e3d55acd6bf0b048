#include "solver/coupled_step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "model/parameters.h"

namespace {

bool director_or_flow(int code) {
    return code == SolvedField::kTilt || code == SolvedField::kTwist ||
           code == SolvedField::kFlowx || code == SolvedField::kFlowy;
}

bool is_flow(int code) { return code == SolvedField::kFlowx || code == SolvedField::kFlowy; }

// sqrt(Σv²)/N rounded to single precision, as the pass loop measures a step.
float scaled_norm(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return static_cast<float>(std::sqrt(sum) / static_cast<double>(v.size()));
}

// The time step the state is solved over; 0 in a static solve.
double time_step(const State& s) {
    return s.transient && s.previous != nullptr ? s.time - s.previous->time : 0.0;
}

}  // namespace

double CoupledStep::velocity_scale(const Parameters& p) {
    return p.k11 / ((p.alpha3 - p.alpha2) * p.thickness);
}

std::vector<size_t> CoupledStep::members_of(const std::vector<Equation*>& equations,
                                            const Parameters& parameters) {
    std::vector<size_t> members;
    bool flow = false, tilt = false;
    for (size_t e = 0; e < equations.size(); ++e) {
        const int code = equations[e]->solves().code;
        if (!director_or_flow(code)) continue;
        members.push_back(e);
        flow = flow || is_flow(code);
        tilt = tilt || code == SolvedField::kTilt;
    }
    // Without backflow the tilt and twist of a twisted cell couple only
    // through the elastic terms, and the sequential pass converges in two to
    // three passes per solve (2.4–2.9 on the 90° cell switched at 5 V on 41
    // to 161 nodes), fewer than the coupled step with its difference
    // Jacobian takes (2.4–3.3, at 1.3–1.6 times the time). A material
    // without a positive elastic relaxation rate has no velocity scale for
    // the difference steps.
    const double v = velocity_scale(parameters);
    if (!tilt || !flow || !(v > 0.0) || !std::isfinite(v)) members.clear();
    return members;
}

CoupledStep::CoupledStep(const std::vector<Equation*>& equations, std::vector<size_t> members,
                         uint64_t nodes, double tolerance)
    : members_(std::move(members)),
      n_(nodes),
      tolerance_(tolerance),
      blocks_(static_cast<size_t>(nodes), static_cast<int>(members_.size())) {
    const size_t k = members_.size();
    const size_t n = static_cast<size_t>(nodes);
    const size_t links = n > 0 ? n - 1 : 0;
    for (size_t e : members_) {
        if (equations[e]->solves().code == SolvedField::kTwist)
            twist_member_ = static_cast<int>(equations_.size());
        equations_.push_back(equations[e]);
        codes_.push_back(equations[e]->solves().code);
    }
    held_.assign(n, 0);
    holds_.assign(n, 0);
    base_.assign(k, std::vector<double>(n, 0.0));
    correction_.assign(k, std::vector<double>(n, 0.0));
    residual_norm_.assign(k, 0.0f);
    correction_norm_.assign(k, 0.0f);
    measure_.assign(k, 0.0);
    last_measure_.assign(k, 0.0);
    rhs_.assign(n * k, 0.0);
    shifted_.assign(n, 0.0);
    diagonal_.assign(n, 0.0);
    lower_.assign(links, 0.0);
    upper_.assign(links, 0.0);
    saved_.assign(n, 0.0);
    steps_.assign(n, 0.0);
}

bool CoupledStep::covers(size_t e) const {
    return std::find(members_.begin(), members_.end(), e) != members_.end();
}

std::vector<double>& CoupledStep::field(State* s, size_t m) const {
    switch (codes_[m]) {
        case SolvedField::kTilt: return s->tilt;
        case SolvedField::kTwist: return s->twist;
        case SolvedField::kFlowx: return s->flowx;
        default: return s->flowy;
    }
}

void CoupledStep::evaluate_base(State* state) {
    for (size_t m = 0; m < members_.size(); ++m)
        equations_[m]->evaluate(base_[m], lower_, upper_, diagonal_, state);
}

double CoupledStep::difference_step(double value, double scale) const {
    return std::sqrt(DBL_EPSILON) * std::max(std::fabs(value), scale);
}

void CoupledStep::form(State* state, BlockTriDiag* blocks) {
    const size_t k = members_.size();
    const size_t n = static_cast<size_t>(n_);
    const Parameters& p = *state->parameters;
    // The scale of a velocity: the larger of the flow's own and that of an
    // elastic relaxation across the cell; of an angle, 1 rad.
    const double v_ref = velocity_scale(p);
    for (size_t f = 0; f < k; ++f) {
        std::vector<double>& x = field(state, f);
        double scale = 1.0;
        if (is_flow(codes_[f])) {
            scale = v_ref;
            for (size_t j = 0; j < n; ++j)
                if (std::fabs(x[j]) > scale) scale = std::fabs(x[j]);  // NaN is not taken
        }
        for (size_t colour = 0; colour < 3 && colour < n; ++colour) {
            // Columns colour, colour + 3, …: each row reads at most one of them.
            for (size_t j = colour; j < n; j += 3) {
                saved_[j] = x[j];
                x[j] = x[j] + difference_step(x[j], scale);
                steps_[j] = x[j] - saved_[j];  // the step as represented
            }
            for (size_t g = 0; g < k; ++g) {
                equations_[g]->evaluate(shifted_, lower_, upper_, diagonal_, state);
                const std::vector<double>& base = base_[g];
                for (size_t i = 0; i < n; ++i) {
                    // The perturbed column row i reads: i, i − 1 or i + 1.
                    const size_t r = (i + 3 - colour) % 3;
                    double* block;
                    size_t j;
                    if (r == 0) {
                        j = i;
                        block = blocks->diagonal(i);
                    } else if (r == 1) {
                        if (i == 0) continue;
                        j = i - 1;
                        block = blocks->lower(i);
                    } else {
                        if (i + 1 >= n) continue;
                        j = i + 1;
                        block = blocks->upper(i);
                    }
                    block[g * k + f] = (shifted_[i] - base[i]) / steps_[j];
                }
            }
            for (size_t j = colour; j < n; j += 3) x[j] = saved_[j];
        }
    }
}

void CoupledStep::jacobian(State* state, BlockTriDiag* blocks) {
    evaluate_base(state);
    form(state, blocks);
}

bool CoupledStep::serves(const State& state) const {
    return !(declined_ && state.scratch.stamp != 0 && state.scratch.stamp == stamp_);
}

bool CoupledStep::solve(State* state) {
    const size_t k = members_.size();
    const uint64_t stamp = state->scratch.stamp;
    const bool new_solve = stamp == 0 || stamp != stamp_;
    stamp_ = stamp;
    const double dt = time_step(*state);
    if (new_solve) {
        declined_ = false;
        formed_in_solve_ = 0;

        // The time terms' share of the Jacobian scales as 1/dt.
        if (!(std::fabs(dt - formed_at_) <= kTimeDrift * std::fabs(formed_at_))) fresh_ = false;
    }
    evaluate_base(state);
    for (size_t m = 0; m < k; ++m) residual_norm_[m] = scaled_norm(base_[m]);
    if (mark_held(*state)) fresh_ = false;
    if (!fresh_ && !form_and_factor(state, dt)) return decline();
    Verdict v = correct(*state, new_solve);
    if (v != Verdict::kContracts && formed_in_solve_ < kFormsPerSolve) {
        // The kept Jacobian no longer serves: a Newton step with one formed
        // here, up to kFormsPerSolve times a solve (a solve whose passes
        // cannot converge costs no more than that many Jacobians).
        if (!form_and_factor(state, dt)) return decline();
        v = correct(*state, new_solve);
    }
    if (v == Verdict::kDiverges) return decline();
    last_measure_ = measure_;
    return true;
}

bool CoupledStep::mark_held(const State& state) {
    if (twist_member_ < 0) return false;
    const double limit = kHeldSine;
    bool differ = false;
    for (size_t i = 0; i < static_cast<size_t>(n_); ++i) {
        holds_[i] = std::fabs(std::sin(state.tilt[i])) < limit ? 1 : 0;
        differ = differ || holds_[i] != held_[i];
    }
    return differ;
}

bool CoupledStep::form_and_factor(State* state, double dt) {
    form(state, &blocks_);
    held_ = holds_;
    if (twist_member_ >= 0) {
        const size_t k = members_.size();
        const size_t t = static_cast<size_t>(twist_member_);
        const size_t n = static_cast<size_t>(n_);
        for (size_t i = 0; i < n; ++i) {
            if (!held_[i]) continue;
            for (size_t f = 0; f < k; ++f) {
                blocks_.diagonal(i)[t * k + f] = f == t ? 1.0 : 0.0;
                if (i > 0) blocks_.lower(i)[t * k + f] = 0.0;
                if (i + 1 < n) blocks_.upper(i)[t * k + f] = 0.0;
            }
        }
    }
    ++jacobians;
    ++formed_in_solve_;
    fresh_ = true;
    formed_at_ = dt;
    return blocks_.factor();
}

CoupledStep::Verdict CoupledStep::correct(const State& state, bool new_solve) {
    const size_t k = members_.size();
    const size_t n = static_cast<size_t>(n_);
    for (size_t i = 0; i < n; ++i)
        for (size_t m = 0; m < k; ++m) rhs_[i * k + m] = base_[m][i];
    if (twist_member_ >= 0)
        for (size_t i = 0; i < n; ++i)
            if (held_[i]) rhs_[i * k + static_cast<size_t>(twist_member_)] = 0.0;
    blocks_.solve(rhs_.data());
    Verdict verdict = Verdict::kContracts;
    double widest = 0.0;  // largest turn of a director, rad
    for (size_t m = 0; m < k; ++m) {
        std::vector<double>& x = correction_[m];
        for (size_t i = 0; i < n; ++i) x[i] = rhs_[i * k + m];
        correction_norm_[m] = scaled_norm(x);
        // How far the correction turns the directors: a twist correction
        // counts by the in-plane length sin θ of the director it turns, so
        // that the free twist of a node along the normal does not count.
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double turn =
                codes_[m] == SolvedField::kTwist ? x[i] * std::sin(state.tilt[i]) : x[i];
            sum += turn * turn;
            if (!is_flow(codes_[m])) widest = std::max(widest, std::fabs(turn));
        }
        const double size = std::sqrt(sum) / static_cast<double>(n);
        measure_[m] = size;
        if (!std::isfinite(size)) return Verdict::kDiverges;
        if (new_solve || !(correction_norm_[m] >= tolerance_)) continue;
        // A field still above the tolerance whose correction grew by more
        // than kGrowth against the pass before diverges; one that shrank by
        // less than kSlowContraction contracts too slowly.
        if (size > kGrowth * last_measure_[m]) return Verdict::kDiverges;
        if (!(size <= kSlowContraction * last_measure_[m])) verdict = Verdict::kSlow;
    }
    if (!(widest <= kWidestCorrection)) return Verdict::kDiverges;
    return verdict;
}

bool CoupledStep::decline() {
    declined_ = true;
    fresh_ = false;
    ++declines;
    return false;
}

void CoupledStep::apply(State* state) {
    for (size_t m = 0; m < members_.size(); ++m) equations_[m]->update(correction_[m], state);
}
