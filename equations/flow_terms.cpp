#include "equations/flow_terms.h"

#include "equations/equation.h"
#include "equations/twist_links.h"

#include <cmath>
#include <cstdint>

void assemble_flow(FlowComponent component, bool twisted, std::vector<double>& residual,
                   std::vector<double>& lower, std::vector<double>& upper,
                   std::vector<double>& diagonal, State* state) {
    const uint64_t n = state->size;
    const Parameters& p = *state->parameters;
    const bool along_x = component == FlowComponent::x;
    const std::vector<double>& u = along_x ? state->flowx : state->flowy;  // own velocity
    const std::vector<double>& w = along_x ? state->flowy : state->flowx;  // coupled one
    const std::vector<double>& tilt = state->tilt;
    const double gradient = along_x ? state->drive->dpdx : state->drive->dpdy;
    const double wall_0 = along_x ? p.flowx_0 : p.flowy_0;
    const double wall_d = along_x ? p.flowx_d : p.flowy_d;
    const double r = p.thickness / static_cast<double>(n);
    const double source = r * r * gradient;

    if (n >= 3) {
        // Node sines and cosines of θ and φ, shared with the other equations of
        // the pass; a link's mean angles follow from them through
        // cos²((a + b)/2) = (1 + cos(a + b))/2 and sin²((a + b)/2) = (1 − cos(a + b))/2.
        SolveScratch& scratch = state->scratch;
        scratch.tilt.refresh(tilt, n);
        const double* ts = scratch.tilt.sin.data();
        const double* tc = scratch.tilt.cos.data();
        const double* ps = nullptr;
        const double* pc = nullptr;
        if (twisted) {
            scratch.twist.refresh(state->twist, n);
            ps = scratch.twist.sin.data();
            pc = scratch.twist.cos.data();
        }
        // The twist links as this solve reads them (twist_links).
        const twist_links::Links links =
            twisted ? twist_links::solve_links(state) : twist_links::Links();
        const double a_k = 2.0 * p.alpha1;
        const double a_0 = p.alpha3 + p.alpha6;
        const double base_k = p.alpha5 - p.alpha2;

        // Shear viscosity of the own velocity and cross viscosity of link i+½.
        struct Link {
            double shear;
            double cross;
        };
        // A twist step beyond a quarter turn, now or at the previous level:
        // the upper node as the lower one sees it in the link's
        // representation, so that the mean director of the link lies between
        // the two directors rather than between two unrelated angle pairs.
        // Rare, and kept apart from the common case below.
        auto seen_link = [&](uint64_t i) {
            const twist_links::Neighbour nb = links.above(tilt.data(), i);
            const double seen_cos = std::cos(tilt[i] + nb.tilt);
            const double seen_cos2 = 0.5 * (1.0 + seen_cos);
            const double seen_sin2 = 0.5 * (1.0 - seen_cos);
            const double seen_a = a_k * seen_cos2 + a_0;
            const double seen_base = base_k * seen_cos2 + p.alpha4;
            const double phi_sum = 2.0 * state->twist[i] + nb.step;
            const double phi_cos = std::cos(phi_sum);
            const double along = along_x ? 0.5 * (1.0 + phi_cos) : 0.5 * (1.0 - phi_cos);
            Link link;
            link.shear = 0.5 * (along * seen_sin2 * seen_a + seen_base);
            link.cross = 0.25 * seen_a * std::sin(phi_sum) * seen_sin2;
            return link;
        };
        auto link_at = [&](uint64_t i) {
            if (twisted && !links.plain(i)) return seen_link(i);
            const double sum_cos = tc[i] * tc[i + 1] - ts[i] * ts[i + 1];
            const double cos2 = 0.5 * (1.0 + sum_cos);
            const double sin2 = 0.5 * (1.0 - sum_cos);
            const double a = a_k * cos2 + a_0;
            // Shear viscosity of a director with no component along the flow.
            const double base = base_k * cos2 + p.alpha4;
            Link link;
            if (twisted) {
                const double phi_cos = pc[i] * pc[i + 1] - ps[i] * ps[i + 1];
                const double along = along_x ? 0.5 * (1.0 + phi_cos) : 0.5 * (1.0 - phi_cos);
                link.shear = 0.5 * (along * sin2 * a + base);
                link.cross = 0.25 * a * (ps[i] * pc[i + 1] + pc[i] * ps[i + 1]) * sin2;
            } else {
                // φ = 0: the whole in-plane director lies along x.
                link.shear = 0.5 * (1.0 * sin2 * a + base);
                link.cross = 0.0;
            }
            return link;
        };

        // Rotation stress of the director, present only in a time step.
        const bool transient = state->transient;
        const State* prev = state->previous;
        const double dt = transient ? state->time - prev->time : 0.0;
        const double half_alpha2 = p.alpha2 / 2.0;
        auto rotation_at = [&](uint64_t j) {
            const double s = ts[j];
            const double c = tc[j];
            const double sp = twisted ? ps[j] : 0.0;
            const double cp = twisted ? pc[j] : 1.0;
            const double dphi = twisted ? state->twist[j] - prev->twist[j] : 0.0;
            const double dtheta = tilt[j] - prev->tilt[j];
            const double polar = (p.alpha2 * c * c - p.alpha3 * s * s) * dtheta;
            const double azimuthal = half_alpha2 * (2.0 * s * c) * dphi;
            return along_x ? polar * cp - azimuthal * sp : polar * sp + azimuthal * cp;
        };

        const double rate = transient ? r / (2.0 * dt) : 0.0;
        Link below = link_at(0);
        double rot_below = transient ? rotation_at(0) : 0.0;  // R at node k − 1
        double rot_here = transient ? rotation_at(1) : 0.0;   // R at node k
        for (uint64_t k = 1; k + 1 < n; ++k) {
            const Link above = link_at(k);
            const double eta_lo = below.shear;
            const double eta_hi = above.shear;
            double f = eta_lo * (u[k - 1] - u[k]) - eta_hi * (u[k] - u[k + 1]);
            if (twisted) {
                f = f + below.cross * (w[k - 1] - w[k]) - above.cross * (w[k] - w[k + 1]);
            }
            f = f - source;
            if (transient) {
                // Central difference of the node stresses over the row's two neighbours.
                const double rot_above = rotation_at(k + 1);
                f = f + rate * (rot_above - rot_below);
                rot_below = rot_here;
                rot_here = rot_above;
            }
            residual[k] = f;
            diagonal[k] = -eta_lo - eta_hi;
            lower[k - 1] = eta_lo;
            upper[k] = eta_hi;
            below = above;
        }
    }

    // No slip: both wall velocities are fixed.
    fixed_plate_rows(residual, lower, upper, diagonal, u, n, wall_0, wall_d);
}
