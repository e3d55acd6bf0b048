/*
 * Walks an Engine2D through a list of instants: each row of electrode potentials is set before the
 * advance to its time, then director, potential and energy are copied into flat arrays.
 */
#include "engine2d/series2d.h"

#include <algorithm>
#include <limits>

namespace norvane2d {

StaticReport ramped_equilibrium(Engine2D& engine, const std::vector<double>& target,
                                int32_t steps, double tolerance) {
    // The ramp starts from 0 whatever potentials an earlier call left; the director is not reset
    // here.
    engine.set_potentials(std::vector<double>(target.size(), 0.0));
    return engine.equilibrium(target, steps, tolerance);
}

void run_series(Engine2D& engine, int32_t instants, const double* times,
                const double* potentials, double tolerance, Series2D& out) {
    const size_t m = static_cast<size_t>(instants);
    const size_t ne = engine.cell().electrodes.size();
    const size_t nd = engine.director().size(), nv = engine.potential().size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // After an early return the rows from the failed instant on stay NaN.
    out.directors.assign(m * nd, nan);
    out.potentials.assign(m * nv, nan);
    out.energies.assign(m, nan);
    out.reached = 0;
    out.underflow = out.stopped = false;
    out.accepted = out.rejected = 0;
    for (size_t c = 0; c < m; ++c) {
        // Set before the advance, since row c holds over the interval ending at times[c]; with ne
        // = 2, c = 3 reads entries 6 and 7.
        engine.set_potentials(std::vector<double>(potentials + c * ne, potentials + (c + 1) * ne));
        if (c == 0) {
            engine.set_time(times[0]);
        } else {
            const DynamicReport rep = engine.advance(times[c], tolerance);
            // Added before the checks, so the steps of an unfinished interval count too.
            out.accepted += rep.accepted;
            out.rejected += rep.rejected;
            // Tested before reached, so a stopped walk is not reported as underflow.
            if (rep.stopped) {
                out.stopped = true;
                return;
            }
            if (!rep.reached) {
                out.underflow = true;
                return;
            }
        }
        out.energies[c] = engine.energy();
        std::copy(engine.director().begin(), engine.director().end(),
                  out.directors.begin() + c * nd);
        std::copy(engine.potential().begin(), engine.potential().end(),
                  out.potentials.begin() + c * nv);
        out.reached = static_cast<int32_t>(c + 1);
    }
}

}  // namespace norvane2d
