#pragma once

// The walks of a two-dimensional cell that every entry point takes: the
// ramped equilibrium and the run over instants. The plain C entry points and
// the model handle both call these, so that the same cell gives the same
// numbers on either route, bit for bit.

#include <cstdint>
#include <vector>

#include "engine2d/engine2d.h"

namespace norvane2d {

// The equilibrium at `target` (one potential per electrode) from the
// engine's present director, every potential ramped from 0 in `steps` equal
// steps.
StaticReport ramped_equilibrium(Engine2D& engine, const std::vector<double>& target,
                                int32_t steps, double tolerance);

struct Series2D {
    // Per instant c: director at c·3·Nx·Nz, potential at c·Nx·R, energy at c
    // (J/m); NaN for the instants not reached.
    std::vector<double> directors, potentials, energies;
    int32_t reached = 0;      // instants written
    bool underflow = false;   // a step fell below the engine's floor
    bool stopped = false;     // the engine's step observer stopped the walk
    int64_t accepted = 0, rejected = 0;
};

// Instant 0 is the engine's present director under the potentials of
// instant 0 at times[0]; over the interval to instant c the electrodes hold
// the potentials of instant c (potentials[c·E + e]) and the director is
// advanced to times[c] with local error below `tolerance` (rad) per step.
// The times are non-decreasing; an instant at the time of the one before
// holds the director and solves the potential of its own electrode values.
// May throw what the engine throws (std::bad_alloc, a singular system).
void run_series(Engine2D& engine, int32_t instants, const double* times,
                const double* potentials, double tolerance, Series2D& out);

}  // namespace norvane2d
