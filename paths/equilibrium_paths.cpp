// The paths to the equilibrium on the branch of the field-free cell: the rules
// that accept, halve and grow a ramp step, decide when a relaxation has settled,
// and choose a path. Every comparison is made on the profiles the solves
// return, element by element, so the path taken is the same on every machine.

#include "paths/equilibrium_paths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "model/constants.h"

namespace {


// Largest change of the tilt or twist at any node accepted in one ramp step,
// rad. A static solve that moves further has left the branch it started on
// (the mirror state, the undeformed state or a runaway) or the step was too
// coarse to tell; either way the step is halved.
constexpr double kJump = 0.25;
// How much further (rad) than the last accepted state a ramp step may take the
// tilt outside the range between the easy tilt and the field direction.
constexpr double kSideMargin = 1e-3;
// Pass limits tried for one static solve, as multiples of the host's: next to
// the threshold the block iteration converges slowly (the soft mode), and a
// smaller voltage step does not make it faster.
constexpr int32_t kPassGrowth[3] = {1, 4, 16};
// Deviation of the surface tilt from the easy tilt at which the weak-anchoring
// surface row switches from its sine form to its fallback form (pi/4 - 0.1).
// The two forms do not join continuously, so for a band of surface torques the
// discrete cell has no equilibrium.
constexpr double kSurfaceSwitch = 0.6853981633974483;
constexpr double kSurfaceMargin = 0.02;
// A relaxed state is replaced by its static polish only when the polish stays
// this close to it, rad.
constexpr double kPolishAgreement = 1e-4;
// Failed ramp steps allowed within one whole step before the ramp stalls.
constexpr int kMaxFailures = 12;
// A ramp step that changes the profile by less than this (rad) doubles the next
// one, beyond the host's step, once the ramp is past 4 times the threshold:
// there the profile hardly moves, and 100 V costs about 160 solves, not 4000.
constexpr double kGrowChange = 0.02;
// How far (rad) a weak-anchoring surface must be from the switch of its surface
// row for the ramp step to grow (a long step across it lands on another state).
constexpr double kSurfaceClear = 0.2;
// Instants of a relaxation run whose last ones are looked at for hovering.
constexpr int64_t kHoverCount = 6;

// The larger of two values as the hosts' max(a, b) picks it: a unless b > a.
double larger(double a, double b) { return b > a ? b : a; }
double smaller(double a, double b) { return b < a ? b : a; }

// The larger of two values, NaN when either is (an array maximum).
double nan_max(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kPathNaN;
    return b > a ? b : a;
}

// Fractions i / (N - 1) of the grid, the last exactly 1.
std::vector<double> unit_steps(int64_t n) {
    std::vector<double> s(static_cast<size_t>(n));
    const double step = 1.0 / static_cast<double>(n - 1);
    for (int64_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<double>(i) * step;
    s[static_cast<size_t>(n - 1)] = 1.0;
    return s;
}

// The field-free tilt: a straight line between the easy tilts.
std::vector<double> undeformed_tilt(const PathCell& cell) {
    std::vector<double> s = unit_steps(cell.nodes);
    for (double& x : s) x = cell.easy_tilt[0] * (1.0 - x) + cell.easy_tilt[1] * x;
    return s;
}

// The tilt the field pulls the director to: along z for a positive anisotropy.
double toward(const PathCell& cell) { return cell.eps_delta > 0 ? 0.0 : 0.5 * kPi; }

bool planar_alignment(const PathCell& cell) {
    return (cell.easy_tilt[0] + cell.easy_tilt[1]) / 2.0 > 0.25 * kPi;
}

bool twisted(const PathCell& cell) { return !(cell.wall_twist[0] == cell.wall_twist[1]); }

// Largest change at any node between two profiles, rad (infinite if not finite).
double change(const std::vector<double>& a, const std::vector<double>& b) {
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = std::fabs(a[i] - b[i]);
        if (!std::isfinite(d)) return INFINITY;
        largest = larger(largest, d);
    }
    return largest;
}

double profile_change(const SolveResult& a, const SolveResult& b) {
    return larger(change(a.tilt, b.tilt), change(a.twist, b.twist));
}

// Whether the undeformed cell is an equilibrium at every voltage: no pretilt,
// so the field exerts no torque on it and a solve started there never leaves.
bool holds_undeformed(const PathCell& cell) {
    const double perpendicular = 0.5 * kPi - toward(cell);
    for (double t : cell.easy_tilt) {
        if (!(t == perpendicular || t == kPi - perpendicular)) return false;
    }
    return cell.easy_tilt[0] == cell.easy_tilt[1];
}

// How far (rad) the tilt goes outside the range between the easy tilt and the
// tilt the field pulls towards. The branch of the field-free cell stays inside
// it; a static solve from a crude start can land on stationary states bent the
// other way, close to the start.
double beyond(const PathCell& cell, const std::vector<double>& base,
              const std::vector<double>& tilt) {
    const double t = toward(cell);
    double largest = 0.0;
    for (size_t i = 0; i < tilt.size(); ++i) {
        const double low = std::min(base[i], t);
        const double high = std::max(base[i], t);
        const double excess = nan_max(nan_max(low - tilt[i], tilt[i] - high), 0.0);
        if (!std::isfinite(excess)) return INFINITY;
        largest = larger(largest, excess);
    }
    return largest;
}

bool deformed(const std::vector<double>& base, const std::vector<double>& tilt) {
    return change(tilt, base) > 1e-6;
}

// A start that has left the undeformed state: the easy-tilt line bent by 0.6 rad
// at mid-plane, towards the tilt the field pulls to.
std::vector<double> bent_tilt(const PathCell& cell, const std::vector<double>& base) {
    const std::vector<double> s = unit_steps(cell.nodes);
    double mean = 0.0;
    for (double b : base) mean += b;
    mean /= static_cast<double>(base.size());
    const double sign = toward(cell) < mean ? -1.0 : 1.0;
    std::vector<double> tilt(base.size());
    for (size_t i = 0; i < base.size(); ++i) tilt[i] = base[i] + sign * 0.6 * std::sin(kPi * s[i]);
    return tilt;
}

// Per plate with weak anchoring: the deviation of the surface tilt from its easy
// tilt, minus the switch of the surface row, for each profile whose surface
// value is finite. Profiles are given by their surface tilts (z = 0, z = d).
struct PlateOffsets {
    std::vector<double> offsets[2];
    bool weak[2] = {false, false};
};

PlateOffsets switch_offsets(const PathCell& cell, const std::vector<double>& surfaces) {
    PlateOffsets out;
    for (int plate = 0; plate < 2; ++plate) {
        if (cell.anchoring[plate] == 0.0) continue;
        out.weak[plate] = true;
        for (size_t p = 0; p + 1 < surfaces.size(); p += 2) {
            const double value = surfaces[p + static_cast<size_t>(plate)];
            if (!std::isfinite(value)) continue;
            out.offsets[plate].push_back(std::fabs(value - cell.easy_tilt[plate]) - kSurfaceSwitch);
        }
    }
    return out;
}

void add_surfaces(std::vector<double>& surfaces, const std::vector<double>& tilt) {
    surfaces.push_back(tilt.front());
    surfaces.push_back(tilt.back());
}

// Whether a surface tilt lies on both sides of the switch among the profiles.
bool crosses_switch(const PathCell& cell, const std::vector<double>& surfaces) {
    const PlateOffsets o = switch_offsets(cell, surfaces);
    for (int plate = 0; plate < 2; ++plate) {
        const std::vector<double>& v = o.offsets[plate];
        if (v.empty()) continue;
        const double low = *std::min_element(v.begin(), v.end());
        const double high = *std::max_element(v.begin(), v.end());
        if (low < 0.0 && 0.0 < high) return true;
    }
    return false;
}

double lowest_mode(double k, const double anchoring[2], double thickness) {
    auto phase = [k](double w, double q) { return w == 0.0 ? 0.5 * kPi : std::atan(w / (k * q)); };
    auto f = [&](double q) {
        return q * thickness - phase(anchoring[0], q) - phase(anchoring[1], q);
    };
    double lo = 1e-12 / thickness;
    double hi = kPi / thickness;
    if (f(hi) <= 0.0) return hi;
    for (int it = 0; it < 200; ++it) {
        const double mid = 0.5 * (lo + hi);
        if (f(mid) > 0.0) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return 0.5 * (lo + hi);
}

// The path's own bookkeeping around the host's solves.
class Path {
public:
    Path(const PathCell& cell, const PathRequest& request, CellCalls& calls)
        : cell_(cell), request_(request), calls_(calls), base_(undeformed_tilt(cell)) {}

    void run(const SolveResult& start, PathOutcome& outcome);

private:
    int64_t solve(const PathDrive& drive, const SolveResult& start, SolveResult& out);
    void continuation(const SolveResult& start, PathOutcome& outcome);
    void relax(const SolveResult& start, const PathDrive& from, PathOutcome& outcome);
    bool grows(double v, const std::vector<double>& tilt) const;
    bool hit(int32_t passes) const { return passes >= std::max<int32_t>(3, request_.max_passes); }
    PathDrive target() const;
    PathDrive start_drive() const;
    // The drive at position x of the ramp: the voltage x itself (guarded
    // rules), or the fraction x of the way from the start's drive to the
    // target's, the target itself at x = 1 (plain rules).
    PathDrive ramp(double x) const;
    // The ramp's span as a voltage: volts per unit of its position.
    double ramp_scale() const;

    const PathCell& cell_;
    const PathRequest& request_;
    CellCalls& calls_;
    const std::vector<double> base_;
};

PathDrive Path::start_drive() const {
    PathDrive d;
    d.voltage = request_.start_voltage_given ? request_.start_voltage : 0.0;
    for (int k = 0; k < 2; ++k) d.field[k] = request_.guards ? 0.0 : request_.start_field[k];
    return d;
}

PathDrive Path::target() const {
    PathDrive d;
    d.voltage = request_.voltage;
    for (int k = 0; k < 2; ++k) d.field[k] = request_.guards ? 0.0 : request_.field[k];
    return d;
}

PathDrive Path::ramp(double x) const {
    PathDrive d;
    if (request_.guards) {
        d.voltage = x;
        return d;
    }
    if (x == 1.0) return target();
    const PathDrive from = start_drive();
    d.voltage = from.voltage + x * (request_.voltage - from.voltage);
    for (int k = 0; k < 2; ++k) d.field[k] = from.field[k] + x * (request_.field[k] - from.field[k]);
    return d;
}

double Path::ramp_scale() const {
    if (request_.guards) return 1.0;
    const PathDrive from = start_drive();
    // The larger of the voltage's change and the in-plane field's change times
    // the thickness (the drop of the field over the cell).
    return larger(std::fabs(request_.voltage - from.voltage),
                  std::hypot(request_.field[0] - from.field[0],
                             request_.field[1] - from.field[1]) *
                      cell_.thickness);
}

// One static solve; under the guarded rules with the pass limit raised step
// by step while it does not converge. Returns the solves made.
int64_t Path::solve(const PathDrive& drive, const SolveResult& start, SolveResult& out) {
    int64_t count = 0;
    const int growths = request_.guards ? 3 : 1;
    for (int g = 0; g < growths; ++g) {
        const int64_t limit = static_cast<int64_t>(request_.max_passes) * kPassGrowth[g];
        calls_.static_solve(drive, start,
                            static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX)), out);
        ++count;
        if (out.converged != 0 || g + 1 == growths) break;
        if (change(out.tilt, start.tilt) > kPi) break;  // running away: more passes would not help
        std::vector<double> surfaces;
        add_surfaces(surfaces, out.tilt);
        add_surfaces(surfaces, start.tilt);
        if (crosses_switch(cell_, surfaces)) break;  // more passes do not converge there
    }
    return count;
}

// Far above the threshold, and with every weak-anchoring surface clear of the
// switch of its surface row.
bool Path::grows(double v, const std::vector<double>& tilt) const {
    const double v_th = path_threshold(cell_);
    if (std::isfinite(v_th) && !(std::fabs(v) > 4.0 * v_th)) return false;
    std::vector<double> surfaces;
    add_surfaces(surfaces, tilt);
    const PlateOffsets o = switch_offsets(cell_, surfaces);
    for (const std::vector<double>& v_offsets : o.offsets) {
        for (double x : v_offsets) {
            if (!(std::fabs(x) > kSurfaceClear)) return false;
        }
    }
    return true;
}

// Instants 0 and t_k = first * 2^k up to the horizon, from first = tau/1000 (at
// most horizon/2^10): each interval as long as all of the time before it, so the
// change over an interval measures what is left to relax.
// Empty when the decay time or the horizon leave no positive, finite spacing.
std::vector<double> relaxation_times(double tau, double horizon) {
    const double first = smaller(1e-3 * tau, horizon * std::pow(2.0, -10.0));
    const double ratio = horizon / first;
    if (!(first > 0.0) || !std::isfinite(ratio)) return {};
    const int64_t count = static_cast<int64_t>(std::ceil(std::log2(ratio) - 1e-9)) + 1;
    std::vector<double> times{0.0};
    for (int64_t k = 0; k < count; ++k) {
        times.push_back(first * std::ldexp(1.0, static_cast<int>(k)));
    }
    return times;
}

// The first instant at which the cell has settled, or -1; last gets the change
// over the interval ending there (or over the last interval). Settled: the
// largest change of tilt or twist over the interval is below tolerance, smaller
// than over the interval before (or below a thousandth of the tolerance, the
// floor a settled implicit step still moves by), and the instant's solve did not
// stop at its pass limit. For a decaying mode with intervals that double, a
// falling change means the mode has passed its time constant; during the slow
// start from an unstable state the changes still grow. Later instants are not
// used: very long implicit steps of a settled cell can leave it.
int64_t first_settled(const RelaxationRun& run, int64_t m, int64_t n, double tolerance,
                      int32_t limit, double& last) {
    std::vector<double> changes;
    for (int64_t c = 2; c < m; ++c) {
        double largest = 0.0;
        for (const std::vector<double>* field : {&run.tilt, &run.twist}) {
            double field_max = 0.0;
            bool any_nan = false;
            for (int64_t i = 0; i < n; ++i) {
                const double d = std::fabs((*field)[c * n + i] - (*field)[(c - 1) * n + i]);
                if (std::isnan(d)) any_nan = true;
                field_max = larger(field_max, d);
            }
            largest = nan_max(largest, any_nan ? kPathNaN : field_max);
        }
        changes.push_back(largest);
    }
    for (size_t k = 1; k < changes.size(); ++k) {
        const int64_t c = static_cast<int64_t>(k) + 2;
        const double now = changes[k];
        const double before = changes[k - 1];
        bool finite = true;
        for (int64_t i = 0; i < n; ++i) finite = finite && std::isfinite(run.tilt[c * n + i]);
        if (tolerance > now && (before > now || 1e-3 * tolerance > now) &&
            !(run.pass_counts[c] >= std::max<int32_t>(3, limit)) && finite) {
            last = now;
            return c;
        }
    }
    last = changes.empty() ? INFINITY : changes.back();
    return -1;
}

// Whether the last instants of a relaxation run hover at the surface switch: a
// surface tilt goes back and forth across it, or stays within 2.5 margins of it
// while the implicit steps of half of the instants stop at their pass limit, as
// they do where the discrete cell has no equilibrium.
bool hovering(const PathCell& cell, const RelaxationRun& run, int64_t m, int64_t n,
              int32_t limit) {
    const int64_t from = std::max<int64_t>(0, m - kHoverCount);
    int64_t stuck_count = 0;
    std::vector<double> surfaces;
    for (int64_t c = from; c < m; ++c) {
        if (run.pass_counts[c] >= std::max<int32_t>(3, limit)) ++stuck_count;
        surfaces.push_back(run.tilt[c * n]);
        surfaces.push_back(run.tilt[c * n + n - 1]);
    }
    const bool stuck = stuck_count >= kHoverCount / 2;
    const PlateOffsets o = switch_offsets(cell, surfaces);
    for (const std::vector<double>& v : o.offsets) {
        if (v.empty()) continue;
        int crossings = 0;
        double closest = INFINITY;
        for (size_t j = 0; j < v.size(); ++j) {
            if (j > 0 && (v[j - 1] < 0.0) != (v[j] < 0.0)) ++crossings;
            closest = smaller(closest, std::fabs(v[j]));
        }
        if (crossings >= 2 || (stuck && closest < 2.5 * kSurfaceMargin)) return true;
    }
    return false;
}

// Instant c of a run as a result (histories empty).
void snapshot(const RelaxationRun& run, int64_t m, int64_t n, int64_t c, int32_t limit,
              SolveResult& out) {
    auto row = [&](const std::vector<double>& field) {
        return std::vector<double>(field.begin() + c * n, field.begin() + (c + 1) * n);
    };
    out.tilt = row(run.tilt);
    out.twist = row(run.twist);
    out.volt_ac = row(run.volt_ac);
    out.volt_dc = row(run.volt_dc);
    out.flowx = row(run.flowx);
    out.flowy = row(run.flowy);
    const int64_t species = static_cast<int64_t>(run.ions.size()) / (m * n);
    out.ions.assign(static_cast<size_t>(species * n), 0.0);
    for (int64_t k = 0; k < species; ++k) {
        for (int64_t i = 0; i < n; ++i) out.ions[k * n + i] = run.ions[k * m * n + c * n + i];
    }
    if (!run.surface.empty()) {
        out.surface.assign(static_cast<size_t>(species * 2), 0.0);
        for (int64_t k = 0; k < species; ++k) {
            for (int64_t j = 0; j < 2; ++j) out.surface[k * 2 + j] = run.surface[(k * m + c) * 2 + j];
        }
    } else {
        out.surface.clear();
    }
    out.passes = run.pass_counts[c] - 1;
    out.converged = run.pass_counts[c] >= std::max<int32_t>(3, limit) ? 0 : 1;
    out.last_corrections[0] = out.last_corrections[1] = kPathNaN;
    out.source = kSourceRelaxed;
    out.residual.clear();
    out.correction.clear();
    out.history_row = 0;
}

// The plain rules' instants: 0 and tau/1000 * 2^k below the horizon, then the
// horizon itself (at least two instants; empty when tau or the horizon leave
// no positive, finite spacing).
std::vector<double> plain_relaxation_times(double tau, double horizon) {
    const double first = 1e-3 * tau;
    if (!(first > 0.0) || !std::isfinite(first) || !(horizon > 0.0) || !std::isfinite(horizon)) {
        return {};
    }
    std::vector<double> times{0.0};
    // Doubling from a positive double passes any finite horizon within 2100 steps.
    for (double t = first; t < horizon; t *= 2.0) times.push_back(t);
    times.push_back(horizon);
    return times;
}

// The change of tilt and twist over the last interval of a run, rad (NaN when
// any value is).
double last_interval_change(const RelaxationRun& run, int64_t m, int64_t n) {
    double largest = 0.0;
    for (const std::vector<double>* field : {&run.tilt, &run.twist}) {
        for (int64_t i = 0; i < n; ++i) {
            const double d = std::fabs((*field)[(m - 1) * n + i] - (*field)[(m - 2) * n + i]);
            if (std::isnan(d)) return kPathNaN;
            largest = larger(largest, d);
        }
    }
    return largest;
}

// Implicit time steps from start, static under the drive from, with the
// target's drive switched on at t = 0, until the cell settles; then a static
// polish.
void Path::relax(const SolveResult& start, const PathDrive& from, PathOutcome& outcome) {
    if (!request_.relaxation_allowed) {
        outcome.refused = true;
        outcome.refusal = kNoTimeSteps;
        return;
    }
    const PathDrive drive = target();
    const int64_t n = cell_.nodes;
    const int32_t limit = request_.max_passes;
    int64_t solves = 0;
    int64_t index = -1;
    int64_t m = 0;
    double last_change = INFINITY;
    std::vector<double> times;
    RelaxationRun run;
    // One run over times (at least `fewest` instants); false when the path
    // ends there, refused or cancelled.
    auto run_over = [&](size_t fewest) {
        if (times.size() < fewest) {
            outcome.refused = true;
            outcome.refusal = kNoRelaxationTimes;
            return false;
        }
        m = static_cast<int64_t>(times.size());
        calls_.relaxation_run(times, from, drive, start, run);
        if (run.cancelled) {
            outcome.cancelled = true;
            return false;
        }
        solves += m;
        return true;
    };
    if (request_.guards) {
        const double tau = path_relaxation_time(cell_);
        // Runs from the start over 30, 120, 480, ... relaxation times: each ends
        // at most two doublings after the cell settles, since the long steps of
        // a settled cell are not free (a twisted cell's block iteration
        // converges slowly when the time term no longer holds it).
        std::vector<double> horizons;
        if (request_.settle_given) {
            horizons.push_back(request_.settle);
        } else {
            for (int k = 0; k < 7; ++k) horizons.push_back(30.0 * tau * std::pow(4.0, k));
        }
        for (double horizon : horizons) {
            times = relaxation_times(tau, horizon);
            if (!run_over(3)) return;
            index = first_settled(run, m, n, request_.settle_tolerance, limit, last_change);
            // Settled, or hovering at the surface switch: longer runs do not help.
            if (index >= 0 || hovering(cell_, run, m, n, limit)) break;
        }
    } else {
        // One run up to the horizon (10^4 decay times unless settle is given),
        // judged at its last interval: settled when the change over it is below
        // settle_tolerance and its last solve did not stop at the pass limit.
        const double tau = path_decay_time(cell_);
        times = plain_relaxation_times(tau, request_.settle_given ? request_.settle : 1e4 * tau);
        if (!run_over(2)) return;
        last_change = last_interval_change(run, m, n);
        const bool stuck = run.unconverged && hit(run.pass_counts[static_cast<size_t>(m - 1)]);
        index = request_.settle_tolerance > last_change && !stuck ? m - 1 : -1;
    }
    const bool settled = index >= 0;
    if (!settled) index = m - 1;
    SolveResult relaxed;
    snapshot(run, m, n, index, limit, relaxed);
    outcome.result = relaxed;
    if (settled) {
        SolveResult polished;
        solves += solve(drive, relaxed, polished);
        if (polished.converged == 1 && profile_change(polished, relaxed) < kPolishAgreement) {
            outcome.result = polished;
        }
    }
    outcome.result.converged = settled ? 1 : 0;
    outcome.method = kMethodRelaxation;
    outcome.solves = solves;
    outcome.settle_time = times[static_cast<size_t>(index)];
    outcome.relaxed_until = times.back();
    outcome.last_change = last_change;
    outcome.note_tilts.clear();
    for (int64_t c = std::max<int64_t>(0, m - 4); c < m; ++c) {
        outcome.note_tilts.push_back(run.tilt[c * n]);
        outcome.note_tilts.push_back(run.tilt[c * n + n - 1]);
    }
    // The threshold estimate holds for the guarded rules' cells only.
    const double v_th = path_threshold(cell_);
    outcome.undeformed_above_threshold = request_.guards && settled && holds_undeformed(cell_) &&
                                         std::fabs(request_.voltage) > v_th &&
                                         !deformed(base_, outcome.result.tilt);
}

// Static solves along the ramp from the start's drive to the target's, each
// from the last accepted result, the step halved where a solve fails or jumps.
// The ramp's position x runs from x0 to x1: the voltage itself (guarded
// rules) or the fraction of the way (plain rules).
void Path::continuation(const SolveResult& start, PathOutcome& outcome) {
    const bool guards = request_.guards;
    const double x0 = guards ? start_drive().voltage : 0.0;
    const double x1 = guards ? request_.voltage : 1.0;
    const double scale = ramp_scale();
    // The largest step in units of the position (the whole ramp at once when
    // the drive does not change).
    const double step = guards ? request_.step : scale > 0.0 ? request_.step / scale : 1.0;
    const double v_th = path_threshold(cell_);
    const bool symmetric = guards && holds_undeformed(cell_);
    SolveResult current;
    int64_t solves = solve(ramp(x0), start, current);
    double x = x0;
    double h = step;
    bool stalled = current.converged == 0 && x0 != x1;
    // Surface tilts of the failed steps, the last three kept for the message.
    std::vector<double> failures;
    // Failed attempts since the ramp last covered a whole step: where the block
    // iteration stops converging whatever the step (a strong flexoelectric
    // coupling, the surface switch), halving only zigzags.
    int recent = 0;
    double mark = x0;
    SolveResult trial, bent;
    while (!stalled && x != x1) {
        const double remaining = std::fabs(x1 - x);
        const double x_next = h >= remaining ? x1 : x + std::copysign(h, x1 - x);
        const PathDrive drive = ramp(x_next);
        solves += solve(drive, current, trial);
        const bool accepted = trial.converged != 0 && profile_change(trial, current) <= kJump &&
                              (!guards || beyond(cell_, base_, trial.tilt) <=
                                              beyond(cell_, base_, current.tilt) + kSideMargin);
        if (accepted && symmetric && std::fabs(x_next) > v_th && !deformed(base_, trial.tilt)) {
            // Past the threshold the undeformed state of a cell without pretilt
            // is unstable but still an equilibrium: start bent.
            SolveResult bent_start;
            bent_start.tilt = bent_tilt(cell_, base_);
            bent_start.twist = current.twist;
            solves += solve(drive, bent_start, bent);
            if (bent.converged != 0 && deformed(base_, bent.tilt) &&
                change(bent.tilt, base_) < 0.5 * kPi) {
                trial = bent;
            }
        }
        if (accepted) {
            const double moved = profile_change(trial, current);
            std::swap(current, trial);
            x = x_next;
            if (moved <= kGrowChange && (!guards || grows(x, current.tilt))) {
                h = 2.0 * h;  // the profile hardly moves
            } else if (guards && h < step) {
                h = smaller(step, 2.0 * h);
            }
            if (std::fabs(x - mark) >= step * (1.0 - 1e-9)) {
                recent = 0;
                mark = x;
            }
            continue;
        }
        add_surfaces(failures, trial.tilt);
        if (failures.size() > 6) failures.erase(failures.begin(), failures.begin() + 2);
        ++recent;
        h = guards ? 0.5 * smaller(h, remaining) : 0.5 * h;
        if (h * scale < request_.min_step || recent > kMaxFailures) stalled = true;
    }

    if (!stalled) {
        outcome.result = current;
        outcome.method = kMethodContinuation;
        outcome.solves = solves;
        outcome.note_tilts.clear();
        add_surfaces(outcome.note_tilts, current.tilt);
        return;
    }
    // The ramp cannot go on from x: finish by relaxation from there.
    const PathDrive at = ramp(x);
    relax(current, at, outcome);
    if (outcome.refused || outcome.cancelled) return;
    outcome.method = kMethodContinuationRelaxation;
    outcome.stalled_at = at.voltage;
    if (!guards) {
        for (int k = 0; k < 2; ++k) outcome.stalled_field[k] = at.field[k];
    }
    outcome.solves += solves;
    outcome.undeformed_above_threshold = false;
    outcome.note_tilts.clear();
    add_surfaces(outcome.note_tilts, current.tilt);
    add_surfaces(outcome.note_tilts, outcome.result.tilt);
    outcome.note_tilts.insert(outcome.note_tilts.end(), failures.begin(), failures.end());
}

void Path::run(const SolveResult& start, PathOutcome& outcome) {
    int32_t method = request_.method;
    if (method == kMethodDirect ||
        (method == kMethodAuto && request_.start_given && !request_.start_voltage_given)) {
        calls_.static_solve(target(), start, request_.max_passes, outcome.result);
        outcome.method = kMethodDirect;
        outcome.solves = 1;
        outcome.note_tilts.clear();
        add_surfaces(outcome.note_tilts, outcome.result.tilt);
        return;
    }
    if (method == kMethodAuto && !request_.guards) {
        // The static solves of a twisted cell lose the branch near its
        // threshold and beyond half a turn; with a pitch or an in-plane field
        // that threshold is not estimated: every twisted cell relaxes.
        method = twisted(cell_) ? kMethodRelaxation : kMethodContinuation;
    } else if (method == kMethodAuto) {
        const double v_th = path_threshold(cell_);
        const bool near = twisted(cell_) && std::isfinite(v_th) &&
                          std::fabs(std::fabs(request_.voltage) - v_th) <= 0.1 * v_th;
        // Beyond half a turn the static solves of a ramp leave the planar
        // branch even at 0 V (their tilt Jacobian leaves the twist-elastic
        // torque out), while a relaxation in time settles there.
        const bool supertwisted =
            std::fabs(cell_.wall_twist[1] - cell_.wall_twist[0]) > kPi;
        method = near || supertwisted ? kMethodRelaxation : kMethodContinuation;
    }
    if (method == kMethodContinuation) {
        // A ramp of more whole steps than this would not end in any time a
        // host waits for (and the step could not be told from its position).
        const double span = request_.guards
                                ? std::fabs(request_.voltage - start_drive().voltage)
                                : ramp_scale();
        if (!(span / request_.step <= kMaxRampSteps)) {
            outcome.refused = true;
            outcome.refusal = kRampTooLong;
            return;
        }
        continuation(start, outcome);
    } else {
        relax(start, start_drive(), outcome);
    }
}

}  // namespace

void equilibrium_path(const PathCell& cell, const PathRequest& request, CellCalls& calls,
                      const SolveResult& start, PathOutcome& outcome) {
    Path path(cell, request, calls);
    path.run(start, outcome);
}

double path_decay_time(const PathCell& cell) {
    const double k = std::min({cell.elastic[0], cell.elastic[1], cell.elastic[2]});
    return cell.gamma1 * std::pow(cell.thickness, 2.0) / (std::pow(kPi, 2.0) * k);
}

double path_threshold(const PathCell& cell) {
    const bool planar = planar_alignment(cell);
    if (!((cell.eps_delta > 0 && planar) || (cell.eps_delta < 0 && !planar))) return INFINITY;
    // Splay (with the twist correction of a twisted cell) for a planar cell,
    // bend for a homeotropic one.
    double k = cell.elastic[2];
    if (planar) {
        const double phi = (cell.wall_twist[1] - cell.wall_twist[0]) / kPi;
        k = cell.elastic[0] + (cell.elastic[2] - 2.0 * cell.elastic[1]) * phi * phi;
    }
    // The field equations space their N nodes by d/N: the discrete cell spans
    // (N - 1) d / N between its plates.
    const double n = static_cast<double>(cell.nodes);
    const double d = cell.thickness * (n - 1.0) / n;
    const double scale = std::sqrt(k / (kEpsilon0 * std::fabs(cell.eps_delta)));
    if (cell.anchoring[0] == 0.0 && cell.anchoring[1] == 0.0) return kPi * scale;
    return lowest_mode(k, cell.anchoring, d) * d * scale;
}

double path_relaxation_time(const PathCell& cell) {
    const double k = planar_alignment(cell) ? cell.elastic[0] : cell.elastic[2];
    if (cell.anchoring[0] == 0.0 && cell.anchoring[1] == 0.0) {
        return cell.gamma1 * std::pow(cell.thickness, 2.0) / (k * std::pow(kPi, 2.0));
    }
    const double q = lowest_mode(k, cell.anchoring, cell.thickness);
    return cell.gamma1 / (k * q * q);
}

int32_t auto_integrator(const double*, bool, int64_t, const double*, const double*) {
    // Every cell and drive: the twisted cell with backflow too, now that its
    // links keep their representation through the passage of the normal.
    return 0;
}
