// The values the equations of one pass share (the sines and cosines of the
// director's angles, the electrode charge, the previous level's tilt torques)
// must never be stale: a changed field, another State, another solve or a
// changed previous level gives what a fresh evaluation gives. And the lean
// assembly of the tilt rows must equal the steady torque it is built from.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/angles.h"
#include "equations/flowx_equation.h"
#include "equations/flowx_equation_xz.h"
#include "equations/flowy_equation.h"
#include "equations/ion_equation.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/twist_equation.h"
#include "equations/volt_ac_equation.h"
#include "equations/volt_dc_equation.h"
#include "integration/fixed_step.h"
#include "solver/newton.h"
#include "steady_torque.h"

namespace {

struct Bands {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Bands(size_t n)
        : residual(n, 7.0), lower(n - 1, 7.0), upper(n - 1, 7.0), diagonal(n, 7.0) {}
    bool operator==(const Bands& o) const {
        return residual == o.residual && lower == o.lower && upper == o.upper &&
               diagonal == o.diagonal;
    }
};

Bands evaluate(Equation& eq, State& s) {
    Bands b(s.size);
    eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &s);
    return b;
}

// A cell with every field deformed, two ion species and charge held at the
// electrodes, flexoelectricity and weak anchoring.
std::unique_ptr<TestCell> full_cell(uint64_t n, uint32_t seed) {
    Parameters p = test_parameters();
    p.flexo = 0.4;
    p.anchoring_0 = 3e-5;
    p.anchoring_d = 2e-5;
    p.ion_charge = {1.0, -1.0};
    p.ion_mobility = {1e-9, 2e-9};
    p.ion_diffusion = {2.5e-11, 5e-11};
    p.ion_density = {0.05, 0.03};
    p.ion_surface = {0.02, 0.0, 0.0, 0.01};
    auto cell = std::make_unique<TestCell>(n, p);
    State& s = cell->state;
    random_profile(s.tilt, 1.0, 0.5, seed);
    random_profile(s.twist, 0.6, 0.8, seed + 1);
    random_profile(s.volt_ac, 1.0, 2.0, seed + 2);
    random_profile(s.volt_dc, 0.5, 1.0, seed + 3);
    random_profile(s.flowx, 0.0, 1e-4, seed + 4);
    random_profile(s.flowy, 0.0, 1e-4, seed + 5);
    for (auto& c : s.ions) random_profile(c, 0.05, 0.02, seed + 6);
    return cell;
}

// Every equation class that reads the tilt or the twist.
std::vector<std::pair<std::string, std::function<std::unique_ptr<Equation>()>>> readers() {
    return {
        {"ac", [] { return std::make_unique<Volt_ACEquation>(); }},
        {"dc", [] { return std::make_unique<Volt_DCEquation>(); }},
        {"ion", [] { return std::make_unique<IonEquation>(1); }},
        {"flowx", [] { return std::make_unique<FlowxEquation>(); }},
        {"flowx_xz", [] { return std::make_unique<FlowxEquationXZ>(); }},
        {"flowy", [] { return std::make_unique<FlowyEquation>(); }},
        {"tilt", [] { return std::make_unique<TiltEquation>(); }},
        {"tilt_xz", [] { return std::make_unique<TiltEquationXZ>(); }},
        {"twist", [] { return std::make_unique<TwistEquation>(); }},
    };
}

}  // namespace

// Changing the tilt or the twist in place between two evaluations of the same
// State, outside a solve (where nothing is carried over) and inside one's
// scratch, gives the system of a fresh copy of the changed State, for every
// equation, static and transient; outside a solve, so does a change of the
// previous level (inside one, the previous level is fixed).
TEST(SharedPassValues, AChangedFieldIsNeverServedFromTheSharedValues) {
    using Field = std::vector<double> State::*;
    const std::pair<const char*, Field> own[] = {{"tilt", &State::tilt}, {"twist", &State::twist}};
    const std::pair<const char*, Field> before[] = {{"previous tilt", &State::tilt},
                                                    {"previous twist", &State::twist},
                                                    {"previous flowx", &State::flowx},
                                                    {"previous flowy", &State::flowy},
                                                    {"previous volt_ac", &State::volt_ac}};
    for (bool inside_solve : {false, true}) {
        for (bool transient : {false, true}) {
            auto cell = full_cell(13, 3);
            cell->parameters.implicit_weight = 0.6;  // the previous level's torques count
            State next(&cell->state, 1e-3, &cell->parameters, &cell->geometry);
            next.volt_ac = cell->state.volt_ac;
            next.volt_dc = cell->state.volt_dc;
            random_profile(next.tilt, 1.1, 0.4, 17);
            State& s = transient ? next : cell->state;
            std::vector<std::pair<std::string, std::vector<double>*>> changes;
            for (const auto& [what, field] : own) changes.push_back({what, &(s.*field)});
            if (transient && !inside_solve) {
                for (const auto& [what, field] : before)
                    changes.push_back({what, &(cell->state.*field)});
            }
            for (auto& [name, make] : readers()) {
                for (auto& [what, values] : changes) {
                    const auto eq = make();
                    s.scratch.release();
                    if (inside_solve) s.scratch.stamp = new_solve_stamp();
                    evaluate(*eq, s);  // leaves the shared values of the old fields
                    (*values)[6] += 0.3;
                    State copy = s;  // a copy starts without shared values
                    const Bands fresh = evaluate(*make(), copy);
                    EXPECT_TRUE(evaluate(*eq, s) == fresh)
                        << name << ", changed " << what << (inside_solve ? ", in a solve" : "")
                        << (transient ? ", transient" : "");
                    (*values)[6] -= 0.3;
                }
            }
            s.scratch.release();
        }
    }
}

// The same equation objects step a cell from one previous level and then from
// another (the first result released, so its memory may be reused), and from
// a previous State changed in place between two solves: every step equals the
// step of fresh objects from the same previous level.
TEST(SharedPassValues, PreviousLevelTermsBelongToOneSolve) {
    auto cell = full_cell(15, 8);
    Parameters& p = cell->parameters;
    p.implicit_weight = 0.6;
    cell->drive.volt_ac_0 = 2.0;
    auto make_list = [] {
        std::vector<std::unique_ptr<Equation>> owned;
        owned.push_back(std::make_unique<Volt_ACEquation>());
        owned.push_back(std::make_unique<FlowxEquation>());
        owned.push_back(std::make_unique<FlowyEquation>());
        owned.push_back(std::make_unique<TiltEquation>());
        owned.push_back(std::make_unique<TwistEquation>());
        return owned;
    };
    auto pointers = [](const std::vector<std::unique_ptr<Equation>>& owned) {
        std::vector<Equation*> list;
        for (const auto& e : owned) list.push_back(e.get());
        return list;
    };
    auto step = [&](const std::vector<Equation*>& list, State* previous) {
        return std::unique_ptr<State>(
            fixed_step_compute_state(list, &p, &cell->geometry, previous, 2e-4, 1e-12, 20));
    };
    auto same = [](const State& a, const State& b) {
        return a.tilt == b.tilt && a.twist == b.twist && a.flowx == b.flowx &&
               a.flowy == b.flowy && a.volt_ac == b.volt_ac;
    };

    State first = cell->state;
    State second = cell->state;
    random_profile(second.tilt, 0.8, 0.6, 41);
    random_profile(second.twist, 0.2, 0.5, 42);

    const auto reused = make_list();
    const std::vector<Equation*> list = pointers(reused);
    step(list, &first).reset();
    const auto from_second = step(list, &second);
    EXPECT_TRUE(same(*from_second, *step(pointers(make_list()), &second)));

    // The previous level changed in place, the same State object stepped again.
    second.tilt[7] += 0.2;
    second.twist[3] -= 0.3;
    const auto changed = step(list, &second);
    EXPECT_FALSE(same(*changed, *from_second));
    EXPECT_TRUE(same(*changed, *step(pointers(make_list()), &second)));
}

// A finished solve leaves no shared values in its State: what a host keeps
// is the fields alone.
TEST(SharedPassValues, ASolvedStateCarriesNoScratch) {
    auto cell = full_cell(21, 5);
    Volt_ACEquation ac;
    TiltEquation tilt;
    TwistEquation twist;
    TriDiagWorkSpace ws(21);
    semi_implicit_solve({&ac, &tilt, &twist}, &cell->state, 1e-10, 10, &ws);
    const SolveScratch& s = cell->state.scratch;
    EXPECT_EQ(s.stamp, 0u);
    EXPECT_EQ(s.tilt.angle.capacity() + s.tilt.sin.capacity() + s.twist.cos.capacity() +
                  s.node_sum.capacity() + s.link_turns.capacity(),
              0u);
}

// Interior rows of both tilt equations against the steady torque they are
// assembled from (the reference, which forms every term from the angles' own
// sines and cosines): static S_i, and in a time step the blend
// (1 − w)·S⁻_i + w·S_i plus the rotational viscosity. Cases: the director in
// the x–z plane, a uniform twist (with backflow along an azimuth), a varying
// twist without and with flow; with and without flexoelectricity and
// electrode charge; achiral and chiral (q0·d = ±π/2, which leaves the row's
// twist torque of the order of its other terms). Tolerance: rounding of sums
// of terms up to |S|.
TEST(SharedPassValues, LeanTiltRowsAreTheSteadyTorque) {
    struct Case {
        const char* name;
        bool twisted_equation, uniform_twist, flow, flexo_and_charge;
        double chiral_qd;  // q0·d
    } cases[] = {
        {"planar", false, true, true, false, 0.0},
        {"planar with flexo and charge", false, true, true, true, 0.0},
        {"uniform twist with flow", true, true, true, false, 0.0},
        {"uniform twist, flexo and charge", true, true, true, true, 0.0},
        {"varying twist at rest", true, false, false, false, 0.0},
        {"varying twist with flow, flexo and charge", true, false, true, true, 0.0},
        {"chiral, uniform twist with flow", true, true, true, false, 1.5707963267948966},
        {"chiral, varying twist at rest", true, false, false, false, 1.5707963267948966},
        {"chiral, varying twist with flow, flexo and charge", true, false, true, true,
         -1.5707963267948966},
    };
    for (const Case& c : cases) {
        for (double w : {-1.0, 0.6, 1.0}) {  // -1: static
            auto cell = full_cell(17, 11);
            Parameters& p = cell->parameters;
            State& base = cell->state;
            p.chiral_q0 = c.chiral_qd / p.thickness;
            if (!c.flexo_and_charge) {
                p.flexo = 0.0;
                base.surface_ions.clear();
            }
            if (c.uniform_twist) base.twist.assign(17, c.twisted_equation ? 0.7 : 0.0);
            if (!c.flow) {
                base.flowx.assign(17, 0.0);
                base.flowy.assign(17, 0.0);
            }
            if (!c.twisted_equation) base.flowy.assign(17, 0.0);
            p.implicit_weight = w < 0.0 ? 1.0 : w;
            State next(&base, 1.5e-3, &p, &cell->geometry);
            random_profile(next.tilt, 1.05, 0.45, 23);
            if (!c.uniform_twist) random_profile(next.twist, 0.5, 0.7, 24);
            random_profile(next.volt_ac, 1.0, 2.0, 25);
            random_profile(next.volt_dc, 0.4, 0.8, 26);
            if (c.flow) random_profile(next.flowx, 0.0, 2e-4, 27);
            if (c.flow && c.twisted_equation) random_profile(next.flowy, 0.0, 2e-4, 28);
            State& s = w < 0.0 ? base : next;

            TiltEquation twisted;
            TiltEquationXZ planar;
            Equation& eq = c.twisted_equation ? static_cast<Equation&>(twisted) : planar;
            auto steady = [&](uint64_t i, int back) {
                return reference::steady_torque(&s, i, back, c.twisted_equation);
            };
            const Bands b = evaluate(eq, s);
            const double r = p.thickness / 17.0;
            for (uint64_t i = 1; i + 1 < 17; ++i) {
                double expected = steady(i, 0);
                if (s.transient) {
                    const double dt = s.time - s.previous->time;
                    expected = (1.0 - p.implicit_weight) * steady(i, -1) +
                               p.implicit_weight * expected +
                               8.0 * r * r * (p.alpha3 - p.alpha2) *
                                   (s.previous->tilt[i] - s.tilt[i]) / (p.k11 * dt);
                }
                EXPECT_NEAR(b.residual[i], expected, 1e-12 * (1.0 + std::fabs(expected)))
                    << c.name << " w " << w << " node " << i;
            }
        }
    }
}

// The fold of a twist difference equals arcsin(sin x) in every branch of the
// triangle wave; NaN and infinities give NaN.
TEST(SharedPassValues, FoldIsTheArcsineOfTheSine) {
    const double pi = 3.141592653589793;
    for (double x : {0.0, 0.3, -1.2, pi / 2, -pi / 2, 1.6, -1.6, 2.5, pi, -pi, 4.0, 4.8, -5.0,
                     10.0, -7.5, 100.25, 1e3}) {
        EXPECT_NEAR(fold_angle(x), std::asin(std::sin(x)), 1e-12 * (1.0 + std::fabs(x))) << x;
        EXPECT_EQ(fold_angle(-x), -fold_angle(x)) << x;
    }
    EXPECT_TRUE(std::isnan(fold_angle(std::nan(""))));
    EXPECT_TRUE(std::isnan(fold_angle(INFINITY)));
    EXPECT_TRUE(std::isnan(fold_angle(-INFINITY)));
}
