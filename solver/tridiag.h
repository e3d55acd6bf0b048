#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"

// Scratch storage of one tridiagonal system, shared by every equation and every
// Newton step of one solve. Row i: lower[i−1]·x[i−1] + diagonal[i]·x[i] +
// upper[i]·x[i+1] = residual[i].
class NORVANE_API TriDiagWorkSpace {
public:
    std::vector<double> correction;  // N: solution x
    std::vector<double> residual;    // N: right-hand side, destroyed by the solve
    std::vector<double> diagonal;    // N: destroyed by the solve
    std::vector<double> upper;       // N − 1
    std::vector<double> lower;       // N − 1

    explicit TriDiagWorkSpace(int32_t n);
};

// Thomas algorithm without pivoting; N is the length of x. Overwrites
// diagonal[1…] and rhs[1…]; returns 0. A zero pivot gives non-finite x.
NORVANE_API int solve_tridiag(std::vector<double>& diagonal, std::vector<double>& upper,
                              std::vector<double>& lower, std::vector<double>& rhs,
                              std::vector<double>& x);

// The same elimination on the system in w, keeping the reciprocal of every
// pivot in inverse (N − 1 entries of room) so that the back substitution
// multiplies instead of dividing: the same solution up to the last bits, at
// less cost. Solves into w.correction (destroying w.diagonal and w.residual)
// and returns Σx², summed as the back substitution forms x (last entry first).
double solve_tridiag_reciprocal(TriDiagWorkSpace& w, double* inverse);
