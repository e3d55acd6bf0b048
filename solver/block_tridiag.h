#pragma once

#include <cstddef>
#include <vector>

#include "model/export.h"

// A block-tridiagonal system of n block rows with k×k blocks (1 ≤ k ≤ kMaxBlock),
// factored once and solved for as many right-hand sides as needed. Block row
// i reads
//     lower(i)·x[i−1] + diagonal(i)·x[i] + upper(i)·x[i+1] = rhs[i],
// each block stored row-major (entry (r, c) at r·k + c), each x[i] a k-vector.
// The storage is sized once; factor() and solve() allocate nothing.
class NORVANE_API BlockTriDiag {
public:
    static constexpr int kMaxBlock = 4;

    BlockTriDiag(size_t n, int k);

    size_t rows() const { return n_; }
    int block() const { return k_; }

    double* lower(size_t i) { return lower_.data() + i * kk_; }    // i ≥ 1
    double* diagonal(size_t i) { return diagonal_.data() + i * kk_; }
    double* upper(size_t i) { return upper_.data() + i * kk_; }    // i ≤ n − 2

    // Block elimination from the first row down (the block Thomas algorithm),
    // each reduced diagonal block factored by Gaussian elimination with row
    // pivoting. Overwrites the diagonal and upper blocks with the factors.
    // False when a reduced block is singular or not finite, or k is out of
    // range (the factors are then unusable).
    bool factor();

    // Solves with the factors for b (n·k entries), in place: b becomes x.
    void solve(double* b) const;

private:
    size_t n_;
    int k_;
    size_t kk_;
    std::vector<double> lower_, diagonal_, upper_;
    std::vector<int> pivot_;  // per block row: the row swapped in at each elimination step
    std::vector<double> inverse_;  // per block row: reciprocals of the pivots
};
