// Voltage branches traced on several threads at once, one model handle and
// one branch per thread, give exactly the curves of the same traces made
// alone. The cells differ from thread to thread (their pitch), so that a
// value borrowed from another thread's trace would show up as a changed bit.
// The references are computed one at a time before the threads start.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "norvane.h"

namespace {

constexpr int kThreads = 8;

// A 240° supertwisted cell of 21 nodes, d/p from 0.45 to 0.80.
norvane_model* cell(int k) {
    const double pi = 3.141592653589793;
    norvane_model* h = norvane_model_create();
    norvane_set_int(h, "nodes", 21);
    norvane_set_double(h, "k11", 6.4e-12);
    norvane_set_double(h, "k22", 3.2e-12);
    norvane_set_double(h, "k33", 12.8e-12);
    const double easy = pi / 2 - 5.0 * pi / 180.0;
    const double tilt[2] = {easy, easy}, twist[2] = {0.0, 240.0 * pi / 180.0};
    norvane_set_array(h, "easy_tilt", tilt, 2);
    norvane_set_array(h, "wall_twist", twist, 2);
    norvane_set_double(h, "pitch", 5e-6 * 20.0 / 21.0 / (0.45 + 0.05 * k));
    return h;
}

std::vector<double> curve(int k) {
    norvane_model* h = cell(k);
    norvane_branch* b = norvane_branch_create();
    const double voltages[2] = {1.2, 1.5};
    norvane_branch_report r;
    std::vector<double> out;
    if (norvane_trace_branch(h, 0.0, 1.8, voltages, 2, b, &r) == NORVANE_DONE) {
        for (const char* name : {"voltage", "tilt", "twist", "turn_voltage", "state_tilt"}) {
            int64_t count = 0;
            norvane_branch_count(b, name, &count);
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(count));
            norvane_branch_get(b, name, out.data() + at, count);
        }
    }
    norvane_branch_free(b);
    norvane_model_free(h);
    return out;
}

}  // namespace

int main() {
    std::vector<std::vector<double>> reference(kThreads), threaded(kThreads);
    for (int k = 0; k < kThreads; ++k) reference[k] = curve(k);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) threads.emplace_back([k, &threaded] { threaded[k] = curve(k); });
    for (std::thread& t : threads) t.join();
    int failures = 0;
    for (int k = 0; k < kThreads; ++k) {
        const bool same = !reference[k].empty() && reference[k].size() == threaded[k].size() &&
                          std::memcmp(reference[k].data(), threaded[k].data(),
                                      reference[k].size() * sizeof(double)) == 0;
        if (!same) {
            std::printf("FAIL  thread %d: curve differs from the trace made alone\n", k);
            ++failures;
        }
    }
    if (failures == 0) std::printf("%d branches traced at once, each as alone: ok\n", kThreads);
    return failures == 0 ? 0 : 1;
}
