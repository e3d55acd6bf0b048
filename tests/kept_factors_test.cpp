// The modified Newton iteration of the error-controlled stepper: the kept
// tridiagonal factors (eliminated from both ends) against the Thomas
// algorithm, the rule that forms them anew, and whole runs on kept factors
// against runs that form them at every pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "cell_fixture.h"
#include "integration/adaptive_step.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"
#include "integration/factor_age.h"
#include "solver/kept_factors.h"
#include "solver/tridiag.h"

namespace {

// A random tridiagonal system of n rows whose diagonal dominates by a factor
// of about 2, as the tilt and potential rows do, with right-hand side b.
void random_system(TriDiagWorkSpace& w, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const size_t n = w.correction.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        w.lower[i] = u(gen);
        w.upper[i] = u(gen);
    }
    for (size_t i = 0; i < n; ++i) {
        const double off = (i > 0 ? std::fabs(w.lower[i - 1]) : 0.0) +
                           (i + 1 < n ? std::fabs(w.upper[i]) : 0.0);
        w.diagonal[i] = (u(gen) < 0 ? -1.0 : 1.0) * (2.0 * off + 0.5 + std::fabs(u(gen)));
        w.residual[i] = u(gen);
    }
}

std::vector<double> thomas(TriDiagWorkSpace w) {
    solve_tridiag(w.diagonal, w.upper, w.lower, w.residual, w.correction);
    return w.correction;
}

TEST(KeptFactors, SolveAsTheThomasAlgorithmDoesWithTheFactorsKeptForOtherRightHandSides) {
    // Both eliminations are backward stable on a diagonally dominant system
    // whose condition number is a few: the solutions (entries of order 1)
    // agree to a few ulp per row of the longer chain; 1e-13 leaves a margin
    // at n = 201 and still catches a wrong index (an error of order 1).
    for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 200, 201}) {
        TriDiagWorkSpace w(n);
        random_system(w, static_cast<uint32_t>(n));
        const std::vector<double> want = thomas(w);
        KeptFactors kept(2, n);
        EXPECT_TRUE(kept.due(1));
        TriDiagWorkSpace first = w;
        const double sum = kept.factor_and_solve(1, first);
        EXPECT_FALSE(kept.due(1));
        EXPECT_TRUE(kept.due(0));
        double want_sum = 0.0;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(first.correction[i], want[i], 1e-13) << "n " << n << " row " << i;
            want_sum += want[i] * want[i];
        }
        EXPECT_NEAR(sum, want_sum, 1e-13 * want_sum) << n;
        // A new right-hand side on the same matrix, with the rows the factor
        // destroyed overwritten by garbage: the kept factors alone serve.
        TriDiagWorkSpace again = w;
        std::mt19937 gen(7u + static_cast<uint32_t>(n));
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (double& b : again.residual) b = u(gen);
        TriDiagWorkSpace garbage = again;
        std::fill(garbage.diagonal.begin(), garbage.diagonal.end(), 1e300);
        std::fill(garbage.upper.begin(), garbage.upper.end(), -3.0);
        std::fill(garbage.lower.begin(), garbage.lower.end(), 5.0);
        const std::vector<double> want_again = thomas(again);
        kept.solve(1, garbage);
        for (size_t i = 0; i < want_again.size(); ++i)
            EXPECT_NEAR(garbage.correction[i], want_again[i], 1e-13) << "n " << n << " row " << i;
    }
}

TEST(KeptFactors, RenewMakesEveryEquationFormItsFactorsAgain) {
    KeptFactors kept(3, 5);
    EXPECT_FALSE(kept.formed());
    for (size_t e = 0; e < 3; ++e) {
        TriDiagWorkSpace w(5);
        random_system(w, 11u + static_cast<uint32_t>(e));
        kept.factor_and_solve(e, w);
    }
    EXPECT_TRUE(kept.formed());
    kept.renew();
    EXPECT_FALSE(kept.formed());
    for (size_t e = 0; e < 3; ++e) EXPECT_TRUE(kept.due(e));
}

TEST(FactorAge, FactorsServeWithinTheirChangeOfCAndNumberOfSolves) {
    FactorAge age;
    EXPECT_TRUE(age.due(1e-3));  // never formed
    age.formed(1e-3);
    // c within 30 % of the c they were formed at; a NaN c never is.
    const struct {
        double c;
        bool due;
    } table[] = {{1e-3, false}, {1.29e-3, false}, {0.71e-3, false}, {1.31e-3, true},
                 {0.69e-3, true}, {1e-2, true},    {NAN, true}};
    for (const auto& row : table) EXPECT_EQ(age.due(row.c), row.due) << row.c;
    for (int64_t k = 0; k + 1 < FactorAge::kMaxSolves; ++k) age.used();
    EXPECT_FALSE(age.due(1e-3));
    age.used();
    EXPECT_TRUE(age.due(1e-3));  // served their number of solves
    age.formed(1e-3);
    EXPECT_FALSE(age.due(1e-3));
    age.renew();
    EXPECT_TRUE(age.due(1e-3));  // asked for
}

// A planar cell of n nodes integrated by the stepper from the static profile
// at 0 V: switched on at 2·V_th for 2τ, then released for 2τ. The tilt at the
// end of each phase, and the stepper's totals.
struct PhaseRun {
    std::vector<double> on, off;
    int64_t solves = 0, passes = 0, factorisations = 0, steps = 0;
    // Largest correction of a full Newton pass from an accepted level, per
    // unit of the Newton tolerance.
    double unconverged = 0.0;
};

PhaseRun switch_on_and_release(bool every_pass, double rtol) {
    const uint64_t n = 51;
    Parameters p = test_parameters();
    Geometry geometry(n, p.thickness);
    const std::vector<double> ac{1.0};
    std::vector<Equation*> list = build_equation_list(ac, false, false, &p);
    Drive drive;
    apply_drive(&drive, false, 0.0, 1.0, 0.0, 0.0);
    std::unique_ptr<State> rest(compute_state(list, &p, &geometry, nullptr, 0.0, 1e-10, 50, 0.0,
                                              0.0, nullptr, &drive));
    AdaptiveControls controls;
    controls.tolerance = rtol / 10.0;
    controls.max_passes = 50;
    controls.rtol = rtol;
    controls.min_dt = 1e-9;
    AdaptiveStepper stepper(list, &p, *rest, controls);
    stepper.form_every_pass(every_pass);
    const double tau = (p.alpha3 - p.alpha2) * p.thickness * p.thickness /
                       (p.k11 * 9.869604401089358);
    const double v_th = 3.141592653589793 * std::sqrt(p.k11 / (8.854187817e-12 * p.eps_delta));
    PhaseRun run;
    State level = *rest;
    auto phase = [&](double volts, double t0, std::vector<double>* tilt) {
        apply_drive(&drive, false, volts, 1.0, 0.0, 0.0);
        stepper.start(level, t0, t0 + 2.0 * tau);
        while (!stepper.finished()) {
            stepper.step();
            run.unconverged =
                std::max(run.unconverged, stepper.fresh_correction() / controls.tolerance);
        }
        stepper.layout().unpack(stepper.current(), level);
        *tilt = level.tilt;
    };
    phase(2.0 * v_th, 0.0, &run.on);
    phase(0.0, 2.0 * tau, &run.off);
    run.solves = stepper.total_solves;
    run.passes = stepper.total_passes;
    run.factorisations = stepper.total_factorisations;
    run.steps = stepper.total_steps;
    for (Equation* e : list) delete e;
    return run;
}

double worst_gap(const std::vector<double>& a, const std::vector<double>& b) {
    double w = 0.0;
    for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::fabs(a[i] - b[i]));
    return w;
}

TEST(KeptFactorsRun, SwitchOnAndReleaseAsAccurateAsWithFactorsFormedAtEveryPass) {
    // Both iterations solve the same equations to the same Newton tolerance;
    // the kept factors change only the path of each solve, hence the pass
    // counts and through them the steps. At 2τ the switch-on is still under
    // way, and the error of the delay, which grows from the 1 mrad pretilt,
    // is a hundred to a thousand times rtol there for either iteration: each
    // run is measured against a reference at rtol 1e-9 (full Newton), and
    // the kept factors must be as accurate as the factors of every pass
    // (within a factor 2, or 10·rtol of a tilt near 1.57 rad where that one
    // happens to be closer). A solve on stale factors taken as converged
    // would leave an error of the size of the Newton corrections, which does
    // not fall with rtol: the error must also fall with it. The accepted
    // levels themselves are checked by a full Newton pass from each.
    const PhaseRun ref = switch_on_and_release(true, 1e-9);
    double previous = 1.0;
    for (double rtol : {1e-4, 1e-5, 1e-6}) {
        const PhaseRun kept = switch_on_and_release(false, rtol);
        const PhaseRun every = switch_on_and_release(true, rtol);
        const double on = worst_gap(kept.on, ref.on), off = worst_gap(kept.off, ref.off);
        const double margin = 10.0 * rtol * 1.57;
        EXPECT_LT(on, 2.0 * worst_gap(every.on, ref.on) + margin) << rtol;
        EXPECT_LT(off, 2.0 * worst_gap(every.off, ref.off) + margin) << rtol;
        EXPECT_LT(on, previous / 4.0) << rtol;
        // Every accepted level as near converged as with the Jacobian of
        // every pass: a full Newton pass from it corrects by at most twice
        // what it corrects after that iteration (which itself ends first
        // passes up to about twice the tolerance from converged; a first
        // pass on stale factors taken as converged leaves some ten times).
        EXPECT_LT(kept.unconverged, 2.0 * std::max(every.unconverged, 1.0)) << rtol;
        previous = on;
        // The cell switched (mid-plane tilt well away from the easy tilt) and
        // relaxed back.
        EXPECT_LT(kept.on[25], 1.2) << rtol;
        EXPECT_GT(kept.off[25], 1.4) << rtol;
        // The kept run formed its factors for a minority of its solves; the
        // other formed them for every solve (and at every pass).
        EXPECT_LT(2 * kept.factorisations, kept.solves) << rtol;
        EXPECT_EQ(every.factorisations, every.solves) << rtol;
    }
}

}  // namespace
