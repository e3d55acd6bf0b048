#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/state.h"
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
