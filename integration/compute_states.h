#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"
#include "integration/step_watch.h"

// Response of the cell to a drive that changes per instant: one new State per
// entry of times, owned by the caller. The equation set is chosen from the
// cell's configuration (AC drive, ion species, flexoelectricity, flow, twist)
// and lives only for this call; the drive of each instant is written into a
// record of the call's own, which every State it solves points at (the
// returned States point at held, or at no drive). held: the drive values no
// per-instant array sets (the lateral field; null: none). With a watch, its callback is asked after every accepted
// interval and after every static solve another instant follows; when it asks
// to stop, the States of the instants completed before are returned (fewer
// than times holds). A lateral field together with the DC potential
// (flexoelectricity or ions) is not modelled: such a call returns no State.
NORVANE_API std::vector<State*> compute_states(
    const std::vector<double>& times, const std::vector<double>& voltages,
    const std::vector<double>& ac_flags, const std::vector<double>& drive_x,
    const std::vector<double>& drive_y, const std::vector<State*>& initial_states, bool flow,
    bool flow_y, Parameters* parameters, Geometry* geometry, double tolerance,
    int32_t max_passes, double change_tolerance, double min_dt, StepWatch* watch = nullptr,
    const Drive* held = nullptr);

// As compute_states, with the starting State of static instant i built by
// start_of(i) (null: the initial profile) when the walk reaches it, and
// released as soon as that instant is solved, so that the starting profiles
// of a series are never held all at once. The static results link to no
// previous State.
std::vector<State*> compute_states_built(const std::vector<double>& times,
                                         const std::vector<double>& voltages,
                                         const std::vector<double>& ac_flags,
                                         const std::vector<double>& drive_x,
                                         const std::vector<double>& drive_y,
                                         const std::function<State*(size_t)>& start_of,
                                         bool flow, bool flow_y, Parameters* parameters,
                                         Geometry* geometry, double tolerance,
                                         int32_t max_passes, double change_tolerance,
                                         double min_dt, StepWatch* watch = nullptr,
                                         const Drive* held = nullptr);

// The ordered equation list that compute_states builds for these drive flags
// and parameters; the caller owns the objects. dc_drive adds the DC potential
// equation for a DC offset on AC instants; lateral, the AC potential, tilt and
// twist of a cell with a lateral field. Internal: not exported.
std::vector<Equation*> build_equation_list(const std::vector<double>& ac_flags,
                                           bool flow, bool flow_y,
                                           const Parameters* parameters,
                                           bool dc_drive = false, bool lateral = false);

// Whether the DC potential is solved: flexoelectric polarisation, mobile ions
// (first species present) or a DC offset on AC instants (dc_drive).
bool dc_potential_present(const Parameters* parameters, bool dc_drive = false);

// Whether a call is refused for combining a lateral field with the DC
// potential: the flexoelectric and ion terms have no lateral part here, so the
// result would be wrong rather than approximate.
bool lateral_field_refused(const Drive& drive, const Parameters* parameters,
                           bool dc_drive = false);

// Writes the drive of one instant into drive (its lateral field and open
// circuit are left as they are). With the DC potential
// solved, a DC instant (ac_flag zero) drives the DC electrode and an AC instant
// the AC electrode, with dc_offset on the DC electrode; without it the voltage
// always goes to the AC electrode. The top electrode is held at zero for both.
void apply_drive(Drive* drive, bool dc_present, double voltage, double ac_flag,
                 double drive_x, double drive_y, double dc_offset = 0.0);
