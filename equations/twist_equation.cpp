#include "equations/twist_equation.h"

#include <cmath>

#include "equations/angles.h"
#include "equations/lateral_field.h"
#include "equations/twist_links.h"
#include "model/constants.h"

// Chirality. With n = (sin θ cos φ, sin θ sin φ, cos θ) a twist about z has
// n·∇×n = −sin²θ·∂φ/∂z, so the twist energy ½K22(n·∇×n + q0)² adds
// −K22·q0·sin²θ·∂φ/∂z to the energy density: a positive q0 = 2π/p twists the
// director the same way as a positive wall twist (φ increasing with z), a
// planar layer's natural twist being ∂φ/∂z = q0. The twist torque balance
// gains −K22·q0·∂(sin²θ)/∂z, and the torque at a plate is the bulk torque
// sin²θ(K22 sin²θ + K33 cos²θ)·∂φ/∂z − K22·q0·sin²θ.
//
// Weak azimuthal anchoring: a surface energy (W/2)·sin²(φ − φ_easy) at a
// plate, with the plate twist as its easy azimuth, balances that bulk torque
// there: bulk torque = (W/2)·sin 2(φ − φ_easy) at the bottom plate and
// −(W/2)·sin 2(φ − φ_easy) at the top one. A strength of exactly 0 fixes the
// twist at the easy azimuth.

namespace {
// Floor of the scaled twist stiffness, so that the rows stay finite where the
// director stands along the normal.
constexpr double kStiffnessFloor = 1e-18;
}  // namespace

double TwistEquation::difference(State* a, State* b) {
    const uint64_t n = b->size;
    if (n == 0) return 0.0;
    double diff = 0.0;
    double sum = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        // A twist change counts by the in-plane length of the director.
        const double d =
            0.5 * (b->twist[i] - a->twist[i]) * (std::sin(a->tilt[i]) + std::sin(b->tilt[i]));
        const double s = a->twist[i] + b->twist[i];
        diff += d * d;
        sum += s * s;
    }
    if (sum < 1e-8) return diff;
    return diff / sum;
}

void TwistEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                             std::vector<double>& upper, std::vector<double>& diagonal,
                             State* state) {
    const Parameters& p = *state->parameters;
    const uint64_t n = state->size;
    const std::vector<double>& phi = state->twist;
    const std::vector<double>& theta = state->tilt;
    const std::vector<double>& vx = state->flowx;
    const std::vector<double>& vy = state->flowy;

    const double r = p.thickness / static_cast<double>(n);
    const double c = p.k33 / p.k11;
    const double ratio = p.k22 / p.k33 - 1.0;
    const double two_ratio = 2.0 * ratio;
    const double gamma1 = p.alpha3 - p.alpha2;
    const double flow_k = (p.alpha2 / p.k11) * 0.5;
    const double half_r = 0.5 * r;

    const bool transient = state->transient;
    const std::vector<double>* old_phi = transient ? &state->previous->twist : nullptr;
    const double dt = transient ? state->time - state->previous->time : 0.0;
    const double time_k = transient ? r * r * gamma1 / dt : 0.0;
    const double k22_k33 = p.k22 - p.k33;
    // Chiral torque −K22·q0·sin 2θ·∂θ/∂z scaled like the rows: chiral_k·sin 2θ·Δθ/ĝ,
    // with Δθ the tilt difference across the node.
    const bool chiral = p.chiral_q0 != 0.0;
    const double chiral_k = -(p.k22 / p.k11) * p.chiral_q0 * half_r;
    const bool weak = p.twist_anchoring_0 != 0.0 || p.twist_anchoring_d != 0.0;
    const bool lateral = lateral_field::present(*state->drive);
    const lateral_field::Drop drop = lateral_field::drop(*state->drive, r);
    const double dielectric = kEpsilon0 * p.eps_delta / p.k11;
    const double* va = state->volt_ac.data();

    if (n >= 3) {
        // One sine/cosine pair of θ and of φ per node, shared with the pass.
        SolveScratch& scratch = state->scratch;
        scratch.tilt.refresh(theta, n);
        scratch.twist.refresh(phi, n);
        const double* ts = scratch.tilt.sin.data();
        const double* tc = scratch.tilt.cos.data();
        const double* ps = scratch.twist.sin.data();
        const double* pc = scratch.twist.cos.data();

        // The twist links as this solve reads them (twist_links).
        const twist_links::Links links = twist_links::solve_links(state);
        // Folded twist difference and plainness of each link, shared by its two rows.
        double fold_below = fold_angle(phi[1] - phi[0]);
        bool plain_below = links.plain(0);
        for (uint64_t i = 1; i + 1 < n; ++i) {
            const double s = ts[i];
            const double s2 = s * s;
            const double sin2 = 2.0 * s * tc[i];

            // Twist stiffness sin²θ·(K22 sin²θ + K33 cos²θ)/K11 and its tilt derivative.
            double g = c * s2 * (1.0 + ratio * s2);
            if (!(g >= kStiffnessFloor)) g = kStiffnessFloor;
            const double inv_g = 1.0 / g;
            const double ell =
                c * sin2 * (1.0 + two_ratio * s2) * (theta[i + 1] - theta[i - 1]) * (0.25 * inv_g);
            const double m = flow_k * sin2 * inv_g;

            // Flow shear across the node, times r².
            const double tx = half_r * (vx[i + 1] - vx[i - 1]);
            const double ty = half_r * (vy[i + 1] - vy[i - 1]);
            const double cp = pc[i];
            const double sp = ps[i];
            const double flow = m * (ty * cp - tx * sp);

            // Folded second difference plus the stiffness-gradient first difference.
            const double fold_above = fold_angle(phi[i + 1] - phi[i]);
            const bool plain_above = links.plain(i);
            const double x = -m * (ty * sp + tx * cp);
            diagonal[i] = x < 0.0 ? -2.0 + x : -2.0;
            if (plain_below && plain_above) {
                residual[i] = -fold_below + fold_above + ell * (phi[i + 1] - phi[i - 1]) - flow;
                lower[i - 1] = 1.0 - ell;
                upper[i] = 1.0 + ell;
                if (chiral) {
                    residual[i] += chiral_k * sin2 * (theta[i + 1] - theta[i - 1]) * inv_g;
                }
            } else {
                // A step beyond a quarter turn, now or at the previous level:
                // both neighbours as this node sees them in their links'
                // representations, so that the first difference counts the same
                // shifted steps as the second and a neighbour across the normal
                // enters the stiffness gradient with its tilt reversed.
                const twist_links::Neighbour below = links.below(theta.data(), i);
                const twist_links::Neighbour above = links.above(theta.data(), i);
                const double ell_seen = c * sin2 * (1.0 + two_ratio * s2) *
                                        (above.tilt - below.tilt) * (0.25 * inv_g);
                residual[i] = below.step + above.step + ell_seen * (above.step - below.step) - flow;
                lower[i - 1] = 1.0 - ell_seen;
                upper[i] = 1.0 + ell_seen;
                if (chiral) residual[i] += chiral_k * sin2 * (above.tilt - below.tilt) * inv_g;
            }
            fold_below = fold_above;
            plain_below = plain_above;

            if (lateral) {
                // Dielectric torque of the whole field on the azimuth.
                const double rl = lateral_field::along(drop, cp, sp);
                const double rt = lateral_field::across(drop, cp, sp);
                const double dv = va[i - 1] - va[i + 1];
                residual[i] += lateral_field::twist_torque(dielectric, rl, rt, dv, s, tc[i], inv_g);
                diagonal[i] += lateral_field::twist_jacobian(dielectric, rl, rt, dv, s, tc[i], inv_g);
            }

            if (transient) {
                // Rotational viscosity, with sin²θ cancelled against the stiffness.
                const double tau = time_k / (k22_k33 * s2 + p.k33);
                residual[i] += tau * ((*old_phi)[i] - phi[i]);
                diagonal[i] -= tau;
            }
        }
    }

    if (!weak) {
        // Both plates hold the twist.
        fixed_plate_rows(residual, lower, upper, diagonal, phi, n, p.twist_0, p.twist_d);
        return;
    }

    // The row of plate node t next to node m (outward = −1 at the bottom
    // plate, +1 at the top): a fixed twist, or r/K11 times the surface torque
    // balance g·∂φ/∂z − K22·q0·sin²θ ∓ ½W·sin 2δ (minus at the bottom, plus at
    // the top), with the twist step of the link next to the plate as the
    // links read it and the stiffness and sin²θ of the plate node. Returns the
    // off-diagonal entry coupling the row to node m.
    const twist_links::Links links = twist_links::solve_links(state);
    const double chiral_wall = (p.k22 / p.k11) * p.chiral_q0 * r;
    auto plate_row = [&](uint64_t t, uint64_t m, double outward, double easy, double strength) {
        const double delta = phi[t] - easy;
        if (strength == 0.0) {
            residual[t] = delta;
            diagonal[t] = 1.0;
            return 0.0;
        }
        const double s = std::sin(theta[t]);
        const double s2 = s * s;
        const double g = c * s2 * (1.0 + ratio * s2);
        const double step = links.above(theta.data(), t < m ? t : m).step;
        const double anchoring = strength / p.k11;
        residual[t] = g * step - chiral_wall * s2 +
                      outward * ((r / 2.0) * anchoring * std::sin(2.0 * delta));
        diagonal[t] = outward * g + outward * (r * anchoring * std::cos(2.0 * delta));
        return -outward * g;
    };
    upper[0] = plate_row(0, 1, -1.0, p.twist_0, p.twist_anchoring_0);
    lower[n - 2] = plate_row(n - 1, n - 2, 1.0, p.twist_d, p.twist_anchoring_d);
}

void TwistEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->twist, correction, state->size);
}

std::string TwistEquation::name() { return "twist equation"; }
