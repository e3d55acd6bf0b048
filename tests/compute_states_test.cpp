// Time-series driver: the equation set chosen from the cell's configuration, and
// the walk over the instants (which State each instant starts from, and which
// drive it is solved under).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cell_fixture.h"
#include "equations/ion_equation.h"
#include "integration/compute_states.h"

namespace {

// Checks how a time series is set up and walked. The first test hands `build_equation_list` a
// table of cell configurations and compares the names and order of the equations it returns. The
// others run `compute_states` on an 11-node cell through `Walk`, which holds the cell, the
// starting States and the results. Each of them adds its starts, calls `run` once, then reads both
// the returned States and the drive members that the walk leaves in the shared `Parameters`.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Names of the list in pass order; an ion equation also shows its species.
std::vector<std::string> describe(const std::vector<Equation*>& list) {
    std::vector<std::string> out;
    for (Equation* e : list) {
        std::string s = e->name();
        // The species index is part of the compared text, so a list that skips a species or
        // numbers it wrongly fails: densities {5, 0, 3} must give 0 and 2, not 0 and 1.
        if (auto* ion = dynamic_cast<IonEquation*>(e)) s += " " + std::to_string(ion->species);
        out.push_back(s);
    }
    return out;
}

const char* const kAC = "ac potential equation";
const char* const kDC = "dc potential equation";
const char* const kIon0 = "ion transport equation 0";
const char* const kIon1 = "ion transport equation 1";
const char* const kIon2 = "ion transport equation 2";
const char* const kFx = "flow x equation";
const char* const kFxXZ = "flow x equation (no twist)";
const char* const kFy = "flow y equation";
const char* const kTilt = "tilt equation";
const char* const kTiltXZ = "tilt equation (no twist)";
const char* const kTwist = "twist equation";

struct ListCase {
    const char* label;
    std::vector<double> ac_flags;
    std::vector<double> density;  // one entry per species
    double flexo;                 // stored form, V
    double twist_0, twist_d;
    bool flow, flow_y;
    std::vector<std::string> expected;
    double chiral_q0 = 0.0;           // 1/m
    double twist_anchoring = 0.0;     // J/m², both plates
};

TEST(EquationList, FollowsTheCellConfiguration) {
    const double q = kHalfPiTest;
    const std::vector<ListCase> cases = {
        {"twisted, AC, flow both ways", {1}, {}, 0, 0, q, true, true,
         {kAC, kFx, kFy, kTilt, kTwist}},
        {"untwisted, AC, two species, flow x", {1}, {2, 3}, 0, 0, 0, true, false,
         {kAC, kIon0, kIon1, kDC, kFxXZ, kTiltXZ}},
        {"untwisted, two species, flow in both directions requested", {1}, {2, 3}, 0, 0, 0,
         true, true, {kAC, kIon0, kIon1, kDC, kFxXZ, kTiltXZ}},
        {"AC equation found at a later instant", {0, 0, 7}, {}, 0, 0, 0, false, false,
         {kAC, kTiltXZ}},
        {"NaN flag counts as AC", {0, kNaN}, {}, 0, 0, 0, false, false, {kAC, kTiltXZ}},
        {"all flags DC, nothing else", {0, 0}, {}, 0, 0, 0, false, false, {kTiltXZ}},
        {"no instants", {}, {}, 0, 0, 0, false, false, {kTiltXZ}},
        {"first species absent: no ions, no DC", {1}, {0, 5}, 0, 0, 0, false, false,
         {kAC, kTiltXZ}},
        {"first species absent, flexoelectric", {1}, {0, 5}, 2e-6, 0, 0, false, false,
         {kAC, kDC, kTiltXZ}},
        {"absent middle species skipped", {1}, {5, 0, 3}, 0, 0, 0, false, false,
         {kAC, kIon0, kIon2, kDC, kTiltXZ}},
        {"flexo at the threshold", {1}, {}, 1e-6, 0, 0, false, false, {kAC, kTiltXZ}},
        {"negative flexo above the threshold", {0}, {}, -1.5e-6, 0, 0, false, false,
         {kDC, kTiltXZ}},
        {"planar twist pi/2 at both plates, flow both ways", {1}, {}, 0, q, q, true, true,
         {kAC, kFy, kTilt, kTwist}},
        {"planar twist pi/2 at both plates, flow x only", {1}, {}, 0, q, q, true, false,
         {kAC, kTilt, kTwist}},
        {"uniform oblique twist, flow both ways", {1}, {}, 0, 0.3, 0.3, true, true,
         {kAC, kFxXZ, kFy, kTilt, kTwist}},
        {"uniform twist pi, no y component", {1}, {}, 0, 2 * q, 2 * q, true, true,
         {kAC, kFxXZ, kTilt, kTwist}},
        {"twisted, flow x only", {1}, {}, 0, 0, q, true, false, {kAC, kFx, kTilt, kTwist}},
        {"flow y without flow", {1}, {}, 0, 0, q, false, true, {kAC, kTilt, kTwist}},
        {"NaN wall twist", {1}, {}, 0, kNaN, kNaN, true, true, {kAC, kFx, kFy, kTilt, kTwist}},
        {"NaN twist at the top only", {1}, {}, 0, 0, kNaN, false, false, {kAC, kTilt, kTwist}},
        // A chiral material twists between plates of one azimuth once the
        // tilt varies: the twisting director and both flows.
        {"chiral, plates of one azimuth, flow both ways", {1}, {}, 0, 0, 0, true, true,
         {kAC, kFx, kFy, kTilt, kTwist}, 1e5},
        {"left-handed chiral, no flow", {1}, {}, 0, 0, 0, false, false, {kAC, kTilt, kTwist},
         -1e5},
        {"NaN pitch", {1}, {}, 0, 0, 0, false, false, {kAC, kTilt, kTwist}, kNaN},
        // Weak azimuthal anchoring alone leaves an achiral director at φ = 0
        // in the x–z plane.
        {"weak azimuthal anchoring, achiral, one azimuth", {1}, {}, 0, 0, 0, true, false,
         {kAC, kFxXZ, kTiltXZ}, 0.0, 1e-5},
        {"weak azimuthal anchoring, twisted", {1}, {}, 0, 0, q, true, false,
         {kAC, kFx, kTilt, kTwist}, 0.0, 1e-5},
    };
    for (const ListCase& c : cases) {
        Parameters p = test_parameters();
        p.flexo = c.flexo;
        p.twist_0 = c.twist_0;
        p.twist_d = c.twist_d;
        p.chiral_q0 = c.chiral_q0;
        p.twist_anchoring_0 = p.twist_anchoring_d = c.twist_anchoring;
        for (double rho : c.density) {
            p.ion_density.push_back(rho);
            p.ion_mobility.push_back(1e-9);
            p.ion_diffusion.push_back(2.5e-11);
            p.ion_charge.push_back(1.0);
            p.ion_surface.push_back(0.0);
            p.ion_surface.push_back(0.0);
        }
        const std::vector<Equation*> list = build_equation_list(c.ac_flags, c.flow, c.flow_y, &p);
        EXPECT_EQ(describe(list), c.expected) << c.label;
        for (Equation* e : list) {
            EXPECT_TRUE(e->residual_history.empty() && e->correction_history.empty()) << c.label;
            delete e;
        }
    }
}

// A small planar cell with fixed anchoring, with the States the host hands in.
struct Walk {
    // Must stay declared before `geometry`, whose initializer reads the thickness from it.
    Parameters parameters = test_parameters();
    Geometry geometry{11, parameters.thickness};
    // Owned here, while `results` holds raw pointers freed in the destructor. A State present in
    // both would be deleted twice.
    std::vector<std::unique_ptr<State>> starts;
    std::vector<State*> results;

    // Borrowed pointers in the order the starts were added; they stay valid as long as the `Walk`.
    std::vector<State*> start_list() {
        std::vector<State*> out;
        for (auto& s : starts) out.push_back(s.get());
        return out;
    }
    State* add_start(double time) {
        // The node count has to match the 11 of `geometry`. Each State has its own allocation, so
        // pointers returned earlier survive when the vector grows.
        starts.emplace_back(new State(11, &parameters, &geometry));
        starts.back()->time = time;
        return starts.back().get();
    }
    void run(const std::vector<double>& times, const std::vector<double>& volts,
             const std::vector<double>& ac, const std::vector<double>& dx,
             const std::vector<double>& dy, const std::vector<State*>& initial) {
        // Overwrites `results` without freeing it, so a second call on the same `Walk` would leak
        // the first series.
        results = compute_states(times, volts, ac, dx, dy, initial, false, false, &parameters,
                                 &geometry, 1e-10, 50, 1e-3, 1e-5);
    }
    ~Walk() {
        // Runs before the members are destroyed, so the cell and the starts still exist while the
        // results go.
        for (State* s : results) delete s;
    }
};

TEST(TimeSeries, EachInstantStartsFromTheRightState) {
    Walk w;
    State* s0 = w.add_start(0.25);
    w.add_start(0.5);  // instant 1 advances: its start is never used
    State* s2 = w.add_start(0.75);
    w.add_start(1.0);
    // Instant 0 is static whatever its time; 1 advances; 2 repeats 1 and 3 goes
    // back in time, both restart statically (3 from the initial profile); 4 advances.
    const std::vector<double> times = {5e-3, 6e-3, 6e-3, 4e-3, 4.5e-3};
    const std::vector<double> volts = {0.5, 1.0, 1.5, 2.0, 2.5};
    std::vector<State*> initial = w.start_list();
    initial.insert(initial.begin() + 3, nullptr);
    w.run(times, volts, {1, 1, 1, 1, 1}, {1, 2, 3, 4, 5}, {-1, -2, -3, -4, -5}, initial);

    ASSERT_EQ(w.results.size(), 5u);
    const std::vector<State*>& r = w.results;
    struct Expect {
        State* previous;
        bool transient;
        double time;
    };
    const Expect expect[] = {{s0, false, 0.25},
                             {r[0], true, 0.25 + 1e-3},
                             {s2, false, 0.75},
                             {nullptr, false, 0.0},
                             {r[3], true, 0.5e-3}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        for (State* s : initial) EXPECT_NE(r[i], s);
        EXPECT_EQ(r[i]->previous, expect[i].previous);
        EXPECT_EQ(r[i]->transient, expect[i].transient);
        EXPECT_NEAR(r[i]->time, expect[i].time, 1e-15);
        // The step or solve that reaches instant i sees the drive of instant i.
        EXPECT_NEAR(r[i]->volt_ac[0], volts[i], 1e-12);
        EXPECT_NEAR(r[i]->volt_ac[10], 0.0, 1e-12);
        EXPECT_GE(r[i]->pass_count, 3);
    }
    // The walk's drive ends with the call: neither the results nor the
    // caller's starts are left pointing at it.
    for (State* s : r) EXPECT_EQ(s->drive, State::no_drive());
    for (State* s : initial) {
        if (s != nullptr) {
            EXPECT_EQ(s->drive, State::no_drive());
        }
    }
}

TEST(TimeSeries, PotentialsFollowTheDriveKindOfEachInstant) {
    // Flexoelectricity brings the DC potential into the list: a DC instant drives
    // only the DC potential, an AC instant only the AC one.
    Walk w;
    w.parameters.flexo = 5e-12 / 8.854187817e-12;
    w.add_start(0.0);
    w.add_start(0.0);
    w.add_start(0.0);
    w.run({0, 1e-4, 2e-4}, {2.0, 3.0, -1.0}, {1, 0, 1}, {0, 0, 0}, {0, 0, 0}, w.start_list());
    ASSERT_EQ(w.results.size(), 3u);
    const double ac0[] = {2.0, 0.0, -1.0};
    const double dc0[] = {0.0, 3.0, 0.0};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(w.results[i]->volt_ac[0], ac0[i], 1e-9);
        EXPECT_NEAR(w.results[i]->volt_dc[0], dc0[i], 1e-6);
        EXPECT_NEAR(w.results[i]->volt_dc[10], 0.0, 1e-9);
    }
}

TEST(TimeSeries, DCDriveWithoutDCEquationGoesToTheACElectrode) {
    // No AC flag and nothing that needs the DC potential: no potential is solved,
    // yet the voltage is still written into the AC electrode value.
    Walk w;
    w.add_start(0.0);
    w.add_start(0.0);
    w.run({0, 1e-4}, {1.5, 4.0}, {0, 0}, {0, 0}, {0, 0}, w.start_list());
    ASSERT_EQ(w.results.size(), 2u);
    for (State* s : w.results)
        for (uint64_t i = 0; i < s->size; ++i) EXPECT_EQ(s->volt_ac[i], 0.0);
}

TEST(TimeSeries, NoInstantsGiveNoStates) {
    Walk w;
    w.run({}, {}, {}, {}, {}, {});
    EXPECT_TRUE(w.results.empty());
}

}  // namespace
