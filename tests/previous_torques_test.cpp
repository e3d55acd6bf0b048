// The tilt rows of a transient level may leave out the previous level's
// torque terms where they carry weight zero (blend weight exactly 1) and the
// solve marks its previous level as entering through its time terms only, as
// the multistep solves do. Everywhere else the previous level is read as
// before, NaN and all.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "cell_fixture.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "solver/newton.h"

namespace {

struct Bands {
    std::vector<double> residual, lower, upper, diagonal;
    explicit Bands(size_t n) : residual(n), lower(n - 1), upper(n - 1), diagonal(n) {}
};

constexpr uint64_t kNodes = 11;

// A deformed previous level with potentials and backflow, and a later level
// that differs from it in every field.
struct TwoLevels {
    std::unique_ptr<TestCell> cell;
    std::unique_ptr<State> next;
    explicit TwoLevels(double weight) : cell(new TestCell(kNodes)) {
        cell->parameters.implicit_weight = weight;
        State& s = cell->state;
        random_profile(s.tilt, 1.0, 0.5, 3);
        random_profile(s.volt_ac, 1.0, 2.0, 4);
        random_profile(s.flowx, 0.0, 1e-4, 5);
        next.reset(new State(&s, 1e-3, &cell->parameters, &cell->geometry));
        random_profile(next->tilt, 1.0, 0.5, 6);
        random_profile(next->volt_ac, 1.0, 2.0, 7);
        random_profile(next->flowx, 0.0, 1e-4, 8);
    }
};

Bands rows(Equation& eq, State& state, bool mark) {
    Bands b(state.size);
    eq.context.previous_torques_unused = mark;
    eq.evaluate(b.residual, b.lower, b.upper, b.diagonal, &state);
    eq.context = SolveContext();
    return b;
}

void expect_same_rows(const Bands& a, const Bands& b, const char* what) {
    for (size_t i = 0; i < a.residual.size(); ++i) {
        EXPECT_EQ(a.residual[i], b.residual[i]) << what << " residual " << i;
        EXPECT_EQ(a.diagonal[i], b.diagonal[i]) << what << " diagonal " << i;
    }
    for (size_t i = 0; i < a.lower.size(); ++i) {
        EXPECT_EQ(a.lower[i], b.lower[i]) << what << " lower " << i;
        EXPECT_EQ(a.upper[i], b.upper[i]) << what << " upper " << i;
    }
}

TEST(PreviousTorques, MarkedLevelGivesTheSameRowsForFinitePreviousLevels) {
    TiltEquation twisted;
    TiltEquationXZ planar;
    for (double weight : {1.0, 0.6, 0.0}) {
        for (Equation* eq : {static_cast<Equation*>(&twisted), static_cast<Equation*>(&planar)}) {
            TwoLevels levels(weight);
            const Bands formed = rows(*eq, *levels.next, false);
            const Bands left_out = rows(*eq, *levels.next, true);
            SCOPED_TRACE(testing::Message() << eq->name() << " weight " << weight);
            expect_same_rows(formed, left_out, "marked");
        }
    }
}

TEST(PreviousTorques, OnlyAMarkedLevelAtWeightOneIsNotRead) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double weight;
        bool mark;
        bool read;  // the NaN of the previous level reaches the rows beside it
    } cases[] = {{1.0, true, false}, {1.0, false, true}, {0.6, true, true}, {0.6, false, true}};
    TiltEquationXZ eq;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weight " << c.weight << " mark " << c.mark);
        TwoLevels levels(c.weight);
        levels.cell->state.volt_ac[5] = nan;
        const Bands b = rows(eq, *levels.next, c.mark);
        // Rows 4 and 6 read the previous potential at node 5 through their
        // AC torque.
        EXPECT_EQ(std::isnan(b.residual[4]), c.read);
        EXPECT_EQ(std::isnan(b.residual[6]), c.read);
        if (!c.read) {
            TwoLevels finite(c.weight);
            expect_same_rows(rows(eq, *finite.next, c.mark), b, "NaN previous level");
        }
    }
}

// The fixed-step pass loop sets the equations' context itself: a mark left
// on an equation does not reach its solve, which reads the previous level as
// it always has, and none is left after it.
TEST(PreviousTorques, FixedStepSolveDropsALeftoverMark) {
    TwoLevels levels(1.0);
    levels.cell->state.volt_ac[5] = std::numeric_limits<double>::quiet_NaN();
    TiltEquationXZ tilt;
    tilt.context.previous_torques_unused = true;
    TriDiagWorkSpace ws(static_cast<int32_t>(kNodes));
    semi_implicit_solve({&tilt}, levels.next.get(), 1e-9, 6, &ws);
    EXPECT_TRUE(std::isnan(levels.next->tilt[4]));
    EXPECT_FALSE(tilt.context.previous_torques_unused);
}

}  // namespace
