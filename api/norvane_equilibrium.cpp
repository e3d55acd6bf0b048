// Equilibrium entry point: the paths of paths/ driven by the static solves of
// lcd_state and lcd_dynamics; the integrator choice of a host's "auto" and
// the scales of a cell (threshold, decay time) the paths read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "api/equilibrium_report.h"
#include "api/lcd_state_solve.h"
#include "include/norvane.h"
#include "model/constants.h"
#include "paths/equilibrium_paths.h"

namespace {

// The host's constants and controls, read by every solve of the path.
struct HostCell {
    // All pointers here are borrowed from the host and must stay valid for the whole call. Scalars
    // are passed by address too and read as element 0.
    const int32_t* nodes;
    const double *thickness, *elastic, *viscosity, *dielectric, *flexo, *anchoring, *easy_tilt,
        *reserved, *wall_twist, *drive_x, *drive_y;
    // Number of ion species; with zero, the species arrays on the next line are not read by
    // needs_dynamics.
    const int32_t* species_count;
    const double *density, *mobility, *diffusion, *charge, *surface;
    // Either may be null. The flow then starts at zero, and state_static fills the ions with the
    // uniform density of each species.
    const double *start_flowx, *start_ions;
    const double *tolerance, *min_dt, *change_tolerance, *weight;
    // Held by value, unlike the rest. It is the limit for relaxation runs, while static solves
    // receive theirs from the path with each call.
    int32_t max_passes;
};

// The solves of a path, made as the entry points make them for a host.
class EntryPointCalls : public CellCalls {
public:
    // Keeps a reference to the HostCell, which must outlive this object. The counts are widened to
    // 64 bits here, so index products such as species times nodes are formed in the wider type.
    explicit EntryPointCalls(const HostCell& h)
        : h_(h), n_(h.nodes[0]), species_(h.species_count[0]) {}

    // Whether the cell needs more than the AC potential and the tilt, which is
    // all lcd_state solves: the twist of a twisted cell, or the DC potential the
    // library adds for a flexoelectric coefficient or for mobile ions.
    bool needs_dynamics() const {
        // The species count is tested first, so the density is not touched when there are no
        // species.
        const bool ions = species_ > 0 && h_.density[0] > 0.0;
        // The negated equality also sends a NaN wall twist to the dynamics route. The flexo
        // coefficient divided by kEpsilon0 is a voltage, and anything up to 1e-6 V counts as no
        // flexoelectricity.
        return !(h_.wall_twist[0] == h_.wall_twist[1]) ||
               std::fabs(h_.flexo[0] / kEpsilon0) > 1e-6 || ions;
    }

    // The solves read the voltage of a drive (no in-plane field here) and the
    // tilt and twist of a start.
    void static_solve(const PathDrive& drive, const SolveResult& start, int32_t max_passes,
                      SolveResult& out) override {
        // Both routes fill the same SolveResult, and its source field records which one ran. The
        // tilt-only route takes no starting twist, since it is used only when both walls have the
        // same one.
        if (needs_dynamics()) {
            dynamics_static(drive.voltage, start.tilt, start.twist, max_passes, out);
        } else {
            state_static(drive.voltage, start.tilt, max_passes, out);
        }
    }

    // The first instant is held at the voltage of `first` and the later ones at that of `drive`.
    // Times 0, 1, 2 with 5 V and then 2 V become 5, 2, 2. There must be at least one time, because
    // entry 0 is written unconditionally.
    void relaxation_run(const std::vector<double>& times, const PathDrive& first,
                        const PathDrive& drive, const SolveResult& start,
                        RelaxationRun& out) override {
        std::vector<double> voltages(times.size(), drive.voltage);
        voltages[0] = first.voltage;
        run(times, voltages, start.tilt, start.twist, h_.max_passes, out);
    }

private:
    // Solves in place: the vectors of out are first loaded with the starting values, and
    // lcd_state_solve then overwrites them through their data pointers. Each must therefore have
    // its full size before the call.
    void state_static(double voltage, const std::vector<double>& tilt, int32_t max_passes,
                      SolveResult& out) {
        const size_t n = static_cast<size_t>(n_);
        const size_t rows = static_cast<size_t>(max_passes);
        // The tilt is the starting profile that comes from the path; the flow and ions come from
        // the host's constants.
        out.tilt = tilt;
        out.volt_ac.assign(n, 0.0);
        out.volt_dc.assign(n, 0.0);
        out.flowy.assign(n, 0.0);
        if (h_.start_flowx != nullptr) {
            out.flowx.assign(h_.start_flowx, h_.start_flowx + n);
        } else {
            out.flowx.assign(n, 0.0);
        }
        out.ions.assign(static_cast<size_t>(species_) * n, 0.0);
        for (int64_t k = 0; k < species_; ++k) {
            for (size_t i = 0; i < n; ++i) {
                // Species k occupies the block of n values starting at k * n, in the source and in
                // the copy alike.
                out.ions[static_cast<size_t>(k) * n + i] =
                    h_.start_ions != nullptr ? h_.start_ions[static_cast<size_t>(k) * n + i]
                                             : h_.density[k];
            }
        }
        // Two blocks of max_passes entries each, the second starting at index max_passes. The NaN
        // filling is what later shows how many passes were made.
        out.residual.assign(2 * rows, kPathNaN);
        out.correction.assign(2 * rows, kPathNaN);
        // A time step of zero asks for the static solution instead of an advance in time.
        const double dt = 0.0;
        lcd_state_solve(h_.nodes, &dt, &voltage, h_.thickness, h_.elastic, h_.viscosity,
                        h_.dielectric, h_.flexo, h_.anchoring, h_.easy_tilt, h_.reserved,
                        h_.wall_twist, h_.drive_x, h_.drive_y, h_.species_count, h_.density,
                        h_.mobility, h_.diffusion, h_.charge, h_.surface, out.tilt.data(),
                        out.volt_ac.data(), out.volt_dc.data(), out.flowx.data(),
                        out.flowy.data(), out.ions.empty() ? nullptr : out.ions.data(),
                        &max_passes, h_.tolerance, h_.min_dt, h_.change_tolerance, h_.weight,
                        out.residual.data(), out.correction.data());
        // lcd_state_solve returns no twist. The two walls agree on this route, so the value of the
        // first one is used at all nodes.
        out.twist.assign(n, h_.wall_twist[0]);
        out.source = kSourceState;
        // The length of one history block, which solve_equilibrium needs to find where the second
        // block begins.
        out.history_row = max_passes;
        // Convergence from the correction norms the rows hold (NaN past the
        // passes made): both below the tolerance at the last pass.
        if (max_passes >= 2) {
            int32_t counted[2] = {0, 0};
            for (int b = 0; b < 2; ++b) {
                out.last_corrections[b] = kPathNaN;
                for (size_t j = 0; j < rows; ++j) {
                    // Keeps the last entry that is not NaN. A block of 1e-2, 1e-4, 1e-7, NaN gives
                    // a count of 3 and a last norm of 1e-7, which meets a tolerance of 1e-6.
                    const double x = out.correction[b * rows + j];
                    if (std::isnan(x)) continue;
                    ++counted[b];
                    out.last_corrections[b] = x;
                }
            }
            out.passes = counted[1];
            bool converged = true;
            for (int b = 0; b < 2; ++b) {
                // A block with no entries must not pass as converged, hence the count. The
                // comparison is strict: a norm equal to the tolerance does not meet it.
                converged = converged && counted[b] > 0 && h_.tolerance[0] > out.last_corrections[b];
            }
            out.converged = converged ? 1 : 0;
        } else {
            // With a pass limit of 1 a static solve still makes its two passes,
            // but a history row holds one entry: the last norms are not known.
            out.passes = 2;
            // A third value beside 0 and 1: convergence is unknown, not failed.
            out.converged = -1;
            out.last_corrections[0] = out.last_corrections[1] = kPathNaN;
        }
    }

    // Gets a static solution from the time-stepping entry point by asking for a single instant at
    // time zero. That entry point returns a pass counter but no norms, so convergence has to be
    // inferred from the counter, if need be with a second solve.
    void dynamics_static(double voltage, const std::vector<double>& tilt,
                         const std::vector<double>& twist, int32_t max_passes,
                         SolveResult& out) {
        const std::vector<double> times{0.0};
        const std::vector<double> voltages{voltage};
        RelaxationRun first;
        run(times, voltages, tilt, twist, max_passes, first);
        const int32_t passes = first.pass_counts[0];
        // A counter below the limit means that the solve stopped by itself. The limit is taken as
        // at least 3, even when fewer passes were asked for.
        int32_t converged = passes >= std::max<int32_t>(3, max_passes) ? 0 : 1;
        if (converged == 0) {
            // The counter also reaches the limit when the last allowed pass met
            // the tolerance: one more allowed pass tells the two apart (a
            // converged solve stops where it stopped before).
            RelaxationRun again;
            // One above the limit just used, so never less than 4. INT32_MAX is left as it is,
            // because adding 1 would overflow.
            const int32_t more = std::max<int32_t>(4, max_passes == INT32_MAX ? max_passes
                                                                              : max_passes + 1);
            run(times, voltages, tilt, twist, more, again);
            // With max_passes = 50 and a counter of 50, the second solve is allowed 51. If it
            // stops at 50 again the first had converged; if it goes on to 51 it had not.
            converged = again.pass_counts[0] == passes ? 1 : 0;
        }
        // The fields come from the first solve even when a second was made, so the result keeps to
        // the pass limit that was asked for.
        out.tilt = std::move(first.tilt);
        out.twist = std::move(first.twist);
        out.volt_ac = std::move(first.volt_ac);
        out.volt_dc = std::move(first.volt_dc);
        out.flowx = std::move(first.flowx);
        out.flowy = std::move(first.flowy);
        out.ions = std::move(first.ions);
        // The reported number is one less than the counter.
        out.passes = passes - 1;
        out.converged = converged;
        out.last_corrections[0] = out.last_corrections[1] = kPathNaN;
        out.source = kSourceDynamics;
        // The path may pass in a result that was used before, so old histories are cleared. With
        // history_row = 0 the host's history arrays are filled with NaN.
        out.residual.clear();
        out.correction.clear();
        out.history_row = 0;
    }

    // One step-doubling call over the instants, every instant started from
    // the same profiles (only the static ones read them).
    void run(const std::vector<double>& times, const std::vector<double>& voltages,
             const std::vector<double>& tilt, const std::vector<double>& twist,
             int32_t max_passes, RelaxationRun& out) {
        const size_t n = static_cast<size_t>(n_);
        const size_t m = times.size();
        // These two are only resized, since the loop below overwrites every row; the other fields
        // need their zeros. The starting tilt and twist must have n values each, or a copy would
        // run into the next row.
        out.tilt.resize(m * n);
        out.twist.resize(m * n);
        out.flowx.assign(m * n, 0.0);
        // Instant c occupies the n values from c * n on. With 3 instants and 101 nodes, the last
        // row starts at 202.
        for (size_t c = 0; c < m; ++c) {
            std::copy(tilt.begin(), tilt.end(), out.tilt.begin() + c * n);
            std::copy(twist.begin(), twist.end(), out.twist.begin() + c * n);
            if (h_.start_flowx != nullptr) {
                std::copy(h_.start_flowx, h_.start_flowx + n, out.flowx.begin() + c * n);
            }
        }
        out.volt_ac.assign(m * n, 0.0);
        out.volt_dc.assign(m * n, 0.0);
        out.flowy.assign(m * n, 0.0);
        out.ions.assign(static_cast<size_t>(species_) * m * n, 0.0);
        // Never shorter than one element, so that the pointer passed on is not null for a cell
        // without ions. The ion buffer below is padded for the same reason.
        std::vector<double> surface_out(std::max<size_t>(1, static_cast<size_t>(species_) * m * 2),
                                        0.0);
        std::vector<double> ions(std::max<size_t>(1, out.ions.size()), 0.0);
        // Every instant is marked as an AC drive and gets the host's one pair of drive values,
        // because the entry point expects an entry for each instant.
        std::vector<double> ac(m, 1.0), dx(m, h_.drive_x[0]), dy(m, h_.drive_y[0]);
        // The call requires arrays for the grid, but the values are not used afterwards.
        std::vector<double> z(n), dz(n);
        out.pass_counts.assign(m, 0);
        const int32_t instants = static_cast<int32_t>(m);
        const int32_t off = 0;
        // Called once for the whole list of times, so later instants can continue from earlier
        // ones. Any status other than done becomes an exception here and is caught in
        // norvane_equilibrium, which leaves the host's arrays untouched.
        const int32_t status = lcd_dynamics_progress(
            h_.nodes, &instants, times.data(), voltages.data(), ac.data(), h_.thickness,
            h_.elastic, h_.viscosity, &off, &off, h_.dielectric, h_.flexo, h_.anchoring,
            h_.easy_tilt, h_.reserved, h_.wall_twist, dx.data(), dy.data(), h_.species_count,
            h_.density, h_.mobility, h_.diffusion, h_.charge, h_.surface, z.data(), dz.data(),
            out.tilt.data(), out.twist.data(), out.volt_ac.data(), out.volt_dc.data(),
            out.flowx.data(), out.flowy.data(), ions.data(), surface_out.data(), &max_passes,
            h_.tolerance, h_.min_dt, h_.change_tolerance, h_.weight, out.pass_counts.data(),
            nullptr, nullptr);
        // The arguments were checked before the path began: a refusal here is
        // memory exhaustion.
        if (status != NORVANE_DONE) throw std::bad_alloc();
        // Copies only the real size and leaves out the padding element; without species this
        // copies nothing.
        std::copy(ions.begin(), ions.begin() + static_cast<std::ptrdiff_t>(out.ions.size()),
                  out.ions.begin());
    }

    const HostCell& h_;
    const int64_t n_;
    const int64_t species_;
};

// What the path rules read of the host's constants.
PathCell path_cell(const int32_t* nodes, const double* thickness, const double* elastic,
                   const double* viscosity, const double* dielectric, const double* anchoring,
                   const double* easy_tilt, const double* wall_twist) {
    PathCell cell;
    cell.nodes = nodes[0];
    cell.thickness = thickness[0];
    for (int k = 0; k < 3; ++k) cell.elastic[k] = elastic[k];
    // The rotational viscosity is the third Leslie coefficient minus the second. Values of -0.002
    // and -0.08 give 0.078, positive although both are negative.
    cell.gamma1 = viscosity[2] - viscosity[1];
    // Entry 0 is the perpendicular permittivity and entry 1 the anisotropy; only the latter is
    // kept for the path rules.
    cell.eps_delta = dielectric[1];
    for (int k = 0; k < 2; ++k) {
        cell.anchoring[k] = anchoring[k];
        cell.easy_tilt[k] = easy_tilt[k];
        cell.wall_twist[k] = wall_twist[k];
    }
    return cell;
}

// Null, zero, negative, NaN and infinite values all fail. The null test has to come first, since
// the others read through the pointer.
bool positive(const double* x) { return x != nullptr && x[0] > 0.0 && std::isfinite(x[0]); }

// Works in three stages: check the arguments, run the path on copies, then write to the host. tilt
// and twist serve as input and output: they hold the starting profiles on entry and the solution
// after success. On a refusal in any stage the host's arrays still hold what they held before.
int32_t solve_equilibrium(const int32_t* nodes, const double* voltage, const int32_t* method,
                          const int32_t* start_given, const double* start_voltage,
                          const double* step, const double* min_step, const double* settle,
                          const double* settle_tolerance, const HostCell& host, double* tilt,
                          double* twist, double* volt_ac, double* volt_dc, double* flowx,
                          double* flowy, double* ions, const int32_t* history_length,
                          double* residual_history, double* correction_history,
                          norvane_equilibrium_report* report) {
    // At least two nodes are needed, one for each wall, and at least one pass.
    if (nodes[0] < 2 || host.species_count[0] < 0 || host.max_passes < 1) return NORVANE_REFUSED;
    // The range test depends on the method codes being consecutive from NORVANE_METHOD_AUTO to
    // NORVANE_METHOD_DIRECT.
    if (method[0] < NORVANE_METHOD_AUTO || method[0] > NORVANE_METHOD_DIRECT) {
        return NORVANE_REFUSED;
    }
    // A history length of zero is allowed and means that no history is written; the report is
    // mandatory.
    if (history_length[0] < 0 || report == nullptr) return NORVANE_REFUSED;
    if (!positive(step) || !positive(min_step) || !positive(settle_tolerance)) {
        return NORVANE_REFUSED;
    }
    // settle and start_voltage are optional. Null means not given, but a value that is given must
    // be usable.
    if (settle != nullptr && !positive(settle)) return NORVANE_REFUSED;
    if (!std::isfinite(voltage[0])) return NORVANE_REFUSED;
    if (start_voltage != nullptr && !std::isfinite(start_voltage[0])) return NORVANE_REFUSED;

    const int64_t n = nodes[0];
    const int64_t species = host.species_count[0];
    const PathCell cell = path_cell(nodes, host.thickness, host.elastic, host.viscosity,
                                    host.dielectric, host.anchoring, host.easy_tilt,
                                    host.wall_twist);
    PathRequest request;
    request.method = method[0];
    request.voltage = voltage[0];
    request.start_given = start_given[0] != 0;
    // The flag goes with the value because 0 V is itself a valid start; the number alone could not
    // say whether the host gave one. settle is handled in the same way.
    request.start_voltage_given = start_voltage != nullptr;
    request.start_voltage = start_voltage != nullptr ? start_voltage[0] : 0.0;
    request.step = step[0];
    request.min_step = min_step[0];
    request.settle_given = settle != nullptr;
    request.settle = settle != nullptr ? settle[0] : 0.0;
    request.settle_tolerance = settle_tolerance[0];
    request.max_passes = host.max_passes;
    // A relaxation run advances in time: step doubling needs a positive floor.
    request.relaxation_allowed = host.min_dt[0] > 0.0;

    // The starting profiles are copied, so the path can work on them without changing the host's
    // arrays.
    SolveResult start;
    start.tilt.assign(tilt, tilt + n);
    start.twist.assign(twist, twist + n);
    EntryPointCalls calls(host);
    PathOutcome outcome;
    // The path decides which solves to make and calls back through `calls` for each. Only the
    // final outcome is read here.
    equilibrium_path(cell, request, calls, start, outcome);
    // The last point at which the call can be refused; nothing has been written to the host yet.
    if (outcome.refused) return NORVANE_REFUSED;

    // Everything is computed: write the host's arrays.
    const SolveResult& r = outcome.result;
    std::copy(r.tilt.begin(), r.tilt.end(), tilt);
    std::copy(r.twist.begin(), r.twist.end(), twist);
    std::copy(r.volt_ac.begin(), r.volt_ac.end(), volt_ac);
    std::copy(r.volt_dc.begin(), r.volt_dc.end(), volt_dc);
    std::copy(r.flowx.begin(), r.flowx.end(), flowx);
    std::copy(r.flowy.begin(), r.flowy.end(), flowy);
    // Skipped without species, when the host may have no ion array to offer.
    if (species > 0) std::copy(r.ions.begin(), r.ions.end(), ions);
    // The host's row length is independent of the length the solver used, so each block is copied
    // entry by entry.
    const int64_t length = history_length[0];
    double* const histories[2] = {residual_history, correction_history};
    const std::vector<double>* rows[2] = {&r.residual, &r.correction};
    for (int h = 0; h < 2; ++h) {
        // Each history can be left out on its own by passing null.
        if (histories[h] == nullptr) continue;
        for (int64_t b = 0; b < 2; ++b) {
            for (int64_t j = 0; j < length; ++j) {
                // With a solver row of 3 and a host row of 5, the second block is read from index
                // 3 and written from index 5, and its last two entries become NaN. With a host row
                // of 2 the third entry is dropped. The empty() test covers solves without a
                // history.
                const bool held = j < r.history_row && !rows[h]->empty();
                histories[h][b * length + j] =
                    held ? (*rows[h])[static_cast<size_t>(b * r.history_row + j)] : kPathNaN;
            }
        }
    }
    write_equilibrium_report(outcome, report);
    return NORVANE_DONE;
}

}  // namespace

extern "C" int32_t norvane_equilibrium(
    const int32_t* nodes, const double* voltage, const int32_t* method,
    const int32_t* start_given, const double* start_voltage, const double* step,
    const double* min_step, const double* settle, const double* settle_tolerance,
    const double* thickness, const double* elastic, const double* viscosity,
    const double* dielectric, const double* flexo, const double* anchoring,
    const double* easy_tilt, const double* reserved, const double* wall_twist,
    const double* drive_x, const double* drive_y, const int32_t* species_count,
    const double* density, const double* mobility, const double* diffusion, const double* charge,
    const double* surface, const double* start_flowx, const double* start_ions, double* tilt,
    double* twist, double* volt_ac, double* volt_dc, double* flowx, double* flowy, double* ions,
    const int32_t* max_passes, const double* tolerance, const double* min_dt,
    const double* change_tolerance, const double* weight, const int32_t* history_length,
    double* residual_history, double* correction_history, norvane_equilibrium_report* report) {
    // Nothing may escape into the host: an allocation failure (or any other
    // exception) ends the call with everything built so far released and
    // nothing written.
    try {
        // The members are filled by position, so this order must match the declaration of
        // HostCell. Most neighbours have the same pointer type, and the compiler would accept two
        // swapped ones silently.
        const HostCell host{nodes,       thickness,   elastic,        viscosity, dielectric,
                            flexo,       anchoring,   easy_tilt,      reserved,  wall_twist,
                            drive_x,     drive_y,     species_count,  density,   mobility,
                            diffusion,   charge,      surface,        start_flowx, start_ions,
                            tolerance,   min_dt,      change_tolerance, weight,  max_passes[0]};
        return solve_equilibrium(nodes, voltage, method, start_given, start_voltage, step,
                                 min_step, settle, settle_tolerance, host, tilt, twist, volt_ac,
                                 volt_dc, flowx, flowy, ions, history_length, residual_history,
                                 correction_history, report);
    } catch (...) {
        // A failed allocation gives the host the same code as a refused argument.
        return NORVANE_REFUSED;
    }
}

// Passes the choice on to auto_integrator, with flow reduced to whether it is above zero. Without
// an instant it answers -1 before any of the arrays is read.
extern "C" int32_t norvane_auto_integrator(const double* wall_twist, const int32_t* flow,
                                           const int32_t* instants, const double* ac_flags,
                                           const double* dc_offsets) {
    if (instants[0] < 1) return -1;
    return auto_integrator(wall_twist, flow[0] > 0, instants[0], ac_flags, dc_offsets);
}

// Gives the threshold and the relaxation time from the constants alone, without a solve. It builds
// the same PathCell as the equilibrium call, so both work from the same numbers.
extern "C" int32_t norvane_cell_scales(const int32_t* nodes, const double* thickness,
                                       const double* elastic, const double* viscosity,
                                       const double* dielectric, const double* anchoring,
                                       const double* easy_tilt, const double* wall_twist,
                                       double* threshold, double* relaxation_time) {
    // On this refusal neither output is written.
    if (nodes[0] < 2) return NORVANE_REFUSED;
    const PathCell cell = path_cell(nodes, thickness, elastic, viscosity, dielectric, anchoring,
                                    easy_tilt, wall_twist);
    threshold[0] = path_threshold(cell);
    relaxation_time[0] = path_relaxation_time(cell);
    return NORVANE_DONE;
}
