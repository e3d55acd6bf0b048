// Calls the library cannot carry out end at once and leave every output as the
// host gave it: here the advancing intervals that step doubling could never
// finish (an infinite interval halves into infinite intervals).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lcd_state_call.h"
#include "norvane.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Finite on purpose: EXPECT_EQ can recognise an untouched entry, whereas a NaN never compares
// equal to itself.
constexpr double kSentinel = -12345.0;

TEST(RefusedCalls, LcdStateOverAnInfiniteIntervalWritesNothing) {
    // The finite interval is the control: with the same sentinels in place it must overwrite
    // flowy, which shows that the unchanged arrays of the infinite interval come from the refusal
    // and not from a call that never writes them.
    for (double dt : {kInf, 1e-3}) {
        PlanarCell cell;
        cell.tilt.assign(cell.tilt.size(), kSentinel);
        cell.volt_ac.assign(cell.volt_ac.size(), kSentinel);
        cell.flowy.assign(cell.flowy.size(), kSentinel);
        cell.solve(1.0, dt);
        if (std::isinf(dt)) {
            for (double t : cell.tilt) EXPECT_EQ(t, kSentinel);
            for (double v : cell.flowy) EXPECT_EQ(v, kSentinel);
            for (double h : cell.correction_history) EXPECT_EQ(h, -1.0);
        } else {
            // A finite interval from the same (absurd) start is carried out.
            EXPECT_NE(cell.flowy[0], kSentinel);
        }
    }
}

TEST(RefusedCalls, LcdDynamicsWithAnInfiniteIntervalWritesNothing) {
    // What counts is the difference t1 − t0, not the instants themselves. From -1e308 to 1e308
    // both ends are finite, but 2e308 exceeds the largest double (about 1.8e308) and becomes
    // infinite. Two equal infinite times give inf − inf = NaN, which is not an advancing interval,
    // so that call is carried out.
    struct Case {
        double t0, t1;
        bool refused;
    } cases[] = {{0.0, kInf, true}, {-1e308, 1e308, true}, {0.0, 1e-3, false}, {kInf, kInf, false}};
    for (const Case& c : cases) {
        const int32_t n = 5, m = 2, zero = 0, species = 0, passes = 20;
        const double d = 5e-6, tol = 1e-9, min_dt = 1e-4, change = 1e-3, weight = 1.0;
        PlanarCell material;
        std::vector<double> times{c.t0, c.t1}, volts{1.0, 1.0}, ac{1.0, 1.0}, dx(2, 0.0), dy(2, 0.0);
        std::vector<double> z(n, kSentinel), dz(n, kSentinel);
        std::vector<double> fields[6];
        // The fields also hold the starting profiles, so they get a plain finite value that the
        // accepted cases can solve from.
        for (auto& f : fields) f.assign(n * m, 0.5);
        // No pass count can be negative, so -7 marks an instant that was never reported.
        std::vector<int32_t> counts(m, -7);
        lcd_dynamics(&n, &m, times.data(), volts.data(), ac.data(), &d, material.elastic,
                     material.viscosity, &zero, &zero, material.dielectric, material.flexo,
                     material.anchoring, material.easy_tilt, material.reserved,
                     material.wall_twist, dx.data(), dy.data(), &species, nullptr, nullptr,
                     nullptr, nullptr, nullptr, z.data(), dz.data(), fields[0].data(),
                     fields[1].data(), fields[2].data(), fields[3].data(), fields[4].data(),
                     fields[5].data(), nullptr, nullptr, &passes, &tol, &min_dt, &change,
                     &weight, counts.data());
        if (c.refused) {
            for (double v : z) EXPECT_EQ(v, kSentinel) << c.t0 << " " << c.t1;
            for (int32_t k : counts) EXPECT_EQ(k, -7);
            for (auto& f : fields) {
                for (double v : f) EXPECT_EQ(v, 0.5);
            }
        } else {
            // A call carried out replaces the sentinel with the first node's coordinate, 0, and
            // reports passes for both instants.
            EXPECT_EQ(z[0], 0.0) << c.t0 << " " << c.t1;
            EXPECT_GE(counts[0], 3);
            EXPECT_GE(counts[1], 3);
        }
    }
}

}  // namespace
