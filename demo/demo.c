/*
 * Demonstration on a built-in default cell: a 5 µm planar cell of a
 * positive-anisotropy nematic. It sweeps the AC voltage through the splay
 * (Fréedericksz) threshold, following the deformed branch from one voltage to
 * the next, and then switches the cell on and off in time to report its
 * response times.
 *
 * With the argument --values it prints instead the numbers it computes, at
 * full precision, one "name value..." line each, for hosts that compare
 * their own calls of the library with this one.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "norvane.h"

#define N 51

static const double kEps0 = 8.854187817e-12;

/* Material and cell of the demonstration. */
static const double thickness = 5e-6;
static const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
static const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
static const double dielectric[2] = {7.0, 11.0};
static const double flexo[2] = {0.0, 0.0};
static const double anchoring[2] = {0.0, 0.0};
static const double reserved[2] = {0.0, 0.0};
static const double wall_twist[2] = {0.0, 0.0};

static int values_only = 0; /* --values: print the numbers only */

static void equilibrium(double voltage, const double easy[2], double* tilt, double* volt_ac) {
    const int32_t nodes = N, species = 0, max_passes = 200;
    const double dt = 0.0, zero = 0.0, tolerance = 1e-10, min_dt = 1e-9, change = 1e-4, weight = 1.0;
    double volt_dc[N], flowx[N], flowy[N];
    memset(volt_dc, 0, sizeof volt_dc);
    memset(flowx, 0, sizeof flowx);
    lcd_state(&nodes, &dt, &voltage, NULL, &thickness, elastic, viscosity, NULL, dielectric, flexo,
              anchoring, easy, reserved, wall_twist, &zero, &zero, &species, NULL, NULL, NULL, NULL,
              NULL, NULL, NULL, tilt, NULL, volt_ac, volt_dc, flowx, flowy, NULL, NULL, &max_passes,
              &tolerance, &min_dt, &change, &weight, NULL, NULL);
}

/* Time at which a monotone series first crosses level, by linear interpolation. */
static double crossing(const double* t, const double* y, int count, double level) {
    int c;
    for (c = 1; c < count; ++c) {
        if ((y[c - 1] - level) * (y[c] - level) <= 0.0 && y[c] != y[c - 1]) {
            return t[c - 1] + (level - y[c - 1]) * (t[c] - t[c - 1]) / (y[c] - y[c - 1]);
        }
    }
    return NAN;
}

/* Switch the cell on at 2·V_th, let it settle, switch it off, and report the
 * 10–90 % times of the mid-plane tilt's deviation from the easy axis. */
static void switching(const double easy[2], double v_th) {
    enum { M_ON = 300, M_OFF = 300, M = M_ON + M_OFF + 1 };
    const double step = 1e-3; /* s between instants */
    const int32_t nodes = N, instants = M, flow = 0, flow_y = 0, species = 0, max_passes = 100;
    const double tolerance = 1e-9, min_dt = 1e-7, change = 1e-4, weight = 1.0;
    static double times[M], voltages[M], ac[M], dx[M], dy[M];
    static double tilt[M * N], twist[M * N], va[M * N], vd[M * N], fx[M * N], fy[M * N];
    static double dev[M], ton[M_ON + 1], toff[M_OFF + 1];
    static int32_t passes[M];
    double z[N], dz[N];
    double on10, on90, off90, off10, full;
    int c, i;

    for (c = 0; c < M; ++c) {
        times[c] = c * step;
        voltages[c] = (c >= 1 && c <= M_ON) ? 2.0 * v_th : 0.0;
        ac[c] = 1.0;
        dx[c] = dy[c] = 0.0;
        for (i = 0; i < N; ++i) {
            tilt[c * N + i] = easy[0];
            twist[c * N + i] = va[c * N + i] = vd[c * N + i] = fx[c * N + i] = fy[c * N + i] = 0.0;
        }
    }
    lcd_dynamics(&nodes, &instants, times, voltages, ac, &thickness, elastic, viscosity, &flow,
                 &flow_y, dielectric, flexo, anchoring, easy, reserved, wall_twist, dx, dy, &species,
                 NULL, NULL, NULL, NULL, NULL, z, dz, tilt, twist, va, vd, fx, fy, NULL, NULL,
                 &max_passes, &tolerance, &min_dt, &change, &weight, passes);

    for (c = 0; c < M; ++c) dev[c] = easy[0] - tilt[c * N + N / 2];
    full = dev[M_ON];
    for (c = 0; c <= M_ON; ++c) ton[c] = times[c];
    for (c = 0; c <= M_OFF; ++c) toff[c] = times[M_ON + c] - times[M_ON];
    on10 = crossing(ton, dev, M_ON + 1, 0.1 * full);
    on90 = crossing(ton, dev, M_ON + 1, 0.9 * full);
    off90 = crossing(toff, dev + M_ON, M_OFF + 1, 0.9 * full);
    off10 = crossing(toff, dev + M_ON, M_OFF + 1, 0.1 * full);

    if (values_only) {
        printf("switching_on_10_90 %.17g %.17g\n", on10, on90);
        printf("switching_off_90_10 %.17g %.17g\n", off90, off10);
        printf("switching_deviation %.17g\n", full);
        return;
    }
    printf("\nSwitching through lcd_dynamics at %.3f V (2 V_th), instants every %.1f ms\n",
           2.0 * v_th, step * 1e3);
    printf("  mid-plane deviation when on: %.3f rad\n", full);
    printf("  switch-on  10%% at %.2f ms, 90%% at %.2f ms: rise time %.2f ms\n", on10 * 1e3,
           on90 * 1e3, (on90 - on10) * 1e3);
    printf("  switch-off 90%% at %.2f ms, 10%% at %.2f ms: decay time %.2f ms\n", off90 * 1e3,
           off10 * 1e3, (off10 - off90) * 1e3);
    printf("  small-deformation relaxation time gamma1*d^2/(K11*pi^2) = %.2f ms\n",
           (viscosity[2] - viscosity[1]) * thickness * thickness / (elastic[0] * M_PI * M_PI) * 1e3);
    printf("  passes at the first, switch-off and last instants: %d %d %d\n", passes[0],
           passes[M_ON + 1], passes[M - 1]);
}

int main(int argc, char** argv) {
    const double pretilt = 1e-3;
    const double half_pi = 1.5707963267948966;
    const double easy[2] = {half_pi - pretilt, half_pi - pretilt};
    const double v_th = M_PI * sqrt(elastic[0] / (kEps0 * dielectric[1]));
    double tilt[N], volt_ac[N];
    int i;

    values_only = argc > 1 && strcmp(argv[1], "--values") == 0;
    if (values_only) printf("v_th %.17g\n", v_th);
    if (!values_only) {
        printf("Norvane %s demonstration: planar cell, d = %.1f um, N = %d\n", NORVANE_VERSION,
               thickness * 1e6, N);
        printf("K11 = %.2f pN, K33 = %.2f pN, eps_perp = %.1f, delta eps = %.1f\n", elastic[0] * 1e12,
               elastic[2] * 1e12, dielectric[0], dielectric[1]);
        printf("splay threshold V_th = pi*sqrt(K11/(eps0*delta eps)) = %.4f V\n\n", v_th);
        printf("  V (V)   V/V_th   mid-plane tilt (deg from normal)\n");
    }

    for (i = 0; i < N; ++i) {
        tilt[i] = easy[0];
        volt_ac[i] = 0.0;
    }
    for (i = 0; i <= 120; ++i) {
        const double v = 0.025 * i;
        /* Above the threshold the undeformed cell is still an (unstable)
         * equilibrium that Newton's method can land on: start the first
         * deformed solve from a bent profile, every later one from the last. */
        if (v > v_th && fabs(tilt[N / 2] - easy[0]) < 0.3) {
            int j;
            for (j = 0; j < N; ++j) tilt[j] = easy[0] - 0.6 * sin(M_PI * j / (N - 1));
        }
        equilibrium(v, easy, tilt, volt_ac);
        if (values_only) {
            printf("sweep %.17g %.17g\n", v, tilt[N / 2]);
        } else if (i % 5 == 0) {
            printf("  %5.3f   %6.3f   %8.3f\n", v, v / v_th, tilt[N / 2] * 180.0 / M_PI);
        }
    }
    switching(easy, v_th);
    return 0;
}
