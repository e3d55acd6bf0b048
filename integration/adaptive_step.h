#pragma once

// Error-controlled time stepping of the cell's equations: variable-order,
// variable-step backward differentiation (orders 1 to 5, in the numerical
// differentiation form with the backward differences kept at the current step
// and rescaled when the step changes).
//
// The equations are the problem: every implicit solve is one semi-implicit
// pass loop over the equation list on a State whose previous time level is a
// synthetic State. The method's implicit equation for the new level y,
//     M(y)·(y − y_old)/c = f(y),   y_old = predictor − ψ,  c = h/α_k,
// is exactly the fully implicit step of the equations from y_old over c, so
// the tilt, twist and ion equations supply their own time terms, the flows see
// the director's rate (y − y_old)/c and the potentials are solved at the new
// level. The blend weight of the tilt equations must be 1.
//
// In a cell whose equations are the tilt and the potentials alone, the solves
// are a modified Newton iteration: each equation's tridiagonal factors are
// kept across passes and steps while they serve (see FactorAge), a pass that
// contracts too slowly forms them anew at once, and a solve that fails on
// kept factors is made again on fresh ones before the step shrinks. Other
// cells form the Jacobian at every pass.

#include <cstdint>
#include <memory>
#include <vector>

#include "equations/equation.h"
#include "integration/factor_age.h"
#include "integration/field_layout.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"
#include "solver/coupled_step.h"
#include "solver/kept_factors.h"
#include "solver/newton.h"
#include "solver/tridiag.h"

// Solver settings of one adaptive run.
struct AdaptiveControls {
    double tolerance = 1e-9;  // Newton pass tolerance of every solve
    int32_t max_passes = 20;  // pass limit of every solve
    double rtol = 1e-4;       // relative local error per step
    double min_dt = 0.0;      // smallest step the error control may take, s
};

// What one accepted step did.
struct StepReport {
    double t_old = 0.0;
    double t_new = 0.0;
    int64_t largest_pass = 0;    // largest pass counter of the solves of this step
    bool unconverged = false;    // accepted at the step floor without converging
    bool forced = false;         // accepted at the step floor without converging or with
                                 // its error estimate above rtol (or NaN)
    bool stopped = false;        // the watch ended a solve: no step was accepted
    bool finite = true;          // the integrated fields are finite
    int64_t solves = 0;          // implicit solves, rejected ones included
};

class AdaptiveStepper {
public:
    // prototype: any State of the run, on its grid and parameters (its surface
    // amounts and links are copied).
    AdaptiveStepper(std::vector<Equation*> equations, Parameters* parameters,
                    const State& prototype, AdaptiveControls controls);

    // Begins a step sequence from y at time t under the drive now in the
    // parameters, to end exactly at t_end; the fields no equation solves are
    // taken from y for the whole sequence. A short implicit step from y solves
    // the potentials and flows at this drive (they replace those of y) and gives
    // the director's and the ions' rates, from which the first step is chosen.
    // Returns the pass counter of that solve.
    int64_t start(const State& y, double t, double t_end);

    // One accepted step towards t_end; rejected attempts are repeated inside.
    // A pass the watch does not allow ends it at once, with report.stopped
    // set; the stepper is then fit for nothing but its destruction.
    StepReport step();

    // Asked before every pass of every solve (null: never).
    void watch(PassWatch* watch) { watch_ = watch; }
    // Whether the watch ended a solve.
    bool stopped() const { return stopped_; }

    // Fields at time t of the last accepted step's interval, from the
    // interpolating polynomial of the method's order; valid from the return
    // of step() until the next call of step() or start(). Block b of the
    // layout goes to y + b·stride (0: the blocks follow one another).
    void interpolate(double t, double* y, size_t stride = 0) const;

    const double* current() const { return d_[0].data(); }
    // Some accepted level read a twist link with half turns taken off.
    bool mended() const { return stage_.mended; }
    // Gives `level` the twist links' representation of the last accepted
    // level (and its mark of the mended regime), so that a sequence started
    // from it holds them as this one did.
    void carry_links(State& level) const {
        level.links = stage_.links;
        level.mended = stage_.mended;
    }
    double time() const { return t_; }
    bool finished() const { return !(t_ < t_end_); }
    const FieldLayout& layout() const { return layout_; }

    // Totals over the life of the stepper.
    int64_t total_solves = 0;
    int64_t total_passes = 0;
    int64_t total_steps = 0;
    int64_t total_rejected = 0;
    // Solves ended after their first pass.
    int64_t single_passes() const { return rule_.single_passes; }
    // Jacobians the coupled step of the director and its flows formed (0
    // where the fields are solved one after the other).
    int64_t coupled_jacobians() const { return coupled_ ? coupled_->jacobians : 0; }
    // Solves in which the iteration matrices' factors were formed (at the
    // start, or at a pass that contracted too slowly, or for a retry).
    int64_t total_factorisations = 0;
    // Form the factors at every pass (the full Newton iteration), for
    // comparison with the kept ones.
    void form_every_pass(bool every) { every_pass_ = every; }
    // The largest correction norm of one pass of the full Newton iteration
    // (the Jacobian of each equation formed and solved at once) from the
    // level the last solve left, on a copy: how far from converged that
    // level is. For tests (allocates).
    double fresh_correction();

    static constexpr int kMaxOrder = 5;  // highest order of the method

private:
    // The pass loop's rules for the stepper's solves: the first pass ends a
    // solve when the pass after it would be below the tolerance (judged from
    // each equation's contraction rate, learned from earlier solves); a
    // later pass ends it when its corrections are below the tolerance and so
    // is the rest of the geometric series of the contraction just measured;
    // a rate observed on factors younger than those of the solve is taken
    // to grow with their age, as the fields drift from those they were
    // formed at; a pass that contracts by less than kSlowRate, or a pass on
    // factors
    // from an earlier solve that would need more than two further passes,
    // has the factors formed anew at the next pass. The norm of an ion
    // equation's correction counts only what its concentration's floor lets
    // it apply.
    class PassRule final : public PassPolicy {
    public:
        PassRule(const std::vector<Equation*>& equations, double tolerance,
                 KeptFactors* kept);
        // A new drive: the contraction is learned afresh.
        void forget();
        // Before each solve; fresh: its factors are formed at its first
        // pass; every_pass: at every pass; age: solves that have used the
        // factors since they were formed.
        void begin(bool fresh, bool every_pass, int64_t age) {
            fresh_ = fresh;
            age_ = fresh ? 0 : age;
            largest_first_ = 0.0;
            largest_now_ = largest_before_ = 0.0;
            pass_ = 0;
            every_pass_ = every_pass;
            renewed_ = false;
        }
        // The factors were formed anew during the solve.
        bool renewed() const { return renewed_; }
        double applied_norm(size_t e, const std::vector<double>& x, double norm,
                            const State& state) override;
        // A twist correction counts by the turn of the director it moves
        // (see twist_measure).
        double converging_norm(size_t e, const std::vector<double>& x, double norm,
                               const State& state) override;
        void corrected(size_t e, int64_t pass, double norm) override;
        bool first_pass_suffices() override;
        Verdict judge(int64_t pass, bool below_tolerance) override;
        int64_t single_passes = 0;  // solves ended after their first pass

        // A pass whose largest correction is more than this share of the
        // last pass's has the factors formed anew.
        static constexpr double kSlowRate = 0.5;

    private:
        double tolerance_;
        KeptFactors* kept_;
        bool fresh_ = false;
        int64_t age_ = 0;
        bool every_pass_ = false;
        bool renewed_ = false;
        int64_t pass_ = 0;  // the pass whose corrections are being seen
        // Largest correction of that pass and of the pass before it.
        double largest_now_ = 0.0, largest_before_ = 0.0;
        // Per equation: contraction rate of its corrections from one pass to
        // the next (1 until observed), and the first-pass correction norm it
        // was last observed at.
        std::vector<double> rate_, observed_at_;
        // Per equation: the age of the factors its rate was observed on.
        std::vector<int64_t> observed_age_;
        // Per equation: the ion species whose concentration it updates under
        // a floor, or -1.
        std::vector<int64_t> floored_;
        std::vector<bool> twist_;  // per equation: it solves the twist
        double largest_first_ = 0.0;  // largest correction of this solve's first pass
    };

    // One attempt at a step: its length and order, and the time it reaches.
    struct Attempt {
        double floor;   // smallest step allowed now
        double asked;   // the step asked for, before the end of the sequence stretched it
        double h;       // the step attempted
        double t_new;
        int order;
        bool at_floor;  // no shorter step may be tried
        bool converged;
        int64_t counter;  // pass counter of its solve
    };

    // Predict: the attempt's step (ending exactly at t_end when it is near),
    // the predictor in predicted_ and the synthetic old level in solved_.
    Attempt predict();
    // Solve the implicit system from the prediction; false when the watch
    // ended the solve.
    bool solve_attempt(Attempt* attempt, StepReport* report);
    // Test the error: the correction replaces the predictor in predicted_;
    // returns the norm of the local error estimate (above 1: too large).
    double local_error(const Attempt& attempt);
    // Reject the attempt: the step shrinks by factor, to no less than the floor.
    void reject(const Attempt& attempt, double factor);
    // Complete the step: the differences move on to the solved level.
    void complete(const Attempt& attempt, double error, StepReport* report);
    // Choose the order and step of what follows from the error estimates of
    // the accepted level.
    void choose_next(const Attempt& attempt, double error, bool first);

    bool solve(const std::vector<double>& predicted, const std::vector<double>& old, double c,
               int64_t* pass_counter);
    // Per integrated block: the scale of the error norm against the levels a
    // and b, the larger of the block's floor and their largest magnitude;
    // and, where the tilt is integrated, the weights of the twist's errors
    // in weights_ (see twist_measure), from the larger |sin θ| of a and b.
    void scales(const double* a, const double* b, double* scale);
    // The error norm of coefficient·d against scales from scales().
    double scaled_norm(double coefficient, const double* d, const double* scale) const;
    // The error norm of coefficient·d against the scales of the levels a and b.
    double norm(double coefficient, const std::vector<double>& d, const double* a,
                const double* b);
    // Cells of tilt and potentials: local_error()'s correction and norm in one
    // sweep over the fields, the same operations as the loops above in the
    // same order for every entry.
    double correction_norm(double coefficient);
    // Cells of tilt and potentials: choose_next()'s error norms of the orders
    // k − 1 (into below, when k > 1) and k + 1 (into above, when k is below
    // kMaxOrder) against the scales of the accepted level, in one sweep.
    void order_norms(int k, double* below, double* above);
    // The first step of a sequence from the rates in d_[1] (which become h
    // times them).
    double first_step(double span);
    void rescale(double factor);
    void shrink(double h, double factor, double floor);
    double smallest_step() const;

    std::vector<Equation*> equations_;
    Parameters* parameters_;
    PassWatch* watch_ = nullptr;
    bool stopped_ = false;
    AdaptiveControls controls_;
    FieldLayout layout_;
    std::vector<double> floor_;  // per block: smallest scale of the error norm

    State old_;    // synthetic previous level of a solve
    State stage_;  // the level being solved
    TriDiagWorkSpace workspace_;
    // The director and its flows in one block step per pass, where the
    // equations couple them (see CoupledStep::members_of); null otherwise.
    std::unique_ptr<CoupledStep> coupled_;
    KeptFactors kept_;  // the iteration matrices' factors of every equation
    FactorAge age_;
    bool every_pass_ = false;

    std::vector<std::vector<double>> d_;  // backward differences, kMaxOrder + 3 rows
    PassRule rule_;
    PassOptions pass_options_;
    std::vector<double> pivots_;  // reciprocal pivots of the tridiagonal solve
    std::vector<double> predicted_, solved_;
    // Rows the rescale forms its results in, on small grids only (see rescale).
    std::vector<std::vector<double>> spare_;
    // A step change chosen at the end of an accepted step on a grid without
    // spare rows, applied to the differences when the next step begins.
    bool pending_rescale_ = false;
    double pending_factor_ = 1.0;
    int order_ = 1;
    int equal_steps_ = 0;
    bool first_step_ = false;  // the next accepted step is its sequence's first
    double t_ = 0.0;
    double t_end_ = 0.0;
    double h_ = 0.0;       // current step
    double h_last_ = 0.0;  // step of the last accepted step, for interpolation
    int order_last_ = 1;
    // Differences of the last accepted step, rows 0 … order_last_, read in
    // place (see complete()).
    const double* dense_[kMaxOrder + 1] = {};
    std::vector<double> block_scale_;  // per block: scale of the order estimates
    // Per node: the weight of the twist's error (see scales()); empty unless
    // both tilt and twist are integrated.
    std::vector<double> weights_;
    bool weighted_ = false;  // some weight of the last scales() is below 1
    // The error norms of the cells of tilt and potentials in one sweep each
    // (see correction_norm, order_norms).
    bool one_sweep_norms_ = false;
};
