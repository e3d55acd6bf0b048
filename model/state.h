#pragma once

#include <cstdint>
#include <vector>

#include "model/drive.h"
#include "model/export.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/solve_scratch.h"

// Every field of the cell on the grid at one instant, with the link to the time
// level before it. The State owns its arrays and none of the objects it points to.
class NORVANE_API State {
public:
    uint64_t size = 0;         // N
    double time = 0.0;         // s
    bool transient = false;    // reached by a step of positive length: time terms are on
    Geometry* geometry = nullptr;      // shared grid, not owned
    Parameters* parameters = nullptr;  // shared parameters, not owned
    State* previous = nullptr;         // one time level earlier, not owned
    // The drive the level is solved under, not owned: that of the level
    // before it, or the one the starting State was built with (no drive at
    // all when none was given).
    const Drive* drive = nullptr;
    std::vector<double> tilt;     // θ, rad
    std::vector<double> twist;    // φ, rad
    std::vector<double> flowx;    // vx, m/s
    std::vector<double> flowy;    // vy, m/s
    std::vector<double> volt_ac;  // AC (rms) potential, V
    std::vector<double> volt_dc;  // DC potential, V
    std::vector<std::vector<double>> ions;          // per species, C/m³
    std::vector<std::vector<double>> surface_ions;  // per species: at z = 0, at z = d
    int64_t pass_count = 0;  // counter of the last Newton pass
    // The representation each twist link (nodes i, i+1) is held in while this
    // level is solved, in whole half turns: the one the level before it was
    // read with (twist_links). Empty where the level has no memory of one (a
    // profile given by the host): its links are then read nearest its steps.
    std::vector<double> links;
    // Some link of this level or of one before it was read with half turns
    // taken off: the run has reached the regime where the twist links stand
    // for the director rather than for the raw twist steps.
    bool mended = false;
    // Shared working values of the equations while this State is solved; not
    // part of the cell's state, not copied.
    SolveScratch scratch;

    // Starting State with the initial profiles of the cell under drive (the
    // potentials linear between the electrodes); nullptr: no drive.
    State(uint64_t count, Parameters* parameters, Geometry* geometry,
          const Drive* drive = nullptr);
    // Exact copy: scalars and links copied, arrays duplicated.
    State(const State& other) = default;
    // Next time level of previous after a step dt (dt = 0: start of a static solve).
    State(State* previous, double dt, Parameters* parameters, Geometry* geometry);

    State& operator=(const State& other) = default;

    void init(uint64_t count, Parameters* parameters, Geometry* geometry);

    // The drive of a State built without one: every potential and gradient zero.
    static const Drive* no_drive();
};
