/*
 * A host written in C99 that loads the library the way an application does:
 * dlopen of the shared object, dlsym of the plain name lcd_state, and calls
 * through the prototype of the public header. It checks what a host relies
 * on: the solved profiles of a planar cell below and above its splay
 * threshold, the arrays that come back unchanged or zeroed, the convergence
 * histories, and a transient run that approaches the equilibrium.
 *
 * Usage: host_test <path to libNorvane.so>
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "norvane.h"

typedef void (*lcd_state_fn)(
    const int32_t*, const double*, const double*, const void*, const double*, const double*,
    const double*, const void*, const double*, const double*, const double*, const double*,
    const double*, const double*, const double*, const double*, const int32_t*, const double*,
    const double*, const double*, const double*, const double*, const void*, const void*,
    double*, const void*, double*, double*, double*, double*, double*, const void*,
    const int32_t*, const double*, const double*, const double*, const double*, double*,
    double*);

#define N 51
#define MAX_PASSES 60
#define SENTINEL (-12345.0)

static int failures = 0;

#define CHECK(cond, ...)                                         \
    do {                                                         \
        if (!(cond)) {                                           \
            ++failures;                                          \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                        \
            fputc('\n', stderr);                                 \
        }                                                        \
    } while (0)

static double absval(double x) { return x < 0.0 ? -x : x; }

static lcd_state_fn solve;

/* A 5 µm planar cell of a positive-anisotropy nematic with fixed tilt at the
 * plates, 1 mrad off the plane: splay threshold pi*sqrt(K11/(eps0*delta eps))
 * = 0.805 V. */
static const double thickness = 5e-6;
static const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
static const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
static const double dielectric[2] = {7.0, 11.0};
static const double flexo[2] = {0.0, 0.0};
static const double anchoring[2] = {0.0, 0.0};
static const double easy[2] = {1.5707963267948966 - 1e-3, 1.5707963267948966 - 1e-3};
static const double reserved[2] = {0.0, 0.0};
static const double wall_twist[2] = {0.0, 0.0};

struct Run {
    double dt, voltage, change;
    int32_t species;
    double tilt[N], volt_ac[N], volt_dc[N], flowx[N], flowy[N], ions[N];
    double residual[2 * MAX_PASSES], correction[2 * MAX_PASSES];
};

static void run(struct Run* r, int with_histories) {
    const int32_t nodes = N, max_passes = MAX_PASSES;
    const double zero = 0.0, tolerance = 1e-10, min_dt = 1e-7, weight = 1.0;
    const double density = 0.5, mobility = 1e-10, diffusion = 1e-11, charge = 1.0;
    const double surface[2] = {0.0, 0.0};
    lcd_state_fn f = solve;
    /* Every position the library does not read is passed as NULL. */
    f(&nodes, &r->dt, &r->voltage, NULL, &thickness, elastic, viscosity, NULL, dielectric, flexo,
      anchoring, easy, reserved, wall_twist, &zero, &zero, &r->species, &density, &mobility,
      &diffusion, &charge, surface, NULL, NULL, r->tilt, NULL, r->volt_ac, r->volt_dc, r->flowx,
      r->flowy, r->ions, NULL, &max_passes, &tolerance, &min_dt, &r->change, &weight,
      with_histories ? r->residual : NULL, with_histories ? r->correction : NULL);
}

/* Start: the undeformed cell, or bent by `bend` at the mid-plane. Above the
 * threshold a nearly undeformed profile is an (unstable) stationary state as
 * well, which a static solve started close to it finds. */
static void start(struct Run* r, double dt, double voltage, double bend) {
    int i;
    memset(r, 0, sizeof *r);
    r->dt = dt;
    r->voltage = voltage;
    r->change = 1e-8;
    for (i = 0; i < N; ++i) {
        const double x = (double)i / (N - 1);
        r->tilt[i] = easy[0] - bend * 4.0 * x * (1.0 - x);
    }
    for (i = 0; i < 2 * MAX_PASSES; ++i) r->residual[i] = r->correction[i] = SENTINEL;
}

static double deviation(const struct Run* r) { return easy[0] - r->tilt[N / 2]; }

static void check_profile(const struct Run* r, const char* what) {
    int i;
    CHECK(absval(r->tilt[0] - easy[0]) < 1e-12 && absval(r->tilt[N - 1] - easy[1]) < 1e-12,
          "%s: tilt held at the plates: %.17g %.17g", what, r->tilt[0], r->tilt[N - 1]);
    CHECK(absval(r->volt_ac[0] - r->voltage) < 1e-12 && absval(r->volt_ac[N - 1]) < 1e-12,
          "%s: electrode potentials %.17g %.17g", what, r->volt_ac[0], r->volt_ac[N - 1]);
    for (i = 1; i < N; ++i)
        CHECK(r->volt_ac[i] <= r->volt_ac[i - 1], "%s: potential rises at node %d", what, i);
    for (i = 0; i < N; ++i) {
        CHECK(absval(r->tilt[i] - r->tilt[N - 1 - i]) < 1e-6, "%s: tilt not symmetric at %d",
              what, i);
        CHECK(r->volt_dc[i] == 0.0 && r->flowy[i] == 0.0, "%s: DC potential / vy not zero at %d",
              what, i);
    }
}

/* Entries written into one history row (the rest keep the sentinel). */
static int history_length(const double* row) {
    int j = 0;
    while (j < MAX_PASSES && row[j] != SENTINEL) ++j;
    return j;
}

int main(int argc, char** argv) {
    void* library;
    void* symbol;
    struct Run below, above, higher, again, carried, first, early, late;
    int i, passes;
    double gap = 0.0;

    if (argc < 2) {
        fprintf(stderr, "usage: %s <libNorvane.so>\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    symbol = dlsym(library, "lcd_state");
    if (!symbol) {
        fprintf(stderr, "dlsym lcd_state: %s\n", dlerror());
        return 1;
    }
    memcpy(&solve, &symbol, sizeof solve);
    /* The pointer type must match the header's declaration; checked at compile
     * time only, without a link-time reference to the library. */
    (void)sizeof(solve = &lcd_state);

    /* Below the threshold the planar cell barely deforms and the potential
     * drops linearly: the permittivity is uniform. */
    start(&below, 0.0, 0.5, 0.0);
    run(&below, 1);
    check_profile(&below, "0.5 V");
    CHECK(deviation(&below) >= 0.0 && deviation(&below) < 1e-2, "0.5 V: deviation %g",
          deviation(&below));
    for (i = 0; i < N; ++i)
        CHECK(absval(below.volt_ac[i] - 0.5 * (N - 1 - i) / (N - 1)) < 1e-4,
              "0.5 V: potential not linear at %d: %g", i, below.volt_ac[i]);

    /* Histories: one entry per pass in both rows, at least two passes, and a
     * last correction below the tolerance when the limit was not reached. */
    passes = history_length(below.correction);
    CHECK(passes >= 2 && passes <= MAX_PASSES - 1, "passes %d", passes);
    CHECK(history_length(below.correction + MAX_PASSES) == passes &&
              history_length(below.residual) == passes &&
              history_length(below.residual + MAX_PASSES) == passes,
          "history lengths differ from %d", passes);
    for (i = 0; i < passes; ++i)
        CHECK(below.correction[i] >= 0.0 && below.residual[MAX_PASSES + i] >= 0.0,
              "negative norm at %d", i);
    if (passes < MAX_PASSES - 1)
        CHECK(below.correction[passes - 1] < 1e-10 &&
                  below.correction[MAX_PASSES + passes - 1] < 1e-10,
              "converged run ends with corrections %g %g", below.correction[passes - 1],
              below.correction[MAX_PASSES + passes - 1]);

    /* Above the threshold the mid-plane turns towards the field, further at a
     * higher voltage; the field concentrates near the plates, where the
     * director lies in the plane and the permittivity is lowest. */
    start(&above, 0.0, 1.0, 0.6);
    run(&above, 0);
    check_profile(&above, "1 V");
    start(&higher, 0.0, 2.0, 1.3);
    run(&higher, 1);
    check_profile(&higher, "2 V");
    CHECK(deviation(&above) > 0.3, "1 V: deviation %g", deviation(&above));
    CHECK(deviation(&higher) > deviation(&above) && deviation(&higher) < easy[0],
          "2 V: deviation %g", deviation(&higher));
    for (i = 1; i <= N / 2; ++i)
        CHECK(higher.tilt[i] < higher.tilt[i - 1], "2 V: tilt not falling towards the middle at %d",
              i);
    CHECK(higher.volt_ac[0] - higher.volt_ac[1] >
              2.0 * (higher.volt_ac[N / 2] - higher.volt_ac[N / 2 + 1]),
          "2 V: field at the plate %g, at the mid-plane %g", higher.volt_ac[0] - higher.volt_ac[1],
          higher.volt_ac[N / 2] - higher.volt_ac[N / 2 + 1]);

    /* Null history pointers: the same solve, the same answer. */
    start(&again, 0.0, 2.0, 1.3);
    run(&again, 0);
    CHECK(memcmp(again.tilt, higher.tilt, sizeof again.tilt) == 0 &&
              memcmp(again.volt_ac, higher.volt_ac, sizeof again.volt_ac) == 0,
          "repeat without histories differs");

    /* The flow along x and the ions are not solved: they come back as given;
     * the DC potential and the flow along y come back as zeros. */
    start(&carried, 0.0, 2.0, 1.3);
    carried.species = 1;
    for (i = 0; i < N; ++i) {
        carried.flowx[i] = 1e-9 * i;
        carried.ions[i] = 0.5 + 0.01 * i;
        carried.volt_dc[i] = 3.0;
        carried.flowy[i] = 7.0;
    }
    run(&carried, 0);
    for (i = 0; i < N; ++i) {
        CHECK(carried.flowx[i] == 1e-9 * i, "vx changed at %d", i);
        CHECK(carried.ions[i] == 0.5 + 0.01 * i, "ions changed at %d", i);
        CHECK(carried.volt_dc[i] == 0.0 && carried.flowy[i] == 0.0, "not zeroed at %d", i);
    }

    /* Switching on at 2 V from the undeformed cell: the pretilt's torque
     * starts the mid-plane turning, further after 5 ms than after 1 ms and far
     * from the switched state. */
    start(&first, 1e-3, 2.0, 0.0);
    run(&first, 0);
    start(&early, 5e-3, 2.0, 0.0);
    run(&early, 1);
    CHECK(deviation(&first) > 0.0 && deviation(&early) > deviation(&first) &&
              deviation(&early) < 0.1 * deviation(&higher),
          "1 ms: deviation %g, 5 ms: %g, switched %g", deviation(&first), deviation(&early),
          deviation(&higher));
    CHECK(history_length(early.correction) >= 2, "transient history empty");
    /* Relaxation onto the switched state from an over-bent profile: its
     * slowest mode decays at least as fast as the field-free splay mode,
     * gamma1*d^2/(K11*pi^2) = 31 ms, so after 0.2 s the initial gap of 0.15 rad
     * has shrunk below 0.15*exp(-6.5) = 2e-4 rad. */
    start(&late, 0.2, 2.0, 1.2);
    run(&late, 0);
    for (i = 0; i < N; ++i) {
        CHECK(absval(late.tilt[i] - higher.tilt[i]) < 5e-4, "0.2 s: tilt %g, equilibrium %g at %d",
              late.tilt[i], higher.tilt[i], i);
        if (absval(late.tilt[i] - higher.tilt[i]) > gap) gap = absval(late.tilt[i] - higher.tilt[i]);
    }

    printf("host_test: mid-plane deviation 0.5 V %.3g rad, 1 V %.4f rad, 2 V %.4f rad; "
           "2 V after 1 ms %.3g rad, 5 ms %.3g rad; relaxed to within %.2g rad; %d passes at 0.5 V; "
           "%d failure(s)\n",
           deviation(&below), deviation(&above), deviation(&higher), deviation(&first),
           deviation(&early), gap, passes, failures);
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
