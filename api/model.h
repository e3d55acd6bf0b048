#pragma once

// The state behind a norvane_model handle: the value of every option, the
// progress callback and the results of the last solve. Everything is owned by
// the handle; nothing is shared between handles.

#include <cstdint>
#include <vector>

#include "api/options.h"
#include "include/norvane.h"
#include "model/parameters.h"

struct ModelResults {
    int64_t nodes = 0, instants = 0, species = 0;  // 0 instants: nothing solved yet
    std::vector<double> z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions, surface_ions;
    std::vector<int64_t> pass_counts;
    int64_t steps = 0, rejected = 0, solves = 0, passes = 0, static_solves = 0, reached = 0;
    // A two-dimensional cell: x (Nx), z_stack (R), director (M' 3 Nx Nz),
    // potential (M' Nx R), energy (M'); z holds the Nz liquid-crystal rows.
    std::vector<double> x, z_stack, director, potential, energy;
};

struct norvane_model {
    // Per option, in the order of kOptions: a double scalar as one value, an
    // array as its elements (none for a starting profile left at the default);
    // an int option's value is in ints.
    std::vector<std::vector<double>> values;
    std::vector<int64_t> ints;
    norvane_progress progress = nullptr;
    void* user = nullptr;
    ModelResults results;
    // A fixed buffer, so that reporting a failure never allocates.
    char message[480] = {0};

    norvane_model();
};

// Writes the handle's message (printf-style) and returns status.
int32_t report(norvane_model& model, int32_t status, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The cell model of the handle's options: the record lcd_dynamics_adaptive
// builds from the same values, with the chiral pitch and the azimuthal
// anchoring added.
Parameters model_parameters(const norvane_model& model);

// The static solve of the first instant (equilibrium) or the run over every
// instant, with the results stored on the handle only when the call succeeds
// as a whole. May throw std::bad_alloc; the handle is then unchanged.
int32_t solve_model(norvane_model& model, bool equilibrium);

// The same for a two-dimensional cell (dimensions = 2), on the 2D engine.
int32_t solve_model2d(norvane_model& model, bool equilibrium);
