#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

// Response of the cell to a drive that changes per instant: one new State per
// entry of times, owned by the caller. The equation set is chosen from the
// cell's configuration (AC drive, ion species, flexoelectricity, flow, twist)
// and lives only for this call; the drive members of parameters keep the last
// instant's values.
NORVANE_API std::vector<State*> compute_states(
    const std::vector<double>& times, const std::vector<double>& voltages,
    const std::vector<double>& ac_flags, const std::vector<double>& drive_x,
    const std::vector<double>& drive_y, const std::vector<State*>& initial_states, bool flow,
    bool flow_y, Parameters* parameters, Geometry* geometry, double tolerance,
    int32_t max_passes, double change_tolerance, double min_dt);

// The ordered equation list that compute_states builds for these drive flags
// and parameters; the caller owns the objects. Internal: not exported.
std::vector<Equation*> build_equation_list(const std::vector<double>& ac_flags,
                                           bool flow, bool flow_y,
                                           const Parameters* parameters);
