// Tilt torque balance: the Jacobian where it is exact, the untwisted variant,
// the plate rows and the time blend.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "cell_fixture.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "model/constants.h"
#include "solver/newton.h"
#include "steady_torque.h"

namespace {

struct Bands {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Bands(size_t n)
        : residual(n, 7.0), lower(n - 1, 7.0), upper(n - 1, 7.0), diagonal(n, 7.0) {}
};

// A deformed cell with AC and DC potentials and backflow along x, but no twist,
// no flow along y, no ions and no flexoelectricity: the parts of the state the
// Jacobian differentiates exactly.
std::unique_ptr<TestCell> exact_jacobian_cell(uint64_t n, uint32_t seed) {
    auto cell = std::make_unique<TestCell>(n);
    State& s = cell->state;
    random_profile(s.tilt, 1.0, 0.5, seed);
    random_profile(s.volt_ac, 1.0, 2.0, seed + 1);
    random_profile(s.volt_dc, 0.5, 1.0, seed + 2);
    random_profile(s.flowx, 0.0, 1e-4, seed + 3);
    return cell;
}

void expect_jacobian_matches(Equation& eq, State& state) {
    const size_t n = state.size;
    Bands j(n), plus(n), minus(n);
    eq.evaluate(j.residual, j.lower, j.upper, j.diagonal, &state);
    const double h = 1e-6;
    for (size_t k = 1; k + 1 < n; ++k) {
        State a = state, b = state;
        a.tilt[k] += h;
        b.tilt[k] -= h;
        eq.evaluate(plus.residual, plus.lower, plus.upper, plus.diagonal, &a);
        eq.evaluate(minus.residual, minus.lower, minus.upper, minus.diagonal, &b);
        auto fd = [&](size_t row) { return (plus.residual[row] - minus.residual[row]) / (2 * h); };
        const double scale = 1.0 + std::fabs(j.diagonal[k]);
        EXPECT_NEAR(j.diagonal[k], fd(k), 1e-6 * scale) << "diagonal " << k;
        if (k + 1 < n - 1) {
            EXPECT_NEAR(j.lower[k], fd(k + 1), 1e-6 * scale) << "lower " << k;
        }
        if (k > 1) {
            EXPECT_NEAR(j.upper[k - 1], fd(k - 1), 1e-6 * scale) << "upper " << k - 1;
        }
    }
}

TEST(TiltEquation, InteriorJacobianMatchesFiniteDifferencesStaticAndTransient) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        auto cell = exact_jacobian_cell(13, seed * 10);
        TiltEquation tilt;
        TiltEquationXZ tilt_xz;
        expect_jacobian_matches(tilt, cell->state);
        expect_jacobian_matches(tilt_xz, cell->state);

        // A later time level with the implicit weight between the levels.
        cell->parameters.implicit_weight = 0.6;
        State next(&cell->state, 1e-3, &cell->parameters, &cell->geometry);
        random_profile(next.tilt, 1.0, 0.5, seed + 99);
        next.volt_ac = cell->state.volt_ac;
        next.volt_dc = cell->state.volt_dc;
        expect_jacobian_matches(tilt, next);
        expect_jacobian_matches(tilt_xz, next);
    }
}

// The chiral torque K22·q0·sin 2θ·∂φ/∂z of a twisting director: its part of
// the rows (with q0 against without) has the derivative in θ_i that its part
// of the diagonal says, and nothing off the diagonal, statically and in a time
// step with a blend weight below 1 (the torque acts at the new level in both
// parts of the blend, so its entry carries no weight). The twist-elastic
// torque, left out of the Jacobian, cancels in the difference. Central
// differences with h = 1e-6 are good to about 1e-9 of the torque.
TEST(TiltEquation, ChiralPartOfTheJacobianMatchesFiniteDifferences) {
    const uint64_t n = 13;
    for (uint32_t seed : {1u, 2u}) {
        for (double qd : {3.0, -3.0}) {
            auto cell = exact_jacobian_cell(n, seed * 10);
            cell->parameters.implicit_weight = 0.6;
            random_profile(cell->state.twist, 0.5, 1.5, seed + 40);
            State next(&cell->state, 1e-3, &cell->parameters, &cell->geometry);
            random_profile(next.tilt, 1.0, 0.5, seed + 99);
            random_profile(next.twist, 0.3, 1.5, seed + 41);
            for (State* s : {&cell->state, &next}) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " q0·d " << qd
                                                << (s->transient ? " transient" : " static"));
                TiltEquation eq;
                auto chiral_part = [&](State& state, Bands& out) {
                    Bands with(n), without(n);
                    state.parameters->chiral_q0 = qd / state.parameters->thickness;
                    eq.evaluate(with.residual, with.lower, with.upper, with.diagonal, &state);
                    state.parameters->chiral_q0 = 0.0;
                    eq.evaluate(without.residual, without.lower, without.upper,
                                without.diagonal, &state);
                    for (size_t i = 0; i < n; ++i) {
                        out.residual[i] = with.residual[i] - without.residual[i];
                        out.diagonal[i] = with.diagonal[i] - without.diagonal[i];
                    }
                    for (size_t i = 0; i + 1 < n; ++i) {
                        out.lower[i] = with.lower[i] - without.lower[i];
                        out.upper[i] = with.upper[i] - without.upper[i];
                    }
                };
                Bands part(n), plus(n), minus(n);
                chiral_part(*s, part);
                double largest = 0.0;
                for (size_t i = 1; i + 1 < n; ++i) {
                    largest = std::fmax(largest, std::fabs(part.residual[i]));
                    EXPECT_EQ(part.lower[i - 1], 0.0) << i;
                    EXPECT_EQ(part.upper[i], 0.0) << i;
                }
                EXPECT_GT(largest, 0.1);  // the torque is of the order of the others
                const double h = 1e-6;
                for (size_t k = 1; k + 1 < n; ++k) {
                    State a = *s, b = *s;
                    a.tilt[k] += h;
                    b.tilt[k] -= h;
                    chiral_part(a, plus);
                    chiral_part(b, minus);
                    for (size_t row = k - 1; row <= k + 1; ++row) {
                        if (row == 0 || row + 1 == n) continue;
                        const double fd = (plus.residual[row] - minus.residual[row]) / (2 * h);
                        const double expected = row == k ? part.diagonal[k] : 0.0;
                        EXPECT_NEAR(fd, expected, 1e-6 * (1.0 + largest))
                            << "row " << row << " column " << k;
                    }
                }
            }
        }
    }
}

TEST(TiltEquation, UntwistedVariantEqualsTiltEquationWithoutTwistAndIgnoresTwistAndVy) {
    auto cell = exact_jacobian_cell(17, 7);
    cell->parameters.flexo = 0.3;
    cell->parameters.anchoring_0 = 2e-5;  // weak anchoring rows on both plates
    cell->parameters.anchoring_d = 3e-5;
    State& s = cell->state;
    random_profile(s.flowy, 0.0, 1e-3, 8);
    TiltEquation tilt;
    TiltEquationXZ tilt_xz;
    Bands a(17), b(17), c(17);
    tilt.evaluate(a.residual, a.lower, a.upper, a.diagonal, &s);
    tilt_xz.evaluate(b.residual, b.lower, b.upper, b.diagonal, &s);
    EXPECT_EQ(a.residual, b.residual);
    EXPECT_EQ(a.diagonal, b.diagonal);
    EXPECT_EQ(a.lower, b.lower);
    EXPECT_EQ(a.upper, b.upper);

    // Twist and vy change the twisted-director equation, not the planar one.
    random_profile(s.twist, 0.3, 1.0, 11);
    tilt_xz.evaluate(c.residual, c.lower, c.upper, c.diagonal, &s);
    EXPECT_EQ(c.residual, b.residual);
    EXPECT_EQ(c.diagonal, b.diagonal);
    tilt.evaluate(c.residual, c.lower, c.upper, c.diagonal, &s);
    EXPECT_NE(c.residual, b.residual);

    EXPECT_EQ(tilt.name(), "tilt equation");
    EXPECT_EQ(tilt_xz.name(), "tilt equation (no twist)");
}

TEST(TiltEquation, UniformEasyTiltIsAnEquilibriumAndTwoNodesWriteOnlyPlateRows) {
    for (uint64_t n : {2u, 3u, 25u}) {
        TestCell cell(n);
        cell.parameters.tilt_0 = cell.parameters.tilt_d = 0.4;
        cell.parameters.anchoring_d = 1e-4;
        cell.state.tilt.assign(n, 0.4);
        TiltEquation eq;
        Bands b(n);
        eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &cell.state);
        for (double r : b.residual) EXPECT_EQ(r, 0.0);
        EXPECT_EQ(b.diagonal[0], static_cast<double>(n));  // fixed tilt at the bottom
        EXPECT_EQ(b.upper[0], 0.0);
    }
}

TEST(TiltEquation, FixedPlateIsSetByOneCorrection) {
    TestCell cell(11);
    random_profile(cell.state.tilt, 0.9, 0.5, 5);
    cell.parameters.tilt_0 = 0.25;
    cell.parameters.tilt_d = 1.2;
    TiltEquation eq;
    TriDiagWorkSpace ws(11);
    tri_newton(&eq, &cell.state, &ws);
    EXPECT_NEAR(cell.state.tilt[0], 0.25, 1e-15);
    EXPECT_NEAR(cell.state.tilt[10], 1.2, 1e-15);
}

TEST(TiltEquation, TransientWithUnchangedFieldsHasOnlyTheSteadyTorque) {
    auto cell = exact_jacobian_cell(9, 21);
    TiltEquation eq;
    Bands steady(9), blended(9);
    eq.evaluate(steady.residual, steady.lower, steady.upper, steady.diagonal, &cell->state);
    for (double w : {0.0, 0.5, 1.0}) {
        cell->parameters.implicit_weight = w;
        State next(&cell->state, 2e-3, &cell->parameters, &cell->geometry);
        next.volt_ac = cell->state.volt_ac;
        next.volt_dc = cell->state.volt_dc;
        eq.evaluate(blended.residual, blended.lower, blended.upper, blended.diagonal, &next);
        for (size_t i = 1; i + 1 < 9; ++i) {
            EXPECT_NEAR(blended.residual[i], steady.residual[i], 1e-13 * (1 + std::fabs(steady.residual[i])));
        }
    }
}

// Weak anchoring beyond the sine regime: the fallback row must push the
// surface tilt back toward the easy axis whichever side it deviates to, and
// equal the original squared-deviation row where that one already restores.
TEST(TiltEquation, FallbackAnchoringRowRestoresForBothSignsAtBothPlates) {
    const double easy = 0.8;
    const double w = 4e-5;
    struct Case {
        bool bottom;
        double delta;
    } cases[] = {{true, 0.9}, {true, -0.9}, {false, 0.9}, {false, -0.9}};
    for (const Case& c : cases) {
        TestCell cell(11);
        cell.parameters.tilt_0 = cell.parameters.tilt_d = easy;
        cell.parameters.anchoring_0 = cell.parameters.anchoring_d = w;
        cell.state.tilt.assign(11, easy);
        const size_t plate = c.bottom ? 0 : 10;
        cell.state.tilt[plate] = easy + c.delta;
        // A flat neighbour, so the row holds the anchoring term alone.
        cell.state.tilt[c.bottom ? 1 : 9] = easy + c.delta;
        TiltEquation eq;
        Bands b(11);
        eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &cell.state);
        // With a flat neighbour the row is the anchoring term alone; it must
        // carry the sign that the sine form gives it on that plate: −sin 2δ at
        // the bottom, +sin 2δ at the top.
        const double sine_sign = c.bottom ? -c.delta : c.delta;
        EXPECT_GT(b.residual[plate] * sine_sign, 0.0) << (c.bottom ? "bottom " : "top ") << c.delta;
        // And the row's own Newton correction moves the tilt toward the easy axis.
        const double step = -b.residual[plate] / b.diagonal[plate];
        EXPECT_LT(step * c.delta, 0.0) << (c.bottom ? "bottom " : "top ") << c.delta;

        const double r = cell.parameters.thickness / 11.0;
        const double a = r * w / cell.parameters.k11;
        const bool original_restores = c.bottom ? c.delta > 0 : c.delta < 0;
        if (original_restores) {
            // Original form: bottom −a·δ², diagonal −1 − 2aδ; top −a·δ², 1 − 2aδ.
            const double d = cell.state.tilt[plate] - easy;
            const double res = -a * d * d;
            const double diag = c.bottom ? -1.0 - 2.0 * a * d : 1.0 - 2.0 * a * d;
            EXPECT_DOUBLE_EQ(b.residual[plate], res);
            EXPECT_DOUBLE_EQ(b.diagonal[plate], diag);
        }
        if (c.bottom) {
            EXPECT_EQ(b.upper[0], 0.0);
        } else {
            EXPECT_EQ(b.lower[9], -1.0);
        }
    }
}

TEST(TiltEquation, SineAnchoringLimitIsStrict) {
    // At |δ| equal to the limit the fallback row applies: its off-diagonal is 0.
    TestCell cell(7);
    cell.parameters.tilt_0 = 0.8;
    cell.parameters.anchoring_0 = 1e-5;
    cell.state.tilt.assign(7, 0.8);
    cell.state.tilt[0] = 0.8 + 0.6853981633974483;
    TiltEquation eq;
    Bands b(7);
    eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &cell.state);
    EXPECT_EQ(b.upper[0], 0.0);
    cell.state.tilt[0] = 0.8 + 0.68;
    eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &cell.state);
    EXPECT_GT(b.upper[0], 0.5);  // κ(θ0) of the sine form
}

// A twist half a turn away is the director on the other side of the normal,
// (θ, φ + π) = (−θ, φ), or, nearer the plane of the plates, the reversed
// director (π − θ, φ): the tilt row reads the neighbour's tilt so, whichever of
// the two lies nearer its own. In the plane of the plates (θ = π/2) both are θ
// itself, so the half turn adds no torque at all.
TEST(TiltEquation, TwistDifferenceOfPiIsTheDirectorItStandsFor) {
    struct Case {
        double tilt, seen;
    };
    const Case cases[] = {{kHalfPi, kHalfPi}, {0.7, -0.7}, {0.3, -0.3}, {1.2, kPi - 1.2}};
    TiltEquation eq;
    for (const Case& c : cases) {
        TestCell cell(3);
        cell.parameters.tilt_0 = cell.parameters.tilt_d = c.tilt;
        cell.state.tilt = {c.tilt, c.tilt, c.tilt};
        cell.state.twist = {0.0, 0.0, kPi};
        const double half_turn = reference::steady_torque(&cell.state, 1, 0, true);
        cell.state.tilt = {c.tilt, c.tilt, c.seen};
        cell.state.twist = {0.0, 0.0, 0.0};
        EXPECT_NEAR(half_turn, reference::steady_torque(&cell.state, 1, 0, true), 1e-12)
            << c.tilt;
    }
    // In the plane of the plates a half turn adds nothing; for a given tilt a
    // quarter turn across the node adds the largest twist-elastic torque.
    TestCell cell(3);
    cell.state.tilt = {0.7, 0.7, 0.7};
    cell.parameters.tilt_0 = cell.parameters.tilt_d = 0.7;
    const double none = reference::steady_torque(&cell.state, 1, 0, true);
    EXPECT_NEAR(none, 0.0, 1e-12);
    cell.state.twist = {0.0, 0.0, kHalfPi};
    const double quarter = reference::steady_torque(&cell.state, 1, 0, true);
    cell.state.twist = {0.0, 0.0, 1.2};
    EXPECT_LT(std::fabs(reference::steady_torque(&cell.state, 1, 0, true)),
              std::fabs(quarter));
    EXPECT_GT(std::fabs(quarter), 1e-3);
}

}  // namespace
