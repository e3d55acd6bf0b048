// Allocation failure at every allocation point of the model handle's calls.
//
// Each call is made once on a prepared handle to count its allocations, then
// repeated from the same prepared handle with allocation k failing, for every
// k. Every run must return (never throw), leave no allocation live once the
// handles are freed, report NORVANE_NO_MEMORY when the failure was reached
// (create and copy: return null), and leave the handle exactly as it was
// before the call or exactly as the complete call leaves it: every option and
// every result, read back through the getters, compared bit for bit.
//
// Plain executable without a test framework, so that nothing but the library
// allocates while failures are armed.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "counting_allocator.h"
#include "norvane.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// Everything a host can read from a handle, as 64-bit words, in a fixed
// buffer: the test allocates nothing itself, so that the live count is the
// library's alone (a compiler may drop a new/delete pair of a local vector).
struct Image {
    static constexpr size_t kWords = 8192;
    uint64_t words[kWords];
    size_t size = 0;
    bool overflow = false;
    void put(const void* p, size_t bytes) {
        const size_t n = (bytes + 7) / 8;
        if (size + n > kWords) {
            overflow = true;
            return;
        }
        if (n > 0) words[size + n - 1] = 0;  // the padding of a last partial word
        std::memcpy(words + size, p, bytes);
        size += n;
    }
    bool operator==(const Image& o) const {
        return size == o.size && std::memcmp(words, o.words, size * 8) == 0;
    }
    bool operator!=(const Image& o) const { return !(*this == o); }
};

double g_scratch[4096];  // one option's or result's values at a time
int64_t g_scratch_int[4096];

void image(norvane_model* h, Image* out) {
    out->size = 0;
    out->overflow = false;
    if (h == nullptr) return;
    for (int32_t k = 0; k < norvane_option_count(); ++k) {
        const char* name = norvane_option_name(k);
        const char* type = norvane_option_text(name, "type");
        if (std::strcmp(type, "double") == 0) {
            double v = 0;
            norvane_get_double(h, name, &v);
            out->put(&v, sizeof v);
        } else if (std::strcmp(type, "int") == 0) {
            int64_t v = 0;
            norvane_get_int(h, name, &v);
            out->put(&v, sizeof v);
        } else {
            int64_t count = 0;
            norvane_get_count(h, name, &count);
            if (count > 4096) out->overflow = true;
            else norvane_get_array(h, name, g_scratch, count);
            out->put(&count, sizeof count);
            out->put(g_scratch, static_cast<size_t>(count) * sizeof(double));
        }
    }
    for (const char* name : {"z", "dz", "tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy",
                             "ions", "surface_ions", "x", "z_stack", "director", "potential",
                             "energy"}) {
        int64_t count = 0;
        norvane_result_count(h, name, &count);
        if (count > 4096) out->overflow = true;
        else norvane_get_result(h, name, g_scratch, count);
        out->put(&count, sizeof count);
        out->put(g_scratch, static_cast<size_t>(count) * sizeof(double));
    }
    for (const char* name : {"pass_counts", "steps", "rejected", "solves", "passes",
                             "static_solves", "instants_reached"}) {
        int64_t count = 0;
        norvane_result_count(h, name, &count);
        if (count > 4096) out->overflow = true;
        else norvane_get_result_int(h, name, g_scratch_int, count);
        out->put(&count, sizeof count);
        out->put(g_scratch_int, static_cast<size_t>(count) * sizeof(int64_t));
    }
}

int32_t quiet(double, int64_t, void*) { return 0; }

// A 90° twisted cell with flow along x and y, two ion species of opposite
// charge and flexoelectric polarisation, with weak polar anchoring, a pitch
// and azimuthal anchoring set; five instants mixing AC and DC, a repeated
// time (a static restart) and a DC offset.
norvane_model* prepared() {
    norvane_model* h = norvane_model_create();
    norvane_set_int(h, "nodes", 17);
    norvane_set_int(h, "flow", 1);
    norvane_set_int(h, "flow_y", 1);
    norvane_set_double(h, "flexo", 1e-11);
    norvane_set_double(h, "pitch", 4e-5);
    const double pair_w[2] = {1e-5, 2e-5}, easy[2] = {kHalfPi - 0.05, kHalfPi - 0.05},
                 wall[2] = {0.0, kHalfPi}, polar[2] = {1e-4, 1e-4};
    norvane_set_array(h, "azimuthal_anchoring", pair_w, 2);
    norvane_set_array(h, "tilt_anchoring", polar, 2);
    norvane_set_array(h, "easy_tilt", easy, 2);
    norvane_set_array(h, "wall_twist", wall, 2);
    norvane_set_int(h, "species", 2);
    const double density[2] = {0.05, 0.05}, mobility[2] = {1e-9, 2e-9},
                 diffusion[2] = {2.5e-11, 5e-11}, charge[2] = {1.0, -1.0};
    norvane_set_array(h, "ion_density", density, 2);
    norvane_set_array(h, "ion_mobility", mobility, 2);
    norvane_set_array(h, "ion_diffusion", diffusion, 2);
    norvane_set_array(h, "ion_charge", charge, 2);
    norvane_set_int(h, "instants", 5);
    const double times[5] = {0.0, 2e-4, 5e-4, 5e-4, 8e-4}, volts[5] = {0.0, 3.0, 1.0, 2.0, 0.0},
                 kinds[5] = {1, 1, 0, 1, 1}, offsets[5] = {0.0, 0.5, 0.0, 0.0, 1.0},
                 dx[5] = {0.0, 50.0, 50.0, 0.0, -20.0};
    norvane_set_array(h, "times", times, 5);
    norvane_set_array(h, "voltages", volts, 5);
    norvane_set_array(h, "drive_kind", kinds, 5);
    norvane_set_array(h, "dc_offsets", offsets, 5);
    norvane_set_array(h, "pressure_gradient_x", dx, 5);
    double tilt[17];
    for (int i = 0; i < 17; ++i) tilt[i] = kHalfPi - 0.05 - 0.1 * std::sin(3.14159 * i / 16.0);
    norvane_set_array(h, "initial_tilt", tilt, 17);
    norvane_set_int(h, "max_passes", 30);
    norvane_set_progress(h, quiet, nullptr);
    return h;
}

// A small fringe-field cross-section (dimensions = 2): a common plane under
// an insulator, a pixel strip on it, weak anchoring at the top plate; three
// instants of a switch-on (coarse: every allocation point is failed once).
norvane_model* prepared_2d() {
    norvane_model* h = norvane_model_create();
    norvane_set_int(h, "dimensions", 2);
    norvane_set_int(h, "columns", 5);
    norvane_set_int(h, "nodes", 4);
    norvane_set_double(h, "period", 7.5e-6);
    norvane_set_double(h, "thickness", 4e-6);
    const double easy[2] = {kHalfPi - 0.035, kHalfPi - 0.035}, rubbing[2] = {1.4, 1.4},
                 polar[2] = {0.0, 1e-4}, azimuthal[2] = {0.0, 2e-5};
    norvane_set_array(h, "easy_tilt", easy, 2);
    norvane_set_array(h, "wall_twist", rubbing, 2);
    norvane_set_array(h, "tilt_anchoring", polar, 2);
    norvane_set_array(h, "azimuthal_anchoring", azimuthal, 2);
    norvane_set_int(h, "layers_below", 1);
    const double thickness = 0.3e-6, permittivity = 6.5, cells = 2;
    norvane_set_array(h, "layer_thickness", &thickness, 1);
    norvane_set_array(h, "layer_permittivity", &permittivity, 1);
    norvane_set_array(h, "layer_cells", &cells, 1);
    norvane_set_int(h, "electrodes", 2);
    const double at[2] = {0, 1}, x0[2] = {0.0, -2e-6}, width[2] = {7.5e-6, 3e-6},
                 role[2] = {0, 1};
    norvane_set_array(h, "electrode_interface", at, 2);
    norvane_set_array(h, "electrode_x0", x0, 2);
    norvane_set_array(h, "electrode_width", width, 2);
    norvane_set_array(h, "electrode_role", role, 2);
    norvane_set_int(h, "instants", 3);
    const double times[3] = {0.0, 5e-4, 1e-3}, volts[3] = {4.0, 4.0, 4.0};
    norvane_set_array(h, "times", times, 3);
    norvane_set_array(h, "voltages", volts, 3);
    norvane_set_progress(h, quiet, nullptr);
    return h;
}

struct Call {
    const char* name;
    // Makes the call on h; returns its status (create and copy: NORVANE_DONE
    // or NORVANE_NO_MEMORY by whether a handle came back, which *made holds).
    int32_t (*call)(norvane_model* h, norvane_model** made);
    bool cross_section = false;  // made on prepared_2d()'s handle
};

const Call kCalls[] = {
    {"norvane_model_create",
     [](norvane_model*, norvane_model** made) {
         *made = norvane_model_create();
         return *made ? NORVANE_DONE : NORVANE_NO_MEMORY;
     }},
    {"norvane_model_copy of a solved handle",
     [](norvane_model* h, norvane_model** made) {
         *made = norvane_model_copy(h);
         return *made ? NORVANE_DONE : NORVANE_NO_MEMORY;
     }},
    {"norvane_set_int species (resets the ion arrays)",
     [](norvane_model* h, norvane_model**) { return norvane_set_int(h, "species", 3); }},
    {"norvane_set_int instants (resets the drive arrays)",
     [](norvane_model* h, norvane_model**) { return norvane_set_int(h, "instants", 7); }},
    {"norvane_set_array initial_twist",
     [](norvane_model* h, norvane_model**) {
         double twist[17];
         for (int i = 0; i < 17; ++i) twist[i] = kHalfPi * i / 16.0;
         return norvane_set_array(h, "initial_twist", twist, 17);
     }},
    {"norvane_solve_equilibrium, every equation",
     [](norvane_model* h, norvane_model**) { return norvane_solve_equilibrium(h); }},
    {"norvane_run, every equation, five instants",
     [](norvane_model* h, norvane_model**) { return norvane_run(h); }},
    {"norvane_model_equilibrium, a ramp of three steps",
     [](norvane_model* h, norvane_model**) {
         norvane_equilibrium_report report;
         const double from[3] = {0.5, 0.0, 0.0};
         return norvane_model_equilibrium(h, NORVANE_METHOD_CONTINUATION, 1, from, 0.2, 0.1,
                                          nullptr, 1e-6, &report, nullptr);
     }},
    {"norvane_model_equilibrium, a relaxation of four instants",
     [](norvane_model* h, norvane_model**) {
         norvane_equilibrium_report report;
         const double settle = 2e-4;
         return norvane_model_equilibrium(h, NORVANE_METHOD_RELAXATION, 1, nullptr, 0.025,
                                          1e-4, &settle, 1.0, &report, nullptr);
     }},
    {"norvane_model_copy of a solved 2D handle",
     [](norvane_model* h, norvane_model** made) {
         *made = norvane_model_copy(h);
         return *made ? NORVANE_DONE : NORVANE_NO_MEMORY;
     },
     true},
    {"norvane_set_int electrodes (resets the strip arrays)",
     [](norvane_model* h, norvane_model**) { return norvane_set_int(h, "electrodes", 3); },
     true},
    {"norvane_solve_equilibrium, 2D cell",
     [](norvane_model* h, norvane_model**) { return norvane_solve_equilibrium(h); }, true},
    {"norvane_run, 2D cell, three instants",
     [](norvane_model* h, norvane_model**) { return norvane_run(h); }, true},
};

int g_failures = 0;

void fail(const char* what, const char* call, long long k) {
    ++g_failures;
    std::printf("FAIL  %s: %s (failing allocation %lld)\n", call, what, k);
}

// Runs the call on a fresh prepared handle (solved once, so that results are
// there to keep) with allocation fail_at failing (0: none).
struct Outcome {
    int32_t status = -1;
    bool returned = true;
    long long seen = 0;
    long long leaked = 0;  // blocks live after the handles are freed
    bool made = false;     // create or copy returned a handle
    Image before, handle, copy;
};

void run(const Call& c, long long fail_at, Outcome* o) {
    const long long live = g_live;
    norvane_model* h = c.cross_section ? prepared_2d() : prepared();
    norvane_run(h);
    image(h, &o->before);
    norvane_model* made = nullptr;
    g_seen = 0;
    g_fail_at = fail_at;
    g_fired = false;
    g_armed = true;
    try {
        o->status = c.call(h, &made);
    } catch (...) {
        o->returned = false;
    }
    g_armed = false;
    o->seen = g_seen;
    o->made = made != nullptr;
    image(h, &o->handle);
    image(made, &o->copy);
    norvane_model_free(made);
    norvane_model_free(h);
    o->leaked = g_live - live;
}

Outcome g_complete, g_disturbed;

long long exercise(const Call& c) {
    Outcome& complete = g_complete;
    complete = Outcome();
    run(c, 0, &complete);
    if (!complete.returned) fail("exception escaped", c.name, 0);
    if (complete.status != NORVANE_DONE) fail("the undisturbed call failed", c.name, 0);
    if (complete.leaked != 0) fail("allocations left live", c.name, 0);
    if (complete.before.overflow || complete.handle.overflow || complete.copy.overflow)
        fail("the image buffer is too small", c.name, 0);
    const long long count = complete.seen;
    if (count == 0) fail("no allocation observed", c.name, 0);
    long long refused = 0, finished = 0;
    for (long long k = 1; k <= count; ++k) {
        Outcome& o = g_disturbed;
        o = Outcome();
        run(c, k, &o);
        if (!o.returned) fail("exception escaped", c.name, k);
        if (!g_fired) fail("the failure was not reached", c.name, k);
        if (o.leaked != 0) fail("allocations left live (leak)", c.name, k);
        if (o.status == NORVANE_NO_MEMORY) {
            ++refused;
            if (o.handle != o.before) fail("refused, but the handle changed", c.name, k);
            if (o.made) fail("refused, but a handle came back", c.name, k);
        } else if (o.status == NORVANE_DONE) {
            ++finished;
            if (o.handle != complete.handle || o.copy != complete.copy)
                fail("done, but not as the undisturbed call", c.name, k);
        } else {
            fail("neither done nor out of memory", c.name, k);
        }
    }
    std::printf("%-52s %6lld allocation points failed one at a time: %lld refused with the "
                "handle unchanged, %lld complete\n",
                c.name, count, refused, finished);
    return count;
}

}  // namespace

int main() {
    long long covered = 0;
    for (const Call& c : kCalls) covered += exercise(c);
    std::printf("allocation points covered: %lld, failures: %d\n", covered, g_failures);
    return g_failures == 0 ? 0 : 1;
}
