// Fuzz target of the voltage branch: a model handle with fuzzed constants
// (grid, elastic constants, anisotropy, easy tilts, wall twist, pitch, polar
// and azimuthal anchoring, a flexoelectric coefficient now and then), then
// norvane_trace_branch over fuzzed start and end voltages and asked voltages
// (any count, hostile values), stopped by its progress callback after at most
// 40 points so that time goes into many inputs. Checks: a status the header
// lists; the asked voltages read only, nothing written past them; a refused
// call leaves the branch's arrays as they were; a done call gives arrays
// whose counts agree with the report (P points of N values each, states that
// name an asked voltage), and reads with the wrong count are refused.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "norvane.h"

using fuzz::Guarded;

namespace {

const char* const kNames[] = {
    "voltage",       "arclength",        "tangent_voltage", "stable",       "segment",
    "tilt",          "twist",            "volt_ac",         "turn_voltage", "turn_maximum",
    "turn_tilt",     "turn_twist",       "state_voltage",   "state_index",  "state_stable",
    "state_segment", "state_correction", "state_tilt",      "state_twist",  "state_volt_ac",
};

std::string image(const norvane_branch* b) {
    std::string out;
    for (const char* name : kNames) {
        int64_t count = 0;
        if (norvane_branch_count(b, name, &count) != NORVANE_DONE) fuzz::fault("count", name);
        std::vector<double> v(static_cast<size_t>(count));
        if (norvane_branch_get(b, name, v.data(), count) != NORVANE_DONE) fuzz::fault("get", name);
        out.append(reinterpret_cast<const char*>(&count), sizeof count);
        out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
    }
    return out;
}

int64_t count_of(const norvane_branch* b, const char* name) {
    int64_t c = -1;
    norvane_branch_count(b, name, &c);
    return c;
}

struct Stop {
    int64_t at;
};
int32_t progress(double, int64_t points, void* user) {
    return points >= static_cast<const Stop*>(user)->at ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const double pi = 3.141592653589793;
    norvane_model* h = norvane_model_create();
    norvane_branch* b = norvane_branch_create();
    if (h == nullptr || b == nullptr) fuzz::fault("create", "handle");
    const int32_t nodes = in.nodes();
    norvane_set_int(h, "nodes", nodes);
    norvane_set_double(h, "k11", in.value(6.4e-12));
    norvane_set_double(h, "k22", in.value(3.2e-12));
    norvane_set_double(h, "k33", in.value(12.8e-12));
    norvane_set_double(h, "eps_delta", in.value(11.0));
    const double easy[2] = {in.value(pi / 2 - 0.087), in.value(pi / 2 - 0.087)};
    norvane_set_array(h, "easy_tilt", easy, 2);
    const double twist[2] = {in.value(0.0), in.value(4.19)};
    norvane_set_array(h, "wall_twist", twist, 2);
    norvane_set_double(h, "pitch", in.value(9.8e-6));
    if (in.byte() % 4 == 0) {
        const double w[2] = {in.value(1e-4), in.value(1e-4)};
        norvane_set_array(h, "tilt_anchoring", w, 2);
    }
    if (in.byte() % 4 == 0) {
        const double w[2] = {in.value(1e-5), in.value(1e-5)};
        norvane_set_array(h, "azimuthal_anchoring", w, 2);
    }
    if (in.byte() % 8 == 0) norvane_set_double(h, "flexo", in.value(1e-11));
    Stop stop{in.in_range(1, 40)};
    norvane_set_progress(h, progress, &stop);

    const double v_start = in.byte() % 2 == 0 ? 0.0 : in.value(0.5);
    const double v_end = in.value(1.8);
    const int64_t count = in.in_range(-2, 4);
    Guarded<double> voltages("voltages", count > 0 ? static_cast<size_t>(count) : 0, 0.0);
    voltages.fill_from(in, 1.4);
    const bool null_voltages = in.byte() % 16 == 0;

    // A first trace that fills the branch, then the fuzzed one over it.
    const double first[1] = {1.0};
    norvane_trace_branch(h, 0.0, 0.5, first, 1, b, nullptr);
    const std::string before = image(b);
    norvane_branch_report r;
    std::memset(&r, 0, sizeof r);
    const int32_t status = norvane_trace_branch(h, v_start, v_end,
                                                null_voltages ? nullptr : voltages.data(), count,
                                                b, &r);
    voltages.check(true);
    if (fuzz::verbose())
        std::fprintf(stderr, "nodes %d count %lld status %d points %lld\n", nodes,
                     static_cast<long long>(count), status, static_cast<long long>(r.points));
    if (status == NORVANE_DONE || status == NORVANE_UNCONVERGED) {
        // The handle's grid: a refused node count left its default.
        int64_t n = 0;
        norvane_get_int(h, "nodes", &n);
        if (count_of(b, "voltage") != r.points) fuzz::fault("points", "voltage");
        if (count_of(b, "tilt") != r.points * n) fuzz::fault("points * N", "tilt");
        if (count_of(b, "turn_voltage") != r.turns) fuzz::fault("turns", "turn_voltage");
        if (count_of(b, "state_tilt") != r.states * n) fuzz::fault("states * N", "state_tilt");
        if (status == NORVANE_UNCONVERGED && r.points != 0) fuzz::fault("unconverged", "voltage");
        if (r.points > 40 + 1) fuzz::fault("progress did not stop the trace", "voltage");
        std::vector<double> index(static_cast<size_t>(r.states));
        norvane_branch_get(b, "state_index", index.data(), r.states);
        for (double k : index) {
            if (!(k >= 0 && k < static_cast<double>(count))) fuzz::fault("index", "state_index");
        }
        double one = 0.0;
        if (r.points != 1 && norvane_branch_get(b, "voltage", &one, 1) != NORVANE_WRONG_COUNT)
            fuzz::fault("wrong count read", "voltage");
    } else if (status == NORVANE_OUT_OF_RANGE || status == NORVANE_NULL_ARGUMENT ||
               status == NORVANE_NO_MEMORY) {
        if (image(b) != before) fuzz::fault("refused, but the branch changed", "branch");
        if (std::strlen(norvane_message(h)) == 0) fuzz::fault("refused without a message", "");
    } else {
        fuzz::fault("status not in the header's list", "status");
    }
    norvane_branch_free(b);
    norvane_model_free(h);
    return 0;
}
