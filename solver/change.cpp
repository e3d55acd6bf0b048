#include "solver/change.h"

#include <cmath>

bool test_difference(State* a, State* b, std::vector<Equation*> equations,
                     double change_tolerance) {
    bool result = true;
    for (Equation* e : equations) {
        const double d = e->difference(a, b);
        result = result && (change_tolerance > d);
    }
    return result;
}

Agreement compare_states(State* a, State* b, const std::vector<Equation*>& equations,
                         double change_tolerance) {
    bool agree = true;
    bool unordered = std::isnan(change_tolerance);
    for (Equation* e : equations) {
        const double d = e->difference(a, b);
        unordered = unordered || std::isnan(d);
        agree = agree && (change_tolerance > d);
    }
    if (unordered) return Agreement::unordered;
    return agree ? Agreement::agree : Agreement::disagree;
}

bool fields_finite(const std::vector<Equation*>& equations, State* s) {
    for (Equation* e : equations) {
        if (std::isnan(e->difference(s, s))) return false;
    }
    return true;
}

namespace {
// Σ(b − a)² and Σ(a + b)² of one field over n nodes, in index order.
struct Sums {
    double change = 0.0;
    double scale = 0.0;
};

Sums field_sums(const std::vector<double>& a, const std::vector<double>& b, uint64_t n) {
    Sums s;
    for (uint64_t i = 0; i < n; ++i) {
        const double d = b[i] - a[i];
        const double t = a[i] + b[i];
        s.change += d * d;
        s.scale += t * t;
    }
    return s;
}

// Ratio with the 1e-8 guard: a field that is near zero in both States is
// measured by its absolute squared change.
double guarded_ratio(Sums s) { return s.change / (s.scale < 1e-8 ? 1.0 : s.scale); }

// Net charge density Σ_k z_k·c_k of node i.
double charge_density(const State* s, uint64_t i) {
    double rho = 0.0;
    for (size_t k = 0; k < s->ions.size(); ++k) rho += s->parameters->ion_charge[k] * s->ions[k][i];
    return rho;
}
}  // namespace

bool test_difference(State* a, State* b, double change_tolerance) {
    const uint64_t n = b->size;

    // The tilt's near-zero guard is the tolerance itself.
    const Sums tilt = field_sums(a->tilt, b->tilt, n);
    const double tilt_ratio = tilt.change / (tilt.scale < change_tolerance ? 1.0 : tilt.scale);
    if (!(change_tolerance > tilt_ratio)) return false;
    if (!(change_tolerance > guarded_ratio(field_sums(a->volt_ac, b->volt_ac, n)))) return false;
    if (!(change_tolerance > guarded_ratio(field_sums(a->volt_dc, b->volt_dc, n)))) return false;
    if (!(change_tolerance > guarded_ratio(field_sums(a->flowx, b->flowx, n)))) return false;

    Sums rho;
    for (uint64_t i = 0; i < n; ++i) {
        const double ra = charge_density(a, i);
        const double rb = charge_density(b, i);
        rho.change += (rb - ra) * (rb - ra);
        rho.scale += (ra + rb) * (ra + rb);
    }
    return change_tolerance > guarded_ratio(rho);
}
