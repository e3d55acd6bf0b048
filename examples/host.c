/*
 * A C host of the installed library: a planar cell of a positive nematic,
 * its equilibrium below and above the splay threshold (lcd_state), then a
 * switching transient (lcd_dynamics). Exits non-zero if what comes back is
 * not what the physics of the cell says.
 *
 *   cc host.c $(pkg-config --cflags --libs norvane) -lm -o norvane_host
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <norvane.h>

#define N 31
#define M 61

static const double eps0 = 8.854187817e-12;
static const double thickness = 5e-6;
static const double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
static const double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208};
static const double dielectric[2] = {7.0, 11.0};
static const double zeros2[2] = {0.0, 0.0};

static int failures = 0;

static void check(int ok, const char* what) {
    printf("  %-62s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
}

/* Static solve at `voltage` from the profile in tilt (overwritten). */
static void equilibrium(double voltage, const double easy[2], double* tilt, double* volt_ac,
                        double* residual, double* correction) {
    const int32_t nodes = N, species = 0, max_passes = 200;
    const double dt = 0.0, tolerance = 1e-10, min_dt = 1e-9, change = 1e-4, weight = 1.0;
    double volt_dc[N] = {0}, flowx[N] = {0}, flowy[N];
    lcd_state(&nodes, &dt, &voltage, NULL, &thickness, elastic, viscosity, NULL, dielectric,
              zeros2, zeros2, easy, zeros2, zeros2, &zeros2[0], &zeros2[1], &species, NULL, NULL,
              NULL, NULL, NULL, NULL, NULL, tilt, NULL, volt_ac, volt_dc, flowx, flowy, NULL,
              NULL, &max_passes, &tolerance, &min_dt, &change, &weight, residual, correction);
}

int main(void) {
    const double pi = 3.14159265358979323846;
    const double easy[2] = {0.5 * pi - 1e-3, 0.5 * pi - 1e-3};
    const double v_th = pi * sqrt(elastic[0] / (eps0 * dielectric[1]));
    static double residual[2 * 200], correction[2 * 200];
    double tilt[N], volt_ac[N];
    int i, monotone = 1, c;

    printf("Norvane %s host: planar cell, d = %.1f um, N = %d, V_th = %.3f V\n",
           NORVANE_VERSION, thickness * 1e6, N, v_th);

    /* Below the threshold the cell stays undeformed. */
    for (i = 0; i < N; ++i) tilt[i] = easy[0];
    memset(correction, 0, sizeof correction);
    equilibrium(0.8 * v_th, easy, tilt, volt_ac, residual, correction);
    /* (The pretilt lets the field bend the cell a little even here.) */
    check(fabs(tilt[N / 2] - easy[0]) < 0.02, "0.8 V_th: mid-plane tilt stays near the easy axis");
    check(fabs(volt_ac[0] - 0.8 * v_th) < 1e-12 && fabs(volt_ac[N - 1]) < 1e-12,
          "0.8 V_th: potential holds the electrode values");
    check(correction[200] > 0.0 || correction[201] > 0.0, "correction history was written");

    /* Twice the threshold, followed from the threshold up in small steps (a
     * static solve is a Newton iteration: from far away it may land on the
     * undeformed or on the mirror state). The first solve above the threshold
     * starts from a bent profile, every later one from the last result. */
    for (i = 0; i < N; ++i) tilt[i] = easy[0] - 0.6 * sin(pi * i / (N - 1));
    for (c = 1; c <= 40; ++c) {
        equilibrium(v_th * (1.0 + c / 40.0), easy, tilt, volt_ac, residual, correction);
    }
    for (i = 1; i < N; ++i) monotone = monotone && volt_ac[i] < volt_ac[i - 1];
    printf("  2 V_th: mid-plane tilt %.2f deg from the normal\n", tilt[N / 2] * 180.0 / pi);
    check(tilt[N / 2] < easy[0] - 0.5 && tilt[N / 2] > 0.0, "2 V_th: the cell is deformed");
    check(monotone, "2 V_th: potential falls monotonically across the cell");

    /* Switching in time: on at 3 V_th for 60 ms, then relaxing. */
    {
        const int32_t nodes = N, instants = M, off = 0, species = 0, max_passes = 100;
        const double tolerance = 1e-9, min_dt = 1e-8, change = 1e-4, weight = 1.0;
        static double times[M], voltages[M], ac[M], dx[M], dy[M];
        static double t[M * N], tw[M * N], va[M * N], vd[M * N], fx[M * N], fy[M * N];
        double z[N], dz[N];
        int32_t passes[M];
        for (c = 0; c < M; ++c) {
            times[c] = 2e-3 * c;
            voltages[c] = (c > 0 && c <= M / 2) ? 3.0 * v_th : 0.0;
            ac[c] = 1.0;
            dx[c] = dy[c] = 0.0;
            for (i = 0; i < N; ++i) {
                t[c * N + i] = easy[0];
                tw[c * N + i] = va[c * N + i] = vd[c * N + i] = fx[c * N + i] = fy[c * N + i] = 0;
            }
        }
        /* A small seed: the undeformed cell is an equilibrium at any voltage. */
        for (i = 0; i < N; ++i) t[i] = easy[0] - 0.01 * sin(pi * i / (N - 1));
        lcd_dynamics(&nodes, &instants, times, voltages, ac, &thickness, elastic, viscosity, &off,
                     &off, dielectric, zeros2, zeros2, easy, zeros2, zeros2, dx, dy, &species,
                     NULL, NULL, NULL, NULL, NULL, z, dz, t, tw, va, vd, fx, fy, NULL, NULL,
                     &max_passes, &tolerance, &min_dt, &change, &weight, passes);
        printf("  transient: mid-plane tilt %.2f deg when on, %.2f deg at the end\n",
               t[(M / 2) * N + N / 2] * 180.0 / pi, t[(M - 1) * N + N / 2] * 180.0 / pi);
        check(fabs(z[N - 1] - thickness) < 1e-15 && fabs(dz[0] - 0.5 * thickness / (N - 1)) < 1e-18,
              "grid positions and widths were reported");
        check(t[(M / 2) * N + N / 2] < easy[0] - 0.5, "transient: switched on");
        check(t[(M - 1) * N + N / 2] > t[(M / 2) * N + N / 2] + 0.3,
              "transient: relaxing back after switch-off");
        check(passes[M - 1] >= 3 && passes[M - 1] < max_passes, "pass counts within the limit");
    }
    printf("%s\n", failures ? "FAILED" : "all checks passed");
    return failures ? 1 : 0;
}
