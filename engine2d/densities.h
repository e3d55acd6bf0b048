#pragma once

// Energy densities at one quadrature point of the cross-section, with their
// exact first and second derivatives. Nothing depends on y, so ∂y = 0.
//
// Frank density, divided by K11, of u = (n, ∂x n, ∂z n):
//   f = ½ (∇·n)² + ½ k2 (n·∇×n + q0)² + ½ k3 |n × ∇×n|²,
//   k2 = K22/K11, k3 = K33/K11,
//   ∇·n = ∂x nx + ∂z nz,  ∇×n = (−∂z ny, ∂z nx − ∂x nz, ∂x ny).
// Every bracket is a polynomial of degree at most two in u, so the Hessian is
// Σ K (∇s ∇sᵀ + s ∇²s) with constant ∇²s.
//
// Dielectric density, divided by K11, of w = (n, ∂x V, ∂z V):
//   e = −½ c (ε⊥ |∇V|² + Δε (n·∇V)²),  c = ε0/K11,
// the energy of the field at fixed electrode potentials.

namespace norvane2d {

inline double frank_density(const double u[9], double k2, double k3, double q0, double g[9],
                            double h[81]) {
    const double n[3] = {u[0], u[1], u[2]};
    // Curl and its constant derivative dc[j][m] = ∂c_j/∂u_m.
    const double c[3] = {-u[7], u[6] - u[5], u[4]};
    double dc[3][9] = {};
    dc[0][7] = -1.0;
    dc[1][6] = 1.0;
    dc[1][5] = -1.0;
    dc[2][4] = 1.0;

    const double div = u[3] + u[8];
    const double tw = n[0] * c[0] + n[1] * c[1] + n[2] * c[2] + q0;
    const double b[3] = {n[1] * c[2] - n[2] * c[1], n[2] * c[0] - n[0] * c[2],
                         n[0] * c[1] - n[1] * c[0]};

    double dtw[9], db[3][9];
    for (int m = 0; m < 9; ++m) {
        dtw[m] = n[0] * dc[0][m] + n[1] * dc[1][m] + n[2] * dc[2][m];
        for (int k = 0; k < 3; ++k) {
            const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
            db[k][m] = n[i1] * dc[i2][m] - n[i2] * dc[i1][m];
        }
    }
    for (int m = 0; m < 3; ++m) {
        dtw[m] += c[m];
        // ∂b_k/∂n_m = ε_kmj c_j.
        for (int k = 0; k < 3; ++k) {
            const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
            if (m == i1) db[k][m] += c[i2];
            if (m == i2) db[k][m] -= c[i1];
        }
    }

    const double f = 0.5 * div * div + 0.5 * k2 * tw * tw +
                     0.5 * k3 * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    for (int m = 0; m < 9; ++m)
        g[m] = k2 * tw * dtw[m] + k3 * (b[0] * db[0][m] + b[1] * db[1][m] + b[2] * db[2][m]);
    g[3] += div;
    g[8] += div;

    if (!h) return f;
    for (int m = 0; m < 9; ++m)
        for (int p = 0; p < 9; ++p)
            h[m * 9 + p] = k2 * dtw[m] * dtw[p] +
                           k3 * (db[0][m] * db[0][p] + db[1][m] * db[1][p] + db[2][m] * db[2][p]);
    h[3 * 9 + 3] += 1.0;
    h[3 * 9 + 8] += 1.0;
    h[8 * 9 + 3] += 1.0;
    h[8 * 9 + 8] += 1.0;
    // Second derivatives of the bilinear brackets: only n–gradient pairs.
    for (int m = 0; m < 3; ++m)
        for (int p = 3; p < 9; ++p) {
            double s = k2 * tw * dc[m][p];
            for (int k = 0; k < 3; ++k) {
                const int i1 = (k + 1) % 3, i2 = (k + 2) % 3;
                // ∂²b_k/∂n_m∂u_p = ε_kmj dc[j][p].
                double e = 0.0;
                if (m == i1) e += dc[i2][p];
                if (m == i2) e -= dc[i1][p];
                s += k3 * b[k] * e;
            }
            h[m * 9 + p] += s;
            h[p * 9 + m] += s;
        }
    return f;
}

inline double field_density(const double w[5], double c, double eps_perp, double eps_delta,
                            double g[5], double h[25]) {
    const double p = w[0] * w[3] + w[2] * w[4];
    const double e = -0.5 * c * (eps_perp * (w[3] * w[3] + w[4] * w[4]) + eps_delta * p * p);
    const double a = c * eps_delta;
    g[0] = -a * p * w[3];
    g[1] = 0.0;
    g[2] = -a * p * w[4];
    g[3] = -c * eps_perp * w[3] - a * p * w[0];
    g[4] = -c * eps_perp * w[4] - a * p * w[2];
    if (!h) return e;
    // ∂p/∂w = (Vx, 0, Vz, nx, nz); ∂²p: nx–Vx and nz–Vz pairs equal 1.
    const double dp[5] = {w[3], 0.0, w[4], w[0], w[2]};
    for (int m = 0; m < 5; ++m)
        for (int q = 0; q < 5; ++q) h[m * 5 + q] = -a * dp[m] * dp[q];
    h[0 * 5 + 3] -= a * p;
    h[3 * 5 + 0] -= a * p;
    h[2 * 5 + 4] -= a * p;
    h[4 * 5 + 2] -= a * p;
    h[3 * 5 + 3] -= c * eps_perp;
    h[4 * 5 + 4] -= c * eps_perp;
    return e;
}

}  // namespace norvane2d
