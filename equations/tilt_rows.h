#pragma once

// What the two tilt equations share: the State a time-level term is read from,
// the DC potential drops with the field of the electrode charges, the torque
// terms common to a twisted and an untwisted director, and the assembly of the
// rows (interior time blend, Jacobian, anchoring rows at the plates).

#include <cmath>
#include <cstdint>
#include <vector>

#include "equations/angles.h"
#include "equations/electrode_charge.h"
#include "model/constants.h"
#include "model/parameters.h"
#include "model/state.h"

namespace tilt_rows {

// Strict threshold of the surface deviation beyond which the weak-anchoring row
// switches from the sine form to its fallback: π/4 − 0.1.
constexpr double kSineAnchoringLimit = 0.6853981633974483;

// The State k time levels before state (steps_back = −k), stopping at the
// earliest one that exists.
inline State* time_level(State* state, int steps_back) {
    State* s = state;
    for (int k = steps_back; k < 0 && s->previous != nullptr; ++k) s = s->previous;
    return s;
}

// Permittivity along z of a director whose cos θ is x.
inline double eps_zz(const Parameters* p, double x) { return p->eps_perp + p->eps_delta * (x * x); }

// DC potential drop across the interval [j, j+1] with the field of the
// electrode charges added (charge = d·r·Σ).
inline double drop_g(const State* state, uint64_t j, double charge) {
    const double* th = state->tilt.data();
    const double* u = state->volt_dc.data();
    const double x = (std::cos(th[j]) + std::cos(th[j + 1])) / 2.0;
    return u[j] - u[j + 1] + charge / (kTwoEpsilon0 * eps_zz(state->parameters, x));
}

// Squared DC field term of interior node i.
inline double field_d(const State* state, uint64_t i, double charge) {
    const double* u = state->volt_dc.data();
    const double e = u[i - 1] - u[i + 1] +
                     charge / (kEpsilon0 * eps_zz(state->parameters, std::cos(state->tilt[i])));
    return e * e;
}

// The torque terms of interior node i that do not involve the twist, each scaled
// by 8r²/K11. `level` is the State chosen by steps_back; D, G and the
// flexoelectric torque always come from `state`.
struct CommonTorque {
    State* level;
    double splay_bend;
    double flow_factor;  // (4r/K11)·(α3 sin²θ' − α2 cos²θ'), times the velocity gradient
    double ac;
    double dc;
    double flexo;
};

inline CommonTorque common_torque(State* state, uint64_t i, int steps_back) {
    const Parameters* p = state->parameters;
    State* level = time_level(state, steps_back);
    const double r = p->thickness / static_cast<double>(state->size);
    const double c = p->k33 / p->k11;
    const double* tl = level->tilt.data();
    const double* va = level->volt_ac.data();

    const double s = std::sin(tl[i]);
    const double co = std::cos(tl[i]);
    const double s2 = std::sin(2.0 * tl[i]);
    const double grad = tl[i - 1] - tl[i + 1];
    const double dv = va[i - 1] - va[i + 1];
    const double dielectric = kEpsilon0 * p->eps_delta / p->k11;

    const double charge = p->thickness * r * electrode_charge(state);
    const double e = p->flexo * kEpsilon0;

    CommonTorque t;
    t.level = level;
    t.splay_bend = 8.0 * (c * (co * co) + s * s) * (tl[i - 1] - 2.0 * tl[i] + tl[i + 1]) +
                   (1.0 - c) * s2 * (grad * grad);
    t.flow_factor = (4.0 * r / p->k11) * (p->alpha3 * (s * s) - p->alpha2 * (co * co));
    t.ac = -dielectric * s2 * (dv * dv);
    t.dc = -dielectric * s2 * field_d(state, i, charge);
    t.flexo = -(4.0 * e / p->k11) * std::sin(2.0 * state->tilt[i]) *
              (drop_g(state, i - 1, charge) - drop_g(state, i, charge));
    return t;
}

// splay–bend coefficient (K11 sin²θ + K33 cos²θ)/K11.
inline double kappa(const Parameters* p, double theta) {
    const double co = std::cos(theta);
    return 1.0 + ((p->k33 - p->k11) / p->k11) * (co * co);
}

// The director a tilt equation describes: in the x–z plane, or twisting.
enum class Director { planar, twisted };

// Equation kinds that leave previous-level terms in a State's scratch.
constexpr int kOldTorquePlanar = 1;
constexpr int kOldTorqueTwisted = 2;

// The part of S⁻_i read from the previous time level alone (splay–bend, flow
// and AC terms), and sin 2θ' of that level, which multiplies the new level's
// DC field term: once per solve, since the previous State does not change
// while the new one is solved.
template <Director kind>
void previous_level_torques(State* state) {
    SolveScratch& scratch = state->scratch;
    const int tag = kind == Director::twisted ? kOldTorqueTwisted : kOldTorquePlanar;
    if (scratch.stamp != 0 && scratch.old_stamp == scratch.stamp && scratch.old_kind == tag) {
        return;
    }
    const Parameters* p = state->parameters;
    const uint64_t n = state->size;
    const State* level = time_level(state, -1);
    const double r = p->thickness / static_cast<double>(n);
    const double c = p->k33 / p->k11;
    const double one_c = 1.0 - c;
    const double dielectric = kEpsilon0 * p->eps_delta / p->k11;
    const double flow_k = 4.0 * r / p->k11;
    const double* tl = level->tilt.data();
    const double* va = level->volt_ac.data();
    const double* vx = level->flowx.data();
    const double* vy = level->flowy.data();
    const double* ph = level->twist.data();

    scratch.old_torque.resize(n);
    scratch.old_sin2.resize(n);
    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double s = std::sin(tl[i]);
        const double co = std::cos(tl[i]);
        const double s2 = 2.0 * s * co;
        const double grad = tl[i - 1] - tl[i + 1];
        const double dv = va[i - 1] - va[i + 1];
        const double splay_bend =
            8.0 * (c * (co * co) + s * s) * (tl[i - 1] - 2.0 * tl[i] + tl[i + 1]) +
            one_c * s2 * (grad * grad);
        const double flow_factor = flow_k * (p->alpha3 * (s * s) - p->alpha2 * (co * co));
        double flow;
        if (kind == Director::twisted) {
            flow = flow_factor * ((vx[i + 1] - vx[i - 1]) * std::cos(ph[i]) +
                                  (vy[i + 1] - vy[i - 1]) * std::sin(ph[i]));
        } else {
            flow = flow_factor * (vx[i + 1] - vx[i - 1]);
        }
        scratch.old_torque[i] = splay_bend + flow + -dielectric * s2 * (dv * dv);
        scratch.old_sin2[i] = s2;
    }
    scratch.old_stamp = scratch.stamp;
    scratch.old_kind = tag;
}

// Fills the residual and Jacobian of a tilt equation. Every trigonometric
// value comes from one sine/cosine pair of θ per node (sin 2θ = 2 sin θ cos θ,
// cos 2θ = cos²θ − sin²θ), shared with the other equations of the pass; the
// twisting director adds the pair of φ where the twist varies and flow acts.
// The new level's DC, flexoelectric and twist-elastic terms are formed once
// per node and serve both time levels of the blend.
template <Director kind>
void assemble(std::vector<double>& residual, std::vector<double>& lower, std::vector<double>& upper,
              std::vector<double>& diagonal, State* state) {
    const Parameters* p = state->parameters;
    const uint64_t n = state->size;
    const double nd = static_cast<double>(n);
    const double r = p->thickness / nd;
    const double c = p->k33 / p->k11;
    const double one_c = 1.0 - c;
    const double w = p->implicit_weight;
    const double w_old = 1.0 - w;
    const double e = p->flexo * kEpsilon0;
    const double eps_perp = p->eps_perp;
    const double eps_delta = p->eps_delta;
    const double dielectric = kEpsilon0 * eps_delta / p->k11;
    const double flow_k = 4.0 * r / p->k11;
    const double jac_flow_k = (2.0 * r / p->k11) * (p->alpha2 + p->alpha3);
    const double curvature_k = 8.0 * one_c;
    const double flexo_k = -(4.0 * e / p->k11);
    const double flexo_jac_k = -(8.0 * e / p->k11);
    const bool flexo = e != 0.0;
    const double charge = p->thickness * r * shared_electrode_charge(state);
    const bool charged = charge != 0.0;
    const double* th = state->tilt.data();
    const double* vx = state->flowx.data();
    const double* vy = state->flowy.data();
    const double* va = state->volt_ac.data();
    const double* u = state->volt_dc.data();

    SolveScratch& scratch = state->scratch;
    scratch.tilt.refresh(state->tilt, n);
    const double* sn = scratch.tilt.sin.data();
    const double* cs = scratch.tilt.cos.data();

    // DC drop across [j, j+1] with the field of the electrode charges.
    auto drop = [&](uint64_t j) {
        const double g = u[j] - u[j + 1];
        if (!charged) return g;
        const double x = (cs[j] + cs[j + 1]) / 2.0;
        return g + charge / (kTwoEpsilon0 * (eps_perp + eps_delta * (x * x)));
    };

    // The twisting director: a uniform twist has no twist-elastic torque and
    // one azimuth for the backflow; a varying one needs φ node by node.
    bool uniform = true;
    bool flowing = false;
    double cphi = 1.0, sphi = 0.0;
    const double* pc = nullptr;
    const double* ps = nullptr;
    const double* ph = state->twist.data();
    const double twist_k = -c;
    const double twist_ratio = 2.0 * (p->k22 / p->k33 - 1.0);
    if (kind == Director::twisted && n >= 3) {
        for (uint64_t i = 1; i < n && uniform; ++i) uniform = ph[i] == ph[0];
        // A non-finite twist stiffness turns even a zero twist gradient into NaN.
        uniform = uniform && std::isfinite(twist_k) && std::isfinite(twist_ratio);
        for (uint64_t i = 0; i < n && !flowing; ++i) flowing = vx[i] != 0.0 || vy[i] != 0.0;
        if (uniform) {
            cphi = std::cos(ph[0]);
            sphi = std::sin(ph[0]);
        } else if (flowing) {
            scratch.twist.refresh(state->twist, n);
            pc = scratch.twist.cos.data();
            ps = scratch.twist.sin.data();
        }
    }

    const bool transient = state->transient;
    const State* before = state->previous;
    double time_coeff = 0.0;  // 8r²·γ1/(K11·Δt)
    const double* old_torque = nullptr;
    const double* old_sin2 = nullptr;
    const double* th_old = nullptr;
    if (transient) {
        const double dt = state->time - before->time;
        time_coeff = 8.0 * r * r * (p->alpha3 - p->alpha2) / (p->k11 * dt);
        previous_level_torques<kind>(state);
        old_torque = scratch.old_torque.data();
        old_sin2 = scratch.old_sin2.data();
        th_old = before->tilt.data();
    }

    double g_below = (flexo && n >= 3) ? drop(0) : 0.0;  // G_{i−1}
    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double s = sn[i];
        const double co = cs[i];
        const double sin_sq = s * s;
        const double cos_sq = co * co;
        const double s2 = 2.0 * s * co;
        const double c2 = cos_sq - sin_sq;
        const double stiff = 8.0 * (c * cos_sq + sin_sq);
        const double lap = th[i - 1] - 2.0 * th[i] + th[i + 1];
        const double grad = th[i - 1] - th[i + 1];
        const double dv = va[i - 1] - va[i + 1];

        // Squared DC field term of the node.
        double ed = u[i - 1] - u[i + 1];
        if (charged) ed = ed + charge / (kEpsilon0 * (eps_perp + eps_delta * cos_sq));
        const double dd = ed * ed;

        // New-level terms that both time levels of the blend take from `state`.
        double flexo_torque = 0.0, flexo_jac = 0.0;
        if (flexo) {
            const double g_above = drop(i);
            const double dg = g_below - g_above;
            flexo_torque = flexo_k * s2 * dg;
            flexo_jac = flexo_jac_k * c2 * dg;
            g_below = g_above;
        }
        double twist_torque = 0.0;
        if (kind == Director::twisted && !uniform) {
            const double a = fold_angle(ph[i + 1] - ph[i - 1]);
            twist_torque = twist_k * s2 * (1.0 + twist_ratio * sin_sq) * (a * a);
        }

        const double flow_factor = flow_k * (p->alpha3 * sin_sq - p->alpha2 * cos_sq);
        double flow;
        if (kind == Director::twisted) {
            const double cp = uniform ? cphi : (flowing ? pc[i] : 0.0);
            const double sp = uniform ? sphi : (flowing ? ps[i] : 0.0);
            flow = flowing || uniform
                       ? flow_factor * ((vx[i + 1] - vx[i - 1]) * cp + (vy[i + 1] - vy[i - 1]) * sp)
                       : 0.0;
        } else {
            flow = flow_factor * (vx[i + 1] - vx[i - 1]);
        }
        const double dc = -dielectric * s2 * dd;
        double s_new = stiff * lap + one_c * s2 * (grad * grad) + flow + -dielectric * s2 * (dv * dv) +
                       dc;
        if (flexo) s_new = s_new + flexo_torque;
        if (kind == Director::twisted && !uniform) s_new = s_new + twist_torque;

        if (transient) {
            double s_old = old_torque[i] + -dielectric * old_sin2[i] * dd;
            if (flexo) s_old = s_old + flexo_torque;
            if (kind == Director::twisted && !uniform) s_old = s_old + twist_torque;
            residual[i] = w_old * s_old + w * s_new + time_coeff * (th_old[i] - th[i]);
        } else {
            residual[i] = s_new;
        }

        const double jac =
            2.0 * ((flexo_jac < 0.0 ? flexo_jac : 0.0) - stiff -
                   jac_flow_k * (vx[i - 1] - vx[i + 1]) * s2 + one_c * c2 * (grad * grad) +
                   curvature_k * s * co * lap - dielectric * c2 * ((dv * dv) + dd));
        const double bend = 2.0 * one_c * s2 * grad;
        const double low = stiff + bend;
        const double up = stiff - bend;
        if (transient) {
            diagonal[i] = w * jac - time_coeff;
            lower[i - 1] = w * low;
            upper[i] = w * up;
        } else {
            diagonal[i] = jac;
            lower[i - 1] = low;
            upper[i] = up;
        }
    }

    const double kappa_k = (p->k33 - p->k11) / p->k11;
    const double half_flexo = e / (2.0 * p->k11);
    const double full_flexo = e / p->k11;

    // Bottom plate. The fallback row beyond the sine regime carries the
    // anchoring torque with the sign of the deviation, so it restores the easy
    // tilt from either side.
    {
        const double w0 = p->anchoring_0;
        const double delta = th[0] - p->tilt_0;
        if (w0 == 0.0) {
            residual[0] = nd * (th[0] - p->tilt_0);
            diagonal[0] = nd;
            upper[0] = 0.0;
        } else if (std::fabs(delta) < kSineAnchoringLimit) {
            const double co = cs[0];
            const double k = 1.0 + kappa_k * (co * co);
            const double g = flexo ? drop(0) : 0.0;
            const double a = r * (w0 / p->k11);
            residual[0] = k * (th[1] - th[0]) - half_flexo * (2.0 * sn[0] * co) * g -
                          (a / 2.0) * std::sin(2.0 * delta);
            diagonal[0] = -k - full_flexo * (co * co - sn[0] * sn[0]) * g - a * std::cos(2.0 * delta);
            upper[0] = k;
        } else {
            const double a = r * (w0 / p->k11);
            residual[0] = (th[1] - th[0]) - a * delta * std::fabs(delta);
            diagonal[0] = -1.0 - 2.0 * a * std::fabs(delta);
            upper[0] = 0.0;
        }
    }

    // Top plate: the anchoring torque enters with the opposite sign.
    {
        const uint64_t t = n - 1;
        const double w1 = p->anchoring_d;
        const double delta = th[t] - p->tilt_d;
        if (w1 == 0.0) {
            residual[t] = nd * (th[t] - p->tilt_d);
            diagonal[t] = nd;
            lower[t - 1] = 0.0;
        } else if (std::fabs(delta) < kSineAnchoringLimit) {
            const double co = cs[t];
            const double k = 1.0 + kappa_k * (co * co);
            const double g = flexo ? drop(t - 1) : 0.0;
            const double a = r * (w1 / p->k11);
            residual[t] = k * (th[t] - th[t - 1]) - half_flexo * (2.0 * sn[t] * co) * g +
                          (a / 2.0) * std::sin(2.0 * delta);
            diagonal[t] = k - full_flexo * (co * co - sn[t] * sn[t]) * g + a * std::cos(2.0 * delta);
            lower[t - 1] = -k;
        } else {
            const double a = r * (w1 / p->k11);
            residual[t] = (th[t] - th[t - 1]) + a * delta * std::fabs(delta);
            diagonal[t] = 1.0 + 2.0 * a * std::fabs(delta);
            lower[t - 1] = -1.0;
        }
    }
}

}  // namespace tilt_rows
