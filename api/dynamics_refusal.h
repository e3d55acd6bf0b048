#pragma once

// The calls of the dynamics entry points that cannot be carried out: fewer than
// two nodes, no instant, a negative species count, or an advancing instant
// without a positive step floor or over an infinite interval (a step floor is
// what ends the splitting or shrinking of a step, and an infinite interval
// would never be covered).

#include <cmath>
#include <cstdint>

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
