/*
 * A host written in C99 that loads the shared library the way an application
 * does (dlopen, dlsym of the plain names) and calls the two-dimensional cell
 * through the prototypes of norvane2d.h: an x-invariant planar cell above its
 * splay threshold switches in every column alike, a run under the field lowers
 * the energy, and a refused call (one column) writes nothing.
 *
 * Usage: engine2d_host_test <path to libNorvane.so>
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "norvane2d.h"

/* Resolves the two entry points from the library named on the command line and makes three calls
   in a fixed order: an equilibrium, a run, and an equilibrium that must be refused. The calls
   share one set of cell arrays, so the last one spoils the grid only after the others are done.
   Failed checks are counted rather than fatal, and the count decides the exit status. The function
   types are written out by hand and the addresses arrive as untyped pointers, so the compiler
   cannot notice a parameter list that differs from the header's. */
typedef int32_t (*equilibrium_fn)(const int32_t*, const double*, const double*, const double*,
                                  const int32_t*, const double*, const int32_t*, const int32_t*,
                                  const int32_t*, const double*, const double*, const int32_t*,
                                  const double*, double*, double*, double*, int32_t*);
/* Unlike the equilibrium call, which overwrites its director, the run takes its start as const and
   writes only the last three arrays. */
typedef int32_t (*run_fn)(const int32_t*, const double*, const double*, const double*,
                          const int32_t*, const double*, const int32_t*, const int32_t*,
                          const int32_t*, const double*, const int32_t*, const double*,
                          const double*, const double*, const double*, double*, double*, double*);

#define NX 4
#define NZ 21
#define SENTINEL (-12345.0)

static int failures = 0;
/* Evaluates the condition once, which matters because whole library calls are passed as
   conditions. The do/while makes the macro a single statement. */
#define CHECK(cond, what)                                                        \
    do {                                                                         \
        if (!(cond)) {                                                           \
            ++failures;                                                          \
            fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #cond, what); \
        }                                                                        \
    } while (0)

int main(int argc, char** argv) {
    void* lib;
    equilibrium_fn equilibrium;
    run_fn run;
    /* With no layers the stack has just the interfaces 0 and 1, the two plates, and the potential
       has as many rows as the liquid crystal. */
    int32_t grid[2] = {NX, NZ}, layer_counts[2] = {0, 0}, electrodes = 2, interfaces[2] = {0, 1};
    int32_t ramp = 2, iterations = -1, instants = 2;
    const double pi = 3.141592653589793;
    double geometry[2] = {4e-6, 5e-6};
    double material[7] = {6.4e-12, 3e-12, 10e-12, 0.0, 7.0, 11.0, 0.0776};
    /* The easy tilt is π/2 − 0.001, a small offset from planar that gives the vertical field a
       direction in which to turn the director. */
    double anchoring[10] = {1, 0, 0, 1.5697963267948966, 0, 1, 0, 0, 1.5697963267948966, 0};
    double strips[4] = {0.0, 4e-6, 0.0, 4e-6}, potentials[2] = {2.0, 0.0}, tolerance = 1e-10;
    double director[3 * NX * NZ], potential[NX * NZ], energy = SENTINEL;
    double times[2] = {0.0, 5e-3}, drive[4] = {2.0, 0.0, 2.0, 0.0}, run_tolerance = 1e-3;
    double start[3 * NX * NZ], directors[2 * 3 * NX * NZ], volts[2 * NX * NZ], energies[2];
    int i, j;

    if (argc < 2) return 2;
    /* RTLD_NOW resolves the library's undefined functions at once, so a missing dependency fails
       here and not in the middle of a call. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    *(void**)(&equilibrium) = dlsym(lib, "norvane2d_equilibrium");
    *(void**)(&run) = dlsym(lib, "norvane2d_run");
    CHECK(equilibrium && run, "both entry points found");
    /* CHECK only counts, so the test must leave here before calling through a null pointer. */
    if (!equilibrium || !run) return 1;

    director[0] = NAN; /* start from the easy axes */
    CHECK(equilibrium(grid, geometry, material, anchoring, layer_counts, NULL, NULL, &electrodes,
                      interfaces, strips, potentials, &ramp, &tolerance, director, potential,
                      &energy, &iterations) == NORVANE2D_DONE,
          "equilibrium done");
    CHECK(iterations > 0 && energy < 0.0, "solves counted, field energy negative");
    /* 2 V is 2.5 times the splay threshold: the mid-plane rises well off the plates. */
    CHECK(acos(director[3 * (NZ / 2) * NX + 2]) < pi / 2 - 0.5, "mid-plane tilt switched");
    for (j = 0; j < NZ; ++j)
        for (i = 1; i < NX; ++i) {
            /* Column 0 of the row is the reference for the other three; 21 rows give 63
               comparisons. */
            const double* a = director + 3 * (j * NX);
            const double* b = director + 3 * (j * NX + i);
            CHECK(fabs(a[0] - b[0]) + fabs(a[1] - b[1]) + fabs(a[2] - b[2]) < 1e-9,
                  "every column alike");
        }
    CHECK(potential[0] == 2.0 && potential[(NZ - 1) * NX] == 0.0, "electrode potentials");

    start[0] = NAN;
    CHECK(run(grid, geometry, material, anchoring, layer_counts, NULL, NULL, &electrodes,
              interfaces, strips, &instants, times, drive, &run_tolerance, start, directors, volts,
              energies) == NORVANE2D_DONE,
          "run done");
    /* Both instants are driven at 2 V, so the drop comes from the director relaxing and not from a
       change of voltage. */
    CHECK(energies[1] < energies[0], "energy falls under the field");

    grid[0] = 1;
    /* The first call left its results in these variables. The markers must be set again, or the
       comparison after the refusal would fail even if nothing was written. */
    energy = SENTINEL;
    potential[0] = SENTINEL;
    CHECK(equilibrium(grid, geometry, material, anchoring, layer_counts, NULL, NULL, &electrodes,
                      interfaces, strips, potentials, &ramp, &tolerance, director, potential,
                      &energy, &iterations) == NORVANE2D_REFUSED,
          "one column refused");
    CHECK(energy == SENTINEL && potential[0] == SENTINEL, "nothing written");

    /* The function pointers are invalid once the library is unloaded, so this follows the last
       call. */
    dlclose(lib);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    else printf("engine2d host: all checks passed\n");
    /* The count is reduced to 1 because an exit status keeps only 8 bits, and 256 failures would
       read as success. */
    return failures ? 1 : 0;
}
