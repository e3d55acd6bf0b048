// Allocation failure at every allocation point of norvane_trace_branch and
// norvane_branch_create.
//
// The trace of a small supertwisted cell (N = 11, 240°, d/p = 0.5, up to
// 1.6 V, past both turning points, with states at two voltages) is made once
// to count its allocations, then repeated with allocation k failing, for every
// k, into a branch that holds an earlier trace. Every run must return, leave
// no allocation live once the branch is freed, and either report
// NORVANE_NO_MEMORY with the branch exactly as it was, or NORVANE_DONE with
// the branch exactly as the undisturbed call leaves it: every array, read back
// by name, compared bit for bit.
//
// Plain executable without a test framework, so that nothing but the library
// allocates while failures are armed.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "counting_allocator.h"
#include "norvane.h"

namespace {

const char* const kNames[] = {
    "voltage",       "arclength",        "tangent_voltage", "stable",       "segment",
    "tilt",          "twist",            "volt_ac",         "turn_voltage", "turn_maximum",
    "turn_tilt",     "turn_twist",       "state_voltage",   "state_index",  "state_stable",
    "state_segment", "state_correction", "state_tilt",      "state_twist",  "state_volt_ac",
};

// Every array of a branch, in a fixed buffer (the test allocates nothing).
struct Image {
    static constexpr size_t kWords = 1 << 16;
    double words[kWords];
    size_t size = 0;
    bool overflow = false;
};

void image(const norvane_branch* b, Image* out) {
    out->size = 0;
    out->overflow = false;
    for (const char* name : kNames) {
        int64_t count = 0;
        norvane_branch_count(b, name, &count);
        if (out->size + 1 + static_cast<size_t>(count) > Image::kWords) {
            out->overflow = true;
            return;
        }
        out->words[out->size++] = static_cast<double>(count);
        norvane_branch_get(b, name, out->words + out->size, count);
        out->size += static_cast<size_t>(count);
    }
}

bool same(const Image& a, const Image& b) {
    return a.size == b.size && std::memcmp(a.words, b.words, a.size * sizeof(double)) == 0;
}

Image g_before, g_complete, g_after;
int g_failures = 0;

void fail(const char* what, long long k) {
    ++g_failures;
    std::printf("FAIL  %s (failing allocation %lld)\n", what, k);
}

norvane_model* stn_handle() {
    const double pi = 3.141592653589793;
    norvane_model* h = norvane_model_create();
    const double easy = pi / 2 - 5.0 * pi / 180.0;
    const double tilt[2] = {easy, easy};
    const double twist[2] = {0.0, 240.0 * pi / 180.0};
    norvane_set_int(h, "nodes", 11);
    norvane_set_double(h, "k11", 6.4e-12);
    norvane_set_double(h, "k22", 3.2e-12);
    norvane_set_double(h, "k33", 12.8e-12);
    norvane_set_array(h, "easy_tilt", tilt, 2);
    norvane_set_array(h, "wall_twist", twist, 2);
    norvane_set_double(h, "pitch", 5e-6 * 10.0 / 11.0 / 0.5);
    return h;
}

const double kVoltages[2] = {1.0, 1.45};

// The trace into a branch that holds the trace to 1.0 V.
int32_t traced(norvane_model* h, norvane_branch* b, long long fail_at, bool* returned) {
    g_seen = 0;
    g_fired = false;
    g_fail_at = fail_at;
    g_armed = true;
    int32_t status = -1;
    *returned = false;
    try {
        status = norvane_trace_branch(h, 0.0, 1.6, kVoltages, 2, b, nullptr);
        *returned = true;
    } catch (...) {
    }
    g_armed = false;
    return status;
}

}  // namespace

int main() {
    norvane_model* h = stn_handle();
    const long long live = g_live;
    norvane_branch* b = norvane_branch_create();
    norvane_trace_branch(h, 0.0, 1.0, kVoltages, 1, b, nullptr);
    image(b, &g_before);
    bool returned = false;
    if (traced(h, b, 0, &returned) != NORVANE_DONE || !returned) fail("the undisturbed call", 0);
    image(b, &g_complete);
    if (g_before.overflow || g_complete.overflow) fail("the image buffer is too small", 0);
    norvane_branch_free(b);
    if (g_live != live) fail("allocations left live by the undisturbed call", 0);
    const long long count = g_seen;
    long long refused = 0;
    for (long long k = 1; k <= count; ++k) {
        b = norvane_branch_create();
        norvane_trace_branch(h, 0.0, 1.0, kVoltages, 1, b, nullptr);
        const int32_t status = traced(h, b, k, &returned);
        if (!returned) fail("exception escaped", k);
        if (!g_fired) fail("the failure was not reached", k);
        image(b, &g_after);
        if (status == NORVANE_NO_MEMORY) {
            ++refused;
            if (!same(g_after, g_before)) fail("refused, but the branch changed", k);
            if (std::strstr(norvane_message(h), "memory") == nullptr) fail("no message", k);
        } else if (status == NORVANE_DONE) {
            if (!same(g_after, g_complete)) fail("done, but not as the undisturbed call", k);
        } else {
            fail("neither done nor out of memory", k);
        }
        norvane_branch_free(b);
        if (g_live != live) fail("allocations left live (leak)", k);
    }
    // The branch itself.
    g_seen = 0;
    g_fired = false;
    g_fail_at = 1;
    g_armed = true;
    norvane_branch* none = norvane_branch_create();
    g_armed = false;
    if (none != nullptr || !g_fired) fail("norvane_branch_create: no null on failure", 1);
    norvane_model_free(h);
    std::printf("norvane_trace_branch %lld allocation points failed one at a time: %lld refused "
                "with the branch unchanged\n", count, refused);
    if (g_failures == 0) std::printf("ok\n");
    return g_failures == 0 ? 0 : 1;
}
