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
#include "equations/twist_links.h"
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

// The twists a solve of `state` reads its links' representations from
// (twist_links): the previous time level's in a time step, its own in a static
// solve.
inline const double* twist_before(const State* state) {
    return state->transient && state->previous != nullptr ? state->previous->twist.data()
                                                          : state->twist.data();
}

// True when a twist step between interior node i and a neighbour goes beyond a
// quarter turn, now (ph) or at the level its representation is read from
// (before): there the rows read the neighbours as node i sees them
// (twist_links), with steps less whole half turns and a neighbour across the
// normal at its reversed tilt.
inline bool wide_twist(const double* ph, const double* before, uint64_t i) {
    return !twist_links::plain(ph[i + 1] - ph[i], before[i + 1] - before[i]) ||
           !twist_links::plain(ph[i - 1] - ph[i], before[i - 1] - before[i]);
}

// The neighbours of interior node i as it sees them, for the rows of a wide
// twist: their tilts, ∂tilt/∂θ_j of each, and the twist across the node as the
// sum of the two shifted steps.
struct SeenNeighbours {
    double below, above;
    double sign_below, sign_above;
    double across;
};

inline SeenNeighbours seen_neighbours(const double* th, const double* ph, const double* before,
                                      uint64_t i) {
    const twist_links::Neighbour b = twist_links::neighbour(th[i], ph[i], th[i - 1], ph[i - 1],
                                                            before[i], before[i - 1]);
    const twist_links::Neighbour a = twist_links::neighbour(th[i], ph[i], th[i + 1], ph[i + 1],
                                                            before[i], before[i + 1]);
    return {b.tilt, a.tilt, b.sign, a.sign, a.step - b.step};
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

inline CommonTorque common_torque(State* state, uint64_t i, int steps_back,
                                  bool twisted = false) {
    const Parameters* p = state->parameters;
    State* level = time_level(state, steps_back);
    const double r = p->thickness / static_cast<double>(state->size);
    const double c = p->k33 / p->k11;
    const double* tl = level->tilt.data();
    const double* va = level->volt_ac.data();

    const double s = std::sin(tl[i]);
    const double co = std::cos(tl[i]);
    const double s2 = std::sin(2.0 * tl[i]);
    double below = tl[i - 1], above = tl[i + 1];
    // The new level reads its links' representations from the previous one; a
    // previous level reads them from itself.
    const double* ph = level->twist.data();
    const double* before = level == state ? twist_before(state) : ph;
    if (twisted && wide_twist(ph, before, i)) {
        const SeenNeighbours seen = seen_neighbours(tl, ph, before, i);
        below = seen.below;
        above = seen.above;
    }
    const double grad = below - above;
    const double dv = va[i - 1] - va[i + 1];
    const double dielectric = kEpsilon0 * p->eps_delta / p->k11;

    const double charge = p->thickness * r * electrode_charge(state);
    const double e = p->flexo * kEpsilon0;

    CommonTorque t;
    t.level = level;
    t.splay_bend = 8.0 * (c * (co * co) + s * s) * (below - 2.0 * tl[i] + above) +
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
    if (scratch.previous_torques_unused && p->implicit_weight == 1.0) {
        // Weighted by 1 − 1 = 0: zeros, without reading the previous level.
        scratch.old_torque.assign(n, 0.0);
        scratch.old_sin2.assign(n, 0.0);
        scratch.old_stamp = scratch.stamp;
        scratch.old_kind = tag;
        return;
    }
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
        double below = tl[i - 1], above = tl[i + 1];
        // The previous level reads its links' representations from itself.
        if (kind == Director::twisted && wide_twist(ph, ph, i)) {
            const SeenNeighbours seen = seen_neighbours(tl, ph, ph, i);
            below = seen.below;
            above = seen.above;
        }
        const double grad = below - above;
        const double dv = va[i - 1] - va[i + 1];
        const double splay_bend =
            8.0 * (c * (co * co) + s * s) * (below - 2.0 * tl[i] + above) +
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

// How the twist enters the interior rows: not at all (a director in the x–z
// plane), through one azimuth (a uniform twist: no twist-elastic torque, the
// backflow projected on one direction), or node by node.
enum class Twist { none, uniform, varying };

// Everything the interior rows read, formed once per evaluation.
struct InteriorTerms {
    uint64_t n;
    const double *th, *vx, *vy, *va, *u, *ph;  // fields of the State
    const double* ph_before;                   // twist the links' representations are read from
    const double *sn, *cs;                     // sin θ, cos θ per node
    const double *psn, *pcs;                   // sin φ, cos φ per node (varying twist with flow)
    double cphi, sphi;                         // the azimuth of a uniform twist
    double c, one_c, dielectric, flow_k, alpha2, alpha3, jac_flow_k, curvature_k;
    double eps_perp, eps_delta;
    double charge;  // d·r·Σ; 0 skips the field of the electrode charges
    bool flexo;
    double flexo_k, flexo_jac_k;
    double twist_k, twist_ratio;
    double w, w_old, time_coeff;  // time blend and 8r²·γ1/(K11·Δt)
    double time_num, time_den;    // 8r²·γ1 and K11·Δt
    const double *old_torque, *old_sin2, *th_old;
};

template <Twist mode, bool transient>
void interior_rows(const InteriorTerms& x, double* residual, double* lower, double* upper,
                   double* diagonal) {
    const uint64_t n = x.n;
    const double* th = x.th;
    const double* vx = x.vx;
    const double* vy = x.vy;
    const double* va = x.va;
    const double* u = x.u;
    const double* sn = x.sn;
    const double* cs = x.cs;
    const bool charged = x.charge != 0.0;
    const double c = x.c, one_c = x.one_c, dielectric = x.dielectric;

    // DC drop across [j, j+1] with the field of the electrode charges.
    auto drop = [&](uint64_t j) {
        const double g = u[j] - u[j + 1];
        if (!charged) return g;
        const double m = (cs[j] + cs[j + 1]) / 2.0;
        return g + x.charge / (kTwoEpsilon0 * (x.eps_perp + x.eps_delta * (m * m)));
    };

    double g_below = x.flexo ? drop(0) : 0.0;  // G_{i−1}
    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double s = sn[i];
        const double co = cs[i];
        const double sin_sq = s * s;
        const double cos_sq = co * co;
        const double s2 = 2.0 * s * co;
        const double c2 = (co - s) * (co + s);  // cos 2θ without the cancellation of cos²θ − sin²θ
        const double stiff = 8.0 * (c * cos_sq + sin_sq);
        double lap = th[i - 1] - 2.0 * th[i] + th[i + 1];
        double grad = th[i - 1] - th[i + 1];
        bool wide = false;
        SeenNeighbours seen{0.0, 0.0, 1.0, 1.0, 0.0};
        if (mode == Twist::varying && wide_twist(x.ph, x.ph_before, i)) {
            wide = true;
            seen = seen_neighbours(th, x.ph, x.ph_before, i);
            lap = seen.below - 2.0 * th[i] + seen.above;
            grad = seen.below - seen.above;
        }
        const double dv = va[i - 1] - va[i + 1];

        // Squared DC field term of the node.
        double ed = u[i - 1] - u[i + 1];
        if (charged) ed = ed + x.charge / (kEpsilon0 * (x.eps_perp + x.eps_delta * cos_sq));
        const double dd = ed * ed;

        // Terms that both time levels of the blend take from the new level.
        double flexo_torque = 0.0, flexo_jac = 0.0;
        if (x.flexo) {
            const double g_above = drop(i);
            const double dg = g_below - g_above;
            flexo_torque = x.flexo_k * s2 * dg;
            flexo_jac = x.flexo_jac_k * c2 * dg;
            g_below = g_above;
        }
        double twist_torque = 0.0;
        if (mode == Twist::varying) {
            const double a = wide ? seen.across : fold_angle(x.ph[i + 1] - x.ph[i - 1]);
            twist_torque = x.twist_k * s2 * (1.0 + x.twist_ratio * sin_sq) * (a * a);
        }

        const double flow_factor = x.flow_k * (x.alpha3 * sin_sq - x.alpha2 * cos_sq);
        double flow;
        if (mode == Twist::none) {
            flow = flow_factor * (vx[i + 1] - vx[i - 1]);
        } else if (mode == Twist::uniform) {
            flow = flow_factor * ((vx[i + 1] - vx[i - 1]) * x.cphi + (vy[i + 1] - vy[i - 1]) * x.sphi);
        } else {
            flow = x.pcs == nullptr ? 0.0
                                    : flow_factor * ((vx[i + 1] - vx[i - 1]) * x.pcs[i] +
                                                     (vy[i + 1] - vy[i - 1]) * x.psn[i]);
        }
        double s_new = stiff * lap + one_c * s2 * (grad * grad) + flow +
                       -dielectric * s2 * (dv * dv) + -dielectric * s2 * dd;
        if (x.flexo) s_new = s_new + flexo_torque;
        if (mode == Twist::varying) s_new = s_new + twist_torque;

        const double jac =
            2.0 * ((flexo_jac < 0.0 ? flexo_jac : 0.0) - stiff -
                   x.jac_flow_k * (vx[i - 1] - vx[i + 1]) * s2 + one_c * c2 * (grad * grad) +
                   x.curvature_k * s * co * lap - dielectric * c2 * ((dv * dv) + dd));
        const double bend = 2.0 * one_c * s2 * grad;
        if (transient) {
            double s_old = x.old_torque[i] + -dielectric * x.old_sin2[i] * dd;
            if (x.flexo) s_old = s_old + flexo_torque;
            if (mode == Twist::varying) s_old = s_old + twist_torque;
            residual[i] = x.w_old * s_old + x.w * s_new +
                          x.time_num * (x.th_old[i] - th[i]) / x.time_den;
            diagonal[i] = x.w * jac - x.time_coeff;
            lower[i - 1] = x.w * (stiff + bend);
            upper[i] = x.w * (stiff - bend);
        } else {
            residual[i] = s_new;
            diagonal[i] = jac;
            lower[i - 1] = stiff + bend;
            upper[i] = stiff - bend;
        }
        if (wide) {
            lower[i - 1] *= seen.sign_below;
            upper[i] *= seen.sign_above;
        }
    }
}

template <Twist mode>
void interior_rows(const InteriorTerms& x, bool transient, double* residual, double* lower,
                   double* upper, double* diagonal) {
    if (transient) {
        interior_rows<mode, true>(x, residual, lower, upper, diagonal);
    } else {
        interior_rows<mode, false>(x, residual, lower, upper, diagonal);
    }
}

// Fills the residual and Jacobian of a tilt equation. Every trigonometric
// value comes from one sine/cosine pair of θ per node (sin 2θ = 2 sin θ cos θ,
// cos 2θ = (cos θ − sin θ)(cos θ + sin θ)), shared with the other equations of the pass; a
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
    const double e = p->flexo * kEpsilon0;
    const double* th = state->tilt.data();
    const double* u = state->volt_dc.data();

    SolveScratch& scratch = state->scratch;
    scratch.tilt.refresh(state->tilt, n);
    const double* sn = scratch.tilt.sin.data();
    const double* cs = scratch.tilt.cos.data();

    InteriorTerms x;
    x.n = n;
    x.th = th;
    x.vx = state->flowx.data();
    x.vy = state->flowy.data();
    x.va = state->volt_ac.data();
    x.u = u;
    x.ph = state->twist.data();
    x.ph_before = tilt_rows::twist_before(state);
    x.sn = sn;
    x.cs = cs;
    x.psn = x.pcs = nullptr;
    x.cphi = 1.0;
    x.sphi = 0.0;
    x.c = p->k33 / p->k11;
    x.one_c = 1.0 - x.c;
    x.dielectric = kEpsilon0 * p->eps_delta / p->k11;
    x.flow_k = 4.0 * r / p->k11;
    x.alpha2 = p->alpha2;
    x.alpha3 = p->alpha3;
    x.jac_flow_k = (2.0 * r / p->k11) * (p->alpha2 + p->alpha3);
    x.curvature_k = 8.0 * x.one_c;
    x.eps_perp = p->eps_perp;
    x.eps_delta = p->eps_delta;
    x.charge = p->thickness * r * shared_electrode_charge(state);
    x.flexo = e != 0.0;
    x.flexo_k = -(4.0 * e / p->k11);
    x.flexo_jac_k = -(8.0 * e / p->k11);
    x.twist_k = -x.c;
    x.twist_ratio = 2.0 * (p->k22 / p->k33 - 1.0);
    x.w = p->implicit_weight;
    x.w_old = 1.0 - x.w;
    x.time_coeff = x.time_num = 0.0;
    x.time_den = 1.0;
    x.old_torque = x.old_sin2 = x.th_old = nullptr;

    // The twisting director: a uniform twist has no twist-elastic torque and
    // one azimuth for the backflow; a varying one needs φ node by node, and
    // its sines and cosines only where there is flow.
    Twist mode = Twist::none;
    if (kind == Director::twisted) {
        const double* ph = x.ph;
        bool uniform = true;
        for (uint64_t i = 1; i < n && uniform; ++i) uniform = ph[i] == ph[0];
        // A non-finite twist stiffness turns even a zero twist gradient into NaN.
        uniform = uniform && std::isfinite(x.twist_k) && std::isfinite(x.twist_ratio);
        if (uniform) {
            mode = Twist::uniform;
            x.cphi = std::cos(ph[0]);
            x.sphi = std::sin(ph[0]);
        } else {
            mode = Twist::varying;
            bool flowing = false;
            for (uint64_t i = 0; i < n && !flowing; ++i) flowing = x.vx[i] != 0.0 || x.vy[i] != 0.0;
            if (flowing) {
                scratch.twist.refresh(state->twist, n);
                x.pcs = scratch.twist.cos.data();
                x.psn = scratch.twist.sin.data();
            }
        }
    }

    const bool transient = state->transient;
    if (transient) {
        const State* before = state->previous;
        const double dt = state->time - before->time;
        x.time_coeff = 8.0 * r * r * (p->alpha3 - p->alpha2) / (p->k11 * dt);
        x.time_num = 8.0 * r * r * (p->alpha3 - p->alpha2);
        x.time_den = p->k11 * dt;
        previous_level_torques<kind>(state);
        x.old_torque = scratch.old_torque.data();
        x.old_sin2 = scratch.old_sin2.data();
        x.th_old = before->tilt.data();
    }

    double* res = residual.data();
    double* low = lower.data();
    double* up = upper.data();
    double* diag = diagonal.data();
    switch (mode) {
        case Twist::none: interior_rows<Twist::none>(x, transient, res, low, up, diag); break;
        case Twist::uniform: interior_rows<Twist::uniform>(x, transient, res, low, up, diag); break;
        case Twist::varying: interior_rows<Twist::varying>(x, transient, res, low, up, diag); break;
    }

    const bool flexo = x.flexo;
    const bool charged = x.charge != 0.0;
    auto drop = [&](uint64_t j) {
        const double g = u[j] - u[j + 1];
        if (!charged) return g;
        const double m = (cs[j] + cs[j + 1]) / 2.0;
        return g + x.charge / (kTwoEpsilon0 * (x.eps_perp + x.eps_delta * (m * m)));
    };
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
            residual[0] = k * (th[1] - th[0]) - half_flexo * (2.0 * sn[0] * co) * g -
                          (r / 2.0) * (w0 / p->k11) * std::sin(2.0 * delta);
            diagonal[0] = -k - full_flexo * (co * co - sn[0] * sn[0]) * g -
                          r * (w0 / p->k11) * std::cos(2.0 * delta);
            upper[0] = k;
        } else {
            residual[0] = (th[1] - th[0]) - r * (w0 / p->k11) * delta * std::fabs(delta);
            diagonal[0] = -1.0 - 2.0 * r * (w0 / p->k11) * std::fabs(delta);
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
            residual[t] = k * (th[t] - th[t - 1]) - half_flexo * (2.0 * sn[t] * co) * g +
                          (r / 2.0) * (w1 / p->k11) * std::sin(2.0 * delta);
            diagonal[t] = k - full_flexo * (co * co - sn[t] * sn[t]) * g +
                          r * (w1 / p->k11) * std::cos(2.0 * delta);
            lower[t - 1] = -k;
        } else {
            residual[t] = (th[t] - th[t - 1]) + r * (w1 / p->k11) * delta * std::fabs(delta);
            diagonal[t] = 1.0 + 2.0 * r * (w1 / p->k11) * std::fabs(delta);
            lower[t - 1] = -1.0;
        }
    }
}

}  // namespace tilt_rows
