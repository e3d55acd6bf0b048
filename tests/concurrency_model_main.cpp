// Model handles on several threads at once, one handle per thread, give
// exactly the results of the same calls made alone.
//
// Every thread copies one shared prototype handle (read by all threads at
// once), sets its own drive, cell and new options by name, reads the option
// listing (whose bounds text is built on first use), and solves an
// equilibrium (one static solve and a ramp of them) and a run over instants of
// a twisted cell with flow and ions, then of a two-dimensional cross-section of
// the same material.
// The drive differs from thread to thread, so that a value borrowed from
// another handle would show up as a changed bit. The references are computed
// one at a time before the threads start. Built and run under
// ThreadSanitizer by the sanitizer script.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "norvane.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2;
constexpr double kHalfPi = 1.5707963267948966;

// A 90° twisted cell with backflow and one ion species, 25 nodes.
norvane_model* prototype() {
    norvane_model* h = norvane_model_create();
    norvane_set_int(h, "nodes", 25);
    norvane_set_int(h, "flow", 1);
    const double wall[2] = {0.0, kHalfPi}, easy[2] = {kHalfPi - 0.05, kHalfPi - 0.05};
    norvane_set_array(h, "wall_twist", wall, 2);
    norvane_set_array(h, "easy_tilt", easy, 2);
    norvane_set_int(h, "species", 1);
    const double density = 0.05, mobility = 1e-9, diffusion = 2.5e-11, charge = 1.0;
    norvane_set_array(h, "ion_density", &density, 1);
    norvane_set_array(h, "ion_mobility", &mobility, 1);
    norvane_set_array(h, "ion_diffusion", &diffusion, 1);
    norvane_set_array(h, "ion_charge", &charge, 1);
    return h;
}

// Everything the calls of variant v give back, doubles and integers, and
// the statuses.
struct Result {
    std::vector<double> values;
    std::vector<int64_t> counts;
    std::vector<int32_t> statuses;  // of every setter and solve
    bool operator==(const Result& o) const {
        return values.size() == o.values.size() && counts == o.counts &&
               statuses == o.statuses &&
               std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0;
    }
};

void collect(norvane_model* h, Result& r) {
    for (const char* name : {"tilt", "twist", "volt_ac", "volt_dc", "flowx", "ions"}) {
        int64_t count = 0;
        norvane_result_count(h, name, &count);
        const size_t at = r.values.size();
        r.values.resize(at + static_cast<size_t>(count));
        r.counts.push_back(norvane_get_result(h, name, r.values.data() + at, count));
    }
    int64_t count = 0;
    norvane_result_count(h, "pass_counts", &count);
    const size_t at = r.counts.size();
    r.counts.resize(at + static_cast<size_t>(count));
    norvane_get_result_int(h, "pass_counts", r.counts.data() + at, count);
}

Result calls(const norvane_model* shared, int v) {
    Result r;
    norvane_model* h = norvane_model_copy(shared);
    // The listing, as a binding reads it while others solve.
    int64_t text = 0;
    for (int32_t k = 0; k < norvane_option_count(); ++k) {
        const char* name = norvane_option_name(k);
        text += static_cast<int64_t>(std::strlen(norvane_option_text(name, "bounds")));
    }
    r.counts.push_back(text);
    r.statuses.push_back(norvane_set_double(h, "pitch", 2e-5 * (v % 2 == 0 ? 1.0 : -1.0)));
    const double w[2] = {1e-5 * (v + 1), 2e-5};
    r.statuses.push_back(norvane_set_array(h, "azimuthal_anchoring", w, 2));
    const double voltage = 1.5 + 0.25 * v;
    r.statuses.push_back(norvane_set_array(h, "voltages", &voltage, 1));
    r.statuses.push_back(norvane_solve_equilibrium(h));
    collect(h, r);
    // The same target by a ramp of static solves from 0 V.
    norvane_equilibrium_report report;
    r.statuses.push_back(norvane_model_equilibrium(h, NORVANE_METHOD_CONTINUATION, 0, nullptr,
                                                   0.25, 0.25 / 256.0, nullptr, 1e-6, &report, nullptr));
    collect(h, r);
    r.counts.push_back(report.solves);
    r.counts.push_back(report.passes);
    const double times[6] = {0.0, 1e-3, 2e-3, 4e-3, 6e-3, 1e-2},
                 volts[6] = {0.0, voltage, voltage, 0.0, 0.0, voltage};
    r.statuses.push_back(norvane_set_int(h, "instants", 6));
    r.statuses.push_back(norvane_set_array(h, "times", times, 6));
    r.statuses.push_back(norvane_set_array(h, "voltages", volts, 6));
    r.statuses.push_back(norvane_run(h));
    collect(h, r);
    r.counts.push_back(static_cast<int64_t>(std::string(norvane_message(h)).size()));
    norvane_model_free(h);

    // The same prototype as a two-dimensional cross-section: a pixel strip
    // over a common plane under an insulator, the variant's voltage on the
    // strip, an equilibrium and a short run.
    norvane_model* x = norvane_model_copy(shared);
    r.statuses.push_back(norvane_set_int(x, "flow", 0));
    r.statuses.push_back(norvane_set_int(x, "species", 0));
    r.statuses.push_back(norvane_set_int(x, "dimensions", 2));
    r.statuses.push_back(norvane_set_int(x, "columns", 8));
    r.statuses.push_back(norvane_set_int(x, "nodes", 7));
    r.statuses.push_back(norvane_set_double(x, "period", 7.5e-6));
    r.statuses.push_back(norvane_set_int(x, "layers_below", 1));
    const double insulator = 0.3e-6;
    r.statuses.push_back(norvane_set_array(x, "layer_thickness", &insulator, 1));
    r.statuses.push_back(norvane_set_int(x, "electrodes", 2));
    const double at[2] = {0, 1}, x0[2] = {0.0, -1.5e-6}, width[2] = {7.5e-6, 3e-6},
                 role[2] = {0, 1};
    r.statuses.push_back(norvane_set_array(x, "electrode_interface", at, 2));
    r.statuses.push_back(norvane_set_array(x, "electrode_x0", x0, 2));
    r.statuses.push_back(norvane_set_array(x, "electrode_width", width, 2));
    r.statuses.push_back(norvane_set_array(x, "electrode_role", role, 2));
    const double strip = 2.0 + 0.5 * v;
    r.statuses.push_back(norvane_set_array(x, "voltages", &strip, 1));
    r.statuses.push_back(norvane_solve_equilibrium(x));
    const double t2[3] = {0.0, 1e-3, 3e-3}, v2[3] = {0.0, strip, strip};
    for (bool run : {false, true}) {
        if (run) {
            r.statuses.push_back(norvane_set_int(x, "instants", 3));
            r.statuses.push_back(norvane_set_array(x, "times", t2, 3));
            r.statuses.push_back(norvane_set_array(x, "voltages", v2, 3));
            r.statuses.push_back(norvane_run(x));
        }
        for (const char* name : {"director", "potential", "energy"}) {
            int64_t count = 0;
            norvane_result_count(x, name, &count);
            const size_t at_value = r.values.size();
            r.values.resize(at_value + static_cast<size_t>(count));
            r.counts.push_back(norvane_get_result(x, name, r.values.data() + at_value, count));
        }
    }
    norvane_model_free(x);
    return r;
}

}  // namespace

int main() {
    norvane_model* shared = prototype();
    std::vector<Result> reference;
    for (int t = 0; t < kThreads; ++t) reference.push_back(calls(shared, t));
    int failures = 0;
    if (reference[0] == reference[1]) {
        std::printf("FAIL  the threads' calls do not differ\n");
        ++failures;
    }
    for (const Result& r : reference) {
        for (int32_t status : r.statuses) {
            if (status != NORVANE_DONE) {
                std::printf("FAIL  a reference call returned %d\n", status);
                return 1;
            }
        }
        for (double x : r.values) {
            if (!std::isfinite(x)) {
                std::printf("FAIL  a reference call gave a non-finite value\n");
                return 1;
            }
        }
    }

    std::vector<std::vector<Result>> got(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, shared, &got, &ready] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) got[t].push_back(calls(shared, t));
        });
    }
    for (std::thread& th : threads) th.join();
    norvane_model_free(shared);

    int compared = 0, mismatches = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (const Result& r : got[t]) {
            ++compared;
            if (!(r == reference[t])) {
                ++mismatches;
                std::printf("FAIL  thread %d differs from the same calls made alone\n", t);
            }
        }
    }
    std::printf("%d threads with a handle each, %d concurrent call sequences compared bit for "
                "bit with the same made alone: %d differ\n",
                kThreads, compared, mismatches);
    return failures + mismatches == 0 ? 0 : 1;
}
