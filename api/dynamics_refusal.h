#pragma once

// The calls of the dynamics entry points that cannot be carried out: fewer than
// two nodes, no instant, a negative species count, or an advancing instant
// without a positive step floor or over an infinite interval (a step floor is
// what ends the splitting or shrinking of a step, and an infinite interval
// would never be covered).

#include <cmath>
#include <cstdint>

#include "include/norvane.h"

inline bool dynamics_refused(const int32_t* nodes, const int32_t* instants,
                             const int32_t* species_count, const double* times,
                             const double* min_dt) {
    if (nodes[0] < 2 || instants[0] < 1 || species_count[0] < 0) return true;
    const bool floor_ok = min_dt[0] > 0.0;
    for (int64_t c = 1; c < instants[0]; ++c) {
        if (!(times[c] > times[c - 1])) continue;
        if (!floor_ok || std::isinf(times[c] - times[c - 1])) return true;
    }
    return false;
}

// The controls of the error-controlled entry point that cannot be meant, on
// top of the refusals above: a Newton tolerance that is not a positive finite
// number (a solve could never converge, or always would), and, when an
// instant advances, an rtol outside [NORVANE_MIN_RTOL, NORVANE_MAX_RTOL]
// (NaN included: no error estimate could pass below round-off, and every one
// would pass above a relative error of 1) or a step floor min_dt so small
// that the advancing intervals hold more than NORVANE_MAX_FLOOR_STEPS steps
// of it (the floor is where a step is taken whatever the error control says).
inline bool adaptive_controls_refused(const int32_t* instants, const double* times,
                                      const double* tolerance, const double* min_dt,
                                      const double* rtol) {
    if (!(tolerance[0] > 0.0) || std::isinf(tolerance[0])) return true;
    double span = 0.0;  // of the advancing intervals, each finite (see above)
    bool advancing = false;
    for (int64_t c = 1; c < instants[0]; ++c) {
        if (!(times[c] > times[c - 1])) continue;
        advancing = true;
        span += times[c] - times[c - 1];
    }
    if (!advancing) return false;
    if (!(rtol[0] >= NORVANE_MIN_RTOL && rtol[0] <= NORVANE_MAX_RTOL)) return true;
    return !(span / min_dt[0] <= NORVANE_MAX_FLOOR_STEPS);
}
