#pragma once

// When the error-controlled stepper forms the factors of its iteration
// matrices anew. The stepper's solves are a modified Newton iteration on
// factors kept over passes and steps; the matrix of a time-dependent row is
// its torque Jacobian less k/c on the diagonal (c = h/α, k the row's
// viscous coefficient), so a change of c moves it away from the kept one,
// and so do the fields over many steps. The factors are formed anew for a
// solve when c has changed by more than kMaxChange since they were formed,
// when kMaxSolves solves have used them, or when asked (a new drive, a solve
// that failed, or one that needed more than one pass on them).

#include <cmath>
#include <cstdint>

class FactorAge {
public:
    // Largest relative change of c a kept factorisation serves.
    static constexpr double kMaxChange = 0.3;
    // Most solves one factorisation serves.
    static constexpr int64_t kMaxSolves = 20;

    // Whether a solve at c forms its factors anew.
    bool due(double c) const {
        return renew_ || solves_ >= kMaxSolves || !(std::fabs(c / c_ - 1.0) <= kMaxChange);
    }
    // The factors were formed for a solve at c.
    void formed(double c) {
        c_ = c;
        solves_ = 0;
        renew_ = false;
    }
    // A solve used the factors.
    void used() { ++solves_; }
    // Solves that have used them since they were formed.
    int64_t solves() const { return solves_; }
    // The next solve forms them anew.
    void renew() { renew_ = true; }

private:
    double c_ = 0.0;
    int64_t solves_ = 0;
    bool renew_ = true;
};
