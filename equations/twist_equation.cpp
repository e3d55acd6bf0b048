#include "equations/twist_equation.h"

#include <cmath>

#include "equations/twist_links.h"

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
    const double gamma1 = p.alpha3 - p.alpha2;

    const bool transient = state->transient;
    const std::vector<double>* old_phi = transient ? &state->previous->twist : nullptr;
    const double dt = transient ? state->time - state->previous->time : 0.0;

    for (uint64_t i = 1; i + 1 < n; ++i) {
        const double s = std::sin(theta[i]);
        const double s2 = s * s;
        const double sin2 = std::sin(2.0 * theta[i]);

        // Twist stiffness sin²θ·(K22 sin²θ + K33 cos²θ)/K11 and its tilt derivative.
        double g = c * s2 * (1.0 + ratio * s2);
        if (!(g >= kStiffnessFloor)) g = kStiffnessFloor;
        // Both neighbours as this node sees them: where a twist step goes beyond a
        // quarter turn, every twist difference of the row is the shifted step and
        // near the normal a neighbour across it enters with its tilt reversed.
        const twist_links::Neighbour below =
            twist_links::neighbour(theta[i], phi[i], theta[i - 1], phi[i - 1]);
        const twist_links::Neighbour above =
            twist_links::neighbour(theta[i], phi[i], theta[i + 1], phi[i + 1]);
        const bool shifted = below.shifted || above.shifted;
        const double ell =
            c * sin2 * (1.0 + 2.0 * ratio * s2) * (above.tilt - below.tilt) / (4.0 * g);
        const double m = (p.alpha2 / p.k11) * 0.5 * sin2 / g;

        // Flow shear across the node, times r².
        const double tx = 0.5 * r * (vx[i + 1] - vx[i - 1]);
        const double ty = 0.5 * r * (vy[i + 1] - vy[i - 1]);
        const double cp = std::cos(phi[i]);
        const double sp = std::sin(phi[i]);
        const double flow = m * (ty * cp - tx * sp);

        // Folded second difference plus the stiffness-gradient first difference.
        const double first = shifted ? above.step - below.step : phi[i + 1] - phi[i - 1];
        residual[i] = below.step + above.step + ell * first - flow;

        const double x = -m * (ty * sp + tx * cp);
        diagonal[i] = x < 0.0 ? -2.0 + x : -2.0;
        lower[i - 1] = 1.0 - ell;
        upper[i] = 1.0 + ell;

        if (transient) {
            // Rotational viscosity, with sin²θ cancelled against the stiffness.
            const double tau = r * r * gamma1 / (dt * ((p.k22 - p.k33) * s2 + p.k33));
            residual[i] += tau * ((*old_phi)[i] - phi[i]);
            diagonal[i] -= tau;
        }
    }

    // Both plates hold the twist.
    fixed_plate_rows(residual, lower, upper, diagonal, phi, n, p.twist_0, p.twist_d);
}

void TwistEquation::update(std::vector<double>& correction, State* state) {
    subtract_correction(state->twist, correction, state->size);
}

std::string TwistEquation::name() { return "twist equation"; }
