/* Floor of one Newton pass of the equilibrium solve: one sine and one cosine
 * per node, taken together by sincos, and two plain Thomas solves (forward
 * elimination and back substitution without pivoting, in the order of
 * operations the library's solver uses). Built as a library for the pass
 * benchmark, which measures it in the same run as the pass, and as a small
 * program of its own:
 *   pass_floor [N ...]   prints ns per node of one floor pass. */

#define _GNU_SOURCE
#include "pass_floor.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int pass_floor_init(PassFloor* f, int n) {
    double** arrays[] = {&f->angle, &f->s, &f->c, &f->diagonal,
                         &f->upper, &f->lower, &f->rhs, &f->x};
    for (size_t k = 0; k < sizeof arrays / sizeof arrays[0]; ++k) *arrays[k] = NULL;
    f->n = n;
    for (size_t k = 0; k < sizeof arrays / sizeof arrays[0]; ++k) {
        *arrays[k] = calloc((size_t)n, sizeof(double));
        if (*arrays[k] == NULL) return 1;
    }
    for (int i = 0; i < n; ++i) {
        const double z = (double)i / (double)(n - 1);
        f->angle[i] = 1.5697963267948966 - 1.3 * 4.0 * z * (1.0 - z);
    }
    return 0;
}

void pass_floor_free(PassFloor* f) {
    free(f->angle);
    free(f->s);
    free(f->c);
    free(f->diagonal);
    free(f->upper);
    free(f->lower);
    free(f->rhs);
    free(f->x);
}

static void thomas(int n, double* diagonal, const double* upper, const double* lower,
                   double* rhs, double* x) {
    for (int i = 0; i + 1 < n; ++i) {
        const double m = lower[i] / diagonal[i];
        diagonal[i + 1] = diagonal[i + 1] - upper[i] * m;
        rhs[i + 1] = rhs[i + 1] - m * rhs[i];
    }
    x[n - 1] = rhs[n - 1] / diagonal[n - 1];
    for (int i = n - 2; i >= 0; --i) x[i] = (rhs[i] - upper[i] * x[i + 1]) / diagonal[i];
}

double pass_floor_run(PassFloor* f) {
    const int n = f->n;
    /* The sine and cosine of one angle, as one sincos: the cheapest form. */
    for (int i = 0; i < n; ++i) sincos(f->angle[i], &f->s[i], &f->c[i]);
    double sum = 0.0;
    for (int solve = 0; solve < 2; ++solve) {
        const double* v = solve == 0 ? f->c : f->s;
        for (int i = 0; i < n; ++i) {
            f->diagonal[i] = 4.0 + v[i];
            f->rhs[i] = v[i];
            f->upper[i] = -1.0;
            f->lower[i] = -1.0;
        }
        thomas(n, f->diagonal, f->upper, f->lower, f->rhs, f->x);
        sum += f->x[n / 2];
    }
    /* Feed the solution back below the angles' last bit, so every pass
     * depends on the one before. */
    f->angle[n / 2] += 1e-30 * sum;
    return sum;
}

#ifdef PASS_FLOOR_MAIN
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
    static const int defaults[] = {51, 101, 201, 401, 801, 1601, 3201};
    const int count = argc > 1 ? argc - 1 : (int)(sizeof defaults / sizeof defaults[0]);
    printf("%8s %16s\n", "N", "ns/node/pass");
    for (int k = 0; k < count; ++k) {
        const int n = argc > 1 ? atoi(argv[k + 1]) : defaults[k];
        if (n < 2) continue;
        PassFloor f;
        if (pass_floor_init(&f, n) != 0) return 1;
        /* About 0.3 s of passes, best of three. */
        const long reps = 1 + (long)(3e7 / n);
        double best = 1e300, sink = 0.0;
        for (int round = 0; round < 3; ++round) {
            const double t0 = now();
            for (long r = 0; r < reps; ++r) sink += pass_floor_run(&f);
            const double t = (now() - t0) / (double)reps / (double)n * 1e9;
            if (t < best) best = t;
        }
        printf("%8d %16.2f%s\n", n, best, sink == 12345.0 ? " " : "");
        pass_floor_free(&f);
    }
    return 0;
}
#endif
