#pragma once

// One Newton step for the director and its flows together.
//
// Where backflow acts, the tilt, twist and flow equations are coupled node by
// node: the backflow torque on the tilt reads the shear of both velocities
// along the azimuth, the twist-elastic torque reads the twist steps, the
// twist rows read the tilt's gradient and the shear, and the flows' stress
// reads the director's angles and their rates. One
// field at a time with the others held, a Newton step sees none of that, and
// the passes of a solve converge only as fast as the block Gauss–Seidel
// iteration does. This step solves those fields at once: one linear system
// whose unknowns are the k fields (k = 2 … 4) at every node, with k×k blocks.
//
// Every residual row of these equations reads the nodes i−1, i and i+1 only
// (the flows' stress balance, with the pressure gradient given by the drive,
// is a three-point balance of the link stresses and the rotation stresses of
// the two neighbours), so the Jacobian is block-tridiagonal. It is formed by
// forward differences of the equations' own residual rows, one column set per
// field and node class i mod 3 (the columns of one set touch disjoint rows):
// 3k evaluations of the k equations give every entry, consistent with the
// residual to about the square root of the rounding unit.
//
// The factored Jacobian serves later passes and solves while it serves (a
// modified Newton step, as stiff integrators keep theirs): it is formed
// afresh at the first step after invalidate(), at the first step of a solve
// whose time step has moved by more than kTimeDrift from the one it was
// formed at, and in a pass whose correction with the kept factors contracts
// by less than kSlowContraction against the pass before (or grows by more
// than kGrowth, or turns a director too far): that pass then makes a Newton
// step with the Jacobian of its own iterate, up to kFormsPerSolve times a
// solve.
//
// A node whose director stands within kHeldSine of the normal has its twist
// held: its azimuth is free there, and its nearly singular row is left out
// of the step (see kHeldSine).
//
// Where even that step fails (a correction that is not finite, grows by more
// than kGrowth, or turns a director by more than kWidestCorrection: the
// mid-plane director at the normal, where the twist rows, divided by the
// twist stiffness, vary as 1/θ), the step declines the rest of the solve,
// whose passes then solve the members one after the other, each on its own
// field.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "equations/equation.h"
#include "model/parameters.h"
#include "model/state.h"
#include "solver/block_tridiag.h"

class CoupledStep {
public:
    // Relative change of the time step, since the Jacobian was formed, that
    // forms it again at the next solve: the time terms' share of it scales
    // as 1/dt.
    static constexpr double kTimeDrift = 0.25;
    // Contraction of a member field's correction from one pass to the next
    // (while it is above the tolerance) below which the kept Jacobian serves.
    static constexpr double kSlowContraction = 0.1;
    // Growth of a member field's correction from one pass to the next (while
    // it is above the tolerance) beyond which a step with the Jacobian of its
    // own iterate is taken to diverge. The flows' corrections near the
    // tolerance follow the twist of a node at the normal, which moves freely,
    // and grow by a factor of 1.01–4 in passes that go on to converge; on
    // the released twisted cell (161 nodes, flow x and y, rtol 1e-4) a bound
    // of 1 declined 32 of 347 solves, which took half the passes of the run
    // (6.4 per solve), and 4 gives 4.0.
    static constexpr double kGrowth = 4.0;
    // Jacobians formed within one solve at most: a solve whose passes cannot
    // converge costs no more than that many difference Jacobians (3k
    // evaluations of k equations each) besides its passes.
    static constexpr int kFormsPerSolve = 3;
    // Largest turn of a director at one node that a step applies, rad (a
    // twist correction counted by sin θ).
    static constexpr double kWidestCorrection = 0.5;
    // |sin θ| below which the step holds a node's twist (δφ = 0 in place of
    // its row). A director that close to the normal turns by at most
    // kHeldSine·|δφ| when its twist moves, below the tolerances the stepper
    // resolves a director's turn to (see twist_measure), while its twist
    // row, divided by the twist stiffness ∝ sin²θ, weighs the neighbours'
    // twists by more than 1/kHeldSine²: the iterates cycle there (the twist
    // corrections of one pass undone by the next, the flows, whose link
    // viscosities read that twist, following them) and the solve runs to
    // its pass limit. Held, the twist stays at the predictor's value for the
    // step; the node's twist is taken up again once its director leaves the
    // normal. On the released 90° cell with flow along x alone (81 nodes,
    // rtol 1e-4, 1e-5, 1e-6, 1e-7), where without it solves ran to the pass
    // limit in every run, a bound of 1e-6 takes 482, 821, 994 and 1,797
    // accepted steps, 1e-5 483, 766, 1,202 and 1,981, 1e-4 422, 600, 1,340
    // and 1,804, every solve converged; 1e-3 holds nodes whose director then
    // moves by more than the tolerances and leaves solves unconverged again
    // at 1e-6 and 1e-7.
    static constexpr double kHeldSine = 1e-4;

    // The indices, in list order, of the equations this step would solve
    // together: the tilt's, twist's and flows' where backflow couples them
    // (a flow equation beside the tilt's, in a material whose
    // velocity_scale is positive and finite). Empty otherwise.
    static std::vector<size_t> members_of(const std::vector<Equation*>& equations,
                                          const Parameters& parameters);
    // The velocity of an elastic relaxation across the cell, K11/(γ1·d), m/s.
    static double velocity_scale(const Parameters& parameters);

    // members: as members_of gives them, not empty. tolerance: the pass
    // loop's, below which a field's correction no longer counts in the
    // contraction test.
    CoupledStep(const std::vector<Equation*>& equations, std::vector<size_t> members,
                uint64_t nodes, double tolerance);

    size_t count() const { return members_.size(); }
    size_t equation(size_t m) const { return members_[m]; }
    // Equation e is solved by this step (and not on its own).
    bool covers(size_t e) const;
    // The step is made where the pass reaches its first member.
    size_t lead() const { return members_.front(); }

    // Forms the correction of every member at state (the Jacobian first,
    // when it is due): norms and corrections below, fields untouched. False
    // when the step declines the solve (see above): the members are then
    // solved one after the other for the rest of it, and the next solve
    // forms the Jacobian afresh.
    bool solve(State* state);
    // The step still serves the solve of state (it has not declined it).
    bool serves(const State& state) const;
    // Applies the corrections solve() formed.
    void apply(State* state);

    float residual_norm(size_t m) const { return residual_norm_[m]; }
    float correction_norm(size_t m) const { return correction_norm_[m]; }
    const std::vector<double>& correction(size_t m) const { return correction_[m]; }

    // The next step forms the Jacobian afresh (a new drive, a failed solve).
    void invalidate() { fresh_ = false; }

    int64_t jacobians = 0;  // Jacobians formed so far
    int64_t declines = 0;   // solves declined

    // The block-tridiagonal Jacobian of the members' rows at state, formed
    // as solve() forms it, into blocks (rows() = nodes, block() = count()).
    // The base residual rows are formed first. For tests.
    void jacobian(State* state, BlockTriDiag* blocks);

private:
    // Every member's residual at the iterate.
    void evaluate_base(State* state);
    std::vector<double>& field(State* state, size_t m) const;
    // The difference step of a column whose value is value, in a field of
    // scale `scale`.
    double difference_step(double value, double scale) const;
    // The Jacobian by differences into blocks, about the residuals in base_.
    void form(State* state, BlockTriDiag* blocks);
    // The Jacobian at state formed and factored into blocks_.
    bool form_and_factor(State* state, double dt);
    enum class Verdict { kContracts, kSlow, kDiverges };
    // The correction of the residuals in base_ with the factors in blocks_,
    // and how it compares with the pass before.
    Verdict correct(const State& state, bool new_solve);
    // Declines the solve in progress; returns false.
    bool decline();

    std::vector<Equation*> equations_;  // the members' equations
    std::vector<size_t> members_;
    std::vector<int> codes_;  // the members' fields
    uint64_t n_;
    double tolerance_;
    BlockTriDiag blocks_;  // the factored Jacobian
    std::vector<std::vector<double>> base_;        // per member: residual at the iterate
    std::vector<std::vector<double>> correction_;  // per member
    std::vector<float> residual_norm_, correction_norm_;
    // Per member: how far the correction of this pass and of the last one
    // applied turn the directors (see correct()).
    std::vector<double> measure_, last_measure_;
    std::vector<double> rhs_;                     // n·k, interleaved by node
    std::vector<double> shifted_, lower_, upper_, diagonal_;  // one equation's rows
    std::vector<double> saved_, steps_;  // one column set's values and steps
    int twist_member_ = -1;  // the twist's member index, or −1
    // Per node: its twist is held (its row replaced by δφ = 0) in the
    // factors, as they were formed; and as the iterate of this pass has it.
    std::vector<char> held_, holds_;
    // Marks in holds_ the nodes of state whose twist the step holds; true
    // when they differ from those the factors hold.
    bool mark_held(const State& state);
    bool fresh_ = false;        // the factors are usable
    double formed_at_ = 0.0;    // time step of the solve they were formed in
    uint64_t stamp_ = 0;        // the solve of the last step
    bool declined_ = false;     // the solve of stamp_ was declined
    int formed_in_solve_ = 0;
    int skip_ = 0;     // solves to leave to the sequential steps
    int backoff_ = 0;  // solves to skip after the next decline
};
