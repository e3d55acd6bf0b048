// Allocation failure at every allocation point of representative calls.
//
// The global allocation functions are replaced by counting versions that can
// be told to fail the k-th allocation made during a call. For each call the
// allocations are counted once, then the call is repeated with allocation k
// failing for every k from 1 to that count. Every run must return normally,
// leave as many live allocations as before the call, and leave the host's
// arrays (with guard cells on both sides) either exactly as the host gave them
// or exactly as the complete, undisturbed call leaves them; a mixture would be
// a partial write.
//
// Plain executable without a test framework, so that nothing but the call
// allocates while failures are armed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "counting_allocator.h"
#include "default_material.h"
#include "norvane.h"

namespace {

// ---- host memory -----------------------------------------------------------

constexpr std::size_t kGuard = 8;  // guard elements on each side of every array

// An out-only array starts as this quiet NaN with a payload, so any write of a
// computed value, NaN included, changes its bits.
double sentinel() {
    const uint64_t bits = 0x7ff8dead0000beefULL;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The host's arrays of one call, each between guard regions, all held in one
// image of 64-bit words so that two hosts compare bit for bit.
class Host {
public:
    // Adds an array of count elements plus guards, every element and guard
    // set to fill; returns its index.
    template <class T>
    std::size_t add(std::size_t count, T fill) {
        const std::size_t elements = count + 2 * kGuard;
        offsets_.push_back(words_.size());
        words_.resize(words_.size() + (elements * sizeof(T) + 7) / 8, 0);
        T* base = reinterpret_cast<T*>(words_.data() + offsets_.back());
        for (std::size_t i = 0; i < elements; ++i) std::memcpy(base + i, &fill, sizeof(T));
        return offsets_.size() - 1;
    }
    template <class T>
    T* at(std::size_t slot) {
        return reinterpret_cast<T*>(words_.data() + offsets_[slot]) + kGuard;
    }
    bool same(const Host& o) const { return words_ == o.words_; }

private:
    std::vector<uint64_t> words_;
    std::vector<std::size_t> offsets_;
};

// ---- the representative calls ---------------------------------------------


// lcd_state on a planar cell with one (inert) ion species, histories requested.
struct StateCall {
    double dt;
    const char* name;

    static constexpr int32_t kNodes = 25;
    static constexpr int32_t kMaxPasses = 30;

    enum { kTilt, kVoltAc, kVoltDc, kFlowx, kFlowy, kIons, kResidual, kCorrection };

    Host host() const {
        Host h;
        const std::size_t n = kNodes;
        h.add<double>(n, kHalfPi - 0.3);  // tilt: a deformed start
        h.add<double>(n, 0.25);           // volt_ac
        h.add<double>(n, -0.5);           // volt_dc
        h.add<double>(n, 1e-7);           // flowx
        h.add<double>(n, sentinel());     // flowy
        h.add<double>(n, 0.02);           // ions, one species
        h.add<double>(2 * kMaxPasses, sentinel());
        h.add<double>(2 * kMaxPasses, sentinel());
        for (int32_t i = 0; i < kNodes; ++i) h.at<double>(kTilt)[i] += 0.01 * std::sin(0.3 * i);
        return h;
    }

    void call(Host& h) const {
        const int32_t nodes = kNodes, species = 1, max_passes = kMaxPasses;
        // The change bound is tight enough that step doubling splits the step.
        const double voltage = 2.5, drive_x = 0.0, drive_y = 0.0, tolerance = 1e-9,
                     min_dt = 2e-5, change = 1e-6, weight = 1.0;
        const double flexo[2] = {0.0, 0.0}, anchoring[2] = {1e-4, 1e-4},
                     easy[2] = {kHalfPi - 0.02, kHalfPi - 0.02}, wall[2] = {0.0, 0.0};
        const double density[1] = {0.02}, mobility[1] = {1e-9}, diffusion[1] = {2.5e-11},
                     charge[1] = {1.0}, surface[2] = {0.0, 0.0};
        lcd_state(&nodes, &dt, &voltage, nullptr, &kThickness, kElastic, kViscosity, nullptr,
                  kDielectric, flexo, anchoring, easy, kReserved, wall, &drive_x, &drive_y,
                  &species, density, mobility, diffusion, charge, surface, nullptr, nullptr,
                  h.at<double>(kTilt), nullptr, h.at<double>(kVoltAc), h.at<double>(kVoltDc),
                  h.at<double>(kFlowx), h.at<double>(kFlowy), h.at<double>(kIons), nullptr,
                  &max_passes, &tolerance, &min_dt, &change, &weight, h.at<double>(kResidual),
                  h.at<double>(kCorrection));
    }

    // The undisturbed call solves: a finite tilt and a recorded history.
    bool solved(Host& h) const {
        for (int32_t i = 0; i < kNodes; ++i) {
            if (!std::isfinite(h.at<double>(kTilt)[i])) return false;
        }
        return std::isfinite(h.at<double>(kResidual)[0]);
    }
};

// lcd_dynamics on a 90° twisted cell with flow along x and y, two ion species
// of opposite charge and a flexoelectric coefficient: every equation class
// takes part. The instants mix AC and DC drive and repeat one time, which
// restarts with a static solve from that instant's own profile.
struct DynamicsCall {
    const char* name = "lcd_dynamics, twisted cell, flows, two ion species, flexo";

    static constexpr int32_t kNodes = 17;
    static constexpr int32_t kInstants = 5;
    static constexpr int32_t kSpecies = 2;

    enum { kZ, kDz, kTilt, kTwist, kVoltAc, kVoltDc, kFlowx, kFlowy, kIons, kSurface, kPasses };

    Host host() const {
        Host h;
        const std::size_t n = kNodes, mn = kInstants * kNodes;
        h.add<double>(n, sentinel());   // z
        h.add<double>(n, sentinel());   // dz
        h.add<double>(mn, kHalfPi - 0.05);  // tilt
        h.add<double>(mn, 0.0);         // twist
        h.add<double>(mn, 0.0);         // volt_ac
        h.add<double>(mn, 0.0);         // volt_dc
        h.add<double>(mn, 0.0);         // flowx
        h.add<double>(mn, 0.0);         // flowy
        h.add<double>(kSpecies * mn, sentinel());  // ions
        h.add<double>(kSpecies * kInstants * 2, sentinel());  // surface_out
        h.add<int32_t>(kInstants, int32_t{-77});  // pass_counts
        for (int32_t c = 0; c < kInstants; ++c) {
            for (int32_t i = 0; i < kNodes; ++i) {
                const double x = static_cast<double>(i) / (kNodes - 1);
                h.at<double>(kTwist)[c * kNodes + i] = kHalfPi * x;
                h.at<double>(kTilt)[c * kNodes + i] -= 0.1 * std::sin(3.14159 * x);
            }
        }
        return h;
    }

    void call(Host& h) const {
        const int32_t nodes = kNodes, instants = kInstants, flow = 1, flow_y = 1,
                      species = kSpecies, max_passes = 30;
        const double times[kInstants] = {0.0, 2e-4, 5e-4, 5e-4, 8e-4};
        const double voltages[kInstants] = {0.0, 3.0, 1.0, 2.0, 0.0};
        const double ac_flags[kInstants] = {1.0, 1.0, 0.0, 1.0, 1.0};
        const double drive_x[kInstants] = {0.0, 50.0, 50.0, 0.0, -20.0};
        const double drive_y[kInstants] = {0.0, 0.0, 30.0, 30.0, 0.0};
        const double flexo[2] = {1e-11, 0.0}, anchoring[2] = {0.0, 0.0},
                     easy[2] = {kHalfPi - 0.05, kHalfPi - 0.05}, wall[2] = {0.0, kHalfPi};
        const double density[kSpecies] = {0.05, 0.05}, mobility[kSpecies] = {1e-9, 2e-9},
                     diffusion[kSpecies] = {2.5e-11, 5e-11}, charge[kSpecies] = {1.0, -1.0},
                     surface[2 * kSpecies] = {0.0, 0.0, 0.0, 0.0};
        // Tight enough that step doubling splits the advancing intervals.
        const double tolerance = 1e-9, min_dt = 2e-5, change = 1e-6, weight = 1.0;
        lcd_dynamics(&nodes, &instants, times, voltages, ac_flags, &kThickness, kElastic,
                     kViscosity, &flow, &flow_y, kDielectric, flexo, anchoring, easy, kReserved,
                     wall, drive_x, drive_y, &species, density, mobility, diffusion, charge,
                     surface, h.at<double>(kZ), h.at<double>(kDz), h.at<double>(kTilt),
                     h.at<double>(kTwist), h.at<double>(kVoltAc), h.at<double>(kVoltDc),
                     h.at<double>(kFlowx), h.at<double>(kFlowy), h.at<double>(kIons),
                     h.at<double>(kSurface), &max_passes, &tolerance, &min_dt, &change, &weight,
                     h.at<int32_t>(kPasses));
    }

    // The undisturbed call solves every instant: finite fields, ion profiles
    // and a pass count of at least 3 (two passes at least).
    bool solved(Host& h) const {
        for (int32_t j = 0; j < kInstants * kNodes; ++j) {
            if (!std::isfinite(h.at<double>(kTilt)[j]) || !std::isfinite(h.at<double>(kTwist)[j]) ||
                !std::isfinite(h.at<double>(kFlowy)[j]) || !std::isfinite(h.at<double>(kIons)[j])) {
                return false;
            }
        }
        for (int32_t c = 0; c < kInstants; ++c) {
            if (h.at<int32_t>(kPasses)[c] < 3) return false;
        }
        return true;
    }
};

// lcd_dynamics_adaptive on the same cell and instants, with DC offsets on two
// AC instants, a progress callback and no step budget.
struct AdaptiveCall : DynamicsCall {
    AdaptiveCall() { name = "lcd_dynamics_adaptive, the same cell, DC offsets"; }

    static int32_t progress(double, int64_t, void*) { return 0; }

    void call(Host& h) const {
        const int32_t nodes = kNodes, instants = kInstants, flow = 1, flow_y = 1,
                      species = kSpecies, max_passes = 30;
        const double times[kInstants] = {0.0, 2e-4, 5e-4, 5e-4, 8e-4};
        const double voltages[kInstants] = {0.0, 3.0, 1.0, 2.0, 0.0};
        const double ac_flags[kInstants] = {1.0, 1.0, 0.0, 1.0, 1.0};
        const double offsets[kInstants] = {0.0, 0.5, 0.0, 0.0, 1.0};
        const double drive_x[kInstants] = {0.0, 50.0, 50.0, 0.0, -20.0};
        const double drive_y[kInstants] = {0.0, 0.0, 30.0, 30.0, 0.0};
        const double flexo[2] = {1e-11, 0.0}, anchoring[2] = {0.0, 0.0},
                     easy[2] = {kHalfPi - 0.05, kHalfPi - 0.05}, wall[2] = {0.0, kHalfPi};
        const double density[kSpecies] = {0.05, 0.05}, mobility[kSpecies] = {1e-9, 2e-9},
                     diffusion[kSpecies] = {2.5e-11, 5e-11}, charge[kSpecies] = {1.0, -1.0},
                     surface[2 * kSpecies] = {0.0, 0.0, 0.0, 0.0};
        const double tolerance = 1e-9, min_dt = 1e-9, rtol = 1e-4;
        const int64_t budget = 0;
        lcd_dynamics_adaptive(
            &nodes, &instants, times, voltages, ac_flags, &kThickness, kElastic, kViscosity, &flow,
            &flow_y, kDielectric, flexo, anchoring, easy, kReserved, wall, drive_x, drive_y,
            &species, density, mobility, diffusion, charge, surface, h.at<double>(kZ),
            h.at<double>(kDz), h.at<double>(kTilt), h.at<double>(kTwist), h.at<double>(kVoltAc),
            h.at<double>(kVoltDc), h.at<double>(kFlowx), h.at<double>(kFlowy),
            h.at<double>(kIons), h.at<double>(kSurface), &max_passes, &tolerance, &min_dt, &rtol,
            nullptr, h.at<int32_t>(kPasses), &budget, progress, nullptr, offsets);
    }
};

// lcd_dynamics_progress on the same cell and instants, with a callback that
// lets the run go on: a failing allocation inside a refinement unwinds the
// same way as without the callback.
struct WatchedCall : DynamicsCall {
    WatchedCall() { name = "lcd_dynamics_progress, the same cell, watched"; }

    static int32_t progress(double, int64_t, void*) { return 0; }

    void call(Host& h) const {
        const int32_t nodes = kNodes, instants = kInstants, flow = 1, flow_y = 1,
                      species = kSpecies, max_passes = 30;
        const double times[kInstants] = {0.0, 2e-4, 5e-4, 5e-4, 8e-4};
        const double voltages[kInstants] = {0.0, 3.0, 1.0, 2.0, 0.0};
        const double ac_flags[kInstants] = {1.0, 1.0, 0.0, 1.0, 1.0};
        const double drive_x[kInstants] = {0.0, 50.0, 50.0, 0.0, -20.0};
        const double drive_y[kInstants] = {0.0, 0.0, 30.0, 30.0, 0.0};
        const double flexo[2] = {1e-11, 0.0}, anchoring[2] = {0.0, 0.0},
                     easy[2] = {kHalfPi - 0.05, kHalfPi - 0.05}, wall[2] = {0.0, kHalfPi};
        const double density[kSpecies] = {0.05, 0.05}, mobility[kSpecies] = {1e-9, 2e-9},
                     diffusion[kSpecies] = {2.5e-11, 5e-11}, charge[kSpecies] = {1.0, -1.0},
                     surface[2 * kSpecies] = {0.0, 0.0, 0.0, 0.0};
        const double tolerance = 1e-9, min_dt = 2e-5, change = 1e-6, weight = 1.0;
        lcd_dynamics_progress(
            &nodes, &instants, times, voltages, ac_flags, &kThickness, kElastic, kViscosity,
            &flow, &flow_y, kDielectric, flexo, anchoring, easy, kReserved, wall, drive_x,
            drive_y, &species, density, mobility, diffusion, charge, surface, h.at<double>(kZ),
            h.at<double>(kDz), h.at<double>(kTilt), h.at<double>(kTwist), h.at<double>(kVoltAc),
            h.at<double>(kVoltDc), h.at<double>(kFlowx), h.at<double>(kFlowy),
            h.at<double>(kIons), h.at<double>(kSurface), &max_passes, &tolerance, &min_dt,
            &change, &weight, h.at<int32_t>(kPasses), progress, nullptr);
    }
};

// norvane_equilibrium: a path of several solves, each of which may fail to
// allocate; the host's arrays must come back as given or complete, never with
// the profiles of a solve part-way along the path.
struct EquilibriumCall {
    const char* name;
    int32_t method;
    bool twisted;  // a twisted cell (lcd_dynamics solves) rather than a planar one

    static constexpr int32_t kNodes = 9;
    static constexpr int32_t kMaxPasses = 40;
    static constexpr int32_t kLength = NORVANE_PASS_GROWTH * kMaxPasses;
    static constexpr std::size_t kReportWords =
        (sizeof(norvane_equilibrium_report) + sizeof(double) - 1) / sizeof(double);

    enum { kTilt, kTwist, kVoltAc, kVoltDc, kFlowx, kFlowy, kIons, kResidual, kCorrection,
           kReport };

    Host host() const {
        Host h;
        const std::size_t n = kNodes;
        h.add<double>(n, kHalfPi - 0.02);  // tilt: the undeformed cell
        h.add<double>(n, 0.0);             // twist
        for (std::size_t k = kVoltAc; k <= kIons; ++k) h.add<double>(n, sentinel());
        h.add<double>(2 * kLength, sentinel());
        h.add<double>(2 * kLength, sentinel());
        h.add<double>(kReportWords, sentinel());
        if (twisted) {
            for (int32_t i = 0; i < kNodes; ++i) {
                h.at<double>(kTwist)[i] = kHalfPi * i / (kNodes - 1.0);
            }
        }
        return h;
    }

    void call(Host& h) const {
        const int32_t nodes = kNodes, species = 1, max_passes = kMaxPasses, length = kLength,
                      start_given = 0;
        // A short ramp of 0.5 V steps (or a relaxation over 30 decay times) to
        // 2 V, past the threshold.
        const double voltage = 2.0, step = 0.5, min_step = 0.5 / 256.0, settle = 1.0,
                     settle_tolerance = 1e-6;
        const double drive_x = 0.0, drive_y = 0.0, tolerance = 1e-9, min_dt = 1e-9,
                     change = 1e-4, weight = 1.0;
        const double flexo[2] = {0.0, 0.0}, anchoring[2] = {1e-4, 0.0},
                     easy[2] = {kHalfPi - 0.02, kHalfPi - 0.02};
        const double wall[2] = {0.0, twisted ? kHalfPi : 0.0};
        const double density[1] = {0.0}, mobility[1] = {1e-9}, diffusion[1] = {2.5e-11},
                     charge[1] = {1.0}, surface[2] = {0.0, 0.0};
        norvane_equilibrium(
            &nodes, &voltage, &method, &start_given, nullptr, &step, &min_step, &settle,
            &settle_tolerance, &kThickness, kElastic, kViscosity, kDielectric, flexo, anchoring,
            easy, kReserved, wall, &drive_x, &drive_y, &species, density, mobility, diffusion,
            charge, surface, nullptr, nullptr, h.at<double>(kTilt), h.at<double>(kTwist),
            h.at<double>(kVoltAc), h.at<double>(kVoltDc), h.at<double>(kFlowx),
            h.at<double>(kFlowy), h.at<double>(kIons), &max_passes, &tolerance, &min_dt, &change,
            &weight, &length, h.at<double>(kResidual), h.at<double>(kCorrection),
            reinterpret_cast<norvane_equilibrium_report*>(h.at<double>(kReport)));
    }

    // The undisturbed call converges to a deformed, finite profile.
    bool solved(Host& h) const {
        const auto* report = reinterpret_cast<norvane_equilibrium_report*>(h.at<double>(kReport));
        for (int32_t i = 0; i < kNodes; ++i) {
            if (!std::isfinite(h.at<double>(kTilt)[i])) return false;
        }
        return report->converged == 1 && report->solves > 1 &&
               std::fabs(h.at<double>(kTilt)[kNodes / 2] - (kHalfPi - 0.02)) > 0.05;
    }
};

int g_failures = 0;

void fail(const char* what, const char* call, long long k) {
    ++g_failures;
    std::printf("FAIL  %s: %s (failing allocation %lld)\n", call, what, k);
}

// Runs the call once with allocation fail_at failing (0: none). Returns false
// if an exception escaped.
template <class Call>
bool run(const Call& c, Host& h, long long fail_at, long long* seen) {
    g_seen = 0;
    g_fail_at = fail_at;
    g_fired = false;
    bool returned = true;
    g_armed = true;
    try {
        c.call(h);
    } catch (...) {
        returned = false;
    }
    g_armed = false;
    *seen = g_seen;
    return returned;
}

// Counts the call's allocations, then fails each of them in turn. Returns the
// number of allocation points covered.
template <class Call>
long long exercise(const Call& c) {
    const Host given = c.host();

    // The undisturbed call, twice: its result and its allocation count must
    // not depend on the run.
    Host complete = given;
    long long count = 0, again = 0;
    const long long live_before = g_live;
    if (!run(c, complete, 0, &count)) fail("exception escaped", c.name, 0);
    if (g_live != live_before) fail("allocations left live", c.name, 0);
    Host repeat = given;
    if (!run(c, repeat, 0, &again)) fail("exception escaped", c.name, 0);
    if (again != count) fail("allocation count differs between runs", c.name, 0);
    if (!repeat.same(complete)) fail("result differs between runs", c.name, 0);
    if (!c.solved(complete)) fail("the undisturbed call did not solve", c.name, 0);
    if (count == 0) fail("no allocation observed", c.name, 0);

    long long untouched = 0, finished = 0;
    for (long long k = 1; k <= count; ++k) {
        Host h = given;
        long long seen = 0;
        const long long live = g_live;
        if (!run(c, h, k, &seen)) fail("exception escaped", c.name, k);
        if (!g_fired) fail("the failure was not reached", c.name, k);
        if (seen > count) fail("more allocations than the undisturbed call", c.name, k);
        if (g_live != live) fail("allocations left live (leak)", c.name, k);
        if (h.same(given)) {
            ++untouched;
        } else if (h.same(complete)) {
            ++finished;
        } else {
            fail("host arrays partly written or guard cells changed", c.name, k);
        }
    }
    std::printf("%-62s %6lld allocation points failed one at a time: %lld left the host's "
                "arrays as given, %lld complete\n",
                c.name, count, untouched, finished);
    return count;
}

}  // namespace

int main() {
    long long covered = 0;
    covered += exercise(StateCall{0.0, "lcd_state, static solve"});
    covered += exercise(StateCall{1e-3, "lcd_state, dt = 1 ms with step doubling"});
    covered += exercise(DynamicsCall{});
    covered += exercise(AdaptiveCall{});
    covered += exercise(WatchedCall{});
    covered += exercise(EquilibriumCall{"norvane_equilibrium, ramp of lcd_state solves",
                                        NORVANE_METHOD_CONTINUATION, false});
    covered += exercise(EquilibriumCall{"norvane_equilibrium, twisted cell relaxed and polished",
                                        NORVANE_METHOD_RELAXATION, true});
    std::printf("allocation points covered: %lld, failures: %d\n", covered, g_failures);
    return g_failures == 0 ? 0 : 1;
}
