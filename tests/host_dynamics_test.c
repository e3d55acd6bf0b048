/*
 * The dynamics entry points as a host program sees them: the shared library is
 * loaded at run time, lcd_dynamics, lcd_dynamics_adaptive and
 * lcd_dynamics_progress are looked up by their plain names and called through the prototypes of the public header. Every host array lies between
 * two guard regions filled with a sentinel, and every case checks that the call
 * wrote nothing outside the documented elements and nothing into its inputs.
 *
 * Usage: host_dynamics_test <path of the shared library>
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norvane.h"

/* The type of the header's prototype. Redeclaring lcd_dynamics with it makes the
 * compiler reject any mismatch with the header; the symbol itself is never
 * referenced, it is only looked up in the loaded library. */
typedef void lcd_dynamics_t(const int32_t*, const int32_t*, const double*, const double*,
                            const double*, const double*, const double*, const double*,
                            const int32_t*, const int32_t*, const double*, const double*,
                            const double*, const double*, const double*, const double*,
                            const double*, const double*, const int32_t*, const double*,
                            const double*, const double*, const double*, const double*,
                            double*, double*, double*, double*, double*, double*, double*,
                            double*, double*, double*, const int32_t*, const double*,
                            const double*, const double*, const double*, int32_t*);
extern lcd_dynamics_t lcd_dynamics;

typedef int32_t lcd_dynamics_adaptive_t(
    const int32_t*, const int32_t*, const double*, const double*, const double*, const double*,
    const double*, const double*, const int32_t*, const int32_t*, const double*, const double*,
    const double*, const double*, const double*, const double*, const double*, const double*,
    const int32_t*, const double*, const double*, const double*, const double*, const double*,
    double*, double*, double*, double*, double*, double*, double*, double*, double*, double*,
    const int32_t*, const double*, const double*, const double*, const double*, int32_t*,
    const int64_t*, norvane_progress, void*, const double*);
extern lcd_dynamics_adaptive_t lcd_dynamics_adaptive;

typedef int32_t lcd_dynamics_progress_t(
    const int32_t*, const int32_t*, const double*, const double*, const double*, const double*,
    const double*, const double*, const int32_t*, const int32_t*, const double*, const double*,
    const double*, const double*, const double*, const double*, const double*, const double*,
    const int32_t*, const double*, const double*, const double*, const double*, const double*,
    double*, double*, double*, double*, double*, double*, double*, double*, double*, double*,
    const int32_t*, const double*, const double*, const double*, const double*, int32_t*,
    norvane_progress, void*);
extern lcd_dynamics_progress_t lcd_dynamics_progress;

static lcd_dynamics_t* dynamics;
static lcd_dynamics_adaptive_t* adaptive;
static lcd_dynamics_progress_t* watched;
static int failures;

#define CHECK(cond, what)                                                               \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            ++failures;                                                                 \
            fprintf(stderr, "%s:%d: %s: %s failed (%s)\n", __FILE__, __LINE__, current, \
                    #cond, what);                                                       \
        }                                                                               \
    } while (0)

static const char* current = "";

/* ---- guarded host arrays ---------------------------------------------------- */

enum { GUARD = 16 };
static const double kSentinel = -7.25e300;
static const int32_t kIntSentinel = -123457;

/* count elements between two guard regions; block holds all of it. */
typedef struct {
    double* block;
    double* p;
    long count;
} Doubles;

typedef struct {
    int32_t* block;
    int32_t* p;
    long count;
} Ints;

static Doubles doubles(long count, double fill) {
    Doubles d;
    long i;
    if (count < 0) count = 0;
    d.count = count;
    d.block = (double*)malloc(sizeof(double) * (size_t)(count + 2 * GUARD));
    if (!d.block) exit(2);
    for (i = 0; i < count + 2 * GUARD; ++i) d.block[i] = kSentinel;
    d.p = d.block + GUARD;
    for (i = 0; i < count; ++i) d.p[i] = fill;
    return d;
}

static Ints ints(long count, int32_t fill) {
    Ints d;
    long i;
    if (count < 0) count = 0;
    d.count = count;
    d.block = (int32_t*)malloc(sizeof(int32_t) * (size_t)(count + 2 * GUARD));
    if (!d.block) exit(2);
    for (i = 0; i < count + 2 * GUARD; ++i) d.block[i] = kIntSentinel;
    d.p = d.block + GUARD;
    for (i = 0; i < count; ++i) d.p[i] = fill;
    return d;
}

static int guards_intact(const Doubles* d) {
    long i;
    for (i = 0; i < GUARD; ++i) {
        if (memcmp(&d->block[i], &kSentinel, sizeof(double)) != 0) return 0;
        if (memcmp(&d->p[d->count + i], &kSentinel, sizeof(double)) != 0) return 0;
    }
    return 1;
}

static int int_guards_intact(const Ints* d) {
    long i;
    for (i = 0; i < GUARD; ++i) {
        if (d->block[i] != kIntSentinel || d->p[d->count + i] != kIntSentinel) return 0;
    }
    return 1;
}

/* ---- one call ----------------------------------------------------------------- */

/* Every argument of one call. Scalars are one-element guarded arrays as well. */
typedef struct {
    int32_t n, m, species;
    Ints nodes, instants, flow, flow_y, species_count, max_passes, pass_counts;
    Doubles times, voltages, ac_flags, thickness, elastic, viscosity, dielectric, flexo,
        anchoring, easy_tilt, reserved, wall_twist, drive_x, drive_y, density, mobility,
        diffusion, charge, surface, z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions,
        surface_out, tolerance, min_dt, change_tolerance, weight;
    int pass_species_arrays; /* 0: the five species arrays are passed as null */
} Call;

static const double kEasy = 1.5707963267948966 - 1e-3; /* planar, 1 mrad pretilt */

static Doubles scalar(double v) { return doubles(1, v); }

static Doubles pair(double a, double b) {
    Doubles d = doubles(2, a);
    d.p[1] = b;
    return d;
}

/* A 5 µm planar cell of a positive-anisotropy nematic with fixed anchoring, no
 * flow, AC drive at 0 V, every starting profile at the easy axis and zero. */
static Call make_call(int32_t n, int32_t m, int32_t species) {
    Call c;
    long mn = (long)m * n, i;
    memset(&c, 0, sizeof c);
    c.n = n;
    c.m = m;
    c.species = species;
    c.nodes = ints(1, n);
    c.instants = ints(1, m);
    c.flow = ints(1, 0);
    c.flow_y = ints(1, 0);
    c.species_count = ints(1, species);
    c.max_passes = ints(1, 100);
    c.pass_counts = ints(m, kIntSentinel);
    c.times = doubles(m, 0.0);
    for (i = 0; i < m; ++i) c.times.p[i] = 1e-3 * (double)i;
    c.voltages = doubles(m, 0.0);
    c.ac_flags = doubles(m, 1.0);
    c.drive_x = doubles(m, 0.0);
    c.drive_y = doubles(m, 0.0);
    c.thickness = scalar(5e-6);
    c.elastic = doubles(3, 6.4e-12);
    c.elastic.p[1] = 3.0e-12;
    c.elastic.p[2] = 10.0e-12;
    c.viscosity = doubles(6, 0.0);
    c.viscosity.p[0] = -0.0060;
    c.viscosity.p[1] = -0.0812;
    c.viscosity.p[2] = -0.0036;
    c.viscosity.p[3] = 0.0652;
    c.viscosity.p[4] = 0.0640;
    c.dielectric = pair(7.0, 11.0);
    c.flexo = pair(0.0, 0.0);
    c.anchoring = pair(0.0, 0.0);
    c.easy_tilt = pair(kEasy, kEasy);
    c.reserved = pair(0.0, 0.0);
    c.wall_twist = pair(0.0, 0.0);
    c.density = doubles(species, 0.5);
    c.mobility = doubles(species, 1e-9);
    c.diffusion = doubles(species, 2.5e-11);
    c.charge = doubles(species, 1.0);
    c.surface = doubles(2L * species, 0.0);
    c.z = doubles(n, kSentinel);
    c.dz = doubles(n, kSentinel);
    c.tilt = doubles(mn, kEasy);
    c.twist = doubles(mn, 0.0);
    c.volt_ac = doubles(mn, 0.0);
    c.volt_dc = doubles(mn, 0.0);
    c.flowx = doubles(mn, 0.0);
    c.flowy = doubles(mn, 0.0);
    /* Without species the host has no ion arrays to speak of; give them room
     * anyway, to see that nothing lands there. */
    c.ions = doubles(species > 0 ? species * mn : mn, kSentinel);
    c.surface_out = doubles(species > 0 ? 2L * species * m : 2L * m, kSentinel);
    c.tolerance = scalar(1e-9);
    c.min_dt = scalar(1e-7);
    c.change_tolerance = scalar(1e-3);
    c.weight = scalar(1.0);
    c.pass_species_arrays = species > 0;
    return c;
}

#define ALL_DOUBLES(X)                                                                      \
    X(times) X(voltages) X(ac_flags) X(thickness) X(elastic) X(viscosity) X(dielectric)    \
    X(flexo) X(anchoring) X(easy_tilt) X(reserved) X(wall_twist) X(drive_x) X(drive_y)     \
    X(density) X(mobility) X(diffusion) X(charge) X(surface) X(z) X(dz) X(tilt) X(twist)   \
    X(volt_ac) X(volt_dc) X(flowx) X(flowy) X(ions) X(surface_out) X(tolerance) X(min_dt) \
    X(change_tolerance) X(weight)
#define ALL_INTS(X) X(nodes) X(instants) X(flow) X(flow_y) X(species_count) X(max_passes) X(pass_counts)

/* The read-only arguments, whose every element (guards included) must survive. */
#define INPUT_DOUBLES(X)                                                                 \
    X(times) X(voltages) X(ac_flags) X(thickness) X(elastic) X(viscosity) X(dielectric) \
    X(flexo) X(anchoring) X(easy_tilt) X(reserved) X(wall_twist) X(drive_x) X(drive_y)  \
    X(density) X(mobility) X(diffusion) X(charge) X(surface) X(tolerance) X(min_dt)     \
    X(change_tolerance) X(weight)
#define INPUT_INTS(X) X(nodes) X(instants) X(flow) X(flow_y) X(species_count) X(max_passes)

static void release(Call* c) {
#define FREE(name) free(c->name.block);
    ALL_DOUBLES(FREE)
    ALL_INTS(FREE)
#undef FREE
}

static Doubles copy_doubles(const Doubles* d) {
    Doubles out = *d;
    size_t bytes = sizeof(double) * (size_t)(d->count + 2 * GUARD);
    out.block = (double*)malloc(bytes);
    if (!out.block) exit(2);
    memcpy(out.block, d->block, bytes);
    out.p = out.block + GUARD;
    return out;
}

static Ints copy_ints(const Ints* d) {
    Ints out = *d;
    size_t bytes = sizeof(int32_t) * (size_t)(d->count + 2 * GUARD);
    out.block = (int32_t*)malloc(bytes);
    if (!out.block) exit(2);
    memcpy(out.block, d->block, bytes);
    out.p = out.block + GUARD;
    return out;
}

static Call copy_call(const Call* c) {
    Call out = *c;
#define COPY_D(name) out.name = copy_doubles(&c->name);
#define COPY_I(name) out.name = copy_ints(&c->name);
    ALL_DOUBLES(COPY_D)
    ALL_INTS(COPY_I)
#undef COPY_D
#undef COPY_I
    return out;
}

static int same_doubles(const Doubles* a, const Doubles* b) {
    return a->count == b->count &&
           memcmp(a->block, b->block, sizeof(double) * (size_t)(a->count + 2 * GUARD)) == 0;
}

static int same_ints(const Ints* a, const Ints* b) {
    return a->count == b->count &&
           memcmp(a->block, b->block, sizeof(int32_t) * (size_t)(a->count + 2 * GUARD)) == 0;
}

/* Calls the library, then checks every guard region and that no input changed. */
static void run(Call* c) {
    const int sp = c->pass_species_arrays;
    Call before = copy_call(c);
    dynamics(c->nodes.p, c->instants.p, c->times.p, c->voltages.p, c->ac_flags.p,
             c->thickness.p, c->elastic.p, c->viscosity.p, c->flow.p, c->flow_y.p,
             c->dielectric.p, c->flexo.p, c->anchoring.p, c->easy_tilt.p, c->reserved.p,
             c->wall_twist.p, c->drive_x.p, c->drive_y.p, c->species_count.p,
             sp ? c->density.p : NULL, sp ? c->mobility.p : NULL, sp ? c->diffusion.p : NULL,
             sp ? c->charge.p : NULL, sp ? c->surface.p : NULL, c->z.p, c->dz.p, c->tilt.p,
             c->twist.p, c->volt_ac.p, c->volt_dc.p, c->flowx.p, c->flowy.p, c->ions.p,
             c->surface_out.p, c->max_passes.p, c->tolerance.p, c->min_dt.p,
             c->change_tolerance.p, c->weight.p, c->pass_counts.p);
#define GUARD_D(name) CHECK(guards_intact(&c->name), "guard regions of " #name);
#define GUARD_I(name) CHECK(int_guards_intact(&c->name), "guard regions of " #name);
#define INPUT_D(name) CHECK(same_doubles(&c->name, &before.name), "input " #name " unchanged");
#define INPUT_I(name) CHECK(same_ints(&c->name, &before.name), "input " #name " unchanged");
    ALL_DOUBLES(GUARD_D)
    ALL_INTS(GUARD_I)
    INPUT_DOUBLES(INPUT_D)
    INPUT_INTS(INPUT_I)
    if (c->species <= 0) {
        CHECK(same_doubles(&c->ions, &before.ions), "ions not written without species");
        CHECK(same_doubles(&c->surface_out, &before.surface_out),
              "surface_out not written without species");
    }
#undef GUARD_D
#undef GUARD_I
#undef INPUT_D
#undef INPUT_I
    release(&before);
}

/* The adaptive entry point on the same arguments, with a step budget, a
 * progress callback and DC offsets (null when offsets is null); the same guard
 * and input checks. Returns its result. */
static int32_t run_adaptive(Call* c, int64_t max_steps, norvane_progress progress, void* user,
                            Doubles* offsets) {
    const int sp = c->pass_species_arrays;
    const int64_t budget = max_steps;
    Call before = copy_call(c);
    Doubles offsets_before;
    int32_t rc;
    if (offsets) offsets_before = copy_doubles(offsets);
    rc = adaptive(c->nodes.p, c->instants.p, c->times.p, c->voltages.p, c->ac_flags.p,
                  c->thickness.p, c->elastic.p, c->viscosity.p, c->flow.p, c->flow_y.p,
                  c->dielectric.p, c->flexo.p, c->anchoring.p, c->easy_tilt.p, c->reserved.p,
                  c->wall_twist.p, c->drive_x.p, c->drive_y.p, c->species_count.p,
                  sp ? c->density.p : NULL, sp ? c->mobility.p : NULL,
                  sp ? c->diffusion.p : NULL, sp ? c->charge.p : NULL, sp ? c->surface.p : NULL,
                  c->z.p, c->dz.p, c->tilt.p, c->twist.p, c->volt_ac.p, c->volt_dc.p,
                  c->flowx.p, c->flowy.p, c->ions.p, c->surface_out.p, c->max_passes.p,
                  c->tolerance.p, c->min_dt.p, c->change_tolerance.p, NULL, c->pass_counts.p,
                  &budget, progress, user, offsets ? offsets->p : NULL);
#define GUARD_D(name) CHECK(guards_intact(&c->name), "guard regions of " #name);
#define GUARD_I(name) CHECK(int_guards_intact(&c->name), "guard regions of " #name);
#define INPUT_D(name) CHECK(same_doubles(&c->name, &before.name), "input " #name " unchanged");
#define INPUT_I(name) CHECK(same_ints(&c->name, &before.name), "input " #name " unchanged");
    ALL_DOUBLES(GUARD_D)
    ALL_INTS(GUARD_I)
    INPUT_DOUBLES(INPUT_D)
    INPUT_INTS(INPUT_I)
#undef GUARD_D
#undef GUARD_I
#undef INPUT_D
#undef INPUT_I
    CHECK(budget == max_steps, "max_steps unchanged");
    if (offsets) {
        CHECK(same_doubles(offsets, &offsets_before), "dc_offsets unchanged");
        free(offsets_before.block);
    }
    if (c->species <= 0) {
        CHECK(same_doubles(&c->ions, &before.ions), "ions not written without species");
    }
    release(&before);
    return rc;
}

/* The watched step-doubling entry point on the same arguments, with its
 * callback; the same guard and input checks. Returns its result. */
static int32_t run_watched(Call* c, norvane_progress progress, void* user) {
    const int sp = c->pass_species_arrays;
    Call before = copy_call(c);
    int32_t rc;
    rc = watched(c->nodes.p, c->instants.p, c->times.p, c->voltages.p, c->ac_flags.p,
                 c->thickness.p, c->elastic.p, c->viscosity.p, c->flow.p, c->flow_y.p,
                 c->dielectric.p, c->flexo.p, c->anchoring.p, c->easy_tilt.p, c->reserved.p,
                 c->wall_twist.p, c->drive_x.p, c->drive_y.p, c->species_count.p,
                 sp ? c->density.p : NULL, sp ? c->mobility.p : NULL,
                 sp ? c->diffusion.p : NULL, sp ? c->charge.p : NULL, sp ? c->surface.p : NULL,
                 c->z.p, c->dz.p, c->tilt.p, c->twist.p, c->volt_ac.p, c->volt_dc.p,
                 c->flowx.p, c->flowy.p, c->ions.p, c->surface_out.p, c->max_passes.p,
                 c->tolerance.p, c->min_dt.p, c->change_tolerance.p, c->weight.p,
                 c->pass_counts.p, progress, user);
#define GUARD_D(name) CHECK(guards_intact(&c->name), "guard regions of " #name);
#define GUARD_I(name) CHECK(int_guards_intact(&c->name), "guard regions of " #name);
#define INPUT_D(name) CHECK(same_doubles(&c->name, &before.name), "input " #name " unchanged");
#define INPUT_I(name) CHECK(same_ints(&c->name, &before.name), "input " #name " unchanged");
    ALL_DOUBLES(GUARD_D)
    ALL_INTS(GUARD_I)
    INPUT_DOUBLES(INPUT_D)
    INPUT_INTS(INPUT_I)
#undef GUARD_D
#undef GUARD_I
#undef INPUT_D
#undef INPUT_I
    release(&before);
    return rc;
}

static double absval(double x) { return x < 0 ? -x : x; }

/* Bitwise equality of one instant's six profiles in two calls. */
static int same_instant(const Call* a, long ca, const Call* b, long cb) {
    const size_t bytes = sizeof(double) * (size_t)a->n;
    const long ia = ca * a->n, ib = cb * b->n;
    return memcmp(a->tilt.p + ia, b->tilt.p + ib, bytes) == 0 &&
           memcmp(a->twist.p + ia, b->twist.p + ib, bytes) == 0 &&
           memcmp(a->volt_ac.p + ia, b->volt_ac.p + ib, bytes) == 0 &&
           memcmp(a->volt_dc.p + ia, b->volt_dc.p + ib, bytes) == 0 &&
           memcmp(a->flowx.p + ia, b->flowx.p + ib, bytes) == 0 &&
           memcmp(a->flowy.p + ia, b->flowy.p + ib, bytes) == 0;
}

/* ---- cases ---------------------------------------------------------------------- */

/* One instant at time 0: a single static solve whose fields come back at the
 * first N elements; the solve makes at least two passes. */
static void single_static_instant(void) {
    Call c = make_call(11, 1, 0);
    long i;
    current = "single static instant";
    c.times.p[0] = 0.0;
    c.voltages.p[0] = 0.5; /* below the splay threshold of this cell (0.81 V) */
    for (i = 0; i < 11; ++i) {
        c.twist.p[i] = 0.25;
        c.flowx.p[i] = 1e-6 * (double)i;
    }
    run(&c);
    CHECK(c.pass_counts.p[0] >= 3, "at least two passes");
    CHECK(absval(c.volt_ac.p[0] - 0.5) < 1e-12 && absval(c.volt_ac.p[10]) < 1e-12,
          "electrode potentials");
    for (i = 0; i < 11; ++i) {
        CHECK(absval(c.tilt.p[i] - kEasy) < 1e-2, "tilt stays near the easy axis");
        CHECK(c.twist.p[i] == 0.25, "untwisted cell: twist carried");
        CHECK(c.flowx.p[i] == 1e-6 * (double)i, "no flow equation: flow x carried");
    }
    for (i = 1; i < 11; ++i) CHECK(c.volt_ac.p[i] < c.volt_ac.p[i - 1], "potential falls");
    release(&c);
}

/* Increasing times: instants 1 and 2 advance from the result before them, so
 * whatever starting profiles the host gives for them changes nothing. */
static void advancing_instants_ignore_their_starts(void) {
    Call a = make_call(11, 3, 0), b;
    long i;
    current = "advancing instants ignore their starting profiles";
    a.voltages.p[1] = a.voltages.p[2] = 4.0; /* about 5 V_th: switches in ~1 ms */
    for (i = 0; i < 11; ++i) a.tilt.p[i] = kEasy - 0.05 * (double)(i * (10 - i)) / 25.0;
    b = copy_call(&a);
    for (i = 11; i < 33; ++i) {
        b.tilt.p[i] = 0.3;
        b.twist.p[i] = 1.0;
        b.volt_ac.p[i] = 7.0;
        b.volt_dc.p[i] = -7.0;
        b.flowx.p[i] = 1e-3;
        b.flowy.p[i] = -1e-3;
    }
    run(&a);
    run(&b);
    for (i = 0; i < 3; ++i) CHECK(same_instant(&a, i, &b, i), "identical results");
    CHECK(same_ints(&a.pass_counts, &b.pass_counts), "identical pass counts");
    CHECK(absval(a.tilt.p[2 * 11 + 5] - a.tilt.p[5]) > 1e-2, "the field turned the director");
    CHECK(absval(a.volt_ac.p[11] - 4.0) < 1e-12, "advanced instant under its own drive");
    for (i = 0; i < 3; ++i) CHECK(a.pass_counts.p[i] >= 3, "pass counts written");
    release(&a);
    release(&b);
}

/* Times (0, 1e-3, 1e-3) without flow: the static instants 0 and 2 keep their own
 * starting flow and twist profiles (nothing solves them in an untwisted cell
 * without flow), and the advanced instant 1 carries those of instant 0. flow_y
 * alone does nothing. */
static void repeated_time_restarts_from_its_own_profile(void) {
    Call c = make_call(11, 3, 0);
    long i, k;
    double start[3][3][11]; /* instant, field (twist, flowx, flowy), node */
    current = "repeated time restarts from its own profile";
    c.times.p[2] = 1e-3;
    c.flow_y.p[0] = 1;
    c.voltages.p[1] = 4.0;
    for (k = 0; k < 3; ++k) {
        for (i = 0; i < 11; ++i) {
            start[k][0][i] = c.twist.p[k * 11 + i] = 0.1 * (double)(k + 1);
            start[k][1][i] = c.flowx.p[k * 11 + i] = 1e-6 * (double)((k + 1) * i);
            start[k][2][i] = c.flowy.p[k * 11 + i] = -2e-6 * (double)((k + 2) * i);
        }
    }
    run(&c);
    for (k = 0; k < 3; ++k) {
        const long from = k == 1 ? 0 : k;
        for (i = 0; i < 11; ++i) {
            CHECK(c.twist.p[k * 11 + i] == start[from][0][i], "twist");
            CHECK(c.flowx.p[k * 11 + i] == start[from][1][i], "flow x");
            CHECK(c.flowy.p[k * 11 + i] == start[from][2][i], "flow y");
        }
        CHECK(c.pass_counts.p[k] >= 3, "pass counts written");
    }
    release(&c);
}

/* Two species of opposite charge under a DC drive: every instant's ion profiles
 * and held amounts come back at their documented positions. */
static void ion_species_layout(void) {
    Call c = make_call(11, 2, 2);
    long k, t;
    current = "ion species layout";
    c.ac_flags.p[0] = c.ac_flags.p[1] = 0.0;
    c.voltages.p[0] = c.voltages.p[1] = 1.0;
    c.density.p[0] = 0.2;
    c.density.p[1] = 0.3;
    c.charge.p[1] = -1.0;
    c.surface.p[0] = 1e-4;
    c.surface.p[1] = 2e-4;
    c.surface.p[2] = 3e-4;
    c.surface.p[3] = 4e-4;
    run(&c);
    for (k = 0; k < 2; ++k) {
        for (t = 0; t < 2; ++t) {
            const double* ion = c.ions.p + k * 2 * 11 + t * 11;
            long i;
            double sum = 0.0;
            CHECK(c.surface_out.p[(k * 2 + t) * 2] == c.surface.p[2 * k], "held at z = 0");
            CHECK(c.surface_out.p[(k * 2 + t) * 2 + 1] == c.surface.p[2 * k + 1],
                  "held at z = d");
            for (i = 0; i < 11; ++i) {
                CHECK(ion[i] > 0.0 && ion[i] < 10.0, "a concentration");
                sum += ion[i];
            }
            /* The bottom electrode is positive: cations gather at the top, anions at
             * the bottom; the mean stays near the species' own density. */
            CHECK(k == 0 ? ion[10] > ion[0] : ion[0] > ion[10], "drift direction");
            CHECK(absval(sum / 11.0 - c.density.p[k]) < 0.5 * c.density.p[k], "mean");
        }
    }
    CHECK(absval(c.volt_dc.p[0] - 1.0) < 1e-6 && absval(c.volt_dc.p[11] - 1.0) < 1e-6,
          "DC electrode potential");
    release(&c);
}

/* The grid comes back as positions and control-volume widths. */
static void grid(void) {
    Call c = make_call(3, 1, 0);
    current = "grid";
    c.thickness.p[0] = 4e-6;
    run(&c);
    CHECK(c.z.p[0] == 0.0 && c.z.p[1] == 2e-6 && c.z.p[2] == 4e-6, "z");
    CHECK(c.dz.p[0] == 1e-6 && c.dz.p[1] == 2e-6 && c.dz.p[2] == 1e-6, "dz");
    release(&c);
}

/* Calls the library refuses: every array keeps every element it had. */
static void refused_calls(void) {
    struct {
        const char* label;
        int32_t n, m, species; /* array sizes */
        int32_t nodes, instants, species_count;
        double min_dt;
        int nan_floor; /* the step floor is NaN instead */
    } cases[] = {
        {"one node", 3, 2, 0, 1, 2, 0, 1e-7, 0},
        {"no nodes", 3, 2, 0, 0, 2, 0, 1e-7, 0},
        {"negative node count", 3, 2, 0, -5, 2, 0, 1e-7, 0},
        {"no instants", 3, 2, 0, 3, 0, 0, 1e-7, 0},
        {"negative instant count", 3, 2, 0, 3, -1, 0, 1e-7, 0},
        {"negative species count", 3, 2, 1, 3, 2, -1, 1e-7, 0},
        {"zero step floor with an advancing instant", 3, 3, 0, 3, 3, 0, 0.0, 0},
        {"negative step floor with an advancing instant", 3, 3, 0, 3, 3, 0, -1e-7, 0},
        {"NaN step floor with an advancing instant", 3, 3, 0, 3, 3, 0, -1.0, 1},
    };
    size_t j;
    for (j = 0; j < sizeof cases / sizeof cases[0]; ++j) {
        Call c = make_call(cases[j].n, cases[j].m, cases[j].species), before;
        current = cases[j].label;
        c.nodes.p[0] = cases[j].nodes;
        c.instants.p[0] = cases[j].instants;
        c.species_count.p[0] = cases[j].species_count;
        c.min_dt.p[0] = cases[j].nan_floor ? strtod("nan", NULL) : cases[j].min_dt;
        c.pass_species_arrays = 1;
        before = copy_call(&c);
        run(&c);
#define SAME_D(name) CHECK(same_doubles(&c.name, &before.name), #name " untouched");
#define SAME_I(name) CHECK(same_ints(&c.name, &before.name), #name " untouched");
        ALL_DOUBLES(SAME_D)
        ALL_INTS(SAME_I)
#undef SAME_D
#undef SAME_I
        release(&before);
        release(&c);
    }
}

/* Without an advancing instant the step floor is never used, so any value will
 * do: the repeated static solves are carried out. */
static void step_floor_unused_without_advancing_instants(void) {
    Call c = make_call(5, 3, 0);
    long k;
    current = "step floor unused without advancing instants";
    c.min_dt.p[0] = 0.0;
    c.times.p[0] = 2e-3;
    c.times.p[1] = 2e-3;
    c.times.p[2] = 1e-3;
    c.voltages.p[2] = 0.3;
    run(&c);
    for (k = 0; k < 3; ++k) CHECK(c.pass_counts.p[k] >= 3, "each instant solved");
    CHECK(absval(c.volt_ac.p[2 * 5] - 0.3) < 1e-12, "last instant under its own drive");
    release(&c);
}

/* ---- the adaptive entry point -------------------------------------------------- */

/* Static instants are solved as lcd_dynamics solves them: the same fields and
 * pass counts, and a null or all-zero offset array is the same call. */
static void adaptive_static_instants_match(void) {
    Call a = make_call(11, 3, 0), b, z;
    Doubles zeros = doubles(3, 0.0);
    long i;
    current = "adaptive: static instants as lcd_dynamics";
    a.times.p[1] = 0.0;
    a.times.p[2] = -1.0;
    a.voltages.p[0] = 0.5;
    a.voltages.p[1] = 2.0;
    a.voltages.p[2] = 3.0;
    for (i = 0; i < 11; ++i) a.tilt.p[2 * 11 + i] = kEasy - 0.1;
    b = copy_call(&a);
    z = copy_call(&a);
    run(&a);
    CHECK(run_adaptive(&b, 0, NULL, NULL, NULL) == NORVANE_DONE, "done");
    CHECK(run_adaptive(&z, 0, NULL, NULL, &zeros) == NORVANE_DONE, "done with offsets");
    for (i = 0; i < 3; ++i) {
        CHECK(same_instant(&a, i, &b, i), "same static solve");
        CHECK(same_instant(&b, i, &z, i), "null offsets are zero offsets");
    }
    CHECK(same_ints(&a.pass_counts, &b.pass_counts), "same pass counts");
    CHECK(same_doubles(&a.z, &b.z) && same_doubles(&a.dz, &b.dz), "same grid");
    free(zeros.block);
    release(&a);
    release(&b);
    release(&z);
}

/* The calls lcd_dynamics refuses are refused with result 1 and nothing written. */
static void adaptive_refused_calls(void) {
    struct {
        const char* label;
        int32_t nodes, instants, species_count;
        double min_dt;
    } cases[] = {
        {"adaptive: one node", 1, 3, 0, 1e-7},
        {"adaptive: no instants", 5, 0, 0, 1e-7},
        {"adaptive: negative species count", 5, 3, -1, 1e-7},
        {"adaptive: zero step floor with an advancing instant", 5, 3, 0, 0.0},
    };
    size_t j;
    for (j = 0; j < sizeof cases / sizeof cases[0]; ++j) {
        Call c = make_call(5, 3, 1), before;
        current = cases[j].label;
        c.nodes.p[0] = cases[j].nodes;
        c.instants.p[0] = cases[j].instants;
        c.species_count.p[0] = cases[j].species_count;
        c.min_dt.p[0] = cases[j].min_dt;
        before = copy_call(&c);
        CHECK(run_adaptive(&c, 0, NULL, NULL, NULL) == NORVANE_REFUSED, "refused");
#define SAME_D(name) CHECK(same_doubles(&c.name, &before.name), #name " untouched");
#define SAME_I(name) CHECK(same_ints(&c.name, &before.name), #name " untouched");
        ALL_DOUBLES(SAME_D)
        ALL_INTS(SAME_I)
#undef SAME_D
#undef SAME_I
        release(&before);
        release(&c);
    }
}

static int32_t cancel_at_first(double time, int64_t steps, void* user) {
    int* calls = (int*)user;
    (void)time;
    ++*calls;
    return steps >= 1;
}

/* A run cut short by its step budget or by the callback writes the instants
 * it reached (those of the complete run) and leaves the others as the host
 * gave them, with pass count 0. */
static void adaptive_cut_short(void) {
    int which;
    Call full = make_call(11, 6, 0);
    long i;
    for (i = 1; i < 6; ++i) {
        full.voltages.p[i] = 4.0;
        full.times.p[i] = 0.4e-3 * (double)i;
    }
    current = "adaptive: complete run";
    CHECK(run_adaptive(&full, 0, NULL, NULL, NULL) == NORVANE_DONE, "done");
    for (which = 0; which < 2; ++which) {
        Call c = make_call(11, 6, 0), before;
        int calls = 0;
        int32_t rc;
        long k;
        int reached = 0;
        for (i = 1; i < 6; ++i) {
            c.voltages.p[i] = 4.0;
            c.times.p[i] = 0.4e-3 * (double)i;
        }
        for (i = 11; i < 66; ++i) c.tilt.p[i] = -9.0;
        before = copy_call(&c);
        current = which == 0 ? "adaptive: step budget" : "adaptive: cancelled";
        rc = which == 0 ? run_adaptive(&c, 1, NULL, NULL, NULL)
                        : run_adaptive(&c, 0, cancel_at_first, &calls, NULL);
        CHECK(rc == (which == 0 ? NORVANE_STEP_BUDGET : NORVANE_CANCELLED), "result");
        if (which == 1) CHECK(calls == 1, "the callback cancelled at once");
        for (k = 0; k < 6; ++k) {
            if (c.pass_counts.p[k] == 0) {
                for (i = 0; i < 11; ++i) {
                    CHECK(c.tilt.p[k * 11 + i] == before.tilt.p[k * 11 + i], "tilt untouched");
                    CHECK(c.volt_ac.p[k * 11 + i] == before.volt_ac.p[k * 11 + i],
                          "potential untouched");
                }
            } else {
                CHECK(reached == k, "reached instants lead");
                ++reached;
                CHECK(same_instant(&c, k, &full, k), "as the complete run");
            }
        }
        CHECK(reached >= 1 && reached < 6, "cut short");
        release(&before);
        release(&c);
    }
    release(&full);
}

static int32_t cancel_at_third(double time, int64_t steps, void* user) {
    int* calls = (int*)user;
    (void)time;
    ++*calls;
    return steps >= 3;
}

/* A run of 11 nodes switched to 4 V over five advancing instants. */
static Call switch_on_call(void) {
    Call c = make_call(11, 6, 0);
    long i;
    for (i = 1; i < 6; ++i) {
        c.voltages.p[i] = 4.0;
        c.times.p[i] = 0.4e-3 * (double)i;
    }
    return c;
}

/* lcd_dynamics_progress: refused as lcd_dynamics refuses, with nothing
 * written; run to the end, every array as lcd_dynamics writes it, bit for
 * bit; cancelled, the instants completed as the complete run has them and the
 * others as the host gave them, with pass count 0. */
static void watched_step_doubling(void) {
    Call plain = switch_on_call(), c, before;
    int calls = 0, reached = 0;
    long i, k;

    current = "watched: one node";
    c = make_call(5, 3, 0);
    c.nodes.p[0] = 1;
    before = copy_call(&c);
    CHECK(run_watched(&c, NULL, NULL) == NORVANE_REFUSED, "refused");
#define SAME_D(name) CHECK(same_doubles(&c.name, &before.name), #name " untouched");
#define SAME_I(name) CHECK(same_ints(&c.name, &before.name), #name " untouched");
    ALL_DOUBLES(SAME_D)
    ALL_INTS(SAME_I)
#undef SAME_D
#undef SAME_I
    release(&before);
    release(&c);

    run(&plain);
    current = "watched: done";
    c = switch_on_call();
    CHECK(run_watched(&c, NULL, NULL) == NORVANE_DONE, "done without a callback");
    for (k = 0; k < 6; ++k) CHECK(same_instant(&c, k, &plain, k), "as lcd_dynamics");
    CHECK(same_ints(&c.pass_counts, &plain.pass_counts), "pass counts as lcd_dynamics");
    release(&c);

    current = "watched: cancelled";
    c = switch_on_call();
    for (i = 11; i < 66; ++i) c.tilt.p[i] = -9.0;
    before = copy_call(&c);
    CHECK(run_watched(&c, cancel_at_third, &calls) == NORVANE_CANCELLED, "cancelled");
    /* Once after the static first instant (steps 0), then after every
     * accepted interval until told to stop at the third. */
    CHECK(calls == 4, "asked after the static solve and every accepted interval");
    for (k = 0; k < 6; ++k) {
        if (c.pass_counts.p[k] == 0) {
            for (i = 0; i < 11; ++i) {
                CHECK(c.tilt.p[k * 11 + i] == before.tilt.p[k * 11 + i], "tilt untouched");
            }
        } else {
            CHECK(reached == k, "reached instants lead");
            ++reached;
            CHECK(same_instant(&c, k, &plain, k), "as the complete run");
        }
    }
    CHECK(reached >= 1 && reached < 6, "cut short");
    release(&before);
    release(&c);
    release(&plain);
}

int main(int argc, char** argv) {
    void* library;
    void* symbol;
    if (argc < 2) {
        fprintf(stderr, "usage: %s <shared library>\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    symbol = dlsym(library, "lcd_dynamics");
    if (!symbol) {
        fprintf(stderr, "lcd_dynamics not exported: %s\n", dlerror());
        return 2;
    }
    memcpy(&dynamics, &symbol, sizeof dynamics);
    symbol = dlsym(library, "lcd_dynamics_adaptive");
    if (!symbol) {
        fprintf(stderr, "lcd_dynamics_adaptive not exported: %s\n", dlerror());
        return 2;
    }
    memcpy(&adaptive, &symbol, sizeof adaptive);
    symbol = dlsym(library, "lcd_dynamics_progress");
    if (!symbol) {
        fprintf(stderr, "lcd_dynamics_progress not exported: %s\n", dlerror());
        return 2;
    }
    memcpy(&watched, &symbol, sizeof watched);

    single_static_instant();
    advancing_instants_ignore_their_starts();
    repeated_time_restarts_from_its_own_profile();
    ion_species_layout();
    grid();
    refused_calls();
    step_floor_unused_without_advancing_instants();
    adaptive_static_instants_match();
    adaptive_refused_calls();
    adaptive_cut_short();
    watched_step_doubling();

    dlclose(library);
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all host checks passed\n");
    return 0;
}
