#include "solver/newton.h"

#include <algorithm>
#include <cmath>

#include "solver/change.h"
#include "solver/coupled_step.h"

namespace {

// Euclidean norm divided by the number of entries (not the root mean square),
// rounded to single precision, from the sum of squares of n entries.
float norm_of_sum(double sum, size_t n) {
    return static_cast<float>(std::sqrt(sum) / static_cast<double>(n));
}

float scaled_norm(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return norm_of_sum(sum, v.size());
}

// What one Newton step measured.
struct Step {
    NewtonResult norms;
    double applied = 0.0;     // norm of what the step applied (see PassPolicy)
    double converging = 0.0;  // norm the convergence test reads (see PassPolicy)
};

// One Newton step of equations[e] on state. Its two norms are appended to the
// equation's histories when record is set (and the residual norm is formed
// only then, or when asked for by residual).
Step newton_step(Equation* equation, size_t e, State* state, TriDiagWorkSpace* workspace,
                 const PassOptions& options, bool record, PassPolicy* policy) {
    Step step;
    TriDiagWorkSpace& w = *workspace;
    KeptFactors* kept = options.kept;
    const bool forms = kept == nullptr || kept->due(e);
    if (forms) {
        equation->evaluate(w.residual, w.lower, w.upper, w.diagonal, state);
    } else {
        equation->evaluate_residual(w.residual, w.lower, w.upper, w.diagonal, state);
    }
    // Measured before the solve, which destroys the right-hand side.
    if (record) step.norms.residual_norm = scaled_norm(w.residual);
    if (kept != nullptr) {
        const double sum = forms ? kept->factor_and_solve(e, w) : kept->solve(e, w);
        step.norms.correction_norm = norm_of_sum(sum, w.correction.size());
    } else if (options.reciprocal_pivots) {
        const double sum = solve_tridiag_reciprocal(w, options.inverse);
        step.norms.correction_norm = norm_of_sum(sum, w.correction.size());
    } else {
        solve_tridiag(w.diagonal, w.upper, w.lower, w.residual, w.correction);
        step.norms.correction_norm = scaled_norm(w.correction);
    }
    const double norm = static_cast<double>(step.norms.correction_norm);
    step.applied = policy ? policy->applied_norm(e, w.correction, norm, *state) : norm;
    step.converging = policy ? policy->converging_norm(e, w.correction, norm, *state) : norm;
    equation->update(w.correction, state);
    if (record) {
        equation->residual_history.push_back(static_cast<double>(step.norms.residual_norm));
        equation->correction_history.push_back(norm);
    }
    return step;
}

// One block step of the coupled equations: every member's norms measured,
// its applied norm asked before the fields move, as newton_step does. False,
// with nothing applied or measured, when the step declines the solve.
template <class Records, class Measured>
bool coupled_pass(const std::vector<Equation*>& equations, State* state, CoupledStep* coupled,
                  PassPolicy* policy, const Records& records, const Measured& measured) {
    if (!coupled->solve(state)) return false;
    for (size_t m = 0; m < coupled->count(); ++m) {
        const size_t e = coupled->equation(m);
        const double r = static_cast<double>(coupled->correction_norm(m));
        const double applied =
            policy ? policy->applied_norm(e, coupled->correction(m), r, *state) : r;
        const double converging =
            policy ? policy->converging_norm(e, coupled->correction(m), r, *state) : r;
        Equation* equation = equations[e];
        if (records(equation)) {
            equation->residual_history.push_back(static_cast<double>(coupled->residual_norm(m)));
            equation->correction_history.push_back(r);
        }
        measured(e, converging, applied);
    }
    coupled->apply(state);
    return true;
}

// Opens the State's scratch for one solve and tells the equations what the
// solve is; when the solve ends, however it ends, closes the scratch (its
// buffers released, or kept for the next solve of the same State; the stamp
// is cleared either way) and gives the equations back their default context.
class ScratchOfSolve {
public:
    ScratchOfSolve(const std::vector<Equation*>& equations, State* state,
                   const PassOptions& options)
        : equations_(equations), scratch_(state->scratch), keep_(options.keep_scratch) {
        if (!keep_) scratch_.release();
        scratch_.open(state->size);
        SolveContext context;
        context.previous_torques_unused = options.synthetic_previous;
        for (Equation* e : equations_) e->context = context;
    }
    ~ScratchOfSolve() {
        for (Equation* e : equations_) e->context = SolveContext();
        scratch_.close(keep_);
    }
    ScratchOfSolve(const ScratchOfSolve&) = delete;
    ScratchOfSolve& operator=(const ScratchOfSolve&) = delete;

private:
    const std::vector<Equation*>& equations_;
    SolveScratch& scratch_;
    bool keep_;
};

}  // namespace

double PassPolicy::applied_norm(size_t, const std::vector<double>&, double norm, const State&) {
    return norm;
}
double PassPolicy::converging_norm(size_t, const std::vector<double>&, double norm,
                                   const State&) {
    return norm;
}
void PassPolicy::corrected(size_t, int64_t, double) {}
bool PassPolicy::first_pass_suffices() { return false; }
PassPolicy::Verdict PassPolicy::judge(int64_t, bool below_tolerance) {
    return below_tolerance ? Verdict::kConverged : Verdict::kGoOn;
}

NewtonResult tri_newton(Equation* equation, State* state, TriDiagWorkSpace* workspace) {
    return newton_step(equation, 0, state, workspace, PassOptions(), true, nullptr).norms;
}

bool semi_implicit_solve(std::vector<Equation*> equations, State* state, double tolerance,
                         int32_t max_passes, TriDiagWorkSpace* workspace) {
    return watched_semi_implicit_solve(equations, state, tolerance, max_passes, workspace,
                                       nullptr);
}

bool watched_semi_implicit_solve(const std::vector<Equation*>& equations, State* state,
                                 double tolerance, int32_t max_passes,
                                 TriDiagWorkSpace* workspace, PassWatch* watch) {
    PassOptions options;
    options.tolerance = tolerance;
    options.max_passes = max_passes;
    options.watch = watch;
    return pass_loop(equations, state, options, workspace, nullptr) == PassOutcome::kConverged;
}

PassOutcome pass_loop(const std::vector<Equation*>& equations, State* state,
                      const PassOptions& options, TriDiagWorkSpace* workspace,
                      PassPolicy* policy) {
    const ScratchOfSolve scratch(equations, state, options);
    const double tolerance = options.tolerance;
    // A history holds no more entries than a host can receive (a row of
    // max_passes, and the two passes every solve makes), however many solves
    // the equation object serves.
    const size_t room = static_cast<size_t>(options.max_passes > 2 ? options.max_passes : 2);
    int64_t pass = 2;
    for (;;) {
        if (options.watch && !options.watch->allow_pass(pass - 2)) return PassOutcome::kStopped;
        state->pass_count = pass;
        bool converged = true;
        bool settled = true;  // every correction the pass applied below the tolerance
        bool non_finite = false;
        // What one equation's step (on its own or in the coupled step) measured.
        auto measured = [&](size_t e, double r, double applied) {
            converged = converged && tolerance > r;
            settled = settled && tolerance > applied;
            non_finite = non_finite || !std::isfinite(r);
            if (policy) policy->corrected(e, pass, r);
        };
        auto records = [&](const Equation* equation) {
            const size_t keep = std::min(room, equation->history_limit);
            return options.record && equation->residual_history.size() < keep &&
                   equation->correction_history.size() < keep;
        };
        for (size_t e = 0; e < equations.size(); ++e) {
            CoupledStep* coupled = options.coupled;
            // A member of a coupled step that serves the solve is solved with
            // the others where the pass reaches the first; one that the step
            // declined, on its own.
            if (coupled != nullptr && coupled->covers(e) && coupled->serves(*state) &&
                (e != coupled->lead() ||
                 coupled_pass(equations, state, coupled, policy, records, measured)))
                continue;
            Equation* equation = equations[e];
            const Step step =
                newton_step(equation, e, state, workspace, options, records(equation), policy);
            measured(e, step.converging, step.applied);
        }
        if (pass == 2) {
            if (policy && policy->first_pass_suffices()) return PassOutcome::kConverged;
            // Otherwise a second pass always follows the first.
            pass = 3;
            continue;
        }
        using Verdict = PassPolicy::Verdict;
        const Verdict verdict = policy ? policy->judge(pass, converged)
                                       : (converged ? Verdict::kConverged : Verdict::kGoOn);
        if (verdict == Verdict::kConverged) return PassOutcome::kConverged;
        if (verdict == Verdict::kGiveUp) return PassOutcome::kUnconverged;
        // A NaN in a field stays there: every later pass would only carry it
        // on, so a pass loop whose fields went non-finite stops, not converged,
        // with the counter of this pass.
        if (non_finite && !fields_finite(equations, state)) return PassOutcome::kUnconverged;
        // Settled but not converged (only with a policy whose applied norms
        // differ): every later pass would compute the same corrections again.
        if (settled) return PassOutcome::kUnconverged;
        if (pass >= options.max_passes) return PassOutcome::kUnconverged;
        ++pass;
    }
}

void clear_histories(const std::vector<Equation*>& equations) {
    for (Equation* e : equations) {
        e->residual_history.clear();
        e->correction_history.clear();
    }
}
