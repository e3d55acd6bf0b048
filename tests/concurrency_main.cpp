// Calls on several threads at once, each on its own arrays, give exactly the
// result of the same call made alone.
//
// Every thread runs its own mix of lcd_dynamics (twisted cell with flow along
// x and y, two ion species, flexoelectricity, static restarts), the same call
// through lcd_dynamics_adaptive (with DC offsets) and lcd_state (static and
// over a time step), with a drive that differs from thread to
// thread, so that any state shared between calls would show up as a changed
// bit. The references are computed one at a time before the threads start.
// Built and run under ThreadSanitizer by the sanitizer script.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "default_material.h"
#include "norvane.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 3;  // each thread repeats its calls this many times


// Everything a call writes: the doubles of all output arrays one after the
// other, and the integers.
struct Result {
    std::vector<double> values;
    std::vector<int32_t> counts;
    bool operator==(const Result& o) const {
        return values.size() == o.values.size() && counts == o.counts &&
               std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0;
    }
};

// lcd_state on a planar cell; variant v sets the voltage and, when odd, a
// time step instead of the static solve.
Result state_call(int v) {
    constexpr int32_t n = 21, max_passes = 25;
    const int32_t nodes = n, species = 1;
    const double dt = (v % 2) ? 5e-4 : 0.0;
    const double voltage = 1.5 + 0.25 * v, drive = 0.0, tolerance = 1e-9, min_dt = 2e-5,
                 change = 1e-4, weight = 1.0;
    const double flexo[2] = {0.0, 0.0}, anchoring[2] = {1e-4, 1e-4},
                 easy[2] = {kHalfPi - 0.02, kHalfPi - 0.02}, wall[2] = {0.0, 0.0};
    const double density[1] = {0.02}, mobility[1] = {1e-9}, diffusion[1] = {2.5e-11},
                 charge[1] = {1.0}, surface[2] = {0.0, 0.0};
    Result r;
    r.values.assign(6 * n + 4 * max_passes, 0.0);
    double* tilt = r.values.data();
    double* volt_ac = tilt + n;
    double* volt_dc = volt_ac + n;
    double* flowx = volt_dc + n;
    double* flowy = flowx + n;
    double* ions = flowy + n;
    double* residual = ions + n;
    double* correction = residual + 2 * max_passes;
    for (int32_t i = 0; i < n; ++i) {
        tilt[i] = kHalfPi - 0.3 + 0.01 * std::sin(0.3 * i);
        ions[i] = 0.02;
    }
    lcd_state(&nodes, &dt, &voltage, nullptr, &kThickness, kElastic, kViscosity, nullptr,
              kDielectric, flexo, anchoring, easy, kReserved, wall, &drive, &drive, &species,
              density, mobility, diffusion, charge, surface, nullptr, nullptr, tilt, nullptr,
              volt_ac, volt_dc, flowx, flowy, ions, nullptr, &max_passes, &tolerance, &min_dt,
              &change, &weight, residual, correction);
    return r;
}

// lcd_dynamics on a 90° twisted cell with every equation class in its list;
// variant v scales the drive.
// adaptive: through lcd_dynamics_adaptive, with a DC offset on the AC instants.
Result dynamics_call(int v, bool adaptive) {
    constexpr int32_t n = 15, m = 4, s = 2;
    const int32_t nodes = n, instants = m, flow = 1, flow_y = 1, species = s, max_passes = 25;
    const double times[m] = {0.0, 2e-4, 4e-4, 4e-4};
    const double volts[m] = {0.0, 2.0 + 0.2 * v, 1.0, 1.5};
    const double ac_flags[m] = {1.0, 1.0, 0.0, 1.0};
    const double drive_x[m] = {0.0, 10.0 * v, 10.0, 0.0};
    const double drive_y[m] = {0.0, 0.0, 5.0 * v, 5.0};
    const double flexo[2] = {1e-11, 0.0}, anchoring[2] = {0.0, 0.0},
                 easy[2] = {kHalfPi - 0.05, kHalfPi - 0.05}, wall[2] = {0.0, kHalfPi};
    const double density[s] = {0.05, 0.05}, mobility[s] = {1e-9, 2e-9},
                 diffusion[s] = {2.5e-11, 5e-11}, charge[s] = {1.0, -1.0},
                 surface[2 * s] = {0.0, 0.0, 0.0, 0.0};
    const double tolerance = 1e-9, min_dt = 2e-5, change = 1e-3, weight = 1.0;
    Result r;
    r.values.assign(2 * n + 6 * m * n + s * m * n + s * m * 2, 0.0);
    r.counts.assign(m, 0);
    double* z = r.values.data();
    double* dz = z + n;
    double* tilt = dz + n;
    double* twist = tilt + m * n;
    double* volt_ac = twist + m * n;
    double* volt_dc = volt_ac + m * n;
    double* flowx = volt_dc + m * n;
    double* flowy = flowx + m * n;
    double* ions = flowy + m * n;
    double* surface_out = ions + s * m * n;
    for (int32_t c = 0; c < m; ++c) {
        for (int32_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) / (n - 1);
            tilt[c * n + i] = kHalfPi - 0.05 - 0.1 * std::sin(3.14159 * x);
            twist[c * n + i] = kHalfPi * x;
        }
    }
    if (adaptive) {
        const double offsets[m] = {0.0, 0.1 * v, 0.0, 0.3};
        const int64_t budget = 0;
        const int32_t rc = lcd_dynamics_adaptive(
            &nodes, &instants, times, volts, ac_flags, &kThickness, kElastic, kViscosity, &flow,
            &flow_y, kDielectric, flexo, anchoring, easy, kReserved, wall, drive_x, drive_y,
            &species, density, mobility, diffusion, charge, surface, z, dz, tilt, twist, volt_ac,
            volt_dc, flowx, flowy, ions, surface_out, &max_passes, &tolerance, &min_dt, &change,
            nullptr, r.counts.data(), &budget, nullptr, nullptr, offsets);
        r.counts.push_back(rc);
    } else {
        lcd_dynamics(&nodes, &instants, times, volts, ac_flags, &kThickness, kElastic,
                     kViscosity, &flow, &flow_y, kDielectric, flexo, anchoring, easy, kReserved,
                     wall, drive_x, drive_y, &species, density, mobility, diffusion, charge,
                     surface, z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions,
                     surface_out, &max_passes, &tolerance, &min_dt, &change, &weight,
                     r.counts.data());
    }
    return r;
}

// The calls of one thread, in its order.
enum Kind { kState, kDynamics, kAdaptive };
struct Call {
    Kind kind;
    int variant;
};

std::vector<Call> calls_of(int thread) {
    return {{kDynamics, thread}, {kState, 2 * thread}, {kState, 2 * thread + 1},
            {kAdaptive, thread}};
}

Result make(const Call& c) {
    return c.kind == kState ? state_call(c.variant) : dynamics_call(c.variant, c.kind == kAdaptive);
}

const char* name_of(Kind k) {
    return k == kState ? "lcd_state" : k == kDynamics ? "lcd_dynamics" : "lcd_dynamics_adaptive";
}

}  // namespace

int main() {
    // References, one call at a time on this thread.
    std::vector<std::vector<Result>> reference(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (const Call& c : calls_of(t)) reference[t].push_back(make(c));
    }
    // The drive differs between threads, so a result borrowed from another
    // thread's call would not match.
    int failures = 0;
    if (reference[0][0] == reference[1][0] || reference[0][1] == reference[1][1] ||
        reference[0][3] == reference[1][3]) {
        std::printf("FAIL  the threads' calls do not differ\n");
        ++failures;
    }
    for (int t = 0; t < kThreads; ++t) {
        if (reference[t][3].counts.back() != NORVANE_DONE) {
            std::printf("FAIL  the adaptive reference call of thread %d is not done\n", t);
            ++failures;
        }
    }
    for (const auto& per_thread : reference) {
        for (const Result& r : per_thread) {
            for (double x : r.values) {
                if (!std::isfinite(x)) {
                    std::printf("FAIL  a reference call gave a non-finite value\n");
                    return 1;
                }
            }
        }
    }

    std::vector<std::vector<Result>> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &got, &ready] {
            // Start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                for (const Call& c : calls_of(t)) got[t].push_back(make(c));
            }
        });
    }
    for (std::thread& th : threads) th.join();

    int compared = 0, mismatches = 0;
    for (int t = 0; t < kThreads; ++t) {
        const std::vector<Call> calls = calls_of(t);
        for (size_t j = 0; j < got[t].size(); ++j) {
            const size_t which = j % calls.size();
            ++compared;
            if (!(got[t][j] == reference[t][which])) {
                ++mismatches;
                std::printf("FAIL  thread %d, call %zu (%s, variant %d) differs from the same "
                            "call made alone\n",
                            t, j, name_of(calls[which].kind), calls[which].variant);
            }
        }
    }
    std::printf("%d threads, %d concurrent calls compared bit for bit with the same call made "
                "alone: %d differ\n",
                kThreads, compared, mismatches);
    return failures + mismatches == 0 ? 0 : 1;
}
