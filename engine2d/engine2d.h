#pragma once

// The two-dimensional engine: director n(x, z) as a unit vector on the nodes
// of the liquid crystal, potential V(x, z) on the nodes of the whole stack.
//
// Discretisation: bilinear (Q1) finite elements on a grid uniform in x
// (periodic) and uniform per layer in z, every integral by 2×2 Gauss points.
// The discrete free energy at fixed electrode potentials is
//   F(n) = L(n, V(n)),  L = Σ_cells ∫ (Frank − ½ ε0 ∇V·ε(n)∇V) + Σ_plate nodes Λ/Nx · f_s,
// where V(n) makes L stationary in the free potentials (Gauss's law in the
// weak form, electrodes as fixed nodes, zero normal displacement on the outer
// faces of the stack without electrode). Because V is stationary, dF/dn is ∂L/∂n
// at V(n): the torques are the exact gradient of the discrete energy.
//
// Dynamics: the lumped-mass gradient flow γ1 m_a ṅ_a = −(I − n_a n_a)∂F/∂n_a,
// integrated in the tangent plane of the sphere at the step's start (a chart
// per node, normalised back onto the sphere) by a two-stage linearly implicit
// Rosenbrock method of order 2 with an embedded first-order solution for the
// error estimate. Statics: the same linear systems with the mass term as a
// pseudo-time shift that grows while the energy falls (a damped Newton
// iteration on the sphere that ends as plain Newton).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine2d/cell2d.h"

namespace norvane2d {

constexpr double kEps0 = 8.854187817e-12;

struct StaticReport {
    bool converged = false;
    int32_t iterations = 0;  // linear solves
    double correction = 0.0;  // largest rotation of the last step, rad
};

struct DynamicReport {
    bool reached = false;     // the end time was reached
    bool stopped = false;     // the step observer asked to stop
    int64_t accepted = 0, rejected = 0;
    double last_step = 0.0;   // s
};

struct Grid2D {
    int32_t nx = 0;                 // columns
    int32_t rows = 0;               // rows of the whole stack
    int32_t lc_first = 0;           // stack row of the bottom plate of the liquid crystal
    int32_t lc_rows = 0;            // rows of the liquid crystal
    double hx = 0.0;                // m
    std::vector<double> z;          // per stack row, m (0 at the bottom plate of the liquid crystal)
    std::vector<double> band_eps;   // per band (rows r, r + 1): layer permittivity, < 0 in the liquid crystal
    std::vector<int32_t> interface_row;  // stack row of every interface
};

class Engine2D {
public:
    // Builds the grid, the electrode nodes and the sparse patterns. Throws
    // std::invalid_argument for a cell it cannot model.
    explicit Engine2D(const Cell2D& cell);
    ~Engine2D();
    Engine2D(const Engine2D&) = delete;
    Engine2D& operator=(const Engine2D&) = delete;

    const Grid2D& grid() const { return grid_; }
    const Cell2D& cell() const { return cell_; }

    // Director of liquid-crystal node (row j, column i) at 3·(j·nx + i); potential
    // of stack node (row r, column i) at r·nx + i.
    std::vector<double>& director() { return n_; }
    const std::vector<double>& director() const { return n_; }
    const std::vector<double>& potential() const { return v_; }

    // Director interpolated between the two plates' easy axes (tilt and
    // azimuth linear in z).
    void start_from_easy_axes();
    // Normalises every director and sets the fixed plates to their easy axes.
    void normalise();

    // Potential of every electrode (one per electrode of the cell, V).
    void set_potentials(const std::vector<double>& potentials);

    // Solves Gauss's law for the present director.
    void solve_potential();
    // F(n) for the present director and electrode potentials, J/m (per length along y).
    double energy();

    // Equilibrium at the present potentials from the present director.
    StaticReport relax(double tolerance = 1e-10, int32_t max_iterations = 400);
    // Equilibrium reached by a ramp of the electrode potentials from their
    // present values to the given ones in `steps` equal parts.
    StaticReport equilibrium(const std::vector<double>& potentials, int32_t steps = 4,
                             double tolerance = 1e-10);

    // Advances the director to time `end` (s, from time()) at the present
    // potentials, each step's local error below `tolerance` (rad, per node).
    // `energies`, if given, receives F after every accepted step.
    DynamicReport advance(double end, double tolerance = 1e-3,
                          std::vector<double>* energies = nullptr);
    // Whether advance also rejects a step that raises the energy beyond
    // rounding (default on). The error control alone keeps the decrease in
    // every test case; the guard makes it hold by construction.
    void set_energy_guard(bool on) { energy_guard_ = on; }
    // Called by advance after every accepted step with the time reached; a
    // true return stops advance there (reached false, stopped true). Null:
    // none.
    using StepObserver = bool (*)(void* user, double time);
    void set_step_observer(StepObserver observer, void* user) {
        observer_ = observer;
        observer_user_ = user;
    }
    double time() const { return time_; }
    void set_time(double t) { time_ = t; }

private:
    struct Linear;  // sparse matrices and factorisations

    void build_grid();
    void build_nodes();
    void build_patterns();
    // Energy, gradients (and, with `hessian`, the tangent-space matrix of the
    // linear systems, with `shift` times the lumped mobility mass on its
    // director diagonal) at the present n_ and v_.
    double assemble(bool hessian, double shift);
    double potential_pass();
    void tangent_frames();
    // The director rows of a right-hand side: minus the energy gradient at
    // each free node projected on its two tangent directions (frames_).
    void tangent_descent(double* rhs) const;
    void carry_frames();
    // Chart gradient at n_ of the chart centred at base_ with displacement u.
    void chart_gradient(const std::vector<double>& u, std::vector<double>& out) const;
    void retract(const std::vector<double>& u);
    double step_norm(const std::vector<double>& u) const;

    Cell2D cell_;
    Grid2D grid_;
    std::vector<double> n_, v_;
    std::vector<double> gn_, gv_;       // ∂L/∂n (3 per LC node), ∂L/∂V (per stack node)
    std::vector<int32_t> dir_dof_;      // per LC node: first tangent unknown, or −1 (fixed)
    std::vector<int32_t> v_dof_;        // per stack node: potential unknown in the coupled system, or −1
    std::vector<int32_t> va_dof_;       // per stack node: unknown of Gauss's law alone, or −1
    std::vector<int32_t> v_electrode_;  // per stack node: electrode index, or −1
    std::vector<double> mass_;          // per LC node: γ1/K11 times the lumped area, s
    std::vector<double> frames_;        // per LC node: two tangent vectors (6 values)
    std::vector<double> base_;          // director at the start of a step
    std::vector<double> potentials_;
    int32_t n_dir_ = 0, n_v_ = 0;
    double time_ = 0.0;
    double next_step_ = 0.0;
    bool energy_guard_ = true;  // step size the error control proposed last, s
    StepObserver observer_ = nullptr;
    void* observer_user_ = nullptr;
    std::unique_ptr<Linear> linear_;
};

}  // namespace norvane2d
