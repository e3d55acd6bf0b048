#include "integration/adaptive_step.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "equations/ion_equation.h"
#include "equations/twist_links.h"
#include "integration/bdf_differences.h"
#include "solver/twist_measure.h"
#include "solver/newton.h"

namespace {

using namespace bdf;

// Up to this many entries of the solved fields (6 spare rows of at most
// 256 kB) the rescale of the differences forms its results in spare rows and
// the step change is applied at once, which is the faster form on small grids;
// beyond it the rows are formed in place and the step change waits for the
// next step, which saves the spare rows' memory.
constexpr size_t kSpareRowsUpTo = 32768;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The director's tilt and the potentials alone (a cell without twist, flows
// or ions): the solves whose factors are kept over passes and steps. The
// other cells solve with the Jacobian of every pass.
bool keeps_factors(const std::vector<Equation*>& equations) {
    if (equations.empty()) return false;
    for (const Equation* e : equations) {
        const int code = e->solves().code;
        if (code != SolvedField::kTilt && code != SolvedField::kVoltAc &&
            code != SolvedField::kVoltDc)
            return false;
    }
    return true;
}

}  // namespace

AdaptiveStepper::PassRule::PassRule(const std::vector<Equation*>& equations, double tolerance,
                                    KeptFactors* kept)
    : tolerance_(tolerance),
      kept_(kept),
      rate_(equations.size(), 1.0),
      observed_at_(equations.size(), kInf),
      observed_age_(equations.size(), 0),
      floored_(equations.size(), -1),
      twist_(equations.size(), false) {
    for (size_t e = 0; e < equations.size(); ++e) {
        const int code = equations[e]->solves().code;
        if (code >= SolvedField::kIons) floored_[e] = code - SolvedField::kIons;
        twist_[e] = code == SolvedField::kTwist;
    }
}

double AdaptiveStepper::PassRule::converging_norm(size_t e, const std::vector<double>& x,
                                                  double norm, const State& state) {
    // A node at the normal whose azimuth is free can carry a twist that
    // moves on from pass to pass (its row is nearly singular there) while
    // its director stands still: counted by the director's turn, it no
    // longer keeps the solve from converging.
    if (!twist_[e] || state.tilt.size() != x.size()) return norm;
    return twist_measure::weighted_norm(x, state.tilt.data(), norm);
}

void AdaptiveStepper::PassRule::forget() {
    std::fill(rate_.begin(), rate_.end(), 1.0);
    std::fill(observed_at_.begin(), observed_at_.end(), kInf);
}

double AdaptiveStepper::PassRule::applied_norm(size_t e, const std::vector<double>& correction,
                                               double norm, const State& state) {
    const size_t n = correction.size();
    if (floored_[e] < 0 || n == 0) return norm;
    // Where the floor of the concentration takes over, the update moves a
    // node only down to the floor, and a pass that meets the floor again
    // moves it no further: the norm of what the pass applies leaves that
    // share out. A correction that is not finite stays counted.
    const double* c = state.ions[static_cast<size_t>(floored_[e])].data();
    const double* x = correction.data();
    auto floors = [&](size_t i) {
        return !(c[i] - x[i] > IonEquation::kFloor) && std::isfinite(x[i]);
    };
    bool any = false;
    for (size_t i = 0; i < n && !any; ++i) any = floors(i);
    if (!any) return norm;
    auto applied = [&](size_t i) { return floors(i) ? c[i] - IonEquation::kFloor : x[i]; };
    // Summed in the order of the back substitution, as the correction norm.
    double a = applied(n - 1);
    double s = a * a;
    for (size_t i = n - 1; i-- > 0;) {
        a = applied(i);
        s += a * a;
    }
    return static_cast<double>(static_cast<float>(std::sqrt(s) / static_cast<double>(n)));
}

void AdaptiveStepper::PassRule::corrected(size_t e, int64_t pass, double r) {
    if (pass != pass_) {
        pass_ = pass;
        largest_before_ = largest_now_;
        largest_now_ = 0.0;
    }
    // NaN stays.
    largest_now_ = r > largest_now_ || std::isnan(r) ? r : largest_now_;

    if (pass == 2) {
        // NaN stays: it makes the comparisons below fail.
        largest_first_ = r > largest_first_ || std::isnan(r) ? r : largest_first_;
    } else if (pass == 3 && largest_first_ > 0.0 && std::isfinite(largest_first_) &&
               std::isfinite(r)) {
        // What the second pass corrected in this equation, per unit of the
        // first pass's largest correction: the pass loop couples the
        // equations, so one equation's second correction follows the first
        // corrections of the others. Kept as the larger of it and a decaying
        // memory of earlier ones.
        rate_[e] = std::min(1.0, std::max(kRateMemory * rate_[e], r / largest_first_));
        observed_at_[e] = largest_first_;
        observed_age_[e] = age_;
    }
}

bool AdaptiveStepper::PassRule::first_pass_suffices() {
    // The pass that would follow corrects each equation by about its rate
    // times the largest first correction; when that is below the tolerance
    // for every equation, the first pass is as converged as the second would
    // show. A first pass larger than the one a rate was observed at is taken
    // to contract as Newton's does, in proportion to its size.
    // The rates are those of the iteration as it is made, on kept factors
    // or on fresh ones: a solve that needs more than one pass on kept
    // factors has them formed anew for the next (see solve()).
    for (size_t e = 0; e < rate_.size(); ++e) {
        const double growth =
            largest_first_ > observed_at_[e] ? largest_first_ / observed_at_[e] : 1.0;
        // The modified iteration's rate grows with the drift of the fields
        // since the factors were formed: as the 1.5th power of their age in
        // solves against the age it was observed at (the power chosen on the
        // switch-on, where the levels a first pass ends are then as near
        // converged as with the Jacobian of every pass; in proportion to the
        // age they were up to 6 times further).
        double aging = 1.0;
        if (age_ > observed_age_[e]) {
            aging = static_cast<double>(age_ + 1) / static_cast<double>(observed_age_[e] + 1);
            aging = aging * std::sqrt(aging);
        }
        if (!(tolerance_ > rate_[e] * largest_first_ * growth * aging)) {
            if (every_pass_ && kept_ != nullptr) kept_->renew();
            return false;
        }
    }
    ++single_passes;
    return true;
}

PassPolicy::Verdict AdaptiveStepper::PassRule::judge(int64_t, bool below_tolerance) {
    // The full Newton iteration keeps the plain test.
    if (kept_ == nullptr) return below_tolerance ? Verdict::kConverged : Verdict::kGoOn;
    // The contraction of this pass; the corrections still to come sum to
    // about rate/(1 − rate) times this pass's.
    const double now = largest_now_;
    const double rate = largest_before_ > 0.0 ? now / largest_before_ : 0.0;
    if (below_tolerance && (!(rate < 1.0) || tolerance_ > now * rate / (1.0 - rate)))
        return Verdict::kConverged;
    // Too slow a contraction (or none), or factors from an earlier solve
    // that would need more than two further passes at this rate (where
    // fresh ones, about two passes of which one forms them, cost less): the
    // factors are formed anew at the iterate the next pass starts from,
    // after which the iteration contracts as Newton's does.
    const bool long_way =
        !fresh_ && !renewed_ && !(tolerance_ * (1.0 - rate) > now * (rate * rate * rate));
    if ((!(rate <= kSlowRate) || long_way) && kept_->formed()) {
        kept_->renew();
        renewed_ = true;
    }
    if (every_pass_) kept_->renew();
    return Verdict::kGoOn;
}

AdaptiveStepper::AdaptiveStepper(std::vector<Equation*> equations, Parameters* parameters,
                                 const State& prototype, AdaptiveControls controls)
    : equations_(std::move(equations)),
      parameters_(parameters),
      controls_(controls),
      layout_(prototype.size, equations_),
      old_(prototype),
      stage_(prototype),
      workspace_(static_cast<int32_t>(prototype.size)),
      kept_(keeps_factors(equations_) ? equations_.size() : 0,
            static_cast<int32_t>(prototype.size)),
      rule_(equations_, controls.tolerance, keeps_factors(equations_) ? &kept_ : nullptr),
      one_sweep_norms_(keeps_factors(equations_)) {
    // The fields with time terms are integrated and enter the error estimate;
    // potentials and flows are solved at every level from them.
    const uint64_t blocks = layout_.blocks();
    floor_.assign(blocks, 1.0);
    for (uint64_t b = 0; b < blocks; ++b) {
        const int f = layout_.fields[b];
        if (f == FieldLayout::kTilt || f == FieldLayout::kTwist) {
            floor_[b] = kAngleFloor;
        } else if (f >= FieldLayout::kIons) {
            // A concentration is measured against the species' mean density.
            const size_t species = static_cast<size_t>(f - FieldLayout::kIons);
            const double mean = parameters_->ion_density[species];
            floor_[b] = mean > 0.0 ? mean : DBL_MIN;
        }
    }
    const uint64_t len = layout_.length();
    // Besides the differences, two vectors of the fields: the predictor (then
    // the correction, in place) and the solved level (before the solve, the
    // old level it is unpacked from). The error and the start-up rates are
    // formed where they are read; the rescale of the differences works in
    // place on all but small grids.
    d_.assign(kMaxOrder + 3, std::vector<double>(len, 0.0));
    predicted_.assign(len, 0.0);
    solved_.assign(len, 0.0);
    if (len <= kSpareRowsUpTo) spare_.assign(kMaxOrder + 1, std::vector<double>(len, 0.0));
    pivots_.assign(static_cast<size_t>(prototype.size), 0.0);
    block_scale_.assign(blocks, 0.0);
    {
        const int tb = layout_.block_of(FieldLayout::kTilt);
        const int pb = layout_.block_of(FieldLayout::kTwist);
        if (tb >= 0 && pb >= 0 && layout_.integrated[static_cast<size_t>(tb)] &&
            layout_.integrated[static_cast<size_t>(pb)])
            weights_.assign(static_cast<size_t>(layout_.n), 1.0);
    }

    // Every solve: reciprocal pivots, no histories, the scratch's buffers
    // kept from solve to solve, and a synthetic previous level.
    pass_options_.tolerance = controls_.tolerance;
    pass_options_.max_passes = std::max<int32_t>(controls_.max_passes, 2);
    pass_options_.reciprocal_pivots = true;
    pass_options_.inverse = pivots_.data();
    pass_options_.record = false;
    pass_options_.keep_scratch = true;
    pass_options_.synthetic_previous = true;
    std::vector<size_t> members = CoupledStep::members_of(equations_, *parameters_);
    if (!members.empty()) {
        coupled_.reset(new CoupledStep(equations_, std::move(members), prototype.size,
                                       controls_.tolerance));
        pass_options_.coupled = coupled_.get();
    }
    if (keeps_factors(equations_)) pass_options_.kept = &kept_;
}

bool AdaptiveStepper::solve(const std::vector<double>& predicted,
                            const std::vector<double>& old, double c, int64_t* pass_counter) {
    layout_.unpack(old.data(), old_);
    old_.time = 0.0;
    old_.transient = false;
    old_.previous = nullptr;
    // Only the difference of the two times enters the equations: c exactly.
    stage_.time = c;
    stage_.transient = true;
    stage_.previous = &old_;
    pass_options_.watch = watch_;
    // The modified iteration takes the director's sines and cosines from the
    // library's own polynomial (see trig_span.h), at half the cost.
    stage_.scratch.tilt.polynomial = pass_options_.kept != nullptr;
    // Factors kept from earlier solves serve while FactorAge allows; a solve
    // that fails on them is made again from the prediction on factors formed
    // for it, before the step is shrunk.
    bool kept = pass_options_.kept != nullptr && !every_pass_ && !age_.due(c);
    PassOutcome outcome;
    for (;;) {
        if (!kept && pass_options_.kept != nullptr) {
            kept_.renew();
            age_.formed(c);
            ++total_factorisations;
        }
        layout_.unpack(predicted.data(), stage_);
        stage_.pass_count = 0;
        rule_.begin(!kept, every_pass_, age_.solves());
        outcome = pass_loop(equations_, &stage_, pass_options_, &workspace_, &rule_);
        age_.used();
        ++total_solves;
        total_passes += stage_.pass_count - 1;
        if (rule_.renewed()) {
            age_.formed(c);
            ++total_factorisations;
        }
        if (outcome != PassOutcome::kUnconverged || !kept) break;
        kept = false;
    }
    // Factors that failed to converge are not kept.
    if (outcome == PassOutcome::kUnconverged) age_.renew();
    // Kept factors that needed more than one pass no longer serve the steps
    // to come: in a transient the director moves the torque Jacobian away
    // from them faster than the step changes.
    if (kept && stage_.pass_count > 2) age_.renew();
    if (outcome == PassOutcome::kStopped) stopped_ = true;
    // A solve that did not converge has the next one form the Jacobian anew.
    if (coupled_ && outcome != PassOutcome::kConverged) coupled_->invalidate();
    layout_.pack(stage_, solved_.data());
    *pass_counter = stage_.pass_count;
    return outcome == PassOutcome::kConverged;
}

void AdaptiveStepper::scales(const double* a, const double* b, double* scale) {
    const uint64_t n = layout_.n;
    for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
        if (!layout_.integrated[blk]) continue;
        double s = floor_[blk];
        for (uint64_t i = blk * n; i < (blk + 1) * n; ++i)
            s = std::max(s, std::max(std::fabs(a[i]), std::fabs(b[i])));
        scale[blk] = s;
    }
    weighted_ = false;
    if (weights_.empty()) return;
    // The twist's error at a node counts by the turn of the director it
    // moves (see twist_measure), with the larger |sin θ| of the two levels:
    // a node that leaves the normal within the step has its twist counted
    // as the director it turns at the level farther from the normal.
    const uint64_t at = static_cast<uint64_t>(layout_.block_of(FieldLayout::kTilt)) * n;
    for (uint64_t i = 0; i < n; ++i) {
        const double wa = twist_measure::weight(a[at + i]);
        const double wb = twist_measure::weight(b[at + i]);
        weights_[i] = std::max(wa, wb);
        weighted_ = weighted_ || weights_[i] < 1.0;
    }
}

double AdaptiveStepper::scaled_norm(double coefficient, const double* d,
                                    const double* scale) const {
    const uint64_t n = layout_.n;
    double worst = 0.0;
    bool nan = false;
    for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
        if (!layout_.integrated[blk]) continue;
        double sum = 0.0;
        if (weighted_ && layout_.fields[blk] == FieldLayout::kTwist) {
            const double* w = weights_.data();
            for (uint64_t i = blk * n; i < (blk + 1) * n; ++i) {
                const double e = coefficient * d[i] * w[i - blk * n];
                sum += e * e;
            }
        } else {
            for (uint64_t i = blk * n; i < (blk + 1) * n; ++i) {
                const double e = coefficient * d[i];
                sum += e * e;
            }
        }
        const double v = std::sqrt(sum / static_cast<double>(n)) / (controls_.rtol * scale[blk]);
        if (std::isnan(v) || std::isnan(scale[blk])) nan = true;
        worst = std::max(worst, v);
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : worst;
}

double AdaptiveStepper::norm(double coefficient, const std::vector<double>& d, const double* a,
                             const double* b) {
    scales(a, b, block_scale_.data());
    return scaled_norm(coefficient, d.data(), block_scale_.data());
}

void AdaptiveStepper::rescale(double factor) {
    const RescalePlan plan = rescale_plan(order_, factor);
    if (plan.moves == 0) return;
    if (spare_.empty()) {
        rescale_in_place(plan, d_, order_);
        return;
    }
    // Small grids: each moved difference is formed in a spare row, which
    // then takes its place.
    const size_t len = d_[0].size();
    const double* rows[kMaxOrder + 1];
    for (int i = 0; i <= order_; ++i) rows[i] = d_[static_cast<size_t>(i)].data();
    for (int c = 0; c < plan.moves; ++c)
        form_moved(plan, c, rows, len, spare_[static_cast<size_t>(plan.moved[c])].data());
    for (int c = 0; c < plan.moves; ++c) {
        const size_t j = static_cast<size_t>(plan.moved[c]);
        d_[j].swap(spare_[j]);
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
    rule_.forget();
    if (coupled_) coupled_->invalidate();
    age_.renew();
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
                if (layout_.integrated[blk]) {
                    const double r = (solved_[i] - d_[0][i]) / eps;
                    rate[i] = std::isfinite(r) ? r : 0.0;
                } else if (finite) {
                    d_[0][i] = solved_[i];
                }
            }
        }
    }
    h_ = first_step(span);
    first_step_ = true;
    for (size_t i = 0; i < rate.size(); ++i) rate[i] = h_ * rate[i];
    return counter;
}

double AdaptiveStepper::first_step(double span) {
    // The integrated fields change by one tolerance of their scale
    // (‖h·y'‖ = rtol·scale in the error norm), and by no more than √rtol of
    // their own size, so that fields far below the floors of their scales (a
    // tilt of a few mrad against the floor of 1 rad) do not take a step that
    // their own growth would outrun. A first-order step's error is about
    // h²·‖y''‖ times the error constant, and ‖y''‖ is not known from the
    // rates: the first step is short enough that the estimate it measures
    // seldom fails, and that estimate chooses the step after it (see
    // choose_next). A change of √rtol of the scale, from the rates alone,
    // overshoots a switch-on transient whose rates change within the first
    // step.
    const double size = norm(1.0, d_[0], d_[0].data(), d_[0].data());
    const double speed = norm(1.0, d_[1], d_[0].data(), d_[0].data());
    double h = span;
    if (speed > 0.0 && std::isfinite(speed) && std::isfinite(size)) {
        h = kFirstChange / speed;
        // Integrated fields all zero: the one-tolerance change alone.
        if (size > 0.0) h = std::min(h, std::sqrt(controls_.rtol) * size / speed);
    }
    if (!(h > 0.0)) h = span;
    return std::min(std::max(h, smallest_step()), span);
}

StepReport AdaptiveStepper::step() {
    StepReport report;
    report.t_old = t_;
    // The step change chosen at the end of the last step on a grid without
    // spare rows, put off until the interpolation no longer reads that step's
    // differences.
    if (pending_rescale_) {
        pending_rescale_ = false;
        rescale(pending_factor_);
    }
    for (;;) {
        Attempt attempt = predict();
        if (!solve_attempt(&attempt, &report)) return report;
        if (!attempt.converged && !attempt.at_floor) {
            reject(attempt, kNewtonShrink);
            continue;
        }
        const double error = local_error(attempt);
        if (!(error <= 1.0) && !attempt.at_floor) {
            double f = kSafety * std::pow(error, -1.0 / (attempt.order + 1));
            if (!(f >= kMinFactor)) f = kMinFactor;  // also a NaN estimate
            reject(attempt, std::min(f, 0.9));
            continue;
        }
        // Accepted: the twist links keep the representation they were read
        // with at the new level.
        twist_links::level_turns(stage_, stage_.links);
        // Whether any link has half turns taken off (NaN counts), in one
        // vector sweep.
        int taken = 0;
        for (double turns : stage_.links) taken |= turns != 0.0;
        stage_.mended = stage_.mended || taken != 0;
        complete(attempt, error, &report);
        // The first step of a sequence was chosen from the rates alone; its
        // error estimate, the first measure of ‖y''‖, sets the next step at
        // once (at order 1) instead of after k + 1 equal steps.
        const bool first = first_step_;
        first_step_ = false;
        if (finished() || (!first && equal_steps_ < attempt.order + 1)) return report;
        choose_next(attempt, error, first);
        return report;
    }
}

AdaptiveStepper::Attempt AdaptiveStepper::predict() {
    Attempt a;
    a.floor = smallest_step();
    a.asked = h_;
    a.h = h_;
    a.t_new = t_ + a.h;
    const double left = t_end_ - t_;
    if (t_ + 1.05 * a.h >= t_end_) {
        // The sequence ends exactly at t_end: a drive change or the last instant.
        rescale(left / a.h);
        a.h = h_ = left;
        a.t_new = t_end_;
    }
    // Within rounding of the floor counts as at the floor, so that a shrink
    // to it always ends the retries; so does a floor step that the end of
    // the sequence stretched.
    const double above = a.floor * (1.0 + 1e-9);
    a.at_floor = !(a.h > above) || !(a.asked > above);
    a.order = order_;
    a.converged = false;
    a.counter = 0;
    // Predictor Σ_{j≤k} ∇^j y and ψ = Σ_{1≤j≤k} γ_j ∇^j y, summed in order of
    // j, in one sweep over the fields for all the terms. The old level is
    // formed in solved_, read by the solve before it writes the solved level
    // there.
    const size_t len = d_[0].size();
    switch (a.order) {
        case 1: predict_terms<1>(d_, len, predicted_.data(), solved_.data()); break;
        case 2: predict_terms<2>(d_, len, predicted_.data(), solved_.data()); break;
        case 3: predict_terms<3>(d_, len, predicted_.data(), solved_.data()); break;
        case 4: predict_terms<4>(d_, len, predicted_.data(), solved_.data()); break;
        default: predict_terms<5>(d_, len, predicted_.data(), solved_.data()); break;
    }
    return a;
}

bool AdaptiveStepper::solve_attempt(Attempt* a, StepReport* report) {
    const double c = a->h / kC.alpha[a->order];
    a->converged = solve(predicted_, solved_, c, &a->counter);
    ++report->solves;
    report->largest_pass = std::max(report->largest_pass, a->counter);
    if (stopped_) report->stopped = true;
    return !stopped_;
}

double AdaptiveStepper::local_error(const Attempt& a) {
    // The correction replaces the predictor; the local error is error_const
    // times it.
    if (one_sweep_norms_) return correction_norm(kC.error_const[a.order]);
    std::vector<double>& correction = predicted_;
    const size_t len = correction.size();
    for (size_t x = 0; x < len; ++x) correction[x] = solved_[x] - predicted_[x];
    return norm(kC.error_const[a.order], correction, d_[0].data(), solved_.data());
}

double AdaptiveStepper::correction_norm(double coefficient) {
    // The operations of the correction loop, scales() and scaled_norm(), in
    // their order for every entry and every block; the scale's maximum and
    // the error's sum run side by side instead of one after the other.
    const uint64_t n = layout_.n;
    double* x = predicted_.data();
    const double* y = solved_.data();
    const double* a = d_[0].data();
    double worst = 0.0;
    bool nan = false;
    for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
        const uint64_t lo = blk * n, hi = lo + n;
        if (!layout_.integrated[blk]) {
            for (uint64_t i = lo; i < hi; ++i) x[i] = y[i] - x[i];
            continue;
        }
        double s = floor_[blk];
        double sum = 0.0;
        for (uint64_t i = lo; i < hi; ++i) {
            const double c = y[i] - x[i];
            x[i] = c;
            s = std::max(s, std::max(std::fabs(a[i]), std::fabs(y[i])));
            const double e = coefficient * c;
            sum += e * e;
        }
        block_scale_[blk] = s;
        const double v = std::sqrt(sum / static_cast<double>(n)) / (controls_.rtol * s);
        if (std::isnan(v) || std::isnan(s)) nan = true;
        worst = std::max(worst, v);
    }
    return nan ? std::numeric_limits<double>::quiet_NaN() : worst;
}

void AdaptiveStepper::order_norms(int k, double* below, double* above) {
    // scales() of the accepted level and scaled_norm() of the differences
    // k and k + 2 (those that exist) in one sweep, each in its own order.
    const uint64_t n = layout_.n;
    const double* a = d_[0].data();
    const double* dm = k > 1 ? d_[static_cast<size_t>(k)].data() : nullptr;
    const double* dp = k < kMaxOrder ? d_[static_cast<size_t>(k + 2)].data() : nullptr;
    const double cm = k > 1 ? kC.error_const[k - 1] : 0.0;
    const double cp = k < kMaxOrder ? kC.error_const[k + 1] : 0.0;
    double worst_m = 0.0, worst_p = 0.0;
    bool nan_m = false, nan_p = false;
    for (uint64_t blk = 0; blk < layout_.blocks(); ++blk) {
        if (!layout_.integrated[blk]) continue;
        const uint64_t lo = blk * n, hi = lo + n;
        double s = floor_[blk];
        double sum_m = 0.0, sum_p = 0.0;
        if (dm && dp) {
            for (uint64_t i = lo; i < hi; ++i) {
                s = std::max(s, std::max(std::fabs(a[i]), std::fabs(a[i])));
                const double em = cm * dm[i];
                sum_m += em * em;
                const double ep = cp * dp[i];
                sum_p += ep * ep;
            }
        } else {
            const double* d = dm ? dm : dp;
            const double cf = dm ? cm : cp;
            double& sum = dm ? sum_m : sum_p;
            for (uint64_t i = lo; i < hi; ++i) {
                s = std::max(s, std::max(std::fabs(a[i]), std::fabs(a[i])));
                const double e = cf * d[i];
                sum += e * e;
            }
        }
        block_scale_[blk] = s;
        const double scale = controls_.rtol * s;
        const double count = static_cast<double>(n);
        if (dm) {
            const double v = std::sqrt(sum_m / count) / scale;
            if (std::isnan(v) || std::isnan(s)) nan_m = true;
            worst_m = std::max(worst_m, v);
        }
        if (dp) {
            const double v = std::sqrt(sum_p / count) / scale;
            if (std::isnan(v) || std::isnan(s)) nan_p = true;
            worst_p = std::max(worst_p, v);
        }
    }
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    if (dm) *below = nan_m ? quiet : worst_m;
    if (dp) *above = nan_p ? quiet : worst_p;
}

void AdaptiveStepper::reject(const Attempt& a, double factor) {
    shrink(a.h, factor, a.floor);
    ++total_rejected;
}

void AdaptiveStepper::complete(const Attempt& a, double error, StepReport* report) {
    report->unconverged = !a.converged;
    report->forced = !a.converged || !(error <= 1.0);
    ++equal_steps_;
    ++total_steps;
    const size_t len = d_[0].size();
    const double* correction = predicted_.data();
    switch (a.order) {
        case 1: accept_terms<1>(d_, correction, len); break;
        case 2: accept_terms<2>(d_, correction, len); break;
        case 3: accept_terms<3>(d_, correction, len); break;
        case 4: accept_terms<4>(d_, correction, len); break;
        default: accept_terms<5>(d_, correction, len); break;
    }
    // The differences of the accepted level are read in place by the
    // interpolation, and stay as they are until the next step: the step
    // change chosen next forms the rows it changes in spare rows that take
    // their place (small grids), or is applied in place only when the next
    // step begins.
    for (int j = 0; j <= a.order; ++j) dense_[j] = d_[j].data();
    h_last_ = a.h;
    order_last_ = a.order;
    t_ = a.t_new;
    report->t_new = a.t_new;
    const uint64_t n = layout_.n;
    // Without an early exit, so that the test of a block is one vector sweep.
    const double* level = d_[0].data();
    for (uint64_t blk = 0; blk < layout_.blocks() && report->finite; ++blk) {
        if (!layout_.integrated[blk]) continue;
        int outside = 0;
        for (uint64_t i = blk * n; i < (blk + 1) * n; ++i)
            outside |= !(std::fabs(level[i]) <= DBL_MAX);
        if (outside) report->finite = false;
    }
}

void AdaptiveStepper::choose_next(const Attempt& a, double error, bool first) {
    // Order and step for what follows, from the error estimates of the orders
    // k−1, k and k+1 on the differences of the accepted level; after the
    // first step, from its own estimate at order 1 (the differences of one
    // step hold no estimate of the other orders); a NaN estimate shrinks the
    // step by the shrink limit.
    const int k = a.order;
    double best = -1.0;
    if (first) {
        if (error > 0.0) {
            best = std::pow(error, -1.0 / (k + 1));
        } else if (error == 0.0) {
            best = kInf;
        }
    } else {
        // Both estimates are measured against the scales of the accepted level.
        double em = kInf, ep = kInf;
        if (one_sweep_norms_) {
            order_norms(k, &em, &ep);
        } else {
            scales(d_[0].data(), d_[0].data(), block_scale_.data());
            if (k > 1) em = scaled_norm(kC.error_const[k - 1], d_[k].data(), block_scale_.data());
            if (k < kMaxOrder)
                ep = scaled_norm(kC.error_const[k + 1], d_[k + 2].data(), block_scale_.data());
        }
        const double norms[3] = {em, error, ep};
        // Only orders 1 … kMaxOrder are candidates: at the ends the missing
        // neighbour must not win when the other estimates are NaN.
        int change = 0;
        for (int j = (k > 1 ? 0 : 1); j < (k < kMaxOrder ? 3 : 2); ++j) {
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
    // Fewer of the step's share when its solve needed many passes.
    const int passes = static_cast<int>(std::min<int64_t>(a.counter - 1, 1000));
    const double safety =
        kSafety * (2.0 * kTypicalPasses + 1.0) / (2.0 * kTypicalPasses + passes);
    double f = std::min(kMaxFactor, safety * best);
    if (!(f >= kMinFactor)) f = kMinFactor;
    f = std::max(f, smallest_step() / a.h);
    if (spare_.empty()) {
        pending_rescale_ = true;
        pending_factor_ = f;
    } else {
        rescale(f);
    }
    h_ = a.h * f;
    equal_steps_ = 0;
}

void AdaptiveStepper::interpolate(double t, double* y, size_t stride) const {
    const size_t len = layout_.length();
    double p[kMaxOrder];
    double prod = 1.0;
    for (int j = 0; j < order_last_; ++j) {
        const double shift = t_ - h_last_ * j;
        prod *= (t - shift) / (h_last_ * (1 + j));
        p[j] = prod;
    }
    // One sweep over the fields, or over each block where the blocks lie
    // apart: the same terms of every entry in the same order.
    const size_t n = static_cast<size_t>(layout_.n);
    const bool apart = stride != 0 && stride != n;
    const size_t blocks = apart ? static_cast<size_t>(layout_.blocks()) : 1;
    const size_t span = apart ? n : len;
    for (size_t b = 0; b < blocks; ++b) {
        const double* d[kMaxOrder + 1];
        for (int j = 0; j <= order_last_; ++j) d[j] = dense_[j] + b * span;
        double* into = y + b * (apart ? stride : 0);
        switch (order_last_) {
            case 1: interpolate_terms<1>(d, p, span, into); break;
            case 2: interpolate_terms<2>(d, p, span, into); break;
            case 3: interpolate_terms<3>(d, p, span, into); break;
            case 4: interpolate_terms<4>(d, p, span, into); break;
            default: interpolate_terms<5>(d, p, span, into); break;
        }
    }
}
