#pragma once

// The equilibrium branch of a cell in the AC (rms) voltage, followed through
// its turning points by pseudo-arclength continuation.
//
// A supertwisted cell's director at mid-plane does not rise steadily with the
// voltage: past some twist and d/p the curve of the mid-plane tilt against the
// voltage bends back into an S, with a lower and an upper stable branch joined
// by an unstable one between two turning points (folds). A ramp of static
// solves in the voltage cannot pass a fold (there is no nearby state beyond
// it); continuation in the arclength of the curve in (profile, voltage) can.
//
// The unknowns are the director fields the cell's equation list solves (the
// tilt, and the twist of a twisted or chiral cell) at every node, and the
// voltage. The AC potential is not an unknown: for a given director it is
// solved exactly (its equation is linear in it), so the residual is that of
// the director rows with the potential in equilibrium with the director (the
// stationary state of the energy at constant voltage with the potential
// eliminated). The Jacobian of that residual map is formed by central
// differences, column by column (dense: the potential couples every node to
// every other through the charge on the electrodes), and factorised by LU
// with partial pivoting. With N = 61 and two fields this is a 123 x 123
// system; no vector library is involved, so the result is the same on every
// machine up to rounding of the same operations in the same order.
//
// Stability: the director rows are the energy's gradient with a positive
// weight per row (or a constant sign per field), so the residual Jacobian at
// fixed voltage J is similar to a symmetric matrix with the inertia of the
// energy's second variation. The sign of det J relative to that of the
// field-free (stable) start counts the unstable modes modulo 2, and it flips
// exactly where the curve turns (the voltage component of the tangent passes
// zero). Between the folds of an S the count is odd: unstable.

#include <cstdint>
#include <functional>
#include <vector>

#include "model/parameters.h"

struct BranchRequest {
    double v_start = 0.0;   // V: the branch starts at the equilibrium reached from the
                            // field-free profile (uniform tilt, linear twist) here
    double v_end = 5.0;     // V: the trace ends where the curve reaches it
    double step = 0.05;     // first arclength step (see BranchPoint::arclength)
    double max_step = 0.2;  // largest arclength step
    double min_step = 1e-6; // a corrector that fails at this step ends the trace
    double tolerance = 1e-10;  // largest Newton correction of an accepted point, rad or V
    int32_t max_points = 2000; // points of the curve at most
    double voltage_scale = 1.0;  // V: the voltage's weight in the arclength
    // Called after every accepted point (its voltage, the points so far); a
    // non-zero return stops the trace, which then keeps what it has.
    std::function<int(double voltage, int64_t points)> progress;
};

struct BranchPoint {
    double voltage = 0.0;    // V
    double arclength = 0.0;  // sqrt(sum of squared changes / N + (dV / scale)^2), summed
    double tangent_voltage = 0.0;  // dV/ds: > 0 rising, < 0 on a part that bends back
    bool stable = true;      // even number of unstable modes (see above)
    int32_t segment = 0;     // turning points passed from the start: 0 lower branch, ...
    std::vector<double> tilt, twist, volt_ac;  // N each, rad, rad, V
};

struct TurningPoint {
    double voltage = 0.0;   // V
    double arclength = 0.0;
    int32_t after = 0;      // index of the curve point just before it
    bool maximum = false;   // the voltage has a maximum there (the lower branch ends:
                            // the switch-up voltage of a rising sweep)
    std::vector<double> tilt, twist;
};

// A converged state at a given voltage, on the traced curve.
struct BranchState {
    double voltage = 0.0;
    bool stable = true;
    int32_t segment = 0;
    double correction = 0.0;  // last Newton correction, rad
    std::vector<double> tilt, twist, volt_ac;
};

struct BranchTrace {
    std::vector<BranchPoint> points;
    std::vector<TurningPoint> turns;
    double switch_up = 0.0;    // V: first maximum of the voltage; NaN without one
    double switch_down = 0.0;  // V: first minimum after it; NaN without one
    bool reached_end = false;  // the curve reached v_end
    bool stopped = false;      // progress asked to stop
    bool returned = false;     // the curve crossed 0 V away from v_end (a closed loop)
    int64_t jacobians = 0;     // Jacobians formed
    int64_t residuals = 0;     // residual evaluations
};

// Whether the arclength method can solve the cell: the equations of a static
// solve are the AC potential and the director (no DC potential, ions or
// flow), and the grid has at least 3 nodes.
bool branch_supported(const Parameters& parameters, uint64_t nodes);

// Traces the branch from v_start to v_end. The voltage along the curve is
// that of the bottom electrode (the top one at zero); every other value is
// the cell's.
// Throws std::bad_alloc when memory runs out; returns false (trace empty)
// when the start does not converge.
bool trace_voltage_branch(const Parameters& parameters, uint64_t nodes,
                          const BranchRequest& request, BranchTrace& trace);

// Per voltage, every state of the traced curve there, each converged by
// Newton at that voltage from the curve's linear interpolation, in the order
// of the curve; a crossing whose Newton does not converge is left out.
void branch_states_at(const Parameters& parameters, uint64_t nodes, const BranchTrace& trace,
                      const std::vector<double>& voltages, double tolerance,
                      std::vector<std::vector<BranchState>>& states);
