#include "equations/flow_terms.h"

#include "equations/equation.h"
#include "equations/twist_links.h"

#include <cmath>
#include <cstdint>

FlowLink flow_link(const Parameters& p, double tilt_a, double tilt_b, double twist_a,
                   double twist_b) {
    const double theta = (tilt_a + tilt_b) / 2.0;
    const double phi = (twist_a + twist_b) / 2.0;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double cos2 = c * c;
    const double sin2 = s * s;
    const double cphi = std::cos(phi);
    const double sphi = std::sin(phi);
    const double a = 2.0 * p.alpha1 * cos2 + p.alpha3 + p.alpha6;
    // Shear viscosity of a director with no component along the flow.
    const double base = (p.alpha5 - p.alpha2) * cos2 + p.alpha4;
    FlowLink link;
    link.shear_x = 0.5 * (cphi * cphi * sin2 * a + base);
    link.shear_y = 0.5 * (sphi * sphi * sin2 * a + base);
    link.cross = 0.25 * a * std::sin(2.0 * phi) * sin2;
    return link;
}

double rotation_stress_x(const Parameters& p, double tilt, double tilt_prev, double twist,
                         double twist_prev) {
    const double c = std::cos(tilt);
    const double s = std::sin(tilt);
    return (p.alpha2 * c * c - p.alpha3 * s * s) * std::cos(twist) * (tilt - tilt_prev) -
           (p.alpha2 / 2.0) * std::sin(2.0 * tilt) * std::sin(twist) * (twist - twist_prev);
}

double rotation_stress_y(const Parameters& p, double tilt, double tilt_prev, double twist,
                         double twist_prev) {
    const double c = std::cos(tilt);
    const double s = std::sin(tilt);
    return (p.alpha2 * c * c - p.alpha3 * s * s) * std::sin(twist) * (tilt - tilt_prev) +
           (p.alpha2 / 2.0) * std::sin(2.0 * tilt) * std::cos(twist) * (twist - twist_prev);
}

void assemble_flow(FlowComponent component, bool twisted, std::vector<double>& residual,
                   std::vector<double>& lower, std::vector<double>& upper,
                   std::vector<double>& diagonal, State* state) {
    const uint64_t n = state->size;
    const Parameters& p = *state->parameters;
    const bool along_x = component == FlowComponent::x;
    const std::vector<double>& u = along_x ? state->flowx : state->flowy;  // own velocity
    const std::vector<double>& w = along_x ? state->flowy : state->flowx;  // coupled one
    const std::vector<double>& tilt = state->tilt;
    const double gradient = along_x ? p.dpdx : p.dpdy;
    const double wall_0 = along_x ? p.flowx_0 : p.flowy_0;
    const double wall_d = along_x ? p.flowx_d : p.flowy_d;
    const double r = p.thickness / static_cast<double>(n);
    const double source = r * r * gradient;

    // A cell without twist keeps φ = 0 at every node and time level.
    auto twist_at = [&](uint64_t i) { return twisted ? state->twist[i] : 0.0; };
    // A link whose twist step goes beyond a quarter turn takes its upper node as
    // the lower one sees it, so that the mean director of the link is the one
    // between the two directors, not a mean of two unrelated angle pairs.
    auto link_at = [&](uint64_t i) {
        if (twisted) {
            const twist_links::Neighbour nb = twist_links::neighbour(
                tilt[i], state->twist[i], tilt[i + 1], state->twist[i + 1]);
            if (nb.shifted) {
                return flow_link(p, tilt[i], nb.tilt, state->twist[i],
                                 state->twist[i] + nb.step);
            }
        }
        return flow_link(p, tilt[i], tilt[i + 1], twist_at(i), twist_at(i + 1));
    };

    // Rotation stress of the director, present only in a time step.
    const bool transient = state->transient;
    const State* prev = state->previous;
    const double dt = transient ? state->time - prev->time : 0.0;
    auto rotation_at = [&](uint64_t j) {
        const double phi_prev = twisted ? prev->twist[j] : 0.0;
        return along_x ? rotation_stress_x(p, tilt[j], prev->tilt[j], twist_at(j), phi_prev)
                       : rotation_stress_y(p, tilt[j], prev->tilt[j], twist_at(j), phi_prev);
    };

    if (n >= 3) {
        FlowLink below = link_at(0);
        double rot_below = transient ? rotation_at(0) : 0.0;  // R at node k − 1
        double rot_here = transient ? rotation_at(1) : 0.0;   // R at node k
        for (uint64_t k = 1; k + 1 < n; ++k) {
            const FlowLink above = link_at(k);
            const double eta_lo = along_x ? below.shear_x : below.shear_y;
            const double eta_hi = along_x ? above.shear_x : above.shear_y;
            double f = eta_lo * (u[k - 1] - u[k]) - eta_hi * (u[k] - u[k + 1]);
            if (twisted) {
                f = f + below.cross * (w[k - 1] - w[k]) - above.cross * (w[k] - w[k + 1]);
            }
            f = f - source;
            if (transient) {
                // Central difference of the node stresses over the row's two neighbours.
                const double rot_above = rotation_at(k + 1);
                f = f + r * (rot_above - rot_below) / (2.0 * dt);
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
