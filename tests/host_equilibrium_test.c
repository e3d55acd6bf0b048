/*
 * The equilibrium paths as a host program sees them: the shared library is
 * loaded at run time, norvane_equilibrium, norvane_auto_integrator and
 * norvane_cell_scales are looked up by their plain names and called through the prototypes of the
 * public header. Every host array lies between guard regions filled with a
 * sentinel; every case checks that the call wrote nothing outside the
 * documented elements, and a refused call nothing at all.
 *
 * Usage: host_equilibrium_test <path of the shared library>
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norvane.h"

/* The types of the header's prototypes: redeclaring the entry points with them
 * makes the compiler reject any mismatch with the header. */
typedef int32_t equilibrium_t(
    const int32_t*, const double*, const int32_t*, const int32_t*, const double*,
    const double*, const double*, const double*, const double*, const double*, const double*,
    const double*, const double*, const double*, const double*, const double*, const double*,
    const double*, const double*, const double*, const int32_t*, const double*, const double*,
    const double*, const double*, const double*, const double*, const double*, double*,
    double*, double*, double*, double*, double*, double*, const int32_t*, const double*,
    const double*, const double*, const double*, const int32_t*, double*, double*,
    norvane_equilibrium_report*);
/* Nothing refers to this symbol directly, since the cases go through the pointers below, so the
   test links without the library. */
extern equilibrium_t norvane_equilibrium;
typedef int32_t cell_scales_t(const int32_t*, const double*, const double*, const double*,
                              const double*, const double*, const double*, const double*,
                              double*, double*);
extern cell_scales_t norvane_cell_scales;
typedef int32_t auto_integrator_t(const double*, const int32_t*, const int32_t*, const double*,
                                  const double*);
extern auto_integrator_t norvane_auto_integrator;

/* main fills the three pointers with dlsym before the first case runs. They are valid only until
   dlclose. */
static equilibrium_t* equilibrium;
static auto_integrator_t* auto_integrator;
static cell_scales_t* cell_scales;
/* Raised by each failed CHECK. A count above zero at the end turns the exit code to 1. */
static int failures;
/* Label of the running case, printed by CHECK. Each case sets it before its checks, or a failure
   would be reported under the previous case's name. */
static const char* current = "";

/* A failed check is counted and printed but does not stop the case, so later checks still run. The
   condition is evaluated exactly once, which is why the library call itself may stand inside it. */
#define CHECK(cond, what)                                                               \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            ++failures;                                                                 \
            fprintf(stderr, "%s:%d: %s: %s failed (%s)\n", __FILE__, __LINE__, current, \
                    #cond, what);                                                       \
        }                                                                               \
    } while (0)

/* SLOTS counts the guard regions, one more than the arrays: 10 arrays need 9 guards between them
   and one at each end. With N = 21 nodes, index N / 2 = 10 is the middle of the cell. */
enum { GUARD = 16, N = 21, MAX_PASSES = 50, SLOTS = 11 };
/* An ordinary finite value, so it can't be confused with the NaN that fills unused history
   entries, and it is compared bit for bit. */
static const double kSentinel = -7.25e300;
static const double kHalfPi = 1.5707963267948966;
/* About 1.536 rad. Tilt is measured so that pi/2 is planar and 0 is the field direction, so a
   rising field lowers the tilt from here. */
static const double kEasy = 1.5707963267948966 - 0.035; /* planar, 2 degrees of pretilt */

/* The host's output and in/out arrays of one call, each between guards, in one
 * block so that a whole call's memory compares at once. */
typedef struct {
    /* The only allocation. The other pointers lead into it, so freeing block releases everything
       and leaves them dangling. */
    double* block;
    long length; /* history row length L */
    /* The first seven hold N values each. residual and correction hold two rows of length entries,
       the second starting at index length. */
    double *tilt, *twist, *volt_ac, *volt_dc, *flowx, *flowy, *ions, *residual, *correction;
    norvane_equilibrium_report* report;
    /* Size of the block in doubles, guards included. */
    long total;
} Host;

/* The single source of the layout, shared by host and guards_intact so that both place the guards
   alike. It fills counts with the size of each array in doubles and returns the block's total.
   With length 1 that is 7 * 21 + 2 + 2 + 11 * 16 = 327 plus the report. */
static long sizes(long length, long* counts) {
    long k, total = 0;
    /* The report is counted in whole doubles, so its size must be a multiple of sizeof(double) for
       the next guard to begin right behind it. */
    long c[SLOTS - 1] = {N, N, N, N, N, N, N, 2 * length, 2 * length,
                         (long)(sizeof(norvane_equilibrium_report) / sizeof(double))};
    for (k = 0; k < SLOTS - 1; ++k) {
        counts[k] = c[k];
        total += c[k] + GUARD;
    }
    /* Each array was counted with one guard; this adds the eleventh, which closes the block. */
    return total + GUARD;
}

/* Equal arguments give blocks with equal bytes, which refusals relies on when it compares a used
   block with a fresh one. The caller frees h.block. */
static Host host(long length, const double* start_tilt, const double* start_twist) {
    Host h;
    long counts[SLOTS - 1], k, i, at = GUARD;
    double* slots[SLOTS - 1];
    h.length = length;
    h.total = sizes(length, counts);
    h.block = (double*)malloc(sizeof(double) * (size_t)h.total);
    if (!h.block) exit(2);
    /* Outputs are filled as well as guards, so an output the library leaves alone can be
       recognised. */
    for (i = 0; i < h.total; ++i) h.block[i] = kSentinel;
    /* Array k starts behind its own guard: tilt at 16, twist at 16 + 21 + 16 = 53, and so on. */
    for (k = 0; k < SLOTS - 1; ++k) {
        slots[k] = h.block + at;
        at += counts[k] + GUARD;
    }
    h.tilt = slots[0];
    h.twist = slots[1];
    h.volt_ac = slots[2];
    h.volt_dc = slots[3];
    h.flowx = slots[4];
    h.flowy = slots[5];
    h.ions = slots[6];
    h.residual = slots[7];
    h.correction = slots[8];
    h.report = (norvane_equilibrium_report*)slots[9];
    /* Only tilt and twist carry input. They are filled even when start_given is 0, so a refused
       call can be shown to leave them alone. */
    for (i = 0; i < N; ++i) {
        h.tilt[i] = start_tilt[i];
        h.twist[i] = start_twist[i];
    }
    return h;
}

/* The guard regions between and around the arrays still hold the sentinel. */
static int guards_intact(const Host* h) {
    long counts[SLOTS - 1], k, i, at = 0;
    sizes(h->length, counts);
    /* Guard k lies in front of array k, so each round skips one guard and one array. The last
       round has a guard but no array behind it. */
    for (k = 0; k < SLOTS; ++k) {
        for (i = 0; i < GUARD; ++i) {
            if (memcmp(&h->block[at + i], &kSentinel, sizeof(double)) != 0) return 0;
        }
        at += GUARD + (k < SLOTS - 1 ? counts[k] : 0);
    }
    return 1;
}

/* The arguments of a call that are not host memory. */
typedef struct {
    int32_t nodes, method, start_given, species, max_passes, length;
    double voltage, step, min_step, settle, settle_tolerance, start_voltage, min_dt;
    /* These flags decide whether call passes the address of the value or NULL. A value set without
       its flag never reaches the library. */
    int has_settle, has_start_voltage;
    double wall_twist[2], anchoring[2];
} Request;

/* The baseline that the cases vary: a request the library accepts as it stands. The memset
   matters, because it leaves start_given, both has_ flags, the wall twists and the anchoring at
   zero. */
static Request request(int32_t method, double voltage) {
    Request r;
    memset(&r, 0, sizeof r);
    r.nodes = N;
    r.method = method;
    r.species = 0;
    r.max_passes = MAX_PASSES;
    /* Room in each row for more than one run of MAX_PASSES, so a ramp's history fits without being
       cut. */
    r.length = NORVANE_PASS_GROWTH * MAX_PASSES;
    r.voltage = voltage;
    r.step = 0.025;
    /* About 9.8e-5 V. */
    r.min_step = 0.025 / 256.0;
    r.settle_tolerance = 1e-6;
    r.min_dt = 1e-9;
    return r;
}

/* Scalars go by address, so the constants below have to live until the call returns. The argument
   order must follow equilibrium_t: many neighbours share the type const double*, so the compiler
   would not notice two of them swapped. */
static int32_t call(const Request* r, Host* h) {
    const double thickness = 5e-6, elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208};
    const double dielectric[2] = {7.0, 11.0}, flexo[2] = {0.0, 0.0}, easy[2] = {kEasy, kEasy};
    const double reserved[2] = {0.0, 0.0}, drive_x = 0.0, drive_y = 0.0;
    const double tolerance = 1e-9, change = 1e-4, weight = 1.0;
    /* One pair of zeros serves all five ion parameters, as every accepted request here has zero
       species. */
    const double ion[2] = {0.0, 0.0};
    return equilibrium(&r->nodes, &r->voltage, &r->method, &r->start_given,
                       r->has_start_voltage ? &r->start_voltage : NULL, &r->step, &r->min_step,
                       r->has_settle ? &r->settle : NULL, &r->settle_tolerance, &thickness,
                       elastic, viscosity, dielectric, flexo, r->anchoring, easy, reserved,
                       r->wall_twist, &drive_x, &drive_y, &r->species, ion, ion, ion, ion, ion,
                       NULL, NULL, h->tilt, h->twist, h->volt_ac, h->volt_dc, h->flowx,
                       h->flowy, h->ions, &r->max_passes, &tolerance, &r->min_dt, &change,
                       &weight, &r->length, h->residual, h->correction, h->report);
}

/* Uniform tilt with the twist running linearly from wall to wall. It reads wall_twist, so set that
   first. For walls at 0 and pi/2 the middle node gets pi/4. */
static void undeformed(const Request* r, double* tilt, double* twist) {
    int i;
    for (i = 0; i < N; ++i) {
        /* The last node gets exactly 1.0 rather than a rounded product, so its twist equals
           wall_twist[1] exactly. */
        double s = i == N - 1 ? 1.0 : i * (1.0 / (N - 1));
        tilt[i] = kEasy;
        twist[i] = r->wall_twist[0] * (1.0 - s) + r->wall_twist[1] * s;
    }
}

/* Entries of a history row before the first NaN; the rest must all be NaN. */
static long row_count(const double* row, long length, int* tail_nan) {
    long j, count = 0;
    *tail_nan = 1;
    for (j = 0; j < length; ++j) {
        if (isnan(row[j])) break;
        ++count;
    }
    for (; j < length; ++j) *tail_nan = *tail_nan && isnan(row[j]);
    return count;
}

/* Maximum norm over the N nodes, so results from hosts with different history lengths can be
   compared. */
static double largest_difference(const double* a, const double* b) {
    double d = 0.0;
    int i;
    for (i = 0; i < N; ++i) d = fabs(a[i] - b[i]) > d ? fabs(a[i] - b[i]) : d;
    return d;
}

/* Ways to spoil one argument of a call the library could serve. */
static void spoil_nodes(Request* r) { r->nodes = 1; }
static void spoil_species(Request* r) { r->species = -1; }
static void spoil_method(Request* r) { r->method = 7; }
static void spoil_passes(Request* r) { r->max_passes = 0; }
static void spoil_length(Request* r) { r->length = -1; }
static void spoil_step(Request* r) { r->step = 0.0; }
static void spoil_min_step(Request* r) { r->min_step = NAN; }
static void spoil_settle_tolerance(Request* r) { r->settle_tolerance = 0.0; }
/* The flag has to be set too, or call would pass NULL and the bad value would go unseen. */
static void spoil_settle(Request* r) { r->has_settle = 1; r->settle = -1.0; }
static void spoil_voltage(Request* r) { r->voltage = INFINITY; }
static void spoil_start_voltage(Request* r) { r->has_start_voltage = 1; r->start_voltage = NAN; }
/* The method is named as well because min_dt is the floor of the relaxation's time step, and auto
   picks continuation for this untwisted cell. */
static void spoil_floor(Request* r) { r->method = NORVANE_METHOD_RELAXATION; r->min_dt = 0.0; }

/* Calls the library cannot serve come back refused with every host array,
 * the starting profiles and the report untouched. */
static void refusals(void) {
    /* Each entry spoils a fresh copy of the same valid request, so a refusal can be put down to
       that one change. */
    static const struct {
        const char* what;
        void (*spoil)(Request*);
    } cases[] = {
        {"one node", spoil_nodes},
        {"negative species count", spoil_species},
        {"unknown method", spoil_method},
        {"pass limit 0", spoil_passes},
        {"negative history length", spoil_length},
        {"zero ramp step", spoil_step},
        {"NaN smallest step", spoil_min_step},
        {"zero settle tolerance", spoil_settle_tolerance},
        {"negative settle time", spoil_settle},
        {"infinite voltage", spoil_voltage},
        {"NaN start voltage", spoil_start_voltage},
        {"relaxation without a step floor", spoil_floor},
    };
    size_t k;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        Request r = request(NORVANE_METHOD_AUTO, 2.0);
        double tilt[N], twist[N];
        Host h, given;
        undeformed(&r, tilt, twist);
        cases[k].spoil(&r);
        /* The negative history length would shrink the block, so the arrays are sized for 0 while
           the request keeps its -1. */
        h = host(r.length > 0 ? r.length : 0, tilt, twist);
        /* A second block built from the same arguments serves as the picture of the memory before
           the call. */
        given = host(h.length, tilt, twist);
        current = cases[k].what;
        CHECK(call(&r, &h) == NORVANE_REFUSED, "refused");
        /* Comparing the whole block covers guards, profiles, outputs and report at once, so
           guards_intact is not needed here. */
        CHECK(memcmp(h.block, given.block, sizeof(double) * (size_t)h.total) == 0,
              "nothing written");
        free(h.block);
        free(given.block);
    }
}

/* A ramp on a planar cell (lcd_state solves): on the branch, between the easy
 * tilt and the field direction, converged, with its histories in rows of
 * history_length, NaN after the passes made; a direct solve from the result
 * (auto with a start but no start voltage) is a fixed point. A history row
 * shorter than the passes is cut, never overrun. */
static void ramp_then_direct(void) {
    Request r = request(NORVANE_METHOD_AUTO, 2.0);
    double tilt[N], twist[N];
    Host h, again, short_rows;
    int tail_nan, i, inside = 1;
    long count;
    current = "ramp on a planar cell";
    undeformed(&r, tilt, twist);
    h = host(r.length, tilt, twist);
    CHECK(call(&r, &h) == NORVANE_DONE, "done");
    CHECK(guards_intact(&h), "nothing outside the arrays");
    CHECK(h.report->method == NORVANE_METHOD_CONTINUATION, "auto ramps an untwisted cell");
    CHECK(h.report->source == NORVANE_SOURCE_STATE, "lcd_state solves");
    CHECK(h.report->converged == 1, "converged");
    /* Forty steps of 0.025 V cover only 1 V, half of the way to 2 V, so the bound does not depend
       on where exactly the ramp begins. */
    CHECK(h.report->solves > 40, "a ramp of 0.025 V steps to 2 V");
    CHECK(isnan(h.report->stalled_at) && isnan(h.report->settle_time), "no stall, no relaxation");
    for (i = 0; i < N; ++i) inside = inside && h.tilt[i] >= -1e-9 && h.tilt[i] <= kEasy + 1e-9;
    CHECK(inside, "between the field direction and the easy tilt");
    CHECK(h.tilt[N / 2] < kEasy - 0.5, "deformed well past the threshold (about 0.76 V)");
    CHECK(h.twist[0] == 0.0 && h.twist[N - 1] == 0.0, "lcd_state results hold wall_twist[0]");
    /* The tilt row is the second one, hence the offset of r.length; its last entry is at r.length
       + count - 1. */
    count = row_count(h.correction + r.length, r.length, &tail_nan);
    CHECK(count == h.report->passes && tail_nan, "tilt row: the passes, then NaN");
    CHECK(h.correction[r.length + count - 1] == h.report->last_corrections[1] &&
              h.report->last_corrections[1] < 1e-9,
          "the last tilt correction reported, below the tolerance");
    count = row_count(h.residual, r.length, &tail_nan);
    CHECK(count > 0 && tail_nan, "AC residual row written");

    current = "direct solve from the ramp's result";
    r.start_given = 1;
    /* The first result becomes the start profile, so h must not be freed yet. */
    again = host(r.length, h.tilt, h.twist);
    CHECK(call(&r, &again) == NORVANE_DONE, "done");
    CHECK(again.report->method == NORVANE_METHOD_DIRECT && again.report->solves == 1, "direct");
    CHECK(again.report->passes == 2, "a fixed point of the static solve");
    CHECK(largest_difference(again.tilt, h.tilt) < 1e-9, "the same profile");

    current = "history rows shorter than the passes";
    /* The direct solve above took two passes, so rows of one entry are sure to be too short. Each
       array then holds two doubles, with a guard right behind them. */
    r.length = 1;
    short_rows = host(r.length, h.tilt, h.twist);
    CHECK(call(&r, &short_rows) == NORVANE_DONE, "done");
    CHECK(guards_intact(&short_rows), "rows cut at history_length");
    CHECK(!isnan(short_rows.correction[0]) && !isnan(short_rows.correction[1]), "rows filled");
    free(h.block);
    free(again.block);
    free(short_rows.block);
}

/* A 90 degree twisted cell within 10 % of its threshold: auto relaxes in time
 * (lcd_dynamics), and the ramp reaches the same state. */
static void twisted_relaxation(void) {
    /* 1.05 * 0.9 = 0.945 V. */
    Request r = request(NORVANE_METHOD_AUTO, 1.05 * 0.9);
    double tilt[N], twist[N];
    Host relaxed, ramped;
    current = "twisted cell near its threshold";
    /* Must come before undeformed, which spreads this twist over the nodes. */
    r.wall_twist[1] = kHalfPi;
    undeformed(&r, tilt, twist);
    relaxed = host(r.length, tilt, twist);
    CHECK(call(&r, &relaxed) == NORVANE_DONE, "done");
    CHECK(guards_intact(&relaxed), "nothing outside the arrays");
    CHECK(relaxed.report->method == NORVANE_METHOD_RELAXATION, "auto relaxes near the threshold");
    CHECK(relaxed.report->converged == 1 && relaxed.report->settle_time > 0.0, "settled");
    CHECK(relaxed.report->source != NORVANE_SOURCE_STATE, "solved through lcd_dynamics");
    /* The first entry of one array and the last of the other are sampled. They must be NaN, not
       the sentinel, so the rows are written even when there is no history. */
    CHECK(isnan(relaxed.residual[0]) && isnan(relaxed.correction[2 * r.length - 1]),
          "no histories outside lcd_state");
    CHECK(relaxed.report->note_count == 4, "the last four instants noted");
    /* Only the method changes. Both runs start from the same undeformed profiles and reach their
       states by different routes. */
    r.method = NORVANE_METHOD_CONTINUATION;
    ramped = host(r.length, tilt, twist);
    CHECK(call(&r, &ramped) == NORVANE_DONE, "done");
    CHECK(ramped.report->converged == 1, "converged");
    CHECK(largest_difference(ramped.tilt, relaxed.tilt) < 1e-6 &&
              largest_difference(ramped.twist, relaxed.twist) < 1e-6,
          "relaxation and continuation reach the same state");
    /* Without this, two runs that both stayed at the undeformed start would agree and pass. */
    CHECK(fabs(relaxed.tilt[N / 2] - kEasy) > 0.01, "past the threshold: deformed");
    free(relaxed.block);
    free(ramped.block);
}

/* The integrator "auto" runs, for a table of cells and drives. */
static void integrator_choice(void) {
    /* Judging by the labels, a flag of 1 marks an AC instant, 0 a DC instant and -1 an open
       circuit. Offsets reach the library only when has_offsets is set; otherwise it gets NULL. */
    static const struct {
        const char* what;
        double twist;
        int32_t flow;
        double flags[3], offsets[3];
        int has_offsets;
        int32_t expected;
    } cases[] = {
        {"twisted with flow", kHalfPi, 1, {1, 0, 1}, {0, 0, 0}, 0, NORVANE_INTEGRATOR_ADAPTIVE},
        {"twisted without flow", kHalfPi, 0, {1, 1, 1}, {0, 0, 0}, 0, NORVANE_INTEGRATOR_ADAPTIVE},
        {"untwisted with flow", 0.0, 1, {1, 1, 1}, {0, 0, 0}, 0, NORVANE_INTEGRATOR_ADAPTIVE},
        {"an open-circuit instant", kHalfPi, 1, {1, -1, 1}, {0, 0, 0}, 0,
         NORVANE_INTEGRATOR_ADAPTIVE},
        {"a DC offset on an AC instant", kHalfPi, 1, {1, 1, 0}, {0, 0.5, 0}, 1,
         NORVANE_INTEGRATOR_ADAPTIVE},
        {"an offset on a DC instant only", kHalfPi, 1, {1, 1, 0}, {0, 0, 0.5}, 1,
         NORVANE_INTEGRATOR_ADAPTIVE},
    };
    size_t k;
    /* three must match the length of the flags and offsets arrays in the table. */
    const int32_t three = 3, none = 0;
    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const double wall[2] = {0.0, cases[k].twist};
        current = cases[k].what;
        CHECK(auto_integrator(wall, &cases[k].flow, &three, cases[k].flags,
                              cases[k].has_offsets ? cases[k].offsets : NULL) == cases[k].expected,
              "the expected integrator");
    }
    current = "no instant";
    {
        /* All other arguments are valid, so the count of zero alone causes the -1. */
        const double wall[2] = {0.0, kHalfPi}, flags[1] = {1.0};
        const int32_t flow = 1;
        CHECK(auto_integrator(wall, &flow, &none, flags, NULL) == -1, "refused");
    }
}

/* The threshold and decay time against their closed forms with fixed
 * anchoring: pi sqrt(K11 / (eps0 delta eps)) and gamma1 d^2 / (K11 pi^2) for a
 * planar cell, infinite for a planar cell of negative anisotropy; weak
 * anchoring lowers the threshold and lengthens the decay; N < 2 is refused
 * with nothing written. */
static void scales(void) {
    const double pi = 3.141592653589793, eps0 = 8.854187817e-12, d = 5e-6;
    const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208};
    const double positive[2] = {7.0, 11.0}, negative[2] = {7.0, -3.0};
    const double fixed[2] = {0.0, 0.0}, weak[2] = {1e-5, 1e-5}, easy[2] = {kEasy, kEasy};
    const double wall[2] = {0.0, 0.0};
    const int32_t n = 21, one = 1;
    /* Two different values, so a write to either output shows up. */
    double v = 0.0, tau = 0.0, v_weak = 0.0, tau_weak = 0.0, untouched[2] = {-1.0, -2.0};
    /* -0.0036 + 0.0812 = 0.0776. */
    const double gamma1 = viscosity[2] - viscosity[1];
    current = "cell scales";
    CHECK(cell_scales(&n, &d, elastic, viscosity, positive, fixed, easy, wall, &v, &tau) ==
              NORVANE_DONE, "done");
    /* For these constants the threshold is about 0.805 V. The tolerance is relative, leaving room
       for rounding only. */
    CHECK(fabs(v - pi * sqrt(elastic[0] / (eps0 * positive[1]))) < 1e-12 * v, "splay threshold");
    /* About 0.031 s: 0.0776 * 2.5e-11 / (6.4e-12 * pi^2). */
    CHECK(fabs(tau - gamma1 * d * d / (elastic[0] * pi * pi)) < 1e-12 * tau, "decay time");
    CHECK(cell_scales(&n, &d, elastic, viscosity, positive, weak, easy, wall, &v_weak,
                      &tau_weak) == NORVANE_DONE, "done");
    /* Uses v and tau of the fixed cell, so it has to run before the next call overwrites them. */
    CHECK(v_weak < 0.98 * v && tau_weak > tau, "weak anchoring: lower, slower");
    CHECK(cell_scales(&n, &d, elastic, viscosity, negative, fixed, easy, wall, &v, &tau) ==
              NORVANE_DONE && isinf(v), "no threshold for a planar cell of negative anisotropy");
    CHECK(cell_scales(&one, &d, elastic, viscosity, positive, fixed, easy, wall, &untouched[0],
                      &untouched[1]) == NORVANE_REFUSED &&
              untouched[0] == -1.0 && untouched[1] == -2.0, "one node refused, nothing written");
}

/* Exit code 0 means all checks passed, 1 a failed check or a missing entry point, 2 that the test
   could not run. */
int main(int argc, char** argv) {
    void* lib;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <libNorvane.so>\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW makes unresolved symbols fail here rather than in the middle of a case. RTLD_LOCAL
       keeps the library's names out of the global scope, so they are reached through dlsym. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    *(void**)(&equilibrium) = dlsym(lib, "norvane_equilibrium");
    *(void**)(&auto_integrator) = dlsym(lib, "norvane_auto_integrator");
    *(void**)(&cell_scales) = dlsym(lib, "norvane_cell_scales");
    /* The pointers were stored through void** because ISO C defines no conversion from an object
       pointer to a function pointer. A NULL must be caught here, before a case calls through it. */
    if (!equilibrium || !auto_integrator || !cell_scales) {
        fprintf(stderr, "the entry points are not exported by their plain names\n");
        return 1;
    }
    /* The cases share only the counter and the label, and each builds its own hosts, so their
       order is free. */
    refusals();
    ramp_then_direct();
    twisted_relaxation();
    integrator_choice();
    scales();
    dlclose(lib);
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("host_equilibrium: all checks passed\n");
    return 0;
}
