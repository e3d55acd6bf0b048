#include "equations/ion_equation.h"

#include <cmath>

#include "equations/electrode_charge.h"
#include "model/constants.h"

namespace {
// Smallest concentration a Newton correction may leave.
// Below this Péclet number a link carries the pure diffusion flux.
constexpr double kDiffusivePeclet = 1e-16;
// Above this Péclet number e^P is divided out of the flux, so that it stays
// finite where e^P overflows.
constexpr double kLargePeclet = 30.0;
// Regularises the Jacobian of a static solve, whose columns sum to zero
// between blocking electrodes.
constexpr double kStaticDiagonal = 1e-12;

// Scharfetter–Gummel link between nodes i and i+1:
// J = from_left·c_i − from_right·c_{i+1}, the two weights being ∂J/∂c_i and
// −∂J/∂c_{i+1} (D·B(−P) and D·B(P) with B the Bernoulli function).
struct Link {
    double flux;
    double from_left;
    double from_right;
};

Link sg_link(double m, double diffusion, double c_left, double c_right) {
    const double peclet = m / diffusion;
    Link link;
    if (!(std::fabs(peclet) > kDiffusivePeclet)) {
        link.flux = diffusion * (c_left - c_right);
        link.from_left = diffusion;
        link.from_right = diffusion;
    } else if (peclet > kLargePeclet) {
        // Divided through by e^P: q = e^−P ≤ e^−30, never overflowing.
        const double q = std::exp(-peclet);
        const double den = 1.0 - q;
        link.flux = m * (c_left - q * c_right) / den;
        link.from_left = m / den;
        link.from_right = m * q / den;
    } else {
        // For P ≤ 30 (all negative P included) e^P stays finite.
        const double e = std::exp(peclet);
        const double den = e - 1.0;
        link.flux = m * (e * c_left - c_right) / den;
        link.from_left = m * e / den;
        link.from_right = m / den;
    }
    return link;
}
}  // namespace

double IonEquation::difference(State* a, State* b) {
    return relative_change(a->ions[species], b->ions[species], b->size);
}

void IonEquation::evaluate(std::vector<double>& residual, std::vector<double>& lower,
                           std::vector<double>& upper, std::vector<double>& diagonal,
                           State* state) {
    const uint64_t n = state->size;
    if (n == 0) return;
    const Parameters& p = *state->parameters;
    const std::vector<double>& c = state->ions[species];
    const std::vector<double>& u = state->volt_dc;
    const std::vector<double>& tilt = state->tilt;
    const double charge = p.ion_charge[species];
    const double drift = charge * p.ion_mobility[species] / std::fabs(charge);
    const double diffusion = p.ion_diffusion[species];
    const double eps_perp = p.eps_perp;
    const double eps_delta = p.eps_delta;
    const double d = p.thickness;
    const double r = d / static_cast<double>(n);
    const double r2 = r * r;

    // Net charge held at the electrodes; its field adds to that of the
    // potential and varies along z only through the local permittivity. The
    // sum over the species is formed once per solve for all of them.
    const double held = d * r * shared_electrode_charge(state);
    const bool charged = held != 0.0;
    const double* cs = nullptr;
    if (charged) {
        state->scratch.tilt.refresh(tilt, n);
        cs = state->scratch.tilt.cos.data();
    }

    const bool transient = state->transient;
    const std::vector<double>* c_prev = transient ? &state->previous->ions[species] : nullptr;
    const double dt = transient ? state->time - state->previous->time : 0.0;

    // Link to the left of the current node; the electrodes block the ions.
    Link left{0.0, 0.0, 0.0};
    for (uint64_t i = 0; i < n; ++i) {
        Link right{0.0, 0.0, 0.0};
        if (i + 1 < n) {
            double drop = u[i] - u[i + 1];
            if (charged) {
                const double mean_cos = (cs[i] + cs[i + 1]) * 0.5;
                const double eps = eps_perp + eps_delta * (mean_cos * mean_cos);
                drop = drop + held / (kTwoEpsilon0 * eps);
            }
            right = sg_link(drift * drop, diffusion, c[i], c[i + 1]);
        }
        double res = right.flux - left.flux;
        double diag = left.from_right + right.from_left;
        if (transient) {
            res += r2 * (c[i] - (*c_prev)[i]) / dt;
            diag += r2 / dt;
        } else {
            diag += kStaticDiagonal;
        }
        residual[i] = res;
        diagonal[i] = diag;
        if (i >= 1) lower[i - 1] = -left.from_left;
        if (i + 1 < n) upper[i] = -right.from_right;
        left = right;
    }
}

void IonEquation::update(std::vector<double>& correction, State* state) {
    std::vector<double>& c = state->ions[species];
    const uint64_t n = state->size;
    for (uint64_t i = 0; i < n; ++i) {
        const double v = c[i] - correction[i];
        // A NaN fails the comparison and takes the floor as well.
        c[i] = v > IonEquation::kFloor ? v : IonEquation::kFloor;
    }
}

std::string IonEquation::name() { return "ion transport equation"; }
