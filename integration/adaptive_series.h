#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "integration/adaptive_step.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

// Outcome of an adaptive walk over the instants.
enum class AdaptiveStatus : int32_t {
    kDone = 0,
    kRefused = 1,      // a lateral field with the DC potential: nothing solved
    kBudget = 2,       // the step budget or the work bound ran out (see work_bound.h)
    kCancelled = 3,    // the progress callback asked to stop
    kUnconverged = 4,  // done, but a static solve ended unconverged, or some step was
                       // accepted at the floor unconverged
};

// Work done by one walk.
struct AdaptiveTotals {
    int64_t steps = 0;     // accepted steps
    int64_t rejected = 0;  // rejected attempts
    int64_t solves = 0;    // implicit solves of the stepper (start-up solves included)
    int64_t passes = 0;    // Newton passes of those solves
    int64_t single = 0;    // solves of the stepper that ended after one pass
    int64_t factorisations = 0;  // solves of the stepper that formed their factors
    int64_t static_solves = 0;
    int64_t static_passes = 0;  // Newton passes of the static solves
    // Some accepted level read a twist link with half turns taken off.
    bool mended = false;
};

// Everything the walk needs besides the cell model.
struct AdaptiveSeries {
    const std::vector<double>* times;
    const std::vector<double>* voltages;
    const std::vector<double>* ac_flags;
    const std::vector<double>* drive_x;
    const std::vector<double>* drive_y;
    const std::vector<double>* dc_offsets;  // M entries (zeros when the host gives none)
    // The uniform in-plane AC (rms) field per instant, V/m (M entries each), or
    // null: held's field_x and field_y hold at every instant.
    const std::vector<double>* field_x = nullptr;
    const std::vector<double>* field_y = nullptr;
    // The drive values no per-instant array sets (null: none).
    const Drive* held = nullptr;
    bool flow = false;
    bool flow_y = false;
    AdaptiveControls controls;
    int64_t max_steps = 0;  // <= 0: the default bound of work_bound.h
    int32_t (*progress)(double time, int64_t steps, void* user) = nullptr;
    void* user = nullptr;
};

// The starting State of a static instant (the caller's profile for it); owned
// by the caller of the walk after it returns it.
using StartingState = std::function<State*(size_t instant)>;

// Receives instant c: the fields the equations solve as one flat vector (in
// the order of layout), the State that holds the other fields (those no
// equation changes, the same from one static instant to the next; base
// counts the static instants before c, from 0) and the largest pass counter
// since the instant before.
using InstantSink = std::function<void(size_t instant, const FieldLayout& layout,
                                       const double* fields, const State& base_state,
                                       size_t base, int64_t passes)>;

// Where the sink keeps the solved fields of instant c (layout.blocks() blocks
// of layout.n values, block b at b·stride from the pointer; the slot sets
// *stride, layout.n when the blocks follow one another), so that an
// interpolated instant is written there in place: the sink is then handed
// that same pointer. nullptr, or no slot at all: the walk interpolates into a
// buffer of its own, and every pointer handed to the sink is one flat vector.
using InstantSlot =
    std::function<double*(size_t instant, const FieldLayout& layout, size_t* stride)>;

// The response of the cell at every instant with steps chosen by error
// control. The equation list, the drive of each instant and the static
// instants are those of compute_states; a drive that differs between two
// advancing instants is a breakpoint where a step ends. parameters must have
// implicit_weight 1.
AdaptiveStatus compute_states_adaptive(const AdaptiveSeries& series,
                                       const StartingState& starting_state,
                                       Parameters* parameters, Geometry* geometry,
                                       const InstantSink& sink, AdaptiveTotals* totals,
                                       const InstantSlot& slot = InstantSlot());
