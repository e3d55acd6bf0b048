#pragma once

// The uniform in-plane AC (rms) field (E_x, E_y) of lateral electrodes and the
// terms it adds to the equations. In one dimension curl E = 0 keeps E_x and
// E_y uniform across z, and the director feels the whole field
// E = (E_x, E_y, E_z) with E_z = −∂V/∂z. The free energy −½ε0Δε(n·E)² of the
// director n = (sin θ cos φ, sin θ sin φ, cos θ) gives, with
// L = E_x cos φ + E_y sin φ (the field along the director's azimuth) and
// T = −E_x sin φ + E_y cos φ (across it), n·E = L sin θ + E_z cos θ and
//   tilt torque  ε0Δε·[½ sin 2θ·(L² − E_z²) + cos 2θ·L·E_z],
//   twist torque ε0Δε·(n·E)·sin θ·T.
// The E_z² part of the tilt torque is the vertical drive's own term; the rest
// is written here once. Every function is called only where the lateral field
// is non-zero, so that a cell without it keeps its arithmetic bit for bit.

#include "model/drive.h"

namespace lateral_field {

// Whether the cell has a lateral field (NaN counts as one).
inline bool present(const Drive& p) { return p.field_x != 0.0 || p.field_y != 0.0; }

// The lateral field times the equations' spacing r = d/N, in volts: the drop
// that the field makes over one spacing.
struct Drop {
    double x, y;
};
inline Drop drop(const Drive& p, double r) { return {r * p.field_x, r * p.field_y}; }

// r·L, along the azimuth (cos φ, sin φ), and r·T, across it.
inline double along(const Drop& e, double cos_phi, double sin_phi) {
    return e.x * cos_phi + e.y * sin_phi;
}
inline double across(const Drop& e, double cos_phi, double sin_phi) {
    return e.y * cos_phi - e.x * sin_phi;
}

// Tilt rows (scaled by 8r²/K11, dielectric = ε0Δε/K11, dv = V_{i−1} − V_{i+1}
// = 2r·E_z): the lateral part of the tilt torque, 4·rL·(rL·sin 2θ + dv·cos 2θ),
// and its derivative in θ at fixed φ and V, 8·rL·(rL·cos 2θ − dv·sin 2θ).
inline double tilt_torque(double dielectric, double rl, double dv, double s2, double c2) {
    return dielectric * (4.0 * rl * (rl * s2 + dv * c2));
}
inline double tilt_jacobian(double dielectric, double rl, double dv, double s2, double c2) {
    return dielectric * (8.0 * rl * (rl * c2 - dv * s2));
}

// Twist rows (scaled by r²/(K11·ĝ)): with q = r·(n·E) = sin θ·rL + cos θ·dv/2
// the twist torque is dielectric·sin θ·q·rT/ĝ; its derivative in φ at fixed θ
// and V is dielectric·sin θ·(sin θ·rT² − q·rL)/ĝ (∂rL/∂φ = rT, ∂rT/∂φ = −rL).
inline double twist_torque(double dielectric, double rl, double rt, double dv, double sin_t,
                           double cos_t, double inv_g) {
    const double q = sin_t * rl + cos_t * (0.5 * dv);
    return dielectric * sin_t * q * rt * inv_g;
}
inline double twist_jacobian(double dielectric, double rl, double rt, double dv, double sin_t,
                             double cos_t, double inv_g) {
    const double q = sin_t * rl + cos_t * (0.5 * dv);
    return dielectric * sin_t * (sin_t * rt * rt - q * rl) * inv_g;
}

// AC potential rows (Gauss's law times r): D_z/ε0 = ε_zz·E_z + ε_zx·E_x + ε_zy·E_y
// with ε_zj = Δε·n_z·n_j. On the link between two nodes the director is the
// mean of theirs, as in the link permittivity ε⊥ + Δε·n̄_z², so the lateral
// part of the link's flux times r is Δε·n̄_z·(n̄_x·rE_x + n̄_y·rE_y). It does
// not depend on V: the rows' Jacobian stays as it is.
struct NodeDirector {
    double nz, nx, ny;  // cos θ, sin θ cos φ, sin θ sin φ
};
inline double link_flux(double eps_delta, const Drop& e, const NodeDirector& a,
                        const NodeDirector& b) {
    const double nz = 0.5 * (a.nz + b.nz);
    const double nx = 0.5 * (a.nx + b.nx);
    const double ny = 0.5 * (a.ny + b.ny);
    return eps_delta * nz * (nx * e.x + ny * e.y);
}

}  // namespace lateral_field
