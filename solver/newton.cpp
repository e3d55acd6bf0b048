#include "solver/newton.h"

#include <algorithm>
#include <cmath>

namespace {
// Euclidean norm divided by the number of entries (not the root mean square).
float scaled_norm(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return static_cast<float>(std::sqrt(sum) / static_cast<double>(v.size()));
}
}  // namespace

namespace {

// One Newton step; its two norms are appended to the equation's histories when
// record is set.
NewtonResult newton_step(Equation* equation, State* state, TriDiagWorkSpace* workspace,
                         bool record) {
    NewtonResult result;
    result.correction_norm = 0.0f;
    TriDiagWorkSpace& w = *workspace;
    equation->evaluate(w.residual, w.lower, w.upper, w.diagonal, state);
    // Measured before the solve, which destroys the right-hand side.
    result.residual_norm = scaled_norm(w.residual);
    solve_tridiag(w.diagonal, w.upper, w.lower, w.residual, w.correction);
    result.correction_norm = scaled_norm(w.correction);
    equation->update(w.correction, state);
    if (record) {
        equation->residual_history.push_back(static_cast<double>(result.residual_norm));
        equation->correction_history.push_back(static_cast<double>(result.correction_norm));
    }
    return result;
}

// True when some equation's field holds a NaN or an infinity: the measure of a
// State against itself is 0 for finite fields and NaN otherwise.
bool field_gone_non_finite(const std::vector<Equation*>& equations, State* state) {
    for (Equation* equation : equations) {
        if (std::isnan(equation->difference(state, state))) return true;
    }
    return false;
}

// Opens the State's scratch for one solve and releases it when the solve ends,
// however it ends.
struct ScratchOfSolve {
    State* state;
    explicit ScratchOfSolve(State* s) : state(s) {
        state->scratch.release();
        state->scratch.open(state->size);
    }
    ~ScratchOfSolve() { state->scratch.release(); }
};

}  // namespace

NewtonResult tri_newton(Equation* equation, State* state, TriDiagWorkSpace* workspace) {
    return newton_step(equation, state, workspace, true);
}

bool semi_implicit_solve(std::vector<Equation*> equations, State* state, double tolerance,
                         int32_t max_passes, TriDiagWorkSpace* workspace) {
    return watched_semi_implicit_solve(equations, state, tolerance, max_passes, workspace,
                                       nullptr);
}

bool watched_semi_implicit_solve(const std::vector<Equation*>& equations, State* state,
                                 double tolerance, int32_t max_passes,
                                 TriDiagWorkSpace* workspace, PassWatch* watch) {
    const ScratchOfSolve scratch(state);
    // A history holds no more entries than a host can receive (a row of
    // max_passes, and the two passes every solve makes), however many solves
    // the equation object serves.
    const size_t room = static_cast<size_t>(max_passes > 2 ? max_passes : 2);
    int64_t pass = 2;
    for (;;) {
        if (watch && !watch->allow_pass(pass - 2)) return false;
        state->pass_count = pass;
        bool converged = true;
        bool non_finite = false;
        for (Equation* equation : equations) {
            const size_t keep = std::min(room, equation->history_limit);
            const bool record = equation->residual_history.size() < keep &&
                                equation->correction_history.size() < keep;
            const NewtonResult r = newton_step(equation, state, workspace, record);
            converged = converged && (tolerance > static_cast<double>(r.correction_norm));
            non_finite = non_finite || !std::isfinite(r.correction_norm);
        }
        if (pass == 2) {
            // A second pass always follows the first.
            pass = 3;
            continue;
        }
        if (converged) return true;
        // A NaN in a field stays there: every later pass would only carry it
        // on, so a pass loop whose fields went non-finite stops, not converged,
        // with the counter of this pass.
        if (non_finite && field_gone_non_finite(equations, state)) return false;
        if (pass >= max_passes) return false;
        ++pass;
    }
}
