// The solves of a model handle: the options become the cell model of
// lcd_dynamics_adaptive (the same Parameters record, built by the same
// init_parameters from the same values), the same driver walks the instants,
// and the results are copied into the handle.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "api/held_results.h"
#include "api/model.h"
#include "api/options.h"
#include "integration/adaptive_series.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

namespace {

// Runs the one-dimensional solves of a handle, either over all its instants or for the first one
// alone as an equilibrium. solve_model copies the per-instant options, has check_instants refuse
// unusable time steps, and builds the cell with model_parameters. It then passes
// compute_states_adaptive three callbacks: one makes starting States, the other two reach a shared
// HeldResults. What was held is laid out in a local ModelResults and moved into the handle at the
// end, so a refusal on this path leaves the handle's earlier results in place. Two-dimensional
// handles are passed on before any of this.
const double kTwoPi = 6.283185307179586;

// An advancing instant needs a positive step floor and a finite interval, and
// the floor may not hold more than NORVANE_MAX_FLOOR_STEPS steps of the
// advancing time (summed as lcd_dynamics_adaptive sums it).
int32_t check_instants(norvane_model& model, const std::vector<double>& t, double min_dt) {
    double span = 0.0;
    for (size_t c = 1; c < t.size(); ++c) {
        // Only a strictly later instant advances time; an equal, earlier or NaN one is skipped.
        // Times 0, 0, 1, 3 give a span of 1 + 2 = 3. A list with no advance never meets the min_dt
        // test below.
        if (!(t[c] > t[c - 1])) continue;
        // Written as a negation so that a NaN min_dt is refused along with zero and negative ones.
        if (!(min_dt > 0.0))
            return report(model, NORVANE_OUT_OF_RANGE,
                          "min_dt = %.17g s must be > 0 s: times[%zu] = %.17g s advances from "
                          "times[%zu] = %.17g s",
                          min_dt, c, t[c], c - 1, t[c - 1]);
        // Two finite times can still differ by more than a double holds: 1e308 - (-1e308)
        // overflows to infinity.
        if (std::isinf(t[c] - t[c - 1]))
            return report(model, NORVANE_OUT_OF_RANGE,
                          "times[%zu] - times[%zu] is an infinite interval (s)", c, c - 1);
        span += t[c] - t[c - 1];
    }
    // The negation also refuses a quotient that is NaN or infinite, as when the sum itself
    // overflowed. The span > 0 term lets purely static lists through, where 0 / 0 would be NaN. A
    // span of 3 s with min_dt = 1e-3 s counts as 3000 steps.
    if (!(span / min_dt <= NORVANE_MAX_FLOOR_STEPS) && span > 0.0)
        return report(model, NORVANE_OUT_OF_RANGE,
                      "min_dt = %.17g s is below what the run can mean: %.17g s of advancing "
                      "time hold more than %g steps of it",
                      min_dt, span, NORVANE_MAX_FLOOR_STEPS);
    return NORVANE_DONE;
}

}  // namespace

// Builds the cell from the options alone, without changing the handle. The pitch and the azimuthal
// anchoring are not among the arguments of init_parameters, so they are set on the record
// afterwards. The branch trace calls this too, which keeps both kinds of solve on the same cell.
Parameters model_parameters(const norvane_model& model) {
    const std::vector<std::vector<double>>& v = model.values;
    // The host arrays of lcd_dynamics_adaptive, from the options.
    const double thickness = v[kThickness][0];
    const double elastic[3] = {v[kK11][0], v[kK22][0], v[kK33][0]};
    // No option feeds the sixth coefficient, so it is passed as zero; the second flexo entry below
    // is treated the same way.
    const double viscosity[6] = {v[kAlpha1][0], v[kAlpha2][0], v[kAlpha3][0],
                                 v[kAlpha4][0], v[kAlpha5][0], 0.0};
    const double dielectric[2] = {v[kEpsPerp][0], v[kEpsDelta][0]};
    const double flexo[2] = {v[kFlexo][0], 0.0};
    const double reserved[2] = {0.0, 0.0};
    const int32_t species_count = static_cast<int32_t>(model.ints[kSpeciesOption]);
    // Every stage of the method is a fully implicit solve of the equations.
    const double implicit = 1.0;
    Parameters parameters = init_parameters(
        &thickness, elastic, viscosity, dielectric, flexo, v[kTiltAnchoring].data(),
        v[kEasyTilt].data(), reserved, v[kWallTwist].data(), &species_count,
        v[kIonDensity].data(), v[kIonMobility].data(), v[kIonDiffusion].data(),
        v[kIonCharge].data(), v[kIonSurface].data(), &implicit);
    const double pitch = v[kPitch][0];
    // A pitch of zero stands for a cell without chirality and must not reach the division. A pitch
    // of 2 gives pi, and a negative pitch gives a negative wave number, hence the opposite
    // handedness.
    parameters.chiral_q0 = pitch == 0.0 ? 0.0 : kTwoPi / pitch;
    parameters.twist_anchoring_0 = v[kAzimuthalAnchoring][0];
    parameters.twist_anchoring_d = v[kAzimuthalAnchoring][1];
    return parameters;
}

// Returns the code that report gives. Besides a full run, a run that spent its budget, was
// cancelled or did not converge also stores its results, so the host can read the instants that
// were reached.
int32_t solve_model(norvane_model& model, bool equilibrium) {
    if (model.ints[kDimensions] == 2) return solve_model2d(model, equilibrium);
    const std::vector<std::vector<double>>& v = model.values;
    const int64_t n = model.ints[kNodesOption];
    const int64_t species = model.ints[kSpeciesOption];
    // An equilibrium uses entry 0 of each per-instant option. With one instant check_instants has
    // no pair to compare, so min_dt may then be zero.
    const int64_t m = equilibrium ? 1 : model.ints[kInstantsOption];
    const size_t count = static_cast<size_t>(m);

    // Each per-instant option must hold at least m values, since the copy runs to begin() + m
    // without a check.
    auto first = [&](int32_t k) { return std::vector<double>(v[k].begin(), v[k].begin() + m); };
    std::vector<double> t = first(kTimes), volts = first(kVoltages), ac = first(kDriveKind),
                        dx = first(kPressureGradientX), dy = first(kPressureGradientY),
                        offsets = first(kDcOffsets), field_x = first(kFieldX),
                        field_y = first(kFieldY);
    const double min_dt = v[kMinDt][0];
    // The test relies on NORVANE_DONE being zero: any other code leaves here, before the geometry
    // or a State is built.
    if (const int32_t refused = check_instants(model, t, min_dt)) return refused;

    Parameters parameters = model_parameters(model);
    const double thickness = parameters.thickness;
    // Starting States are built before any drive is applied.
    Parameters undriven = parameters;
    Geometry geometry(static_cast<uint64_t>(n), thickness);

    // The series stores pointers to the vectors above, not copies, so they have to stay alive and
    // unmoved until the walk returns.
    AdaptiveSeries series;
    series.times = &t;
    series.voltages = &volts;
    series.ac_flags = &ac;
    series.drive_x = &dx;
    series.drive_y = &dy;
    series.dc_offsets = &offsets;
    series.field_x = &field_x;
    series.field_y = &field_y;
    series.flow = model.ints[kFlow] > 0;
    series.flow_y = model.ints[kFlowY] > 0;
    series.controls.tolerance = v[kTolerance][0];
    series.controls.max_passes = static_cast<int32_t>(model.ints[kMaxPasses]);
    series.controls.rtol = v[kRtol][0];
    series.controls.min_dt = min_dt;
    series.max_steps = model.ints[kMaxSteps];
    series.progress = model.progress;
    series.user = model.user;

    // Every static instant starts from the starting profiles; a field without
    // one keeps the default profile of the State.
    std::vector<double> State::*const profile_field[] = {&State::tilt,    &State::twist,
                                                         &State::volt_ac, &State::volt_dc,
                                                         &State::flowx,   &State::flowy};
    // Entry f names the option for the State member at entry f of profile_field. The two lists and
    // the loop bound of 6 must change together.
    const int32_t profile_option[] = {kInitialTilt,   kInitialTwist, kInitialVoltAc,
                                      kInitialVoltDc, kInitialFlowX, kInitialFlowY};
    // The instant index is ignored. The State is built on the undriven record and then pointed at
    // the record the walk uses. The unique_ptr frees it if a copy throws; release() then hands
    // ownership to the caller.
    auto starting_state = [&](size_t) {
        std::unique_ptr<State> s(new State(static_cast<uint64_t>(n), &undriven, &geometry));
        s->parameters = &parameters;
        for (int f = 0; f < 6; ++f) {
            const std::vector<double>& given = v[profile_option[f]];
            // Copies as many values as the option holds, so a given profile may not be longer than
            // the State's own vector.
            if (!given.empty()) std::copy(given.begin(), given.end(), ((*s).*profile_field[f]).begin());
        }
        return s.release();
    };

    // Results are held aside and reach the handle only when the walk has
    // ended.
    HeldResults held(count, species);
    auto sink = [&](size_t c, const FieldLayout& layout, const double* y, const State& base_state,
                    size_t base, int64_t passes) {
        held.keep(c, layout, y, base_state, base, passes);
    };
    auto row = [&](size_t c, const FieldLayout& layout, size_t* stride) {
        return held.row(c, layout, stride);
    };

    AdaptiveTotals totals;
    const AdaptiveStatus status = compute_states_adaptive(series, starting_state, &parameters,
                                                          &geometry, sink, &totals, row);
    if (status == AdaptiveStatus::kRefused) {
        // Looks for the first instant with an in-plane field to name in the message. Fields 0, 0,
        // 5 stop at c = 2; the bound keeps c on the last instant if none is found.
        size_t c = 0;
        while (c + 1 < count && field_x[c] == 0.0 && field_y[c] == 0.0) ++c;
        return report(model, NORVANE_OUT_OF_RANGE,
                      "field_x[%zu] = %.17g V/m, field_y[%zu] = %.17g V/m: an in-plane field "
                      "cannot be combined with the DC potential (a DC drive or offset, an "
                      "open-circuit instant, flexo or mobile ions), whose terms have no "
                      "in-plane part here",
                      c, field_x[c], c, field_y[c]);
    }

    ModelResults r;
    r.nodes = n;
    r.instants = m;
    r.species = species;
    r.z.assign(geometry.z.begin(), geometry.z.begin() + n);
    r.dz.assign(geometry.dz.begin(), geometry.dz.begin() + n);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t field_size = count * static_cast<size_t>(n);
    // The order here is the order in which the pointers are passed to held.write below; swapping
    // two entries in one place only would exchange fields.
    std::vector<double>* out[FieldLayout::kIons] = {&r.tilt,  &r.twist,   &r.flowx,
                                                    &r.flowy, &r.volt_ac, &r.volt_dc};
    // NaN marks what held.write leaves unfilled, so an instant that was not reached cannot be
    // mistaken for a solution of zero.
    for (std::vector<double>* o : out) o->assign(field_size, nan);
    r.ions.assign(static_cast<size_t>(species) * field_size, nan);
    // Two values for each species at each instant: 2 species over 3 instants take 12.
    r.surface_ions.assign(static_cast<size_t>(species) * count * 2, nan);
    r.pass_counts.assign(count, 0);
    held.write({{r.tilt.data(), r.twist.data(), r.flowx.data(), r.flowy.data(), r.volt_ac.data(),
                 r.volt_dc.data()},
                r.ions.data(), r.surface_ions.data()},
               n, parameters, totals.mended);
    for (size_t c = 0; c < count; ++c) {
        r.reached += held.reached(c) ? 1 : 0;
        r.pass_counts[c] = held.passes(c);
    }
    r.steps = totals.steps;
    r.rejected = totals.rejected;
    r.solves = totals.solves;
    r.passes = totals.passes;
    r.static_solves = totals.static_solves;

    // Read before the move, because r is not to be relied on after it.
    const int64_t reached_count = r.reached;
    model.results = std::move(r);
    switch (status) {
        case AdaptiveStatus::kDone: return report(model, NORVANE_DONE, "%s", "");
        case AdaptiveStatus::kRefused: break;  // answered above
        case AdaptiveStatus::kBudget:
            return report(model, NORVANE_STEP_BUDGET,
                          "max_steps = %lld steps reached: %lld of %lld instants written",
                          static_cast<long long>(series.max_steps),
                          static_cast<long long>(reached_count), static_cast<long long>(m));
        case AdaptiveStatus::kCancelled:
            return report(model, NORVANE_CANCELLED,
                          "cancelled by the progress callback: %lld of %lld instants written",
                          static_cast<long long>(reached_count), static_cast<long long>(m));
        case AdaptiveStatus::kUnconverged:
            return report(model, NORVANE_UNCONVERGED,
                          "some solve stopped at max_passes = %lld without reaching tolerance = "
                          "%g (rad or V); pass_counts show where",
                          static_cast<long long>(model.ints[kMaxPasses]), v[kTolerance][0]);
    }
    return report(model, NORVANE_DONE, "%s", "");
}
