// The in-plane field as options of the model handle, one value per instant:
// an in-plane-switching cell switched on and off in one run, the change of
// the field ending a step like any change of the drive; the field beside the
// DC potential refused by name (a run without any field is the
// error-controlled entry point's bit for bit: model_handle_test). And the in-plane threshold with weak
// azimuthal anchoring against its closed form.
//
// In the plane (θ = π/2) with the field E along x and the rubbing φ0 the twist
// obeys γ1·∂φ/∂t = K22·∂²φ/∂z² − ½ε0Δε·E²·sin 2φ; the nodes, spaced by
// r = d/N, span d' = (N − 1)·d/N, the length every rate below is written in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "norvane.h"

namespace {

struct Free {
    void operator()(norvane_model* m) const { norvane_model_free(m); }
};
using Handle = std::unique_ptr<norvane_model, Free>;

constexpr double kPi = 3.141592653589793;
constexpr double kEps0 = 8.8541878128e-12;
// The handle's default material (see the option listing).
constexpr double kK22 = 3.0e-12, kEpsDelta = 11.0, kThickness = 5e-6;
constexpr double kGamma1 = -0.0036 - (-0.0812);  // alpha3 - alpha2, Pa s

void set(norvane_model* h, const char* name, double v) {
    ASSERT_EQ(norvane_set_double(h, name, v), NORVANE_DONE) << norvane_message(h);
}
void set_int(norvane_model* h, const char* name, int64_t v) {
    ASSERT_EQ(norvane_set_int(h, name, v), NORVANE_DONE) << norvane_message(h);
}
void set_array(norvane_model* h, const char* name, const std::vector<double>& v) {
    ASSERT_EQ(norvane_set_array(h, name, v.data(), static_cast<int64_t>(v.size())), NORVANE_DONE)
        << norvane_message(h);
}
std::vector<double> result(norvane_model* h, const char* name) {
    int64_t count = -1;
    EXPECT_EQ(norvane_result_count(h, name, &count), NORVANE_DONE) << name;
    std::vector<double> out(static_cast<size_t>(count));
    EXPECT_EQ(norvane_get_result(h, name, out.data(), count), NORVANE_DONE) << name;
    return out;
}
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A planar cell (the handle's default) rubbed at `rubbing` from x, fixed
// anchoring, n nodes; instants at `times` with the in-plane field `field` (V/m
// along x) per instant and no vertical voltage.
Handle in_plane_cell(int64_t n, double rubbing, const std::vector<double>& times,
                     const std::vector<double>& field) {
    Handle h(norvane_model_create());
    set_int(h.get(), "nodes", n);
    set_array(h.get(), "wall_twist", {rubbing, rubbing});
    set_int(h.get(), "instants", static_cast<int64_t>(times.size()));
    set_array(h.get(), "times", times);
    set_array(h.get(), "field_x", field);
    set(h.get(), "rtol", 1e-7);
    set(h.get(), "tolerance", 1e-12);
    set(h.get(), "min_dt", 1e-12);
    return h;
}

double spanned(int64_t n) { return kThickness * static_cast<double>(n - 1) / static_cast<double>(n); }
// Lowest eigenvalue of the grid's second difference over M = N − 1 intervals
// of r = d/N between fixed ends, (π/d')²·(1 + O(1/M²)).
double lambda_grid(int64_t n) {
    const double r = kThickness / static_cast<double>(n);
    const double s = std::sin(kPi / (2.0 * static_cast<double>(n - 1)));
    return 4.0 * s * s / (r * r);
}

TEST(ModelLateralField, SwitchedOnAndOffInOneRun) {
    // Rubbing at 80° from the field, three times the fixed-anchoring threshold
    // field: on over (0, 0.1] s, off over (0.1, 0.5] s.
    const int64_t n = 31;
    const double rubbing = 80.0 * kPi / 180.0;
    const double e_th = std::sqrt(kK22 * lambda_grid(n) / (kEps0 * kEpsDelta));
    std::vector<double> times, field;
    for (int k = 0; k <= 50; ++k) {
        times.push_back(0.01 * k);
        field.push_back(k >= 1 && k <= 10 ? 3.0 * e_th : 0.0);
    }
    Handle h = in_plane_cell(n, rubbing, times, field);
    ASSERT_EQ(norvane_run(h.get()), NORVANE_DONE) << norvane_message(h.get());
    const std::vector<double> twist = result(h.get(), "twist"), tilt = result(h.get(), "tilt");
    const size_t mid = static_cast<size_t>(n / 2), nn = static_cast<size_t>(n);
    auto phi = [&](size_t c) { return twist[c * nn + mid]; };
    // Under the field the mid-plane turns toward it (by well over 30°), in the
    // plates' plane.
    EXPECT_LT(phi(10), rubbing - 30.0 * kPi / 180.0);
    for (size_t i = 0; i < nn; ++i) EXPECT_NEAR(tilt[10 * nn + i], kPi / 2, 1e-9) << i;

    // The switch-off ends a step at 0.1 s: the run's instants up to there are
    // those of a run that stops there, bit for bit.
    std::vector<double> first_t(times.begin(), times.begin() + 11),
        first_f(field.begin(), field.begin() + 11);
    Handle on = in_plane_cell(n, rubbing, first_t, first_f);
    ASSERT_EQ(norvane_run(on.get()), NORVANE_DONE) << norvane_message(on.get());
    const std::vector<double> on_twist = result(on.get(), "twist");
    for (size_t x = 0; x < on_twist.size(); ++x)
        ASSERT_TRUE(same_bits(on_twist[x], twist[x])) << "entry " << x;

    // Released, the cell returns to its rubbing at the slowest twist mode's
    // rate K22·λ1/γ1 (the grid's λ1). Measured 0.15 s to 0.35 s after the
    // switch-off (2.3 to 5.4 decay times), the next mode, decaying four times
    // faster, is e^-7 below it; the rest is the error control (rtol 1e-7).
    const double rate = -std::log((phi(45) - rubbing) / (phi(25) - rubbing)) / 0.2;
    const double expected = kK22 * lambda_grid(n) / kGamma1;
    EXPECT_NEAR(rate / expected, 1.0, 5e-3) << rate << " vs " << expected;
    EXPECT_GT(phi(25), phi(10));  // turning back toward the rubbing
    EXPECT_NEAR(phi(50), rubbing, 0.01);
}

TEST(ModelLateralField, BesideTheDcPotentialIsRefusedByNameAndKeepsTheResults) {
    const std::vector<double> times = {0.0, 1e-3}, field = {0.0, 2e5};
    struct Case {
        const char* what;
        const char* option;
        double value;
        std::vector<double> array;
    } cases[] = {
        {"flexoelectric coefficient", "flexo", 5e-12, {}},
        {"DC offset", "dc_offsets", 0.0, {0.0, 0.5}},
        {"mobile ions", "species", 1.0, {}},
        {"open circuit", "drive_kind", 0.0, {1.0, -1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h = in_plane_cell(21, 1.4, times, field);
        ASSERT_EQ(norvane_run(h.get()), NORVANE_DONE) << norvane_message(h.get());
        const std::vector<double> before = result(h.get(), "twist");
        if (std::string(c.option) == "species") {
            set_int(h.get(), "species", 1);
            set_array(h.get(), "ion_density", {0.05});
            set_array(h.get(), "ion_mobility", {1e-9});
            set_array(h.get(), "ion_diffusion", {2.5e-11});
            set_array(h.get(), "ion_charge", {1.0});
        } else if (c.array.empty()) {
            set(h.get(), c.option, c.value);
        } else {
            set_array(h.get(), c.option, c.array);
        }
        EXPECT_EQ(norvane_run(h.get()), NORVANE_OUT_OF_RANGE);
        const std::string message = norvane_message(h.get());
        EXPECT_NE(message.find("field_x[1] = 200000 V/m"), std::string::npos) << message;
        EXPECT_NE(message.find("DC potential"), std::string::npos) << message;
        const std::vector<double> after = result(h.get(), "twist");
        ASSERT_EQ(after.size(), before.size());
        for (size_t x = 0; x < after.size(); ++x) ASSERT_TRUE(same_bits(after[x], before[x]));
    }
}

// Growth rate of the slowest twist mode of a cell rubbed across the field
// (φ0 = π/2) under the field e, switched on at t = 0 from the undeformed cell
// (an equilibrium at any field, which a static solve keeps): the field is set
// 1e-5 rad off the x axis, which seeds the mode. At the mid-plane the twist
// is then a constant (the forced part of every mode) plus B·e^(σt) once the
// stable modes have decayed, so three equally spaced samples give
// e^(σΔt) = (φ3 − φ2)/(φ2 − φ1).
double growth_rate(int64_t n, double w, double e) {
    const double tilt = 1e-5;
    const std::vector<double> times = {0.0, 0.3, 0.45, 0.6};
    std::vector<double> fx(times.size(), e * std::cos(tilt)), fy(times.size(), e * std::sin(tilt));
    fx[0] = fy[0] = 0.0;
    Handle h = in_plane_cell(n, kPi / 2, times, fx);
    set_array(h.get(), "field_y", fy);
    set_array(h.get(), "azimuthal_anchoring", {w, w});
    set(h.get(), "rtol", 1e-10);
    EXPECT_EQ(norvane_run(h.get()), NORVANE_DONE) << norvane_message(h.get());
    const std::vector<double> phi = result(h.get(), "twist");
    const size_t mid = static_cast<size_t>(n / 2), nn = static_cast<size_t>(n);
    const double p1 = phi[nn + mid], p2 = phi[2 * nn + mid], p3 = phi[3 * nn + mid];
    EXPECT_LT(std::fabs(p3 - kPi / 2), 0.05);  // still linear
    return std::log((p3 - p2) / (p2 - p1)) / 0.15;
}

TEST(InPlaneThreshold, WeakAzimuthalAnchoringAgainstTheClosedForm) {
    // With Rapini–Papoular azimuthal anchoring W at both walls the lowest twist
    // mode across the span d' is cos(k(z − d'/2)) with K22·k·tan(k·d'/2) = W,
    // so E_th = (2u/d')·sqrt(K22/(ε0Δε)) with u·tan u = W·d'/(2K22). The rate
    // σ = (ε0ΔεE² − K22k²)/γ1 is linear in E²: two fields give E_th² where it
    // vanishes. The grid's own error is O(1/M²) in λ for fixed walls, and the
    // weak walls' one-sided surface rows may add O(1/M): at M = 30 either
    // bound is below 0.1 % of E_th (seen: 4e-4, 2e-4, 5e-5), and it must fall
    // with N.
    const double w = 1e-5;  // J/m^2: W·d'/(2K22) ≈ 8, the threshold ≈ 10 % below fixed
    double previous = 1.0;
    for (int64_t n : {31, 61, 121}) {
        SCOPED_TRACE(n);
        const double dp = spanned(n), a = w * dp / (2.0 * kK22);
        double lo = 0.0, hi = kPi / 2;  // the root of u·tan u = a in (0, π/2), by bisection
        for (int k = 0; k < 100; ++k) {
            const double u = 0.5 * (lo + hi);
            (u * std::tan(u) < a ? lo : hi) = u;
        }
        const double u = 0.5 * (lo + hi);
        ASSERT_NEAR(u * std::tan(u), a, 1e-9 * a);
        const double e_formula = (2.0 * u / dp) * std::sqrt(kK22 / (kEps0 * kEpsDelta));
        const double e_fixed = (kPi / dp) * std::sqrt(kK22 / (kEps0 * kEpsDelta));
        const double e1 = 1.2 * e_formula, e2 = 1.4 * e_formula;
        const double s1 = growth_rate(n, w, e1), s2 = growth_rate(n, w, e2);
        ASSERT_GT(s1, 0.0);
        const double e_th = std::sqrt(e1 * e1 - s1 * (e2 * e2 - e1 * e1) / (s2 - s1));
        const double error = std::fabs(e_th / e_formula - 1.0);
        std::printf("N = %lld: E_th %.6g V/m, closed form %.6g V/m (fixed %.6g), error %.2e\n",
                    static_cast<long long>(n), e_th, e_formula, e_fixed, error);
        // The slope of σ in E² is ε0Δε/γ1, whatever the anchoring.
        EXPECT_NEAR((s2 - s1) / (e2 * e2 - e1 * e1) / (kEps0 * kEpsDelta / kGamma1), 1.0, 0.02);
        EXPECT_LT(error, 1e-3);
        EXPECT_LT(error, previous);
        EXPECT_LT(e_th, 0.95 * e_fixed);
        previous = error;
    }
}

}  // namespace
