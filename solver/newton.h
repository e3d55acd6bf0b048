#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"
#include "solver/kept_factors.h"
#include "solver/tridiag.h"

// Norms of one Newton step: sqrt(Σv²)/N, rounded to single precision.
class NORVANE_API NewtonResult {
public:
    float residual_norm = 0.0f;
    float correction_norm = 0.0f;
};

// One Newton step on one equation's own field, every other field held fixed.
// Appends both norms to the equation's histories.
NORVANE_API NewtonResult tri_newton(Equation* equation, State* state,
                                    TriDiagWorkSpace* workspace);

// Passes over the ordered list, one Newton step per equation and pass, until
// every correction norm is below tolerance (at least two passes, at most
// max(2, max_passes − 1)). A pass after the second that leaves a non-finite
// correction and a field holding a NaN or an infinity ends the loop, not
// converged. Writes the pass counter, which starts at 2, into
// state->pass_count. Returns true when the last pass converged. Each
// equation's histories are appended to until they hold max(2, max_passes)
// entries (or history_limit, when it is smaller); later steps are not recorded.
NORVANE_API bool semi_implicit_solve(std::vector<Equation*> equations, State* state,
                                     double tolerance, int32_t max_passes,
                                     TriDiagWorkSpace* workspace);

// What a pass loop asks before every pass: whether the call it serves still
// allows it (a bound on the work of the call, or a host that cancels).
// passes counts the passes this solve has made so far.
class PassWatch {
public:
    virtual bool allow_pass(int64_t passes) = 0;

protected:
    ~PassWatch() = default;
};

// semi_implicit_solve, with watch asked before every pass (null: never): a
// pass it does not allow ends the solve at once, not converged, with the
// fields and pass_count of the last pass made. Internal: not exported.
bool watched_semi_implicit_solve(const std::vector<Equation*>& equations, State* state,
                                 double tolerance, int32_t max_passes,
                                 TriDiagWorkSpace* workspace, PassWatch* watch);

class CoupledStep;

// How the pass loop solves and records: the choices in which integrators
// differ. Internal: not exported.
struct PassOptions {
    double tolerance = 0.0;
    int32_t max_passes = 2;
    PassWatch* watch = nullptr;
    // Each step's system solved with reciprocal pivots (solve_tridiag_reciprocal)
    // instead of solve_tridiag; the correction norm is then summed in the
    // order of the back substitution.
    bool reciprocal_pivots = false;
    // The Newton histories appended to (see semi_implicit_solve); without
    // them the residual norm is not formed.
    bool record = true;
    // Inverse pivots, N − 1 entries of room: needed with reciprocal_pivots.
    double* inverse = nullptr;
    // The scratch's buffers kept from one solve to the next (its stamp is
    // fresh all the same), for a solver that solves the same State again and
    // again; otherwise they are released when the solve ends.
    bool keep_scratch = false;
    // The previous level is synthetic and enters only through its time
    // terms (see SolveContext::previous_torques_unused).
    bool synthetic_previous = false;
    // The director and its flows solved together by one block step per pass,
    // made where the pass reaches its first member, instead of one step per
    // equation (null: every equation on its own field).
    CoupledStep* coupled = nullptr;
    // A modified Newton iteration: each step solves with the equation's kept
    // factors, formed anew (from the full rows) only where they are due, and
    // assembles the residual alone otherwise (null: the Jacobian of every
    // step). Overrides reciprocal_pivots.
    KeptFactors* kept = nullptr;
};

enum class PassOutcome { kConverged, kUnconverged, kStopped };

// What an integrator adds to the pass loop besides its convergence rule.
// Every hook is optional.
class PassPolicy {
public:
    // The norm of what equation e's correction x applies to state, whose
    // correction norm is norm: less where a bound of the field takes over.
    // A pass whose applied norms are all below the tolerance while its
    // correction norms are not is settled: it ends the solve, not converged.
    virtual double applied_norm(size_t e, const std::vector<double>& x, double norm,
                                const State& state);
    // The norm of equation e's correction x (whose correction norm is norm)
    // that the pass loop's convergence test reads, and corrected() receives:
    // less where part of the field does not move the solution it stands for.
    virtual double converging_norm(size_t e, const std::vector<double>& x, double norm,
                                   const State& state);
    // Equation e's correction norm in the pass with counter pass (as
    // converging_norm gives it).
    virtual void corrected(size_t e, int64_t pass, double norm);
    // Asked after the first pass: true ends the solve there, converged.
    virtual bool first_pass_suffices();
    // Asked after every later pass, below_tolerance telling whether every
    // correction norm of the pass was below the tolerance: kConverged ends
    // the solve converged, kGiveUp ends it not converged, kGoOn leaves it to
    // the loop's own rules. By default converged exactly when below the
    // tolerance.
    enum class Verdict { kGoOn, kConverged, kGiveUp };
    virtual Verdict judge(int64_t pass, bool below_tolerance);

protected:
    ~PassPolicy() = default;
};

// The pass loop of every integrator (semi_implicit_solve's rules, with the
// options and the policy's hooks); the watch's refusal gives kStopped.
PassOutcome pass_loop(const std::vector<Equation*>& equations, State* state,
                      const PassOptions& options, TriDiagWorkSpace* workspace,
                      PassPolicy* policy);

// Empties every equation's Newton histories, between the solves of a series
// whose histories no one reads.
void clear_histories(const std::vector<Equation*>& equations);
