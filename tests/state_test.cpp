// The cell model: the parameter record built from the host's arrays, the grid,
// and the three ways a State comes into being.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "cell_fixture.h"
#include "model/geometry.h"
#include "model/parameters.h"
#include "model/state.h"

namespace {

// Pins down, with small hand-worked tables, how a Parameters record is filled from raw arrays, how
// a Geometry spaces its nodes, and how a State is started from an initial guess, copied, or
// created as the next time level. A State keeps the addresses of its parameters, geometry and
// drive, so the tests declare those objects first and compare the links by pointer. Values that
// are copied or formed by the same arithmetic are compared exactly; a tolerance appears where
// exponentials or long sums round.
constexpr double kEps0 = 8.854187817e-12;
// Compared bit for bit with the starting tilts, so this literal and kPi must be the same doubles
// that State writes.
const double kHalfPi = 1.5707963267948966;
const double kPi = 3.141592653589793;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every scalar member of the record, in declaration order.
std::vector<double> scalars(const Parameters& p) {
    // Flattening the record lets two of them be compared with one vector ==. Since NaN never
    // equals itself, a NaN that reaches a listed member makes the comparison fail even when both
    // records hold it.
    return {p.k11,        p.k22,        p.k33,       p.alpha1,     p.alpha2,      p.alpha3,
            p.alpha4,     p.alpha5,     p.alpha6,    p.flexo,      p.eps_perp,    p.eps_delta,
            p.tilt_0,     p.tilt_d,     p.twist_0,   p.twist_d,    p.anchoring_0, p.anchoring_d,
            p.flowx_0,    p.flowx_d,    p.flowy_0,   p.flowy_d,    p.thickness,   p.implicit_weight};
}

// The host's arrays of one init_parameters call, each entry distinct.
struct HostArrays {
    double thickness = 4.5e-6;
    double elastic[3] = {11e-12, 7e-12, 17e-12};
    // The sixth entry is a decoy: α6 is derived as α2 + α3 + α5, here −0.072 − 0.0042 + 0.051 =
    // −0.0252, so 123.0 must not turn up in the record.
    double viscosity[6] = {0.011, -0.072, -0.0042, 0.063, 0.051, 123.0};
    double dielectric[2] = {3.5, 9.25};
    // The first element is divided by ε0 on the way in, so 2·ε0 arrives as exactly 2.0. That holds
    // only while kEps0 is the same double as the divisor.
    double flexo[2] = {2.0 * kEps0, 5e-11};
    double anchoring[2] = {1e-4, 2e-5};
    double easy_tilt[2] = {1.49, 1.52};
    double reserved[2] = {0.25, 0.75};
    double wall_twist[2] = {0.1, 0.9};
    // Sets how many entries are read from the arrays below: one per species from density,
    // mobility, diffusion and charge, two from surface.
    int32_t species = 2;
    double density[2] = {4.0, 5.0};
    double mobility[2] = {1e-10, 2e-10};
    double diffusion[2] = {3e-12, 4e-12};
    double charge[2] = {1.0, -2.0};
    // Stored in pairs, bottom then top electrode for each species: 0.5 and 0.6 belong to species
    // 0, 0.7 and 0.8 to species 1.
    double surface[4] = {0.5, 0.6, 0.7, 0.8};
    double weight = 0.55;

    // Passes the members by address and returns a record with its own vectors. A test can
    // therefore change an entry and build again without disturbing a record made earlier.
    Parameters build() const {
        return init_parameters(&thickness, elastic, viscosity, dielectric, flexo, anchoring,
                               easy_tilt, reserved, wall_twist, &species, density, mobility,
                               diffusion, charge, surface, &weight);
    }
};

// The elastic constants and permittivities default to non-zero values while the other members
// listed here start at zero, so a record that is only partly filled in still has finite elastic
// ratios.
TEST(Parameters, DefaultRecord) {
    const Parameters p;
    EXPECT_EQ(p.k11, 1e-12);
    EXPECT_EQ(p.k22, 1e-12);
    EXPECT_EQ(p.k33, 1e-12);
    EXPECT_EQ(p.eps_perp, 10.0);
    EXPECT_EQ(p.eps_delta, 10.0);
    for (double v : {p.alpha1, p.alpha2, p.alpha3, p.alpha4, p.alpha5, p.alpha6, p.flexo, p.tilt_0,
                     p.tilt_d, p.twist_0, p.twist_d, p.anchoring_0, p.anchoring_d, p.flowx_0,
                     p.flowx_d, p.flowy_0, p.flowy_d, p.thickness})
        EXPECT_EQ(v, 0.0);
    // No drive unless one is applied: both electrodes and the lateral ones at
    // zero, no pressure gradient, the bottom electrode connected.
    const Drive d;
    for (double v : {d.volt_ac_0, d.volt_ac_d, d.volt_dc_0, d.volt_dc_d, d.field_x, d.field_y,
                     d.held_charge, d.dpdx, d.dpdy})
        EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(d.open_circuit);
    EXPECT_TRUE(p.ion_mobility.empty() && p.ion_diffusion.empty() && p.ion_charge.empty() &&
                p.ion_density.empty() && p.ion_surface.empty());
}

// Distinct inputs make a swapped pair of members show up as a mismatch. alpha6 is not compared
// here because it is computed rather than copied; the viscosity test below covers it.
TEST(InitParameters, PutsEveryHostValueInItsMember) {
    const HostArrays h;
    const Parameters p = h.build();
    EXPECT_EQ(p.thickness, 4.5e-6);
    EXPECT_EQ(p.implicit_weight, 0.55);
    EXPECT_EQ(p.k11, 11e-12);
    EXPECT_EQ(p.k22, 7e-12);
    EXPECT_EQ(p.k33, 17e-12);
    EXPECT_EQ(p.alpha1, 0.011);
    EXPECT_EQ(p.alpha2, -0.072);
    EXPECT_EQ(p.alpha3, -0.0042);
    EXPECT_EQ(p.alpha4, 0.063);
    EXPECT_EQ(p.alpha5, 0.051);
    EXPECT_EQ(p.eps_perp, 3.5);
    EXPECT_EQ(p.eps_delta, 9.25);
    EXPECT_EQ(p.flexo, 2.0);
    EXPECT_EQ(p.anchoring_0, 1e-4);
    EXPECT_EQ(p.anchoring_d, 2e-5);
    EXPECT_EQ(p.tilt_0, 1.49);
    EXPECT_EQ(p.tilt_d, 1.52);
    EXPECT_EQ(p.twist_0, 0.1);
    EXPECT_EQ(p.twist_d, 0.9);
    EXPECT_EQ(p.ion_density, (std::vector<double>{4.0, 5.0}));
    EXPECT_EQ(p.ion_mobility, (std::vector<double>{1e-10, 2e-10}));
    EXPECT_EQ(p.ion_diffusion, (std::vector<double>{3e-12, 4e-12}));
    EXPECT_EQ(p.ion_charge, (std::vector<double>{1.0, -2.0}));
    EXPECT_EQ(p.ion_surface, (std::vector<double>{0.5, 0.6, 0.7, 0.8}));
    // No host input reaches the wall velocities.
    for (double v : {p.flowx_0, p.flowx_d, p.flowy_0, p.flowy_d})
        EXPECT_EQ(v, 0.0);
}

// The two hosts differ only in entries that must be ignored. The NaN is the sharpest probe: if it
// reached a member listed by scalars() or a held charge, the vector comparison would fail.
TEST(InitParameters, ReservedValuesAndSecondFlexoElementHaveNoEffect) {
    HostArrays a, b;
    b.reserved[0] = -9.0;
    b.reserved[1] = kNaN;
    b.flexo[1] = 1.0;
    const Parameters pa = a.build(), pb = b.build();
    EXPECT_EQ(scalars(pa), scalars(pb));
    EXPECT_EQ(pa.ion_surface, pb.ion_surface);

    a.flexo[0] = kEps0;  // 1 C/m·ε0 is exactly 1 V once divided by ε0
    EXPECT_EQ(a.build().flexo, 1.0);
}

// Null pointers stand in for the five species arrays, so any read of them at a count of zero would
// crash the test instead of passing unnoticed. The count itself and the weight still need valid
// addresses.
TEST(InitParameters, NoSpeciesReadsNoSpeciesArray) {
    HostArrays h;
    h.species = 0;
    const Parameters p =
        init_parameters(&h.thickness, h.elastic, h.viscosity, h.dielectric, h.flexo, h.anchoring,
                        h.easy_tilt, h.reserved, h.wall_twist, &h.species, nullptr, nullptr,
                        nullptr, nullptr, nullptr, &h.weight);
    EXPECT_TRUE(p.ion_mobility.empty() && p.ion_diffusion.empty() && p.ion_charge.empty() &&
                p.ion_density.empty() && p.ion_surface.empty());
}

// One row of the viscosity table: the fifth host value, then the three coefficients that depend on
// it. alpha5 is what goes in and expected_alpha5 what must come out.
struct ViscosityCase {
    const char* what;
    double alpha5;  // host's fifth value; the others are (1, 2, 3, 4, ·, 99)
    double alpha4, expected_alpha5, alpha6;
};

// A zero fifth value means α4 is shared equally: 4 becomes α4 = 2 and α5 = 2, and α6 = 2 + 3 + 2 =
// 7. With 0.5 nothing is split and α6 = 2 + 3 + 0.5 = 5.5. Negative zero compares equal to zero
// and splits too, while NaN does not, so α4 stays 4 and NaN carries on into α6.
TEST(InitParameters, ViscositySplitAndParodiRelation) {
    const ViscosityCase cases[] = {
        {"zero α5 splits α4", 0.0, 2.0, 2.0, 7.0},
        {"negative zero counts as zero", -0.0, 2.0, 2.0, 7.0},
        {"non-zero α5 kept", 0.5, 4.0, 0.5, 5.5},
        {"NaN is not zero", kNaN, 4.0, kNaN, kNaN},
    };
    for (const ViscosityCase& c : cases) {
        HostArrays h;
        const double v[6] = {1.0, 2.0, 3.0, 4.0, c.alpha5, 99.0};
        std::copy(v, v + 6, h.viscosity);
        const Parameters p = h.build();
        EXPECT_EQ(p.alpha1, 1.0) << c.what;
        EXPECT_EQ(p.alpha2, 2.0) << c.what;
        EXPECT_EQ(p.alpha3, 3.0) << c.what;
        EXPECT_EQ(p.alpha4, c.alpha4) << c.what;
        // EXPECT_EQ can't confirm a NaN, which is unequal to itself, so this row needs its own
        // branch.
        if (std::isnan(c.expected_alpha5)) {
            EXPECT_TRUE(std::isnan(p.alpha5)) << c.what;
            EXPECT_TRUE(std::isnan(p.alpha6)) << c.what;
        } else {
            EXPECT_EQ(p.alpha5, c.expected_alpha5) << c.what;
            EXPECT_EQ(p.alpha6, c.alpha6) << c.what;
        }
    }
}

// N nodes leave N − 1 gaps, and each end node owns half a gap. Three nodes over 4e-6 give a gap of
// 2e-6 and widths 1e-6, 2e-6, 1e-6. With two nodes both are end nodes, and the two halves make up
// the whole thickness.
TEST(Geometry, SmallGrids) {
    const Geometry two(2, 5e-6);
    EXPECT_EQ(two.size, 2);
    EXPECT_EQ(two.z, (std::vector<double>{0.0, 5e-6}));
    EXPECT_EQ(two.dz, (std::vector<double>{2.5e-6, 2.5e-6}));

    const Geometry three(3, 4e-6);
    EXPECT_EQ(three.size, 3);
    EXPECT_EQ(three.z, (std::vector<double>{0.0, 2e-6, 4e-6}));
    EXPECT_EQ(three.dz, (std::vector<double>{1e-6, 2e-6, 1e-6}));
}

// The exact comparison fixes the method as well as the result: computing z as i·h would differ
// from repeated addition in the last bits. The accumulated rounding is also why the last node is
// only required to lie near d.
TEST(Geometry, PositionsAreARunningSumAndWidthsAddUpToTheThickness) {
    const double d = 7.3e-6;
    const Geometry g(1001, d);
    const double h = d / 1000.0;
    ASSERT_EQ(g.z.size(), 1001u);
    EXPECT_EQ(g.z[0], 0.0);
    // ASSERT stops at the first wrong node; EXPECT could report up to a thousand follow-on
    // failures.
    for (size_t i = 1; i < g.z.size(); ++i) ASSERT_EQ(g.z[i], g.z[i - 1] + h) << i;
    EXPECT_NEAR(g.z.back(), d, 1e-12 * d);
    EXPECT_NEAR(std::accumulate(g.dz.begin(), g.dz.end(), 0.0), d, 1e-12 * d);
    EXPECT_EQ(g.dz.front(), 0.5 * h);
    EXPECT_EQ(g.dz.back(), 0.5 * h);
    EXPECT_EQ(g.dz[500], h);
}

// One row of the tilt table: the two inputs that select the profile, the node count, and the tilt
// expected at each node.
struct TiltCase {
    double eps_delta, tilt_d;
    uint64_t n;
    std::vector<double> tilt;
};

// Negative anisotropy starts at π/2, zero or positive at 0. A top easy tilt beyond π/2 then
// overwrites the nodes from index N/2 (integer division) with π: N = 5 switches nodes 2 to 4, N =
// 3 nodes 1 and 2. A top tilt of exactly π/2 switches nothing.
TEST(StartingState, TiltFollowsAnisotropyAndTopEasyAxis) {
    const TiltCase cases[] = {
        {-1.0, 0.0, 5, {kHalfPi, kHalfPi, kHalfPi, kHalfPi, kHalfPi}},
        {0.0, 0.0, 5, {0, 0, 0, 0, 0}},
        {5.0, 0.0, 5, {0, 0, 0, 0, 0}},
        {5.0, 2.0, 5, {0, 0, kPi, kPi, kPi}},
        {5.0, 2.0, 4, {0, 0, kPi, kPi}},
        {5.0, 2.0, 3, {0, kPi, kPi}},
        {5.0, 2.0, 2, {0, kPi}},
        {5.0, kHalfPi, 5, {0, 0, 0, 0, 0}},
        {-1.0, 2.0, 5, {kHalfPi, kHalfPi, kPi, kPi, kPi}},
    };
    for (const TiltCase& c : cases) {
        Parameters p = test_parameters();
        p.eps_delta = c.eps_delta;
        p.tilt_d = c.tilt_d;
        Geometry g(c.n, p.thickness);
        const State s(c.n, &p, &g);
        EXPECT_EQ(s.tilt, c.tilt) << "eps_delta " << c.eps_delta << " tilt_d " << c.tilt_d
                                  << " N " << c.n;
    }
}

// Potentials run linearly between the electrodes: 2 V to 0 over three nodes gives 2, 1, 0, and 0
// to 3 V over four gives 0, 1, 2, 3. The twist does not interpolate; it takes twist_0 throughout
// and leaves twist_d = 1.3 unused.
TEST(StartingState, ScalarsLinksPotentialsTwistAndFlow) {
    Parameters p = test_parameters();
    Drive drive;
    drive.volt_ac_0 = 2.0;
    drive.volt_dc_d = 3.0;
    p.twist_0 = 0.5;
    p.twist_d = 1.3;
    Geometry g3(3, p.thickness), g4(4, p.thickness);

    const State s(3, &p, &g3, &drive);
    EXPECT_EQ(s.drive, &drive);
    EXPECT_EQ(s.size, 3u);
    EXPECT_EQ(s.time, 0.0);
    EXPECT_FALSE(s.transient);
    EXPECT_EQ(s.previous, nullptr);
    EXPECT_EQ(s.pass_count, 0);
    EXPECT_EQ(s.parameters, &p);
    EXPECT_EQ(s.geometry, &g3);
    EXPECT_EQ(s.volt_ac, (std::vector<double>{2.0, 1.0, 0.0}));
    EXPECT_EQ(s.twist, (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(s.flowx, (std::vector<double>(3, 0.0)));
    EXPECT_EQ(s.flowy, (std::vector<double>(3, 0.0)));
    EXPECT_TRUE(s.ions.empty());
    EXPECT_TRUE(s.surface_ions.empty());

    const State t(4, &p, &g4, &drive);
    EXPECT_EQ(t.volt_dc, (std::vector<double>{0.0, 1.0, 2.0, 3.0}));
    // Built without a drive: the potentials are zero, and so is the drive it reads.
    const State u(3, &p, &g3);
    EXPECT_EQ(u.volt_ac, (std::vector<double>(3, 0.0)));
    EXPECT_EQ(u.volt_dc, (std::vector<double>(3, 0.0)));
    // A State built without a drive points at the shared zero drive, not at null, so code reading
    // the potentials through this link needs no null check.
    EXPECT_EQ(u.drive, State::no_drive());
    EXPECT_EQ(u.drive->volt_ac_0, 0.0);
}

// One ion species with the exponent B its profile must have, where B = charge · mobility /
// diffusion · drop. A positive B piles the ions up towards the top electrode.
struct Species {
    double density, charge, mobility, diffusion, surface_0, surface_d;
    double expected_b;  // 0: uniform profile
};

struct IonCase {
    const char* what;
    double volt_dc_0, volt_dc_d;
    std::vector<Species> species;
};

// With d = 5e-6 and ε⊥ = 7, a held-charge difference of this size gives a
// drop of 1 V per unit of charge number.
const double kUnitHeld = 7.0 * kEps0 / (5e-6 * 5e-6);

// The drop is bottom minus top potential plus the part set by the held charges, where equal
// amounts on both electrodes cancel. For density 3 and B = ln 2 the profile is 3·ln 2·2^x, rising
// from about 2.08 to 4.16 with mean 3. A drop of 1e-16 still counts as none, although B would be
// 0.1; at 2e-16 the profile bends with B = 0.2.
TEST(StartingState, IonProfilesInTheStartingDrop) {
    const double ln2 = std::log(2.0);
    const IonCase cases[] = {
        {"no drop", 0.7, 0.7, {{1.0, 1.0, 1e-9, 1e-9, 2.0, 2.0, 0.0}}},
        {"drop at the threshold", 1e-16, 0.0, {{1.0, 1.0, 1e6, 1e-9, 0.0, 0.0, 0.0}}},
        {"drop just above the threshold", 2e-16, 0.0, {{1.0, 1.0, 1e6, 1e-9, 0.0, 0.0, 0.2}}},
        {"electrode drop, B = ln 2", 1.0, 0.0, {{3.0, 1.0, ln2 * 1e-9, 1e-9, 0.0, 0.0, ln2}}},
        {"negative charge falls across the cell",
         1.0, 0.0, {{3.0, -1.0, ln2 * 1e-9, 1e-9, 0.0, 0.0, -ln2}}},
        {"top electrode potential counts with its sign",
         0.0, 1.0, {{3.0, 1.0, ln2 * 1e-9, 1e-9, 0.0, 0.0, -ln2}}},
        {"inactive species ignore the drop",
         5.0, 0.0, {{0.0, 1.0, 1e-9, 1e-9, 0.0, 0.0, 0.0}, {-1.0, 1.0, 1e-9, 1e-9, 0.0, 0.0, 0.0}}},
        // Species 1 holds no mobile charge but its held charge sets the drop
        // that shapes species 0, which comes before it.
        {"held charge of a later species drives the first",
         0.0, 0.0,
         {{3.0, 1.0, ln2 * 1e-9, 1e-9, 0.0, 0.0, ln2},
          {0.0, -1.0, 1e-9, 1e-9, 0.0, kUnitHeld, 0.0}}},
    };
    // Nine nodes make x a multiple of 1/8, which a double holds exactly, so the expected profile
    // carries no rounding from the position.
    const uint64_t n = 9;
    for (const IonCase& c : cases) {
        Parameters p = test_parameters();
        Drive drive;
        drive.volt_dc_0 = c.volt_dc_0;
        drive.volt_dc_d = c.volt_dc_d;
        // All species are entered before the State is built, because the starting drop depends on
        // the held charge of the whole list, including species with no mobile ions.
        for (const Species& s : c.species) {
            p.ion_density.push_back(s.density);
            p.ion_charge.push_back(s.charge);
            p.ion_mobility.push_back(s.mobility);
            p.ion_diffusion.push_back(s.diffusion);
            p.ion_surface.push_back(s.surface_0);
            p.ion_surface.push_back(s.surface_d);
        }
        Geometry g(n, p.thickness);
        const State state(n, &p, &g, &drive);
        // The sizes are asserted, not just expected, since the loop below indexes both arrays by
        // species.
        ASSERT_EQ(state.ions.size(), c.species.size()) << c.what;
        ASSERT_EQ(state.surface_ions.size(), c.species.size()) << c.what;
        for (size_t k = 0; k < c.species.size(); ++k) {
            const Species& s = c.species[k];
            EXPECT_EQ(state.surface_ions[k], (std::vector<double>{s.surface_0, s.surface_d}))
                << c.what;
            ASSERT_EQ(state.ions[k].size(), n) << c.what;
            for (uint64_t i = 0; i < n; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(n - 1);
                const double b = s.expected_b;
                // c̄ B e^(Bz/d)/(e^B − 1): mean c̄ over the cell.
                const double expected =
                    b == 0.0 ? s.density : s.density * b * std::exp(b * x) / std::expm1(b);
                // The tolerance is relative, so a species of zero density must come out as exactly
                // zero. One of density −1 is expected to keep −1 at each node.
                EXPECT_NEAR(state.ions[k][i], expected, 1e-11 * std::fabs(expected))
                    << c.what << " species " << k << " node " << i;
            }
        }
    }
}

TEST(StartingState, OverflowingExponentialStaysFinite) {
    // B = 1000: e^B overflows, the bounded exponential cancels the bounded
    // denominator at the top node.
    Parameters p = test_parameters();
    Drive drive;
    drive.volt_dc_0 = 1000.0;
    p.ion_density = {2.0};
    p.ion_charge = {1.0};
    p.ion_mobility = {1e-9};
    p.ion_diffusion = {1e-9};
    p.ion_surface = {0.0, 0.0};
    Geometry g(11, p.thickness);
    const State s(11, &p, &g, &drive);
    for (double c : s.ions[0]) EXPECT_TRUE(std::isfinite(c)) << c;
    // A = B·c̄/1.797693e308; below the bound the profile is A·e^(Bz/d), above it
    // every node saturates at A times the bound, i.e. B·c̄.
    const double a = 2000.0 / 1.797693e308;
    EXPECT_NEAR(s.ions[0][0], a, 1e-12 * a);
    // Node 7 is the last one below the cap: e^700 is about 1e304 and gives a density near 0.11,
    // while e^800 at node 8 would overflow. Rounding in an exponent of 700 becomes relative error
    // in the result, hence a wider tolerance than at node 0.
    EXPECT_NEAR(s.ions[0][7], a * std::exp(700.0), 1e-9 * a * std::exp(700.0));
    EXPECT_NEAR(s.ions[0][8], 2000.0, 1e-9 * 2000.0);
    EXPECT_NEAR(s.ions[0].back(), 2000.0, 1e-9 * 2000.0);
}

// The arrays are duplicated while previous, parameters and geometry stay shared addresses. Unlike
// a new time level, a copy also keeps its time, transient flag and pass count.
TEST(StateCopy, DuplicatesArraysAndKeepsEveryScalarAndLink) {
    TestCell cell(6);
    State& s = cell.state;
    State other(6, &cell.parameters, &cell.geometry);
    random_profile(s.tilt, 1.0, 0.3, 3);
    random_profile(s.volt_ac, 1.0, 0.3, 4);
    s.ions = {{1, 2, 3, 4, 5, 6}};
    s.surface_ions = {{0.5, 0.25}};
    s.time = 3e-3;
    s.transient = true;
    s.previous = &other;
    s.pass_count = 17;

    State copy(s);
    EXPECT_EQ(copy.size, s.size);
    EXPECT_EQ(copy.time, 3e-3);
    EXPECT_TRUE(copy.transient);
    EXPECT_EQ(copy.previous, &other);
    EXPECT_EQ(copy.pass_count, 17);
    EXPECT_EQ(copy.parameters, &cell.parameters);
    EXPECT_EQ(copy.geometry, &cell.geometry);
    EXPECT_EQ(copy.tilt, s.tilt);
    EXPECT_EQ(copy.volt_ac, s.volt_ac);
    EXPECT_EQ(copy.ions, s.ions);
    EXPECT_EQ(copy.surface_ions, s.surface_ions);

    // Writing to the copy must leave the source alone; the nested ion vector is tried as well as a
    // flat field.
    copy.tilt[2] = -1.0;
    copy.ions[0][0] = -1.0;
    EXPECT_NE(s.tilt[2], -1.0);
    EXPECT_EQ(s.ions[0][0], 1.0);
}

// Only a positive step makes the level transient, yet the time moves by dt whatever its sign:
// −1e-4 from 2e-3 gives 1.9e-3. The potentials are zeroed, not carried, so a caller has to solve
// or set them before relying on them.
TEST(NextTimeLevel, CarriesFieldsZeroesPotentialsAndAdvancesTime) {
    TestCell cell(5);
    State& prev = cell.state;
    random_profile(prev.tilt, 0.5, 0.2, 5);
    random_profile(prev.twist, 0.2, 0.1, 6);
    random_profile(prev.flowx, 0.0, 1e-4, 7);
    random_profile(prev.flowy, 0.0, 1e-4, 8);
    random_profile(prev.volt_ac, 1.0, 0.5, 9);
    random_profile(prev.volt_dc, 1.0, 0.5, 10);
    prev.ions = {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}};
    prev.surface_ions = {{0.1, 0.2}, {0.3, 0.4}};
    prev.time = 2e-3;
    prev.pass_count = 9;
    // Separate objects from those prev points to, so the link checks can tell the constructor's
    // arguments from links inherited from prev. The drive is the one link taken from prev.
    Parameters other_parameters = test_parameters();
    Geometry other_geometry(5, 1e-6);

    const struct {
        double dt;
        bool transient;
    } cases[] = {{1e-4, true}, {0.0, false}, {-1e-4, false}};
    for (const auto& c : cases) {
        const State s(&prev, c.dt, &other_parameters, &other_geometry);
        EXPECT_EQ(s.transient, c.transient) << c.dt;
        EXPECT_EQ(s.time, c.dt + 2e-3) << c.dt;
        EXPECT_EQ(s.previous, &prev);
        EXPECT_EQ(s.pass_count, 0);
        EXPECT_EQ(s.size, 5u);
        EXPECT_EQ(s.parameters, &other_parameters);
        EXPECT_EQ(s.geometry, &other_geometry);
        EXPECT_EQ(s.drive, &cell.drive);  // solved under the drive of the level before
        EXPECT_EQ(s.tilt, prev.tilt);
        EXPECT_EQ(s.twist, prev.twist);
        EXPECT_EQ(s.flowx, prev.flowx);
        EXPECT_EQ(s.flowy, prev.flowy);
        EXPECT_EQ(s.ions, prev.ions);
        EXPECT_EQ(s.surface_ions, prev.surface_ions);
        EXPECT_EQ(s.volt_ac, std::vector<double>(5, 0.0));
        EXPECT_EQ(s.volt_dc, std::vector<double>(5, 0.0));
    }
}

// init does not resize the arrays: afterwards size is 7 while tilt still holds its 4 entries.
// Whoever calls it on a filled State must bring the fields to the new length before anything loops
// over size.
TEST(StateInit, SetsSizeAndLinksOnly) {
    TestCell cell(4);
    Parameters p2 = test_parameters();
    Geometry g2(7, 1e-6);
    State& s = cell.state;
    s.time = 1.5;
    const std::vector<double> tilt = s.tilt;
    s.init(7, &p2, &g2);
    EXPECT_EQ(s.size, 7u);
    EXPECT_EQ(s.parameters, &p2);
    EXPECT_EQ(s.geometry, &g2);
    EXPECT_EQ(s.time, 1.5);
    EXPECT_EQ(s.tilt, tilt);
}

}  // namespace
