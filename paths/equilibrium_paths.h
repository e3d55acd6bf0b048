#pragma once

// The paths to the equilibrium of a cell at a constant AC (rms) voltage on the
// branch connected to the field-free cell. A static solve is one Newton
// iteration: from a crude start above the threshold it may stay on the
// undeformed state, land on the mirror state or run away. The paths therefore
// follow the branch:
// - continuation: static solves along a voltage ramp, each from the last
//   accepted result, the step halved where a solve fails or jumps, finished by
//   relaxation where the ramp cannot go on;
// - relaxation: implicit time steps with the field switched on at t = 0 until
//   the cell settles, then a static polish;
// - direct: one static solve;
// - auto: relaxation for a twisted cell within 10 % of its threshold, where its
//   static solve loses the branch, continuation otherwise (direct for a start
//   profile given without its voltage).
//
// The rules live here; the solves themselves are the entry points' own, handed
// in as CellCalls by the caller, so a path makes exactly the calls a host
// would make. Two sets of rules share the paths (PathRequest::guards):
// - guarded (the positional entry point): the pass limit of a failing static
//   solve raised, a ramp step also refused where it bends the tilt outside the
//   range between the easy tilt and the field, a cell without pretilt started
//   bent past its threshold, the step grown only far above the threshold, the
//   relaxation run over growing horizons and taken at its first settled
//   instant;
// - plain (the model handle, whose cells may be chiral, azimuthally anchored
//   or driven by an in-plane field, for which the threshold and decay-time
//   estimates of the guarded rules do not hold): every solve at the host's
//   pass limit, a step accepted on convergence and jump alone and doubled
//   whenever the profile hardly moves (twelve failures within a whole step
//   still stall the ramp, which bounds its solves), one relaxation run over a fixed
//   horizon judged at its last interval, and auto relaxing every twisted cell.
// A ramp moves a drive (a voltage and an in-plane field) from the start's to
// the target's; the guarded rules ramp the voltage alone.

#include <cstdint>
#include <limits>
#include <vector>

constexpr double kPathNaN = std::numeric_limits<double>::quiet_NaN();

// What the path rules read of the material and the cell.
struct PathCell {
    int64_t nodes = 0;
    double thickness = 0.0;
    double elastic[3] = {0.0, 0.0, 0.0};    // K11, K22, K33, N
    double gamma1 = 0.0;                     // rotational viscosity alpha3 - alpha2, Pa s
    double eps_delta = 0.0;                  // dielectric anisotropy
    double anchoring[2] = {0.0, 0.0};        // J/m^2, 0 = fixed tilt
    double easy_tilt[2] = {0.0, 0.0};        // rad
    double wall_twist[2] = {0.0, 0.0};       // rad
};

// Methods, as the C interface numbers them.
enum PathMethod : int32_t {
    kMethodAuto = 0,
    kMethodContinuation = 1,
    kMethodRelaxation = 2,
    kMethodDirect = 3,
    kMethodContinuationRelaxation = 4,  // taken, never asked for
};

// Which call gave a result's profiles.
enum PathSource : int32_t {
    kSourceState = 0,     // an lcd_state static solve (with its histories)
    kSourceDynamics = 1,  // an lcd_dynamics static solve
    kSourceRelaxed = 2,   // an instant of a relaxation run
};

// The drive of a static solve: an AC (rms) voltage across the plates and an
// in-plane AC (rms) field.
struct PathDrive {
    double voltage = 0.0;              // V
    double field[2] = {0.0, 0.0};      // x, y, V/m
};

// One solve's profiles and what is known of its convergence. As the start of
// a solve, the tilt and twist are always given; another profile left empty is
// the caller's own start for it.
struct SolveResult {
    std::vector<double> tilt, twist, volt_ac, volt_dc, flowx, flowy;
    std::vector<double> ions;          // species k, node i at k*N + i
    std::vector<double> surface;       // surface ions, species k at 2k (z = 0), 2k+1; or empty
    int32_t passes = 0;
    int32_t converged = -1;            // 1 yes, 0 no, -1 not known
    double last_corrections[2] = {kPathNaN, kPathNaN};  // per equation; NaN when not reported
    int32_t source = kSourceState;
    // lcd_state's two history rows (AC, tilt) of history_row entries each, NaN
    // past the passes made; empty for the other sources.
    std::vector<double> residual, correction;
    int32_t history_row = 0;
};

// A step-doubling run over a series of instants (profiles instant-major, ions
// species k, instant c, node i at k*M*N + c*N + i).
struct RelaxationRun {
    std::vector<double> tilt, twist, volt_ac, volt_dc, flowx, flowy, ions;
    std::vector<double> surface;       // species k, instant c at (k*M + c)*2; or empty
    std::vector<int32_t> pass_counts;
    bool unconverged = false;          // some solve of the run stopped at its pass limit
    bool cancelled = false;            // the host's progress callback stopped the run
};

// The solves a path makes, carried out by the entry points' drivers. Each
// throws when it cannot be carried out (memory exhaustion, or a refusal of
// the driver's own, which the driver has recorded).
class CellCalls {
public:
    virtual ~CellCalls() = default;
    // One static solve under drive from the profiles of start with pass limit
    // max_passes.
    virtual void static_solve(const PathDrive& drive, const SolveResult& start,
                              int32_t max_passes, SolveResult& out) = 0;
    // A run over times from the profiles of start, static at instant 0 under
    // first and under drive at every later instant, at the host's pass limit.
    virtual void relaxation_run(const std::vector<double>& times, const PathDrive& first,
                                const PathDrive& drive, const SolveResult& start,
                                RelaxationRun& out) = 0;
};

struct PathRequest {
    int32_t method = kMethodAuto;
    double voltage = 0.0;
    double field[2] = {0.0, 0.0};      // in-plane field of the target, V/m (plain rules only)
    bool start_given = false;          // the tilt is the host's start, not the undeformed one
    bool start_voltage_given = false;
    double start_voltage = 0.0;
    double start_field[2] = {0.0, 0.0};  // in-plane field of the start, V/m (plain rules only)
    bool guards = true;                // the guarded rules; false: the plain ones
    double step = 0.025;               // largest ramp step, V
    double min_step = 0.025 / 256.0;   // smallest ramp step before the ramp stalls, V
    bool settle_given = false;
    double settle = 0.0;               // the one relaxation run to try, s
    double settle_tolerance = 1e-6;    // rad
    int32_t max_passes = 100;
    bool relaxation_allowed = true;    // false: a step floor that cannot advance
};

// Why a path was refused.
enum PathRefusal : int32_t {
    kNotRefused = 0,
    kRampTooLong = 1,       // more than kMaxRampSteps whole steps
    kNoRelaxationTimes = 2, // the decay time or the horizon give the instants no spacing
    kNoTimeSteps = 3,       // relaxation needed with a step floor that cannot advance
};

// The most whole steps a ramp may take from its start to its target.
constexpr double kMaxRampSteps = 1e7;

// The most profiles whose surface tilts a report carries.
constexpr int kNoteProfiles = 5;

struct PathOutcome {
    SolveResult result;
    int32_t method = kMethodDirect;
    int64_t solves = 1;
    double stalled_at = kPathNaN;      // unless a ramp stalled
    double settle_time = kPathNaN;     // unless it relaxed
    double relaxed_until = kPathNaN;   // last instant of the last relaxation run, s
    double last_change = kPathNaN;     // change over the last interval of that run, rad
    bool undeformed_above_threshold = false;
    bool refused = false;              // relaxation needed but not allowed
    int32_t refusal = kNotRefused;     // why, when refused
    bool cancelled = false;            // a relaxation run was stopped by the host
    double stalled_field[2] = {kPathNaN, kPathNaN};  // in-plane field where a ramp stalled
    // Tilt at z = 0 and z = d of the profiles that say whether a surface sat at
    // the switch of its weak-anchoring row, for the host's message.
    std::vector<double> note_tilts;
};

// The equilibrium by the requested method from the start profiles (tilt and
// twist given, the others as the caller's calls take an empty profile).
void equilibrium_path(const PathCell& cell, const PathRequest& request, CellCalls& calls,
                      const SolveResult& start, PathOutcome& outcome);

// Decay time gamma1 d^2 / (pi^2 K) of the slowest elastic mode of the cell
// between fixed walls, K the smallest elastic constant, s: the time scale of
// the plain rules' relaxation, which covers twist and in-plane modes too.
double path_decay_time(const PathCell& cell);

// The Freedericksz threshold of the discrete cell without pretilt, V (rms),
// infinite when the field only holds the undeformed state.
double path_threshold(const PathCell& cell);

// Decay time gamma1 / (K q^2) of the slowest tilt mode without field, s.
double path_relaxation_time(const PathCell& cell);

// The integrator that "auto" runs (0 adaptive, 1 step doubling): the adaptive
// one for every cell and drive, a twisted cell with backflow included (its
// released director follows the continuum through the passage of the normal
// in a bounded number of steps). The arguments (the cell's wall twists,
// whether the flows are solved, the M instants' AC flags and DC offsets, the
// latter possibly null) are those the rule may read; it reads none of them.
int32_t auto_integrator(const double wall_twist[2], bool flow, int64_t instants,
                        const double* ac_flags, const double* dc_offsets);
