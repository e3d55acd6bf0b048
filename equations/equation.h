#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/export.h"
#include "model/state.h"

// The field of a State an equation solves, and whether its equation has a
// time term (its field is then integrated in time; the others are solved at
// every level from the integrated ones).
struct SolvedField {
    // Codes of the fields: kIons + k is ion species k.
    enum Code : int { kNone = -1, kTilt = 0, kTwist, kFlowx, kFlowy, kVoltAc, kVoltDc, kIons };
    int code = kNone;
    bool time_term = false;
};

// What the solver tells the equations about the solve in progress: set by
// the pass loop for the length of one solve, back to its defaults after it.
struct SolveContext {
    // The previous level is synthetic and enters only through its time
    // terms (a level of a multistep method): with a blend weight of exactly
    // 1 the previous level's torque terms carry weight 0 and are not formed
    // (zeros stand for them).
    bool previous_torques_unused = false;
};

// One discretised field equation on the N-node grid. It solves for one field of
// the State: it measures that field's change between two States, assembles its
// residual and tridiagonal Jacobian, applies a Newton correction and names itself.
//
// Band alignment of evaluate: row i reads
//   lower[i−1]·x[i−1] + diagonal[i]·x[i] + upper[i]·x[i+1] = residual[i].
class NORVANE_API Equation {
public:
    std::vector<double> residual_history;    // residual norm of every Newton step
    std::vector<double> correction_history;  // correction norm of every Newton step
    // Most entries the pass loop keeps in each history (it keeps no more than
    // max(2, max_passes) in any case); 0 for an equation whose histories no
    // one reads, so that they take no memory however many passes are made.
    size_t history_limit = SIZE_MAX;
    // The solve in progress, as the pass loop says (defaults outside one).
    SolveContext context;

    virtual double difference(State* a, State* b) = 0;
    virtual void evaluate(std::vector<double>& residual, std::vector<double>& lower,
                          std::vector<double>& upper, std::vector<double>& diagonal,
                          State* state) = 0;
    // The residual of evaluate alone, for a solver that keeps an earlier
    // Jacobian: the band arrays are scratch, their contents unspecified after
    // the call. Bit for bit the residual evaluate forms; by default evaluate.
    virtual void evaluate_residual(std::vector<double>& residual, std::vector<double>& lower,
                                   std::vector<double>& upper, std::vector<double>& diagonal,
                                   State* state);
    virtual void update(std::vector<double>& correction, State* state) = 0;
    virtual std::string name() = 0;
    // The field this equation solves (none, unless the equation says).
    virtual SolvedField solves() const;

    virtual ~Equation();
};

// Relative change of a field from a to b over the first n nodes:
// Σ(b − a)² / Σ(a + b)², or Σ(b − a)² alone when Σ(a + b)² < 1e-8.
double relative_change(const std::vector<double>& a, const std::vector<double>& b, uint64_t n);

// Rows 0 and n−1 of a field held at both plates (n ≥ 2): residual u − u_fixed,
// diagonal 1 and no coupling, so one Newton step sets both plate values.
void fixed_plate_rows(std::vector<double>& residual, std::vector<double>& lower,
                      std::vector<double>& upper, std::vector<double>& diagonal,
                      const std::vector<double>& u, uint64_t n, double value_0, double value_d);

// u ← u − x over the first n nodes.
void subtract_correction(std::vector<double>& field, const std::vector<double>& correction,
                         uint64_t n);
