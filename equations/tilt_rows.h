#pragma once

// What the two tilt equations share: the neighbours a node sees through the
// twist links, each torque term of a level written once, the previous level's
// terms formed once per solve, and the assembly of the rows (interior time
// blend, Jacobian, anchoring rows at the plates).

#include <cmath>
#include <cstdint>
#include <vector>

#include "equations/angles.h"
#include "equations/electrode_charge.h"
#include "equations/equation.h"
#include "equations/lateral_field.h"
#include "equations/previous_torques.h"
#include "equations/twist_links.h"
#include "model/constants.h"
#include "model/parameters.h"
#include "model/state.h"

namespace tilt_rows {

// Strict threshold of the surface deviation beyond which the weak-anchoring row
// switches from the sine form to its fallback: π/4 − 0.1.
constexpr double kSineAnchoringLimit = 0.6853981633974483;

// The neighbours of interior node i as it sees them: their tilts, ∂tilt/∂θ_j
// of each, and the twist across the node. Where both links of the node are
// plain (twist_links) these are the raw tilts, signs +1 and no twist; where a
// step goes beyond a quarter turn, now or at the level its representation is
// held from, the rows read the neighbours in the links' representations, with
// steps less whole half turns and a neighbour across the normal at its
// reversed tilt.
struct SeenNeighbours {
    bool wide;  // a link of the node is read with half turns taken off
    double below, above;
    double sign_below, sign_above;
    double across;  // the twist across the node, the sum of the two shifted steps
};

inline SeenNeighbours seen_neighbours(const double* th, const twist_links::Links& links,
                                      uint64_t i, bool plain_below, bool plain_above) {
    if (plain_below && plain_above) return {false, th[i - 1], th[i + 1], 1.0, 1.0, 0.0};
    const twist_links::Neighbour b = links.below(th, i);
    const twist_links::Neighbour a = links.above(th, i);
    return {true, b.tilt, a.tilt, b.sign, a.sign, a.step - b.step};
}

// The torque terms of one level at an interior node, each scaled by 8r²/K11.
//
// Splay–bend: stiff·(θ_{i−1} − 2θ_i + θ_{i+1}) + (1 − c)·sin 2θ·(θ_{i−1} − θ_{i+1})²,
// with stiff = 8(c cos²θ + sin²θ) and the neighbours as the node sees them.
inline double splay_bend_stiffness(double c, double sin_sq, double cos_sq) {
    return 8.0 * (c * cos_sq + sin_sq);
}
inline double splay_bend(double stiff, double one_c, double s2, double lap, double grad) {
    return stiff * lap + one_c * s2 * (grad * grad);
}

// Backflow: (4r/K11)·(α3 sin²θ − α2 cos²θ) times the shear along the director's
// azimuth (cos φ, sin φ); a director in the x–z plane feels vx alone.
inline double flow_factor(double flow_k, double alpha2, double alpha3, double sin_sq,
                          double cos_sq) {
    return flow_k * (alpha3 * sin_sq - alpha2 * cos_sq);
}
inline double backflow(double factor, double dvx, double dvy, double cos_phi, double sin_phi) {
    return factor * (dvx * cos_phi + dvy * sin_phi);
}

// Dielectric torque of a squared field term: −(ε0Δε/K11)·sin 2θ·E².
inline double dielectric_torque(double dielectric, double s2, double field_sq) {
    return -dielectric * s2 * field_sq;
}

// The director a tilt equation describes: in the x–z plane, or twisting.
enum class Director { planar, twisted };

// The part of S⁻_i read from the previous time level alone (splay–bend, flow
// and AC terms), and sin 2θ' of that level, which multiplies the new level's
// DC field term: once per solve, since the previous State does not change
// while the new one is solved. Kept in the equation's own storage `old`,
// keyed by the solve's stamp (outside a solve, stamp 0, formed every time).
template <Director kind>
void previous_level_torques(State* state, const SolveContext& context, PreviousTorques* old) {
    const uint64_t stamp = state->scratch.stamp;
    if (stamp != 0 && old->stamp == stamp) return;
    const Parameters* p = state->parameters;
    const uint64_t n = state->size;
    if (context.previous_torques_unused && p->implicit_weight == 1.0) {
        // Weighted by 1 − 1 = 0: zeros, without reading the previous level.
        old->torque.assign(n, 0.0);
        old->sin2.assign(n, 0.0);
        old->stamp = stamp;
        return;
    }
    const State* level = state->previous != nullptr ? state->previous : state;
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
    // The previous level's links as that level was read.
    const twist_links::Links links = twist_links::level_links(state, level);
    const bool twisted = kind == Director::twisted;

    old->torque.resize(n);
    old->sin2.resize(n);
    bool plain_below = !(twisted && n >= 3) || links.plain(0);
    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double s = std::sin(tl[i]);
        const double co = std::cos(tl[i]);
        const double sin_sq = s * s;
        const double cos_sq = co * co;
        const double s2 = 2.0 * s * co;
        const bool plain_above = !twisted || links.plain(i);
        const SeenNeighbours seen = seen_neighbours(tl, links, i, plain_below, plain_above);
        plain_below = plain_above;
        const double lap = seen.below - 2.0 * tl[i] + seen.above;
        const double grad = seen.below - seen.above;
        const double dv = va[i - 1] - va[i + 1];
        const double stiff = splay_bend_stiffness(c, sin_sq, cos_sq);
        const double factor = flow_factor(flow_k, p->alpha2, p->alpha3, sin_sq, cos_sq);
        const double flow = twisted ? backflow(factor, vx[i + 1] - vx[i - 1], vy[i + 1] - vy[i - 1],
                                               std::cos(ph[i]), std::sin(ph[i]))
                                    : factor * (vx[i + 1] - vx[i - 1]);
        old->torque[i] = splay_bend(stiff, one_c, s2, lap, grad) + flow +
                                dielectric_torque(dielectric, s2, dv * dv);
        old->sin2[i] = s2;
    }
    if (lateral_field::present(*state->drive)) {
        // The lateral field's part of the previous level, along the azimuth
        // each node had then (along x for a director in the x–z plane).
        const lateral_field::Drop e = lateral_field::drop(*state->drive, r);
        for (uint64_t i = 1; i + 1 < n; ++i) {
            const double s = std::sin(tl[i]);
            const double co = std::cos(tl[i]);
            const double rl = twisted ? lateral_field::along(e, std::cos(ph[i]), std::sin(ph[i]))
                                      : e.x;
            old->torque[i] += lateral_field::tilt_torque(
                dielectric, rl, va[i - 1] - va[i + 1], 2.0 * s * co, (co - s) * (co + s));
        }
    }
    old->stamp = stamp;
}

// How the twist enters the interior rows: not at all (a director in the x–z
// plane), through one azimuth (a uniform twist: no twist-elastic or chiral
// torque, the backflow projected on one direction), or node by node.
enum class Twist { none, uniform, varying };

// Everything the interior rows read, formed once per evaluation.
struct InteriorTerms {
    uint64_t n;
    const double *th, *vx, *vy, *va, *u, *ph;  // fields of the State
    twist_links::Links links;                  // the twist links as this solve reads them
    const double *sn, *cs;                     // sin θ, cos θ per node
    const double *psn, *pcs;                   // sin φ, cos φ per node (varying twist with flow)
    double cphi, sphi;                         // the azimuth of a uniform twist
    double c, one_c, dielectric, flow_k, alpha2, alpha3, jac_flow_k, curvature_k;
    double eps_perp, eps_delta;
    double charge;  // d·r·Σ; 0 skips the field of the electrode charges
    bool flexo;
    double flexo_k, flexo_jac_k;
    double twist_k, twist_ratio;
    // Chiral torque K22·q0·sin 2θ·∂φ/∂z scaled by 8r²/K11: chiral_k·sin 2θ·A
    // with chiral_k = 4r·(K22/K11)·q0 and A the signed twist across the node.
    bool chiral;
    double chiral_k;
    double w, w_old, time_coeff;  // time blend and 8r²·γ1/(K11·Δt)
    double time_num, time_den;    // 8r²·γ1 and K11·Δt
    const double *old_torque, *old_sin2, *th_old;
    bool lateral;                      // a lateral field acts
    lateral_field::Drop drop_lateral;  // r·(E_x, E_y)
    const double *lateral_sin, *lateral_cos;  // sin φ, cos φ per node (varying twist)

    // DC drop across [j, j+1] with the field of the electrode charges.
    double drop(uint64_t j) const {
        const double g = u[j] - u[j + 1];
        if (charge == 0.0) return g;
        const double m = (cs[j] + cs[j + 1]) / 2.0;
        return g + charge / (kTwoEpsilon0 * (eps_perp + eps_delta * (m * m)));
    }
};

// Without `jacobian` only the residual is written (the same values). `plain`:
// no flexoelectric torque, no electrode charge and no lateral field, known at
// compile time (the same values as the run-time tests give).
template <Twist mode, bool transient, bool jacobian, bool plain>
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
    const bool charged = !plain && x.charge != 0.0;
    const bool flexo = !plain && x.flexo;
    const bool lateral = !plain && x.lateral;
    const double c = x.c, one_c = x.one_c, dielectric = x.dielectric;
    const bool varying = mode == Twist::varying;

    double g_below = flexo ? x.drop(0) : 0.0;  // G_{i−1}
    bool plain_below = !(varying && n >= 3) || x.links.plain(0);  // link i−1
    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double s = sn[i];
        const double co = cs[i];
        const double sin_sq = s * s;
        const double cos_sq = co * co;
        const double s2 = 2.0 * s * co;
        const double c2 = (co - s) * (co + s);  // cos 2θ without the cancellation of cos²θ − sin²θ
        const double stiff = splay_bend_stiffness(c, sin_sq, cos_sq);
        const bool plain_above = !varying || x.links.plain(i);
        const SeenNeighbours seen = seen_neighbours(th, x.links, i, plain_below, plain_above);
        plain_below = plain_above;
        const double lap = seen.below - 2.0 * th[i] + seen.above;
        const double grad = seen.below - seen.above;
        const double dv = va[i - 1] - va[i + 1];

        // Squared DC field term of the node.
        double ed = u[i - 1] - u[i + 1];
        if (charged) ed = ed + x.charge / (kEpsilon0 * (x.eps_perp + x.eps_delta * cos_sq));
        const double dd = ed * ed;

        // Terms that both time levels of the blend take from the new level.
        double flexo_torque = 0.0, flexo_jac = 0.0;
        if (flexo) {
            const double g_above = x.drop(i);
            const double dg = g_below - g_above;
            flexo_torque = x.flexo_k * s2 * dg;
            flexo_jac = x.flexo_jac_k * c2 * dg;
            g_below = g_above;
        }
        double twist_torque = 0.0, chiral_jac = 0.0;
        if (varying) {
            const double a = seen.wide ? seen.across : fold_angle(x.ph[i + 1] - x.ph[i - 1]);
            twist_torque = x.twist_k * s2 * (1.0 + x.twist_ratio * sin_sq) * (a * a);
            if (x.chiral) {
                // Odd in the twist rate, so it reads the signed sum of the two
                // link steps rather than the folded difference, which mirrors a
                // twist of more than a quarter turn across the node.
                const double rate = seen.wide ? seen.across : x.ph[i + 1] - x.ph[i - 1];
                twist_torque = twist_torque + x.chiral_k * s2 * rate;
                chiral_jac = 2.0 * x.chiral_k * c2 * rate;
            }
        }

        const double factor = flow_factor(x.flow_k, x.alpha2, x.alpha3, sin_sq, cos_sq);
        const double dvx = vx[i + 1] - vx[i - 1];
        double flow;
        if (mode == Twist::none) {
            flow = factor * dvx;
        } else if (mode == Twist::uniform) {
            flow = backflow(factor, dvx, vy[i + 1] - vy[i - 1], x.cphi, x.sphi);
        } else {
            flow = x.pcs == nullptr ? 0.0
                                    : backflow(factor, dvx, vy[i + 1] - vy[i - 1], x.pcs[i], x.psn[i]);
        }
        double s_new = splay_bend(stiff, one_c, s2, lap, grad) + flow +
                       dielectric_torque(dielectric, s2, dv * dv) +
                       dielectric_torque(dielectric, s2, dd);
        if (flexo) s_new = s_new + flexo_torque;
        if (varying) s_new = s_new + twist_torque;

        // ∂S/∂θ_i without the twist-elastic torque; the chiral torque's
        // derivative chiral_jac is added to the diagonal below.
        double jac =
            2.0 * ((flexo_jac < 0.0 ? flexo_jac : 0.0) - stiff -
                   x.jac_flow_k * (vx[i - 1] - vx[i + 1]) * s2 + one_c * c2 * (grad * grad) +
                   x.curvature_k * s * co * lap - dielectric * c2 * ((dv * dv) + dd));
        if (lateral) {
            // The lateral field along the node's azimuth, at the new level.
            double rl = x.drop_lateral.x;
            if (mode == Twist::uniform) {
                rl = lateral_field::along(x.drop_lateral, x.cphi, x.sphi);
            } else if (varying) {
                rl = lateral_field::along(x.drop_lateral, x.lateral_cos[i], x.lateral_sin[i]);
            }
            s_new = s_new + lateral_field::tilt_torque(dielectric, rl, dv, s2, c2);
            jac = jac + lateral_field::tilt_jacobian(dielectric, rl, dv, s2, c2);
        }
        const double bend = 2.0 * one_c * s2 * grad;
        if (transient) {
            double s_old = x.old_torque[i] + dielectric_torque(dielectric, x.old_sin2[i], dd);
            if (flexo) s_old = s_old + flexo_torque;
            if (varying) s_old = s_old + twist_torque;
            residual[i] = x.w_old * s_old + x.w * s_new +
                          x.time_num * (x.th_old[i] - th[i]) / x.time_den;
            if (!jacobian) continue;
            diagonal[i] = x.w * jac - x.time_coeff;
            // The chiral torque acts at the new level in both parts of the blend.
            if (varying && x.chiral) diagonal[i] = diagonal[i] + chiral_jac;
            lower[i - 1] = x.w * (stiff + bend);
            upper[i] = x.w * (stiff - bend);
        } else {
            residual[i] = s_new;
            if (!jacobian) continue;
            diagonal[i] = varying && x.chiral ? jac + chiral_jac : jac;
            lower[i - 1] = stiff + bend;
            upper[i] = stiff - bend;
        }
        if (seen.wide) {
            lower[i - 1] *= seen.sign_below;
            upper[i] *= seen.sign_above;
        }
    }
}

template <Twist mode, bool jacobian>
void interior_rows(const InteriorTerms& x, bool transient, double* residual, double* lower,
                   double* upper, double* diagonal) {
    const bool plain = !x.flexo && x.charge == 0.0 && !x.lateral;
    if (transient) {
        if (plain) {
            interior_rows<mode, true, jacobian, true>(x, residual, lower, upper, diagonal);
        } else {
            interior_rows<mode, true, jacobian, false>(x, residual, lower, upper, diagonal);
        }
    } else if (plain) {
        interior_rows<mode, false, jacobian, true>(x, residual, lower, upper, diagonal);
    } else {
        interior_rows<mode, false, jacobian, false>(x, residual, lower, upper, diagonal);
    }
}

// Fills the residual and Jacobian of a tilt equation. Every trigonometric
// value comes from one sine/cosine pair of θ per node (sin 2θ = 2 sin θ cos θ,
// cos 2θ = (cos θ − sin θ)(cos θ + sin θ)), shared with the other equations of the pass; a
// twisting director adds the pair of φ where the twist varies and flow acts.
// The new level's DC, flexoelectric and twist-elastic terms are formed once
// per node and serve both time levels of the blend. Without `jacobian` the
// interior rows write their residual alone (the plate rows are written whole).
template <Director kind, bool jacobian = true>
void assemble(std::vector<double>& residual, std::vector<double>& lower, std::vector<double>& upper,
              std::vector<double>& diagonal, State* state, const SolveContext& context,
              PreviousTorques* old) {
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
    x.chiral = kind == Director::twisted && p->chiral_q0 != 0.0;
    x.chiral_k = 4.0 * r * (p->k22 / p->k11) * p->chiral_q0;
    x.w = p->implicit_weight;
    x.w_old = 1.0 - x.w;
    x.time_coeff = x.time_num = 0.0;
    x.time_den = 1.0;
    x.old_torque = x.old_sin2 = x.th_old = nullptr;
    x.lateral = lateral_field::present(*state->drive);
    x.drop_lateral = lateral_field::drop(*state->drive, r);
    x.lateral_sin = x.lateral_cos = nullptr;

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
            x.links = twist_links::solve_links(state);
            bool flowing = false;
            for (uint64_t i = 0; i < n && !flowing; ++i) flowing = x.vx[i] != 0.0 || x.vy[i] != 0.0;
            if (flowing) {
                scratch.twist.refresh(state->twist, n);
                x.pcs = scratch.twist.cos.data();
                x.psn = scratch.twist.sin.data();
            }
            // A lateral field reads the azimuth of every node.
            if (x.lateral) {
                scratch.twist.refresh(state->twist, n);
                x.lateral_cos = scratch.twist.cos.data();
                x.lateral_sin = scratch.twist.sin.data();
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
        previous_level_torques<kind>(state, context, old);
        x.old_torque = old->torque.data();
        x.old_sin2 = old->sin2.data();
        x.th_old = before->tilt.data();
    }

    double* res = residual.data();
    double* low = lower.data();
    double* up = upper.data();
    double* diag = diagonal.data();
    switch (mode) {
        case Twist::none:
            interior_rows<Twist::none, jacobian>(x, transient, res, low, up, diag);
            break;
        case Twist::uniform:
            interior_rows<Twist::uniform, jacobian>(x, transient, res, low, up, diag);
            break;
        case Twist::varying:
            interior_rows<Twist::varying, jacobian>(x, transient, res, low, up, diag);
            break;
    }

    const double kappa_k = (p->k33 - p->k11) / p->k11;
    const double half_flexo = e / (2.0 * p->k11);
    const double full_flexo = e / p->k11;

    // The row of a plate node t next to node m (outward = −1 at the bottom
    // plate, +1 at the top): a fixed tilt, or r/K11 times the surface torque
    // balance (K11 sin²θ + K33 cos²θ)·∂θ/∂z − ½e·sin 2θ·E_dc ∓ ½W·sin 2δ, with
    // E_dc·r the drop of the interval next to the plate; beyond the sine
    // regime the fallback row carries the anchoring torque with the sign of
    // the deviation, so it restores the easy tilt from either side. Returns
    // the off-diagonal entry coupling the row to node m.
    auto plate_row = [&](uint64_t t, uint64_t m, double outward, double easy, double strength,
                         double fallback_coupling) {
        const double delta = th[t] - easy;
        if (strength == 0.0) {
            residual[t] = nd * (th[t] - easy);
            diagonal[t] = nd;
            return 0.0;
        }
        const double slope = outward > 0.0 ? th[t] - th[m] : th[m] - th[t];
        const double anchoring = strength / p->k11;
        if (std::fabs(delta) < kSineAnchoringLimit) {
            const double co = cs[t];
            const double k = 1.0 + kappa_k * (co * co);
            const double g = x.flexo ? x.drop(t < m ? t : m) : 0.0;
            residual[t] = k * slope - half_flexo * (2.0 * sn[t] * co) * g +
                          outward * ((r / 2.0) * anchoring * std::sin(2.0 * delta));
            diagonal[t] = outward * k - full_flexo * (co * co - sn[t] * sn[t]) * g +
                          outward * (r * anchoring * std::cos(2.0 * delta));
            return -outward * k;
        }
        residual[t] = slope + outward * (r * anchoring * delta * std::fabs(delta));
        diagonal[t] = outward * 1.0 + outward * (2.0 * r * anchoring * std::fabs(delta));
        return fallback_coupling;
    };
    // The fallback rows couple the bottom plate to nothing and the top plate
    // to its neighbour by −1.
    upper[0] = plate_row(0, 1, -1.0, p->tilt_0, p->anchoring_0, 0.0);
    lower[n - 2] = plate_row(n - 1, n - 2, 1.0, p->tilt_d, p->anchoring_d, -1.0);
}

}  // namespace tilt_rows
