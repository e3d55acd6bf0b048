// The solves of a model handle whose cell is two-dimensional (dimensions = 2):
// the options become the cell of the 2D engine (the shared material,
// elastic, dielectric, viscosity, pitch and anchoring options, and the
// options of the cross-section), the engine walks the instants as the plain
// entry points of norvane2d.h walk them (engine2d/series2d.h), and the
// results reach the handle only when the call has ended.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "api/model.h"
#include "api/options.h"
#include "engine2d/engine2d.h"
#include "engine2d/series2d.h"
#include "include/norvane.h"

namespace {

using norvane2d::Anchoring;
using norvane2d::Cell2D;
using norvane2d::Electrode;
using norvane2d::Engine2D;
using norvane2d::Layer;

// Turns a pitch length into the chiral wave number q0 in read_cell.
const double kTwoPi = 6.283185307179586;

// The options of the one-dimensional cell that a cross-section does not
// model: each must be at its neutral value, and is refused by name otherwise.
int32_t refuse_one_dimensional(norvane_model& model, size_t instants) {
    const std::vector<std::vector<double>>& v = model.values;
    struct Flag {
        int32_t option;
        const char* why;
    };
    const Flag ints[] = {
        {kFlow, "the two-dimensional engine solves no backflow"},
        {kFlowY, "the two-dimensional engine solves no backflow"},
        {kSpeciesOption, "the two-dimensional engine carries no mobile ions"},
    };
    for (const Flag& f : ints)
        if (model.ints[f.option] != 0)
            return report(model, NORVANE_OUT_OF_RANGE,
                          "%s = %lld: a two-dimensional cell (dimensions = 2) needs 0; %s",
                          kOptions[f.option].name, static_cast<long long>(model.ints[f.option]),
                          f.why);
    if (v[kFlexo][0] != 0.0)
        return report(model, NORVANE_OUT_OF_RANGE,
                      "flexo = %.17g C/m: a two-dimensional cell (dimensions = 2) needs 0; its "
                      "engine has no flexoelectric polarisation",
                      v[kFlexo][0]);
    // These options hold one value per instant, so the loop below tests each instant in use and
    // names the first one that differs. With dc_offsets = {0, 0, 0.5}, a run over three instants
    // is refused at dc_offsets[2], while an equilibrium solve reads only dc_offsets[0] and passes.
    const Flag series[] = {
        {kDriveKind, "its electrodes hold AC (rms) potentials only (1 at every instant)"},
        {kDcOffsets, "its engine has no DC potential"},
        {kPressureGradientX, "its engine solves no flow"},
        {kPressureGradientY, "its engine solves no flow"},
        {kFieldX, "its in-plane field comes from the electrodes"},
        {kFieldY, "its in-plane field comes from the electrodes"},
    };
    for (const Flag& f : series) {
        // The drive kind is the one series whose neutral value is not zero: 1 stands for an AC
        // (rms) drive. A new entry in the table with another neutral value needs its own case
        // here.
        const double neutral = f.option == kDriveKind ? 1.0 : 0.0;
        for (size_t c = 0; c < instants; ++c)
            if (v[f.option][c] != neutral)
                return report(model, NORVANE_OUT_OF_RANGE,
                              "%s[%zu] = %.17g%s%s: a two-dimensional cell (dimensions = 2) "
                              "needs %g; %s",
                              kOptions[f.option].name, c, v[f.option][c],
                              kOptions[f.option].unit[0] ? " " : "", kOptions[f.option].unit,
                              neutral, f.why);
    }
    const int32_t profiles[] = {kInitialTilt,   kInitialTwist, kInitialVoltAc,
                                kInitialVoltDc, kInitialFlowX, kInitialFlowY};
    // A profile is refused for being present, whatever it holds: an array of zeros is still a
    // starting profile, and only an empty one means the default.
    for (int32_t k : profiles)
        if (!v[k].empty())
            return report(model, NORVANE_OUT_OF_RANGE,
                          "%s holds %zu values (%s): a two-dimensional cell (dimensions = 2) "
                          "starts from initial_director; set %s with count 0",
                          kOptions[k].name, v[k].size(), kOptions[k].unit, kOptions[k].name);
    return NORVANE_DONE;
}

// Whether the strip covers a column node, by the engine's own rule.
bool covers_a_node(const Electrode& e, double period, int32_t columns) {
    const double hx = period / columns;
    const double slack = 1e-9 * hx;
    // A strip as wide as the period covers every column wherever it starts, so the wrapped
    // distances below need not be formed.
    if (e.width >= period - slack) return true;
    for (int32_t i = 0; i < columns; ++i) {
        // s is the distance from the strip's left edge rightwards to the node, wrapped into one
        // period; fmod keeps the sign of its first argument, hence the correction for negatives.
        // With period 10, 10 columns and a strip at x0 = 9.5 of width 0.6, node 0 gives -9.5, then
        // 0.5, and is covered across the seam. A strip at 2.2 of width 0.5 lies between nodes 2
        // and 3 and covers none.
        double s = std::fmod(i * hx - e.x0, period);
        if (s < 0) s += period;
        // A node on the left edge can land a rounding error before it and wrap to almost a full
        // period; within the slack it counts as distance 0, otherwise the strip would lose its
        // first node.
        if (period - s < slack) s = 0.0;
        if (s <= e.width + slack) return true;
    }
    return false;
}

// The cell of the options and, per electrode, its role; NORVANE_DONE or a
// refusal (reported on the handle).
int32_t read_cell(norvane_model& model, Cell2D& cell, std::vector<int32_t>& roles) {
    const std::vector<std::vector<double>>& v = model.values;
    cell.period = v[kPeriod][0];
    cell.columns = static_cast<int32_t>(model.ints[kColumns]);
    cell.thickness = v[kThickness][0];
    cell.rows = static_cast<int32_t>(model.ints[kNodesOption]);
    const double pitch = v[kPitch][0];
    cell.material.k11 = v[kK11][0];
    cell.material.k22 = v[kK22][0];
    cell.material.k33 = v[kK33][0];
    // A pitch of 0 means no chirality and must not reach the division. Otherwise q0 takes the sign
    // of the pitch; a pitch of 5e-6 gives about 1.257e6.
    cell.material.q0 = pitch == 0.0 ? 0.0 : kTwoPi / pitch;
    cell.material.eps_perp = v[kEpsPerp][0];
    cell.material.eps_delta = v[kEpsDelta][0];
    cell.material.gamma1 = v[kAlpha3][0] - v[kAlpha2][0];
    // Written as a negated comparison so that a NaN is refused too; the second test stops an
    // infinite difference. For example alpha3 = -0.001 and alpha2 = -0.08 give gamma1 = 0.079 and
    // pass.
    if (!(cell.material.gamma1 > 0.0) || !std::isfinite(cell.material.gamma1))
        return report(model, NORVANE_OUT_OF_RANGE,
                      "alpha3 - alpha2 = %.17g Pa s (alpha3 = %.17g, alpha2 = %.17g Pa s) is the "
                      "rotational viscosity gamma1 of a two-dimensional cell and must be > 0",
                      cell.material.gamma1, v[kAlpha3][0], v[kAlpha2][0]);
    for (int plate = 0; plate < 2; ++plate) {
        Anchoring& a = plate == 0 ? cell.bottom : cell.top;
        a.polar = v[kTiltAnchoring][plate];
        a.azimuthal = v[kAzimuthalAnchoring][plate];
        a.tilt = v[kEasyTilt][plate];
        a.azimuth = v[kWallTwist][plate];
        // A strength of 0 stands for a rigidly held plate here, not for a free one. That is why
        // one zero beside one positive strength is refused below: the pair would ask for a plate
        // that is rigid in one angle and elastic in the other.
        a.fixed = a.polar == 0.0 && a.azimuthal == 0.0;
        if (!a.fixed && (a.polar == 0.0 || a.azimuthal == 0.0))
            return report(model, NORVANE_OUT_OF_RANGE,
                          "tilt_anchoring[%d] = %.17g J/m^2, azimuthal_anchoring[%d] = %.17g "
                          "J/m^2: a two-dimensional cell holds a plate's director fixed (both "
                          "0) or anchors it by both strengths (both > 0)",
                          plate, a.polar, plate, a.azimuthal);
    }
    const int64_t below = model.ints[kLayersBelow], above = model.ints[kLayersAbove];
    size_t rows = static_cast<size_t>(cell.rows);
    // One index runs over both groups: the option arrays list the layers below the liquid crystal
    // first, then those above it. With 1 layer below and 2 above, l = 0 goes to cell.below and l =
    // 1, 2 go to cell.above.
    for (int64_t l = 0; l < below + above; ++l) {
        const Layer layer{v[kLayerThickness][l], v[kLayerPermittivity][l],
                          static_cast<int32_t>(v[kLayerCells][l])};
        // A layer of c cells adds c rows, not c + 1, since it shares one boundary row with its
        // neighbour. 41 liquid-crystal nodes between two layers of 10 cells make 61 rows.
        rows += static_cast<size_t>(layer.cells);
        (l < below ? cell.below : cell.above).push_back(layer);
    }
    // The engine indexes every array with 32-bit integers.
    const double values = 3.0 * static_cast<double>(cell.columns) * static_cast<double>(rows);
    if (!(values < 2147483648.0))
        return report(model, NORVANE_OUT_OF_RANGE,
                      "columns = %d, nodes = %d: 3 columns R = %.17g values (R = %zu rows of the "
                      "stack) must stay below 2^31",
                      cell.columns, cell.rows, values, rows);
    // Interfaces count upwards from 0 at the bottom of the stack, and the liquid crystal itself
    // adds the 1. With one layer on each side they run from 0 to 3, and the liquid crystal lies
    // between 1 and 2.
    const int64_t last = below + 1 + above;  // the top of the stack
    const int64_t count = model.ints[kElectrodesOption];
    if (count == 0) {
        // Full planes under and over the whole stack.
        cell.electrodes.push_back(Electrode{0, 0.0, cell.period, 0.0});
        cell.electrodes.push_back(Electrode{static_cast<int32_t>(last), 0.0, cell.period, 0.0});
        // The bottom plane takes the voltage and the top plane is held at 0. The order must match
        // that of the two electrodes just added, because roles and electrodes are paired by index.
        roles = {1, 0};
        return NORVANE_DONE;
    }
    for (int64_t e = 0; e < count; ++e) {
        const Electrode strip{static_cast<int32_t>(v[kElectrodeInterface][e]),
                              v[kElectrodeX0][e], v[kElectrodeWidth][e], 0.0};
        if (strip.interface > last)
            return report(model, NORVANE_OUT_OF_RANGE,
                          "electrode_interface[%lld] = %d is not an interface of the stack: must "
                          "be in [0, %lld] (layers_below = %lld, layers_above = %lld)",
                          static_cast<long long>(e), strip.interface,
                          static_cast<long long>(last), static_cast<long long>(below),
                          static_cast<long long>(above));
        if (strip.x0 < -cell.period || strip.x0 > cell.period)
            return report(model, NORVANE_OUT_OF_RANGE,
                          "electrode_x0[%lld] = %.17g m is outside the period: must be in "
                          "[-period, period] = [%.17g, %.17g] m",
                          static_cast<long long>(e), strip.x0, -cell.period, cell.period);
        // Without a node under it, a strip would have nowhere on the grid to impose its potential,
        // so it is refused before an engine is built.
        if (!covers_a_node(strip, cell.period, cell.columns))
            return report(model, NORVANE_OUT_OF_RANGE,
                          "electrode_width[%lld] = %.17g m covers no node: the column spacing "
                          "period/columns is %.17g m there; widen the strip or add columns",
                          static_cast<long long>(e), strip.width, cell.period / cell.columns);
        cell.electrodes.push_back(strip);
        // Appended together with its strip, which keeps roles[e] the role of cell.electrodes[e];
        // electrode_potentials relies on that pairing.
        roles.push_back(static_cast<int32_t>(v[kElectrodeRole][e]));
    }
    return NORVANE_DONE;
}

// Every electrode's potential at every instant, from voltages and the roles.
std::vector<double> electrode_potentials(const std::vector<double>& voltages, size_t instants,
                                         const std::vector<int32_t>& roles) {
    // Stored instant by instant, with the electrodes of one instant side by side. Role 1 takes the
    // voltage, -1 its negative and any other value 0. Voltages {0, 5} with roles {1, 0} give {0,
    // 0, 5, 0}.
    std::vector<double> p(instants * roles.size());
    for (size_t c = 0; c < instants; ++c)
        for (size_t e = 0; e < roles.size(); ++e)
            p[c * roles.size() + e] = roles[e] == 1    ? voltages[c]
                                      : roles[e] == -1 ? -voltages[c]
                                                       : 0.0;
    return p;
}

// The starting director: the given one (normalised by the engine) or the
// easy axes; NORVANE_DONE or a refusal.
int32_t load_director(norvane_model& model, Engine2D& engine) {
    const std::vector<double>& given = model.values[kInitialDirector];
    if (given.empty()) {
        engine.start_from_easy_axes();
        return NORVANE_DONE;
    }
    const int64_t nx = model.ints[kColumns];
    // Nodes are stored row by row with three components each, so k / 3 is the node number and its
    // quotient and remainder by nx give row and column: with 4 columns, k = 15 is node 5, row 1,
    // column 1. Zero vectors must be caught before normalise, as they have no direction to scale
    // to unit length.
    for (size_t k = 0; k < given.size(); k += 3)
        if (given[k] == 0.0 && given[k + 1] == 0.0 && given[k + 2] == 0.0) {
            const long long node = static_cast<long long>(k / 3);
            return report(model, NORVANE_OUT_OF_RANGE,
                          "initial_director[%zu .. %zu] = (0, 0, 0) at row %lld, column %lld is "
                          "not a direction",
                          k, k + 2, node / nx, node % nx);
        }
    // The copy has no bound of its own: the given array must not be longer than the engine's
    // director.
    std::copy(given.begin(), given.end(), engine.director().begin());
    engine.normalise();
    return NORVANE_DONE;
}

// The progress callback and the step budget, seen after every accepted step.
struct Watch {
    norvane_progress progress = nullptr;
    void* user = nullptr;
    // A budget of 0 means no limit on the steps.
    int64_t steps = 0, budget = 0;
    double end = 0.0;
    // The engine only learns that it should stop; these two flags let solve tell afterwards which
    // of the reasons it was.
    bool cancelled = false, over_budget = false;
};

// Returns true to stop the run. The user argument is the Watch set by solve, while the host's own
// pointer travels inside it. The callback is asked first, so a cancellation wins over a budget
// used up at the same step.
bool observe(void* user, double time) {
    Watch& w = *static_cast<Watch*>(user);
    ++w.steps;
    if (w.progress && w.progress(time, w.steps, w.user) != 0) {
        w.cancelled = true;
        return true;
    }
    // Using up the budget on the step that reaches the last instant is a finished run, not a
    // failure: with a budget of 100, step 100 stops the run only if time is still short of end.
    if (w.budget > 0 && w.steps >= w.budget && time < w.end) {
        w.over_budget = true;
        return true;
    }
    return false;
}

int32_t solve(norvane_model& model, bool equilibrium) {
    const std::vector<std::vector<double>>& v = model.values;
    // An equilibrium solve reads only the first instant, so later entries of the series are
    // neither tested nor used by it.
    const size_t m = equilibrium ? 1 : static_cast<size_t>(model.ints[kInstantsOption]);
    if (const int32_t refused = refuse_one_dimensional(model, m)) return refused;
    // Equal neighbouring times are accepted; only a step backwards is refused.
    for (size_t c = 1; c < m; ++c)
        if (v[kTimes][c] < v[kTimes][c - 1])
            return report(model, NORVANE_OUT_OF_RANGE,
                          "times[%zu] = %.17g s is before times[%zu] = %.17g s: a "
                          "two-dimensional run goes forward in time",
                          c, v[kTimes][c], c - 1, v[kTimes][c - 1]);
    Cell2D cell;
    std::vector<int32_t> roles;
    if (const int32_t refused = read_cell(model, cell, roles)) return refused;
    const std::vector<double> potentials = electrode_potentials(v[kVoltages], m, roles);

    // Results collect in this local record and are moved to the handle at the end, so a refusal or
    // an exception on the way leaves the previous results in place. Cancelled, over-budget and
    // unconverged solves do reach the move and keep what was computed.
    ModelResults r;
    r.nodes = cell.rows;
    r.instants = static_cast<int64_t>(m);
    // Only the equilibrium branch overwrites its entry; after a timed run the counts stay 0.
    r.pass_counts.assign(m, 0);
    int32_t status = NORVANE_DONE;
    char why[200] = "";
    try {
        Engine2D engine(cell);
        if (const int32_t refused = load_director(model, engine)) return refused;
        const norvane2d::Grid2D& g = engine.grid();
        r.x.resize(static_cast<size_t>(g.nx));
        for (int32_t i = 0; i < g.nx; ++i) r.x[i] = i * g.hx;
        r.z.assign(g.z.begin() + g.lc_first, g.z.begin() + g.lc_first + g.lc_rows);
        r.z_stack = g.z;
        if (equilibrium) {
            const std::vector<double> target(potentials.begin(), potentials.end());
            // The voltage is raised in ramp_steps stages. If the Newton iteration stops short, the
            // engine's last state is still copied below, and the status tells the host that it is
            // not converged.
            const norvane2d::StaticReport rep = norvane2d::ramped_equilibrium(
                engine, target, static_cast<int32_t>(model.ints[kRampSteps]), v[kTolerance][0]);
            r.energy.assign(1, engine.energy());
            r.director = engine.director();
            r.potential = engine.potential();
            r.pass_counts[0] = rep.iterations;
            r.passes = rep.iterations;
            r.static_solves = 1;
            r.reached = 1;
            if (!rep.converged) {
                status = NORVANE_UNCONVERGED;
                std::snprintf(why, sizeof why,
                              "the Newton iteration stopped short of tolerance = %g rad after %d "
                              "linear solves; ramp in more ramp_steps or loosen tolerance",
                              v[kTolerance][0], rep.iterations);
            }
        } else {
            Watch watch;
            watch.progress = model.progress;
            watch.user = model.user;
            watch.budget = model.ints[kMaxSteps];
            watch.end = v[kTimes][m - 1];
            // The engine keeps the address of watch, a local of this block, so the run must end
            // within the block, as it does here.
            engine.set_step_observer(observe, &watch);
            norvane2d::Series2D run;
            norvane2d::run_series(engine, static_cast<int32_t>(m), v[kTimes].data(),
                                  potentials.data(), v[kRtol][0], run);
            r.director.swap(run.directors);
            r.potential.swap(run.potentials);
            r.energy.swap(run.energies);
            r.steps = run.accepted;
            r.rejected = run.rejected;
            r.reached = run.reached;
            // The order matters: a stop asked for by observe is named by its own cause before the
            // engine's step underflow is considered.
            if (watch.cancelled) {
                status = NORVANE_CANCELLED;
                std::snprintf(why, sizeof why,
                              "cancelled by the progress callback: %d of %zu instants written",
                              run.reached, m);
            } else if (watch.over_budget) {
                status = NORVANE_STEP_BUDGET;
                std::snprintf(why, sizeof why,
                              "max_steps = %lld steps reached: %d of %zu instants written",
                              static_cast<long long>(watch.budget), run.reached, m);
            } else if (run.underflow) {
                status = NORVANE_UNCONVERGED;
                std::snprintf(why, sizeof why,
                              "the step fell below 1e-14 of the elastic time gamma1 d^2/K11 "
                              "after times[%d] = %.17g s: %d of %zu instants written; loosen "
                              "rtol",
                              run.reached - 1, v[kTimes][run.reached - 1], run.reached, m);
            }
        }
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so without this handler the next one would
        // report lack of memory as a cell that cannot be modelled. The header promises callers the
        // exception itself.
        throw;
    } catch (const std::exception& e) {
        // What the checks above cannot see from the options alone: a spacing
        // or time scale out of the doubles' range, a singular system.
        return report(model, NORVANE_OUT_OF_RANGE,
                      "the two-dimensional engine cannot model this cell (%.200s)", e.what());
    }
    model.results = std::move(r);
    // For a finished solve why is empty, which also clears any message left by an earlier call.
    return report(model, status, "%s", why);
}

}  // namespace

int32_t solve_model2d(norvane_model& model, bool equilibrium) { return solve(model, equilibrium); }
