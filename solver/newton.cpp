#include "solver/newton.h"

#include <cmath>

namespace {
// Euclidean norm divided by the number of entries (not the root mean square).
float scaled_norm(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return static_cast<float>(std::sqrt(sum) / static_cast<double>(v.size()));
}
}  // namespace

NewtonResult tri_newton(Equation* equation, State* state, TriDiagWorkSpace* workspace) {
    NewtonResult result;
    result.correction_norm = 0.0f;
    TriDiagWorkSpace& w = *workspace;
    equation->evaluate(w.residual, w.lower, w.upper, w.diagonal, state);
    // Measured before the solve, which destroys the right-hand side.
    result.residual_norm = scaled_norm(w.residual);
    solve_tridiag(w.diagonal, w.upper, w.lower, w.residual, w.correction);
    result.correction_norm = scaled_norm(w.correction);
    equation->update(w.correction, state);
    equation->residual_history.push_back(static_cast<double>(result.residual_norm));
    equation->correction_history.push_back(static_cast<double>(result.correction_norm));
    return result;
}

namespace {
// Opens the State's scratch for one solve and releases it when the solve ends,
// however it ends.
struct ScratchOfSolve {
    State* state;
    explicit ScratchOfSolve(State* s) : state(s) {
        state->scratch.release();
        state->scratch.stamp = new_solve_stamp();
    }
    ~ScratchOfSolve() { state->scratch.release(); }
};
}  // namespace

bool semi_implicit_solve(std::vector<Equation*> equations, State* state, double tolerance,
                         int32_t max_passes, TriDiagWorkSpace* workspace) {
    const ScratchOfSolve scratch(state);
    int64_t pass = 2;
    for (;;) {
        state->pass_count = pass;
        bool converged = true;
        for (Equation* equation : equations) {
            const NewtonResult r = tri_newton(equation, state, workspace);
            converged = converged && (tolerance > static_cast<double>(r.correction_norm));
        }
        if (pass == 2) {
            // A second pass always follows the first.
            pass = 3;
            continue;
        }
        if (converged) return true;
        if (pass >= max_passes) return false;
        ++pass;
    }
}
