#pragma once

#include <cstdint>
#include <vector>

#include "model/export.h"
#include "equations/equation.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"
#include "integration/step_watch.h"
#include "solver/newton.h"

// dt > 0: previous advanced over dt by step doubling. Otherwise a static solve of
// the stationary equations, starting from the fields of previous or, when it is
// null, from the initial profiles. drive, when given, is the drive the result is
// solved under (previous keeps its own); otherwise that of previous (none for a
// start from the initial profiles). The result is a new State owned by the
// caller; it points at the drive it was solved under.
NORVANE_API State* compute_state(std::vector<Equation*> equations, Parameters* parameters,
                                 Geometry* geometry, State* previous, double dt,
                                 double tolerance, int32_t max_passes, double change_tolerance,
                                 double min_dt, StepWatch* watch = nullptr,
                                 const Drive* drive = nullptr);

// The static solve of compute_state (dt <= 0), with watch asked before every
// pass (see watched_semi_implicit_solve); converged, when given, receives
// whether its last pass converged. Internal: not exported.
State* compute_static_state(const std::vector<Equation*>& equations, Parameters* parameters,
                            Geometry* geometry, State* previous, double tolerance,
                            int32_t max_passes, PassWatch* watch, bool* converged,
                            const Drive* drive = nullptr);
