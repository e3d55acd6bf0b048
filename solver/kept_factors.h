#pragma once

// The factors of each equation's tridiagonal Jacobian, kept from the pass in
// which they were formed for the passes and solves after it: a modified
// Newton iteration, whose passes assemble only the residual and solve with
// the kept factors (two sweeps of one multiply and one subtraction per row,
// no division, each sweep from both ends at once: see kept_factors.cpp).
// Whoever owns the factors decides when they are formed anew.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solver/tridiag.h"

class KeptFactors {
public:
    // Room for `equations` systems of n rows: allocated here, never in a pass.
    KeptFactors(size_t equations, int32_t n);

    // Every equation forms its factors at its next step (then keeps them).
    void renew();
    // Whether equation e forms its factors at its next step.
    bool due(size_t e) const { return due_[e] != 0; }
    // Formed since the last renew(): by every equation.
    bool formed() const;

    // Factors the system in w (destroying w.diagonal) as equation e's, and
    // solves it with them. A zero pivot gives non-finite factors and x.
    double factor_and_solve(size_t e, TriDiagWorkSpace& w);
    // Solves w.residual (destroyed) with equation e's kept factors into
    // w.correction. Both return Σx², summed as the back substitution forms x
    // (last entry first).
    double solve(size_t e, TriDiagWorkSpace& w) const;

private:
    // Per equation and row: the elimination's multiplier, the inverse pivot
    // and the substitution's coupling over the pivot (see kept_factors.cpp).
    struct Factors {
        std::vector<double> multiplier, inverse, coupling;
    };
    std::vector<Factors> factors_;
    std::vector<char> due_;
};
