// The equilibrium paths of paths/ on a model handle: every static solve is the
// handle's norvane_solve_equilibrium and every relaxation run its norvane_run,
// made on a working copy of the handle whose drive and starting profiles the
// path sets, so the host's handle changes only when the path has ended.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "api/equilibrium_report.h"
#include "api/model.h"
#include "api/options.h"
#include "include/norvane.h"
#include "paths/equilibrium_paths.h"

namespace {

// A solve or run of the working copy was refused; its message says why.
struct CallRefused {
    // Thrown by ModelCalls through the path code up to model_equilibrium, which returns it as its
    // own status. The text is not carried here but stays in the working copy's message.
    int32_t status;
};

// This table and the three below share one order: index f means the same profile as an option, in
// a SolveResult, in a ModelResults and in a RelaxationRun. Reordering one alone would silently
// copy tilt into twist or the like, so change all four together.
const int32_t kProfileOptions[6] = {kInitialTilt,   kInitialTwist, kInitialVoltAc,
                                    kInitialVoltDc, kInitialFlowX, kInitialFlowY};

std::vector<double> SolveResult::*const kProfiles[6] = {
    &SolveResult::tilt,    &SolveResult::twist, &SolveResult::volt_ac,
    &SolveResult::volt_dc, &SolveResult::flowx, &SolveResult::flowy};

std::vector<double> ModelResults::*const kResultProfiles[6] = {
    &ModelResults::tilt,    &ModelResults::twist, &ModelResults::volt_ac,
    &ModelResults::volt_dc, &ModelResults::flowx, &ModelResults::flowy};

std::vector<double> RelaxationRun::*const kRunProfiles[6] = {
    &RelaxationRun::tilt,    &RelaxationRun::twist, &RelaxationRun::volt_ac,
    &RelaxationRun::volt_dc, &RelaxationRun::flowx, &RelaxationRun::flowy};

// The solves of a path, made on a working copy of the host's handle.
class ModelCalls : public CellCalls {
public:
    // The copy takes the options, the progress callback and its user pointer, so relaxation runs
    // still report to the host. The host is held by reference: it must outlive this object and
    // keep its options unchanged while the path runs.
    explicit ModelCalls(const norvane_model& host)
        : host_(host), work_(host) {}

    void static_solve(const PathDrive& drive, const SolveResult& start, int32_t max_passes,
                      SolveResult& out) override {
        // A static solve is a series of one instant at time 0, with the same drive passed as first
        // and later drive.
        const std::vector<double> times{0.0};
        set_instants(times, drive, drive);
        set_start(start);
        // The path chooses the pass limit of each static solve. The value stays in the working
        // copy afterwards, which is why relaxation_run puts the host's own limit back.
        work_.ints[kMaxPasses] = max_passes;
        const int32_t status = solve_model(work_, true);
        // Only statuses that leave no usable result are thrown. An unconverged solve passes on,
        // because the path has to see it to choose what to do next.
        if (status == NORVANE_REFUSED || status >= NORVANE_UNKNOWN_OPTION) throw CallRefused{status};
        const ModelResults& r = work_.results;
        for (int f = 0; f < 6; ++f) out.*kProfiles[f] = r.*kResultProfiles[f];
        out.ions = r.ions;
        out.surface = r.surface_ions;
        // The model's count is one higher than the count the paths use: a stored 12 becomes 11
        // here, and model_equilibrium adds the one back when it stores the final result.
        out.passes = static_cast<int32_t>(r.pass_counts[0]) - 1;
        out.converged = status == NORVANE_DONE ? 1 : 0;
        // ModelResults holds neither last corrections nor a residual history, so these are marked
        // as absent. Clearing the vectors matters when out still holds an earlier solve.
        out.last_corrections[0] = out.last_corrections[1] = kPathNaN;
        out.source = kSourceDynamics;
        out.residual.clear();
        out.correction.clear();
        out.history_row = 0;
    }

    void relaxation_run(const std::vector<double>& times, const PathDrive& first,
                        const PathDrive& drive, const SolveResult& start,
                        RelaxationRun& out) override {
        set_instants(times, first, drive);
        set_start(start);
        // Undoes the limit left by a preceding static_solve, so a run uses the host's max_passes
        // whatever was solved before it.
        work_.ints[kMaxPasses] = host_.ints[kMaxPasses];
        const int32_t status = solve_model(work_, false);
        if (status == NORVANE_REFUSED || status >= NORVANE_UNKNOWN_OPTION) throw CallRefused{status};
        // Cancellation and lack of convergence are handed over as flags, not thrown, so the path
        // can end or go on in its own way with the profiles copied below.
        out.cancelled = status == NORVANE_CANCELLED;
        out.unconverged = status == NORVANE_UNCONVERGED;
        const ModelResults& r = work_.results;
        for (int f = 0; f < 6; ++f) out.*kRunProfiles[f] = r.*kResultProfiles[f];
        out.ions = r.ions;
        out.surface = r.surface_ions;
        // Taken over as stored, without the subtraction static_solve makes.
        out.pass_counts.assign(r.pass_counts.begin(), r.pass_counts.end());
    }

    const norvane_model& work() const { return work_; }
    // Lets model_equilibrium read the message of a refused call, or the grid of the last one,
    // after the path has returned or thrown.
    norvane_model& work() { return work_; }

private:
    // The drive of instant 0 is first, of every later instant drive; the
    // pressure gradients are the host's of its first instant.
    void set_instants(const std::vector<double>& times, const PathDrive& first,
                      const PathDrive& drive) {
        // There must be at least one time, since element 0 of several series is written after they
        // are sized. All per-instant series get the same length m here; a series left at the
        // host's length would no longer match the instants option.
        const size_t m = times.size();
        std::vector<std::vector<double>>& v = work_.values;
        work_.ints[kInstantsOption] = static_cast<int64_t>(m);
        v[kTimes] = times;
        v[kVoltages].assign(m, drive.voltage);
        // The whole series is filled with the later drive first and then instant 0 is replaced;
        // the other order would lose the first drive. With first at 1 V, drive at 3 V and three
        // times, the voltages are {1, 3, 3}.
        v[kVoltages][0] = first.voltage;
        // Pure AC with no offset, the same condition model_equilibrium demands of the host's first
        // instant.
        v[kDriveKind].assign(m, 1.0);
        v[kPressureGradientX].assign(m, host_.values[kPressureGradientX][0]);
        v[kPressureGradientY].assign(m, host_.values[kPressureGradientY][0]);
        v[kDcOffsets].assign(m, 0.0);
        v[kFieldX].assign(m, drive.field[0]);
        v[kFieldX][0] = first.field[0];
        v[kFieldY].assign(m, drive.field[1]);
        v[kFieldY][0] = first.field[1];
    }

    // A profile of the start, or the host's starting profile where it has none.
    void set_start(const SolveResult& start) {
        // The fallback reads the host, not the working copy, whose options still hold the start of
        // the previous call. A start with only tilt and twist thus takes its potentials and flows
        // from the host each time.
        for (int f = 0; f < 6; ++f) {
            const std::vector<double>& given = start.*kProfiles[f];
            work_.values[kProfileOptions[f]] =
                given.empty() ? host_.values[kProfileOptions[f]] : given;
        }
    }

    const norvane_model& host_;
    norvane_model work_;
};

// What the path rules read of the handle's cell.
PathCell model_path_cell(const norvane_model& model) {
    const std::vector<std::vector<double>>& v = model.values;
    PathCell cell;
    cell.nodes = model.ints[kNodesOption];
    cell.thickness = v[kThickness][0];
    cell.elastic[0] = v[kK11][0];
    cell.elastic[1] = v[kK22][0];
    cell.elastic[2] = v[kK33][0];
    // Taken without a test, because only a relaxation needs it positive; the path reports a
    // refusal when it comes to that.
    cell.gamma1 = v[kAlpha3][0] - v[kAlpha2][0];
    cell.eps_delta = v[kEpsDelta][0];
    for (int k = 0; k < 2; ++k) {
        cell.anchoring[k] = v[kTiltAnchoring][k];
        cell.easy_tilt[k] = v[kEasyTilt][k];
        cell.wall_twist[k] = v[kWallTwist][k];
    }
    return cell;
}

// A straight line from a to b over the N nodes, the last exactly b.
std::vector<double> line(int64_t n, double a, double b) {
    std::vector<double> out(static_cast<size_t>(n));
    // For n = 5 the step is 0.25 and a line from 0 to 1 gives 0, 0.25, 0.5, 0.75, 1.
    const double step = 1.0 / static_cast<double>(n - 1);
    for (int64_t i = 0; i < n; ++i) {
        // The last fraction is set to 1, not computed, because i * step can round to just below
        // it: 49 * (1.0 / 49) is not exactly 1 in doubles. The end node would then miss the wall's
        // angle by a rounding error.
        const double s = i == n - 1 ? 1.0 : static_cast<double>(i) * step;
        out[static_cast<size_t>(i)] = a * (1.0 - s) + b * s;
    }
    return out;
}

// A NaN fails the comparison and an infinity fails the second test, so both are refused along with
// zero and negatives.
bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

int32_t refuse_positive(norvane_model& model, const char* name, const char* unit, double x) {
    // The unit is passed twice, for the value and for the bound, as in "step = -1 V must be > 0 V
    // and finite".
    return report(model, NORVANE_OUT_OF_RANGE, "%s = %.17g %s must be > 0 %s and finite", name, x,
                  unit, unit);
}

// Tests the arguments, turns the handle's first instant into a PathRequest, lets equilibrium_path
// solve through ModelCalls, and stores the outcome. The pointers start_drive, settle and
// stalled_field may be null, but out may not. The handle's results change only after the path has
// ended without refusal or cancellation; before that only its message is written.
int32_t model_equilibrium(norvane_model& model, int32_t method, int32_t start_given,
                          const double* start_drive, double step, double min_step,
                          const double* settle, double settle_tolerance,
                          norvane_equilibrium_report* out, double* stalled_field) {
    if (out == nullptr) return report(model, NORVANE_NULL_ARGUMENT, "report is null");
    if (method < NORVANE_METHOD_AUTO || method > NORVANE_METHOD_DIRECT) {
        return report(model, NORVANE_OUT_OF_RANGE,
                      "method = %d is out of range: must be NORVANE_METHOD_AUTO (0) to "
                      "NORVANE_METHOD_DIRECT (3)",
                      method);
    }
    if (!positive_finite(step)) return refuse_positive(model, "step", "V", step);
    if (!positive_finite(min_step)) return refuse_positive(model, "min_step", "V", min_step);
    if (settle != nullptr && !positive_finite(settle[0])) {
        return refuse_positive(model, "settle", "s", settle[0]);
    }
    if (!positive_finite(settle_tolerance)) {
        return refuse_positive(model, "settle_tolerance", "rad", settle_tolerance);
    }
    if (start_drive != nullptr) {
        // The order voltage, x field, y field is the layout of start_drive, and the request is
        // filled from the same indices further down. Each value must keep to the bounds of the
        // option it will be written to in the working copy.
        const int32_t bound[3] = {kVoltages, kFieldX, kFieldY};
        for (int k = 0; k < 3; ++k) {
            const OptionEntry& entry = kOptions[bound[k]];
            if (!within_bounds(entry, start_drive[k])) {
                return report(model, NORVANE_OUT_OF_RANGE,
                              "start_drive[%d] = %.17g %s is out of range: must be within the "
                              "bounds of %s, [%g, %g] %s",
                              k, start_drive[k], entry.unit, entry.name, entry.lower, entry.upper,
                              entry.unit);
            }
        }
    }
    const std::vector<std::vector<double>>& v = model.values;
    // Only instant 0 is tested, because the path takes nothing from later instants of the host's
    // drive series.
    if (v[kDriveKind][0] != 1.0) {
        return report(model, NORVANE_OUT_OF_RANGE,
                      "drive_kind[0] = %g: an equilibrium path holds an AC (rms) voltage, "
                      "drive_kind[0] must be 1",
                      v[kDriveKind][0]);
    }
    if (v[kDcOffsets][0] != 0.0) {
        return report(model, NORVANE_OUT_OF_RANGE,
                      "dc_offsets[0] = %.17g V: an equilibrium path holds an AC (rms) voltage, "
                      "dc_offsets[0] must be 0 V",
                      v[kDcOffsets][0]);
    }

    const int64_t n = model.ints[kNodesOption];
    const PathCell cell = model_path_cell(model);
    PathRequest request;
    request.guards = false;
    request.method = method;
    request.voltage = v[kVoltages][0];
    request.field[0] = v[kFieldX][0];
    request.field[1] = v[kFieldY][0];
    request.start_given = start_given != 0;
    // Independent of start_given: a host may give the profiles, their drive, both or neither, and
    // the path is told of each separately.
    request.start_voltage_given = start_drive != nullptr;
    if (start_drive != nullptr) {
        request.start_voltage = start_drive[0];
        request.start_field[0] = start_drive[1];
        request.start_field[1] = start_drive[2];
    } else if (request.start_given) {
        // A start given without its drive is taken to be under the field.
        request.start_field[0] = request.field[0];
        request.start_field[1] = request.field[1];
    }
    request.step = step;
    request.min_step = min_step;
    request.settle_given = settle != nullptr;
    request.settle = settle != nullptr ? settle[0] : 0.0;
    request.settle_tolerance = settle_tolerance;
    request.max_passes = static_cast<int32_t>(model.ints[kMaxPasses]);
    // The runs refuse a step floor that cannot advance themselves, naming it.
    request.relaxation_allowed = true;

    SolveResult start;
    // An empty option means the default start, a straight line between the two walls' angles; wall
    // twists of 0 and 1.5 over three nodes give 0, 0.75, 1.5. The other profiles stay empty here,
    // and set_start then takes them from the host.
    start.tilt = v[kInitialTilt].empty() ? line(n, cell.easy_tilt[0], cell.easy_tilt[1])
                                         : v[kInitialTilt];
    start.twist = v[kInitialTwist].empty() ? line(n, cell.wall_twist[0], cell.wall_twist[1])
                                           : v[kInitialTwist];
    // Declared outside the try block because the handler below reads the message of its working
    // copy, and the results are read from it after the path.
    ModelCalls calls(model);
    PathOutcome outcome;
    try {
        equilibrium_path(cell, request, calls, start, outcome);
    } catch (const CallRefused& refused) {
        // The text moves from the working copy to the host's handle, which has not seen the
        // failing call. Passing it through "%s" keeps a percent sign in it from being read as a
        // format.
        std::snprintf(model.message, sizeof model.message, "%s", calls.work().message);
        return refused.status;
    }
    if (outcome.refused) {
        if (outcome.refusal == kRampTooLong) {
            return report(model, NORVANE_OUT_OF_RANGE,
                          "step = %.17g V is too small for the ramp: its span (the voltage's "
                          "change or the in-plane field's drop over the thickness) holds more "
                          "than %g steps of it",
                          step, kMaxRampSteps);
        }
        return report(model, NORVANE_OUT_OF_RANGE,
                      "alpha3 - alpha2 = %.17g Pa s: a relaxation needs a positive rotational "
                      "viscosity gamma1 (and a decay time gamma1 d^2/(pi^2 K) that is finite)",
                      cell.gamma1);
    }
    if (outcome.cancelled) {
        return report(model, NORVANE_CANCELLED,
                      "cancelled by the progress callback during a relaxation run");
    }

    // Everything is computed: the results of the solve (or instant) that gave
    // the profiles, then the report.
    const SolveResult& r = outcome.result;
    // Only the grid is taken from the last call, which need not be the one that gave the final
    // profiles. Any call will do for that, as the path changes neither nodes nor thickness in the
    // working copy.
    const ModelResults& last = calls.work().results;
    // Built from an empty record, so step and solve counters and cross-section arrays of an
    // earlier solve do not linger beside the new profiles.
    ModelResults fresh;
    fresh.nodes = n;
    fresh.instants = 1;
    fresh.species = model.ints[kSpeciesOption];
    fresh.z = last.z;
    fresh.dz = last.dz;
    for (int f = 0; f < 6; ++f) fresh.*kResultProfiles[f] = r.*kProfiles[f];
    fresh.ions = r.ions;
    fresh.surface_ions = r.surface;
    // Restores the model's way of counting: passes = 11 is stored as 12, the reverse of the
    // subtraction in static_solve.
    fresh.pass_counts.assign(1, static_cast<int64_t>(r.passes) + 1);
    fresh.reached = 1;
    model.results = std::move(fresh);
    write_equilibrium_report(outcome, out);
    if (stalled_field != nullptr) {
        stalled_field[0] = outcome.stalled_field[0];
        stalled_field[1] = outcome.stalled_field[1];
    }
    // An unconverged end has already stored its profiles and written its report above; the status
    // alone tells the host not to take them as an equilibrium.
    if (r.converged == 1) return report(model, NORVANE_DONE, "%s", "");
    return report(model, NORVANE_UNCONVERGED,
                  "the path ended unconverged: its last static solve stopped at max_passes = "
                  "%lld, or its relaxation did not settle below settle_tolerance = %g rad",
                  static_cast<long long>(model.ints[kMaxPasses]), settle_tolerance);
}

}  // namespace

extern "C" int32_t norvane_model_equilibrium(norvane_model* model, int32_t method,
                                             int32_t start_given, const double* start_drive,
                                             double step, double min_step, const double* settle,
                                             double settle_tolerance,
                                             norvane_equilibrium_report* report_out,
                                             double* stalled_field) {
    // Without a handle there is nowhere to put a message, so the status is the only answer.
    if (model == nullptr) return NORVANE_NULL_ARGUMENT;
    // The paths walk the one-dimensional cell's static solves and runs.
    if (model->ints[kDimensions] != 1)
        return report(*model, NORVANE_OUT_OF_RANGE,
                      "dimensions = %lld: the equilibrium paths are those of the "
                      "one-dimensional cell (dimensions = 1); a cross-section's "
                      "norvane_solve_equilibrium ramps its own voltage",
                      static_cast<long long>(model->ints[kDimensions]));
    // Nothing escapes into the host: a failure releases the working copy and
    // leaves the handle's options and results as they were.
    try {
        return model_equilibrium(*model, method, start_given, start_drive, step, min_step, settle,
                                 settle_tolerance, report_out, stalled_field);
    } catch (...) {
        return report(*model, NORVANE_NO_MEMORY, "out of memory in the equilibrium path");
    }
}
