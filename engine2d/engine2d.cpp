#include "engine2d/engine2d.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine2d/densities.h"

namespace norvane2d {

namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
// The coupled matrix [[K, B], [Bᵀ, −A]] is symmetric and, with K positive
// definite, quasi-definite: an LDLᵀ factorisation exists for any symmetric
// ordering, and its inertia (the signs of D) tells whether K plus the field's
// Schur term B A⁻¹ Bᵀ — the Hessian of the energy on the sphere — is
// positive definite: exactly when D has as many negative entries as there
// are free potentials. The unknowns are numbered in a nested-dissection
// order of the grid's nodes (below), which fills the factor less than a
// minimum-degree ordering of the same matrix (here 13 % fewer entries, a
// third less time).
using CoupledSolver = Eigen::SimplicialLDLT<SpMat, Eigen::Lower, Eigen::NaturalOrdering<int>>;

constexpr double kPi = 3.141592653589793;
// Rosenbrock parameter of the two-stage method (L-stable).
const double kGamma = 1.0 + 1.0 / std::sqrt(2.0);

// Bilinear shape functions of the unit square at the 2×2 Gauss points:
// node 0 (0,0), 1 (1,0), 2 (0,1), 3 (1,1); point q at (ξ_{q%2}, η_{q/2}).
struct Gauss {
    double n[4][4], dxi[4][4], deta[4][4];  // [point][node]
    Gauss() {
        const double g[2] = {0.5 - 0.5 / std::sqrt(3.0), 0.5 + 0.5 / std::sqrt(3.0)};
        for (int q = 0; q < 4; ++q) {
            const double x = g[q % 2], e = g[q / 2];
            n[q][0] = (1 - x) * (1 - e);
            n[q][1] = x * (1 - e);
            n[q][2] = (1 - x) * e;
            n[q][3] = x * e;
            dxi[q][0] = -(1 - e);
            dxi[q][1] = 1 - e;
            dxi[q][2] = -e;
            dxi[q][3] = e;
            deta[q][0] = -(1 - x);
            deta[q][1] = -x;
            deta[q][2] = 1 - x;
            deta[q][3] = x;
        }
    }
};
const Gauss kGauss;

void easy_frame(const Anchoring& a, double e[3], double up[3], double ua[3]) {
    const double st = std::sin(a.tilt), ct = std::cos(a.tilt);
    const double sp = std::sin(a.azimuth), cp = std::cos(a.azimuth);
    e[0] = st * cp, e[1] = st * sp, e[2] = ct;
    up[0] = ct * cp, up[1] = ct * sp, up[2] = -st;
    ua[0] = -sp, ua[1] = cp, ua[2] = 0.0;
}

// Two unit vectors completing n to an orthonormal frame.
void tangent_pair(const double* n, double* t) {
    int k = 0;
    if (std::fabs(n[1]) < std::fabs(n[k])) k = 1;
    if (std::fabs(n[2]) < std::fabs(n[k])) k = 2;
    double a[3] = {0.0, 0.0, 0.0};
    a[k] = 1.0;
    const double d = a[0] * n[0] + a[1] * n[1] + a[2] * n[2];
    double e[3] = {a[0] - d * n[0], a[1] - d * n[1], a[2] - d * n[2]};
    const double s = 1.0 / std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    e[0] *= s, e[1] *= s, e[2] *= s;
    t[0] = e[0], t[1] = e[1], t[2] = e[2];
    t[3] = n[1] * e[2] - n[2] * e[1];
    t[4] = n[2] * e[0] - n[0] * e[2];
    t[5] = n[0] * e[1] - n[1] * e[0];
}

}  // namespace

struct Engine2D::Linear {
    SpMat s;  // coupled system: tangent director unknowns, then free potentials
    SpMat a;  // Gauss's law alone on the free potentials
    std::vector<int32_t> s_pos;       // per element: 12×12 positions in s's values, −1 absent
    std::vector<int32_t> a_pos;       // per element: 4×4 positions in a's values
    std::vector<int32_t> s_node_pos;  // per LC node: 2×2 positions of its director block
    CoupledSolver lu;
    Eigen::SimplicialLDLT<SpMat> ldlt;
    std::vector<int32_t> place;  // per unknown (director first, then potentials): its row in s
    Eigen::VectorXd rhs, sol, arhs, asol, prhs, psol;
    // sol = s⁻¹ rhs through the factorisation, both in the unknowns' own order.
    void solve() {
        for (Eigen::Index k = 0; k < rhs.size(); ++k) prhs[place[k]] = rhs[k];
        psol = lu.solve(prhs);
        for (Eigen::Index k = 0; k < rhs.size(); ++k) sol[k] = psol[place[k]];
    }
    bool lu_analysed = false, ldlt_analysed = false;
    // Scratch of the steps, sized once.
    std::vector<double> x1, x2, u, err, g, v_save;
};

Engine2D::Engine2D(const Cell2D& cell) : cell_(cell), linear_(new Linear) {
    const Material& m = cell_.material;
    // Positive and finite: an infinite constant passes a plain x > 0.
    const auto positive = [](double x) { return x > 0 && std::isfinite(x); };
    if (cell_.columns < 2 || cell_.rows < 2)
        throw std::invalid_argument("engine2d: need at least 2 columns and 2 rows");
    if (!positive(cell_.period) || !positive(cell_.thickness))
        throw std::invalid_argument("engine2d: period and thickness must be positive");
    if (!positive(m.k11) || !positive(m.k22) || !positive(m.k33) || !positive(m.gamma1) ||
        !std::isfinite(m.q0) || !std::isfinite(m.eps_perp) || !std::isfinite(m.eps_delta))
        throw std::invalid_argument("engine2d: elastic constants and viscosity must be positive");
    for (const auto* list : {&cell_.below, &cell_.above})
        for (const Layer& l : *list)
            if (!positive(l.thickness) || !positive(l.permittivity) || l.cells < 1)
                throw std::invalid_argument("engine2d: a layer needs thickness, permittivity, cells");
    build_grid();
    // The spacings and the elastic time γ1 d²/K11 set every step and shift:
    // where one of them underflows (or overflows) a step of it could not
    // advance time, so such a cell is refused rather than run.
    if (!std::isnormal(grid_.hx) || !std::isnormal(m.gamma1 * cell_.thickness / m.k11) ||
        !std::isnormal(m.gamma1 * cell_.thickness * cell_.thickness / m.k11))
        throw std::invalid_argument("engine2d: a spacing or the elastic time out of range");
    for (size_t r = 1; r < grid_.z.size(); ++r)
        if (!std::isnormal(grid_.z[r] - grid_.z[r - 1]))
            throw std::invalid_argument("engine2d: a spacing out of range");
    build_nodes();
    build_patterns();
    start_from_easy_axes();
    potentials_.resize(cell_.electrodes.size());
    for (size_t e = 0; e < potentials_.size(); ++e) potentials_[e] = cell_.electrodes[e].potential;
    set_potentials(potentials_);
}

Engine2D::~Engine2D() = default;

void Engine2D::build_grid() {
    Grid2D& g = grid_;
    g.nx = cell_.columns;
    g.hx = cell_.period / cell_.columns;
    g.lc_rows = cell_.rows;
    double z = 0.0;
    for (const Layer& l : cell_.below) z -= l.thickness;
    g.z.assign(1, z);
    g.interface_row.assign(1, 0);
    auto add_band = [&](double thickness, int32_t cells, double eps) {
        const double base = g.z.back();
        for (int32_t k = 1; k <= cells; ++k) {
            g.z.push_back(base + thickness * k / cells);
            g.band_eps.push_back(eps);
        }
        g.interface_row.push_back(static_cast<int32_t>(g.z.size()) - 1);
    };
    for (const Layer& l : cell_.below) add_band(l.thickness, l.cells, l.permittivity);
    g.lc_first = static_cast<int32_t>(g.z.size()) - 1;
    g.z.back() = 0.0;
    add_band(cell_.thickness, cell_.rows - 1, -1.0);
    g.z.back() = cell_.thickness;
    for (const Layer& l : cell_.above) add_band(l.thickness, l.cells, l.permittivity);
    g.rows = static_cast<int32_t>(g.z.size());
}

void Engine2D::build_nodes() {
    const Grid2D& g = grid_;
    const int32_t nx = g.nx;
    const size_t stack_nodes = static_cast<size_t>(g.rows) * nx;
    const size_t lc_nodes = static_cast<size_t>(g.lc_rows) * nx;
    v_electrode_.assign(stack_nodes, -1);
    const double slack = 1e-9 * g.hx;
    for (size_t e = 0; e < cell_.electrodes.size(); ++e) {
        const Electrode& el = cell_.electrodes[e];
        if (el.interface < 0 || el.interface >= static_cast<int32_t>(g.interface_row.size()))
            throw std::invalid_argument("engine2d: electrode on an interface that does not exist");
        if (!std::isfinite(el.x0) || !(el.width >= 0) || !std::isfinite(el.potential))
            throw std::invalid_argument("engine2d: electrode position, width or potential");
        const int32_t row = g.interface_row[el.interface];
        for (int32_t i = 0; i < nx; ++i) {
            bool inside = el.width >= cell_.period - slack;
            if (!inside) {
                double s = std::fmod(i * g.hx - el.x0, cell_.period);
                if (s < 0) s += cell_.period;
                if (cell_.period - s < slack) s = 0.0;
                inside = s <= el.width + slack;
            }
            int32_t& owner = v_electrode_[static_cast<size_t>(row) * nx + i];
            if (inside && owner < 0) owner = static_cast<int32_t>(e);
        }
    }
    if (std::none_of(v_electrode_.begin(), v_electrode_.end(), [](int32_t o) { return o >= 0; }))
        throw std::invalid_argument("engine2d: no electrode covers any node");

    dir_dof_.assign(lc_nodes, -1);
    n_dir_ = 0;
    for (int32_t j = 0; j < g.lc_rows; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            const bool fixed = (j == 0 && cell_.bottom.fixed) ||
                               (j == g.lc_rows - 1 && cell_.top.fixed);
            if (!fixed) {
                dir_dof_[static_cast<size_t>(j) * nx + i] = n_dir_;
                n_dir_ += 2;
            }
        }
    v_dof_.assign(stack_nodes, -1);
    va_dof_.assign(stack_nodes, -1);
    n_v_ = 0;
    for (size_t q = 0; q < stack_nodes; ++q)
        if (v_electrode_[q] < 0) {
            va_dof_[q] = n_v_;
            v_dof_[q] = n_dir_ + n_v_;
            ++n_v_;
        }

    mass_.assign(lc_nodes, 0.0);
    const double scale = cell_.material.gamma1 / cell_.material.k11;
    for (int32_t j = 0; j < g.lc_rows; ++j) {
        const int32_t r = g.lc_first + j;
        double height = 0.0;
        if (j > 0) height += 0.5 * (g.z[r] - g.z[r - 1]);
        if (j < g.lc_rows - 1) height += 0.5 * (g.z[r + 1] - g.z[r]);
        for (int32_t i = 0; i < nx; ++i) mass_[static_cast<size_t>(j) * nx + i] = scale * g.hx * height;
    }
    n_.assign(3 * lc_nodes, 0.0);
    gn_.assign(3 * lc_nodes, 0.0);
    frames_.assign(6 * lc_nodes, 0.0);
    base_.assign(3 * lc_nodes, 0.0);
    v_.assign(stack_nodes, 0.0);
    gv_.assign(stack_nodes, 0.0);
}

namespace {

// Stack nodes of the element in band r, column i.
inline void element_nodes(int32_t r, int32_t i, int32_t nx, int32_t q[4]) {
    const int32_t i1 = (i + 1) % nx;
    q[0] = r * nx + i;
    q[1] = r * nx + i1;
    q[2] = (r + 1) * nx + i;
    q[3] = (r + 1) * nx + i1;
}

int32_t position(const SpMat& m, int32_t row, int32_t col) {
    const int* inner = m.innerIndexPtr();
    const int* begin = inner + m.outerIndexPtr()[col];
    const int* end = inner + m.outerIndexPtr()[col + 1];
    const int* it = std::lower_bound(begin, end, row);
    if (it == end || *it != row) throw std::logic_error("engine2d: entry outside the pattern");
    return static_cast<int32_t>(it - inner);
}

// Nested dissection of the rectangle of nodes rows [r0, r1) × columns
// [i0, i1) (not wrapping): both halves of the longer side, then the line
// between them.
void dissect(int32_t r0, int32_t r1, int32_t i0, int32_t i1, int32_t nx, std::vector<int32_t>& out) {
    const int32_t nr = r1 - r0, ni = i1 - i0;
    if (nr <= 0 || ni <= 0) return;
    if (nr * ni <= 8) {
        for (int32_t r = r0; r < r1; ++r)
            for (int32_t i = i0; i < i1; ++i) out.push_back(r * nx + i);
        return;
    }
    if (ni >= nr) {
        const int32_t m = i0 + ni / 2;
        dissect(r0, r1, i0, m, nx, out);
        dissect(r0, r1, m + 1, i1, nx, out);
        for (int32_t r = r0; r < r1; ++r) out.push_back(r * nx + m);
    } else {
        const int32_t m = r0 + nr / 2;
        dissect(r0, m, i0, i1, nx, out);
        dissect(m + 1, r1, i0, i1, nx, out);
        for (int32_t i = i0; i < i1; ++i) out.push_back(m * nx + i);
    }
}

}  // namespace

void Engine2D::build_patterns() {
    const Grid2D& g = grid_;
    const int32_t nx = g.nx, bands = g.rows - 1;
    Linear& L = *linear_;
    const int32_t size = n_dir_ + n_v_;
    const size_t elements = static_cast<size_t>(bands) * nx;

    // Where each unknown sits in the coupled matrix: nodes in nested-dissection
    // order (the periodic grid cut first along the columns 0 and nx/2), each
    // node's tangent unknowns and potential together.
    {
        std::vector<int32_t> order;
        order.reserve(static_cast<size_t>(g.rows) * nx);
        dissect(0, g.rows, 1, nx / 2, nx, order);
        dissect(0, g.rows, nx / 2 + 1, nx, nx, order);
        for (int32_t r = 0; r < g.rows; ++r) order.push_back(r * nx);
        for (int32_t r = 0; r < g.rows; ++r) order.push_back(r * nx + nx / 2);
        L.place.assign(size, -1);
        int32_t k = 0;
        for (const int32_t q : order) {
            const int32_t r = q / nx;
            if (r >= g.lc_first && r < g.lc_first + g.lc_rows) {
                const int32_t d = dir_dof_[q - g.lc_first * nx];
                if (d >= 0) {
                    L.place[d] = k++;
                    L.place[d + 1] = k++;
                }
            }
            if (v_dof_[q] >= 0) L.place[v_dof_[q]] = k++;
        }
        if (k != size) throw std::logic_error("engine2d: ordering misses unknowns");
    }
    // Local unknowns of every element (matrix positions): 8 tangent (node
    // a = ℓ/2), then 4 potentials.
    auto local_dofs = [&](int32_t r, int32_t i, int32_t dofs[12], int32_t adofs[4]) {
        int32_t q[4];
        element_nodes(r, i, nx, q);
        const bool lc = g.band_eps[r] < 0;
        for (int a = 0; a < 4; ++a) {
            int32_t d = -1;
            if (lc) d = dir_dof_[q[a] - g.lc_first * nx];
            dofs[2 * a] = d < 0 ? -1 : L.place[d];
            dofs[2 * a + 1] = d < 0 ? -1 : L.place[d + 1];
            dofs[8 + a] = v_dof_[q[a]] < 0 ? -1 : L.place[v_dof_[q[a]]];
            adofs[a] = va_dof_[q[a]];
        }
    };

    std::vector<Eigen::Triplet<double, int>> ts, ta;
    for (int32_t r = 0; r < bands; ++r)
        for (int32_t i = 0; i < nx; ++i) {
            int32_t dofs[12], adofs[4];
            local_dofs(r, i, dofs, adofs);
            for (int l = 0; l < 12; ++l)
                for (int m = 0; m < 12; ++m)
                    if (dofs[l] >= 0 && dofs[m] >= 0) ts.emplace_back(dofs[l], dofs[m], 0.0);
            for (int l = 0; l < 4; ++l)
                for (int m = 0; m < 4; ++m)
                    if (adofs[l] >= 0 && adofs[m] >= 0) ta.emplace_back(adofs[l], adofs[m], 0.0);
        }
    L.s.resize(size, size);
    L.s.setFromTriplets(ts.begin(), ts.end());
    L.s.makeCompressed();
    L.a.resize(n_v_, n_v_);
    L.a.setFromTriplets(ta.begin(), ta.end());
    L.a.makeCompressed();

    L.s_pos.assign(elements * 144, -1);
    L.a_pos.assign(elements * 16, -1);
    for (int32_t r = 0; r < bands; ++r)
        for (int32_t i = 0; i < nx; ++i) {
            const size_t e = static_cast<size_t>(r) * nx + i;
            int32_t dofs[12], adofs[4];
            local_dofs(r, i, dofs, adofs);
            for (int l = 0; l < 12; ++l)
                for (int m = 0; m < 12; ++m)
                    if (dofs[l] >= 0 && dofs[m] >= 0)
                        L.s_pos[e * 144 + l * 12 + m] = position(L.s, dofs[l], dofs[m]);
            for (int l = 0; l < 4; ++l)
                for (int m = 0; m < 4; ++m)
                    if (adofs[l] >= 0 && adofs[m] >= 0)
                        L.a_pos[e * 16 + l * 4 + m] = position(L.a, adofs[l], adofs[m]);
        }
    const size_t lc_nodes = dir_dof_.size();
    L.s_node_pos.assign(lc_nodes * 4, -1);
    for (size_t p = 0; p < lc_nodes; ++p) {
        const int32_t d = dir_dof_[p];
        if (d < 0) continue;
        for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t)
                L.s_node_pos[p * 4 + s * 2 + t] = position(L.s, L.place[d + s], L.place[d + t]);
    }
    L.rhs.resize(size);
    L.sol.resize(size);
    L.prhs.resize(size);
    L.psol.resize(size);
    L.arhs.resize(n_v_);
    L.asol.resize(n_v_);
    L.x1.assign(n_dir_, 0.0);
    L.x2.assign(n_dir_, 0.0);
    L.u.assign(n_dir_, 0.0);
    L.err.assign(n_dir_, 0.0);
    L.g.assign(n_dir_, 0.0);
    L.v_save.assign(v_.size(), 0.0);
}

void Engine2D::start_from_easy_axes() {
    const Grid2D& g = grid_;
    const Anchoring &b = cell_.bottom, &t = cell_.top;
    for (int32_t j = 0; j < g.lc_rows; ++j) {
        const double s = static_cast<double>(j) / (g.lc_rows - 1);
        const double th = b.tilt + (t.tilt - b.tilt) * s;
        const double ph = b.azimuth + (t.azimuth - b.azimuth) * s;
        for (int32_t i = 0; i < g.nx; ++i) {
            double* n = &n_[3 * (static_cast<size_t>(j) * g.nx + i)];
            n[0] = std::sin(th) * std::cos(ph);
            n[1] = std::sin(th) * std::sin(ph);
            n[2] = std::cos(th);
        }
    }
}

void Engine2D::normalise() {
    const Grid2D& g = grid_;
    const size_t lc_nodes = dir_dof_.size();
    for (size_t p = 0; p < lc_nodes; ++p) {
        double* n = &n_[3 * p];
        const double s = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(s > 0) || !std::isfinite(s)) throw std::invalid_argument("engine2d: zero director");
        n[0] /= s, n[1] /= s, n[2] /= s;
    }
    for (int plate = 0; plate < 2; ++plate) {
        const Anchoring& a = plate == 0 ? cell_.bottom : cell_.top;
        if (!a.fixed) continue;
        double e[3], up[3], ua[3];
        easy_frame(a, e, up, ua);
        const int32_t j = plate == 0 ? 0 : g.lc_rows - 1;
        for (int32_t i = 0; i < g.nx; ++i)
            std::copy(e, e + 3, &n_[3 * (static_cast<size_t>(j) * g.nx + i)]);
    }
}

void Engine2D::set_potentials(const std::vector<double>& potentials) {
    if (potentials.size() != cell_.electrodes.size())
        throw std::invalid_argument("engine2d: one potential per electrode");
    potentials_ = potentials;
    for (size_t q = 0; q < v_.size(); ++q)
        if (v_electrode_[q] >= 0) v_[q] = potentials_[v_electrode_[q]];
}

// Gauss's law for the present director: assembles the stiffness of the free
// potentials and the flux residual, and solves for the potentials in one step
// (the problem is linear in V).
double Engine2D::potential_pass() {
    const Grid2D& g = grid_;
    const Material& m = cell_.material;
    Linear& L = *linear_;
    const int32_t nx = g.nx, bands = g.rows - 1;
    const double c = kEps0 / m.k11;
    double* av = L.a.valuePtr();
    std::fill(av, av + L.a.nonZeros(), 0.0);
    L.arhs.setZero();
    for (int32_t r = 0; r < bands; ++r) {
        const double hz = g.z[r + 1] - g.z[r];
        const double wt = 0.25 * g.hx * hz;
        const bool lc = g.band_eps[r] < 0;
        for (int32_t i = 0; i < nx; ++i) {
            int32_t q[4];
            element_nodes(r, i, nx, q);
            double k[4][4] = {};
            for (int p = 0; p < 4; ++p) {
                double exx, exz, ezz;
                if (lc) {
                    double nxg = 0.0, nzg = 0.0;
                    for (int a = 0; a < 4; ++a) {
                        const double* n = &n_[3 * static_cast<size_t>(q[a] - g.lc_first * nx)];
                        nxg += kGauss.n[p][a] * n[0];
                        nzg += kGauss.n[p][a] * n[2];
                    }
                    exx = m.eps_perp + m.eps_delta * nxg * nxg;
                    exz = m.eps_delta * nxg * nzg;
                    ezz = m.eps_perp + m.eps_delta * nzg * nzg;
                } else {
                    exx = ezz = g.band_eps[r];
                    exz = 0.0;
                }
                double dx[4], dz[4];
                for (int a = 0; a < 4; ++a) {
                    dx[a] = kGauss.dxi[p][a] / g.hx;
                    dz[a] = kGauss.deta[p][a] / hz;
                }
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b)
                        k[a][b] += wt * c *
                                   (dx[a] * (exx * dx[b] + exz * dz[b]) +
                                    dz[a] * (exz * dx[b] + ezz * dz[b]));
            }
            const size_t e = static_cast<size_t>(r) * nx + i;
            for (int a = 0; a < 4; ++a) {
                const int32_t da = va_dof_[q[a]];
                if (da < 0) continue;
                double flux = 0.0;
                for (int b = 0; b < 4; ++b) {
                    flux += k[a][b] * v_[q[b]];
                    const int32_t pos = L.a_pos[e * 16 + a * 4 + b];
                    if (pos >= 0) av[pos] += k[a][b];
                }
                L.arhs[da] -= flux;
            }
        }
    }
    if (n_v_ == 0) return 0.0;
    if (!L.ldlt_analysed) {
        L.ldlt.analyzePattern(L.a);
        L.ldlt_analysed = true;
    }
    L.ldlt.factorize(L.a);
    if (L.ldlt.info() != Eigen::Success) throw std::runtime_error("engine2d: Gauss's law is singular");
    L.asol = L.ldlt.solve(L.arhs);
    double change = 0.0;
    for (size_t q = 0; q < v_.size(); ++q)
        if (va_dof_[q] >= 0) {
            v_[q] += L.asol[va_dof_[q]];
            change = std::max(change, std::fabs(L.asol[va_dof_[q]]));
        }
    return change;
}

void Engine2D::solve_potential() { potential_pass(); }

void Engine2D::tangent_descent(double* rhs) const {
    for (size_t p = 0; p < dir_dof_.size(); ++p) {
        const int32_t d = dir_dof_[p];
        if (d < 0) continue;
        const double* t = &frames_[6 * p];
        const double* gp = &gn_[3 * p];
        for (int s = 0; s < 2; ++s)
            rhs[d + s] = -(t[3 * s] * gp[0] + t[3 * s + 1] * gp[1] + t[3 * s + 2] * gp[2]);
    }
}

void Engine2D::tangent_frames() {
    for (size_t p = 0; p < dir_dof_.size(); ++p) tangent_pair(&n_[3 * p], &frames_[6 * p]);
}

// The frames of the last step turned into the tangent planes of the present
// director: the first vector projected and normalised, the second n × t1.
// Unlike tangent_pair, which switches its reference axis where two director
// components tie, this moves every frame by no more than the director moved,
// so that a factorisation made in the old frames still fits the new ones.
void Engine2D::carry_frames() {
    for (size_t p = 0; p < dir_dof_.size(); ++p) {
        const double* n = &n_[3 * p];
        double* t = &frames_[6 * p];
        const double d = t[0] * n[0] + t[1] * n[1] + t[2] * n[2];
        double e[3] = {t[0] - d * n[0], t[1] - d * n[1], t[2] - d * n[2]};
        const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        if (!(len > 0.5)) {  // moved too far for this frame: a fresh one
            tangent_pair(n, t);
            continue;
        }
        e[0] /= len, e[1] /= len, e[2] /= len;
        t[0] = e[0], t[1] = e[1], t[2] = e[2];
        t[3] = n[1] * e[2] - n[2] * e[1];
        t[4] = n[2] * e[0] - n[0] * e[2];
        t[5] = n[0] * e[1] - n[1] * e[0];
    }
}

double Engine2D::assemble(bool hessian, double shift) {
    const Grid2D& g = grid_;
    const Material& m = cell_.material;
    Linear& L = *linear_;
    const int32_t nx = g.nx, bands = g.rows - 1;
    const size_t lc_off = static_cast<size_t>(g.lc_first) * nx;
    const double c = kEps0 / m.k11, k2 = m.k22 / m.k11, k3 = m.k33 / m.k11;
    double* sv = L.s.valuePtr();
    if (hessian) std::fill(sv, sv + L.s.nonZeros(), 0.0);
    std::fill(gn_.begin(), gn_.end(), 0.0);
    std::fill(gv_.begin(), gv_.end(), 0.0);
    double energy = 0.0;

    for (int32_t r = 0; r < bands; ++r) {
        const double hz = g.z[r + 1] - g.z[r];
        const double wt = 0.25 * g.hx * hz;
        const bool lc = g.band_eps[r] < 0;
        for (int32_t i = 0; i < nx; ++i) {
            int32_t q[4];
            element_nodes(r, i, nx, q);
            double G[16] = {};
            double H[16][16];
            if (hessian) std::fill(&H[0][0], &H[0][0] + 256, 0.0);
            double vn[4];
            for (int a = 0; a < 4; ++a) vn[a] = v_[q[a]];
            const double* nn[4] = {nullptr, nullptr, nullptr, nullptr};
            if (lc)
                for (int a = 0; a < 4; ++a) nn[a] = &n_[3 * (q[a] - lc_off)];
            for (int p = 0; p < 4; ++p) {
                double phi[4][3];  // N, ∂x N, ∂z N
                for (int a = 0; a < 4; ++a) {
                    phi[a][0] = kGauss.n[p][a];
                    phi[a][1] = kGauss.dxi[p][a] / g.hx;
                    phi[a][2] = kGauss.deta[p][a] / hz;
                }
                double vx = 0.0, vz = 0.0;
                for (int a = 0; a < 4; ++a) {
                    vx += phi[a][1] * vn[a];
                    vz += phi[a][2] * vn[a];
                }
                if (!lc) {
                    const double eps = g.band_eps[r];
                    energy += wt * (-0.5 * c * eps * (vx * vx + vz * vz));
                    for (int a = 0; a < 4; ++a) {
                        G[12 + a] += wt * (-c * eps) * (phi[a][1] * vx + phi[a][2] * vz);
                        if (hessian)
                            for (int b = 0; b < 4; ++b)
                                H[12 + a][12 + b] += wt * (-c * eps) *
                                                     (phi[a][1] * phi[b][1] + phi[a][2] * phi[b][2]);
                    }
                    continue;
                }
                double u[9] = {};
                for (int a = 0; a < 4; ++a)
                    for (int k = 0; k < 3; ++k) {
                        u[k] += phi[a][0] * nn[a][k];
                        u[3 + k] += phi[a][1] * nn[a][k];
                        u[6 + k] += phi[a][2] * nn[a][k];
                    }
                double gf[9], hf[81], ge[5], he[25];
                const double w5[5] = {u[0], u[1], u[2], vx, vz};
                energy += wt * (frank_density(u, k2, k3, m.q0, gf, hessian ? hf : nullptr) +
                                field_density(w5, c, m.eps_perp, m.eps_delta, ge,
                                              hessian ? he : nullptr));
                for (int a = 0; a < 4; ++a) {
                    for (int k = 0; k < 3; ++k)
                        G[3 * a + k] += wt * (phi[a][0] * (gf[k] + ge[k]) + phi[a][1] * gf[3 + k] +
                                              phi[a][2] * gf[6 + k]);
                    G[12 + a] += wt * (phi[a][1] * ge[3] + phi[a][2] * ge[4]);
                }
                if (!hessian) continue;
                // Frank part: W[a][k][Q·3+l] = Σ_P φ_aP hf[(3P+k), (3Q+l)].
                for (int a = 0; a < 4; ++a)
                    for (int k = 0; k < 3; ++k) {
                        double w[9];
                        for (int col = 0; col < 9; ++col)
                            w[col] = phi[a][0] * hf[k * 9 + col] + phi[a][1] * hf[(3 + k) * 9 + col] +
                                     phi[a][2] * hf[(6 + k) * 9 + col];
                        for (int b = 0; b < 4; ++b)
                            for (int l = 0; l < 3; ++l)
                                H[3 * a + k][3 * b + l] +=
                                    wt * (w[l] * phi[b][0] + w[3 + l] * phi[b][1] +
                                          w[6 + l] * phi[b][2]);
                    }
                // Field part.
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) {
                        const double nab = wt * phi[a][0] * phi[b][0];
                        for (int k = 0; k < 3; ++k)
                            for (int l = 0; l < 3; ++l) H[3 * a + k][3 * b + l] += nab * he[k * 5 + l];
                        for (int k = 0; k < 3; ++k) {
                            const double x = wt * phi[a][0] *
                                             (phi[b][1] * he[k * 5 + 3] + phi[b][2] * he[k * 5 + 4]);
                            H[3 * a + k][12 + b] += x;
                            H[12 + b][3 * a + k] += x;
                        }
                        H[12 + a][12 + b] +=
                            wt * (phi[a][1] * phi[b][1] * he[18] + phi[a][1] * phi[b][2] * he[19] +
                                  phi[a][2] * phi[b][1] * he[23] + phi[a][2] * phi[b][2] * he[24]);
                    }
            }
            for (int a = 0; a < 4; ++a) {
                if (lc)
                    for (int k = 0; k < 3; ++k) gn_[3 * (q[a] - lc_off) + k] += G[3 * a + k];
                gv_[q[a]] += G[12 + a];
            }
            if (!hessian) continue;
            // Tangent reduction and scatter.
            const size_t e = static_cast<size_t>(r) * nx + i;
            const int32_t* pos = &L.s_pos[e * 144];
            const double* t[4] = {nullptr, nullptr, nullptr, nullptr};
            if (lc)
                for (int a = 0; a < 4; ++a) t[a] = &frames_[6 * (q[a] - lc_off)];
            for (int l = 0; l < 12; ++l)
                for (int mm = 0; mm < 12; ++mm) {
                    const int32_t at = pos[l * 12 + mm];
                    if (at < 0) continue;
                    double val;
                    if (l < 8 && mm < 8) {
                        const double* tl = t[l / 2] + 3 * (l % 2);
                        const double* tm = t[mm / 2] + 3 * (mm % 2);
                        const int a = l / 2, b = mm / 2;
                        val = 0.0;
                        for (int k = 0; k < 3; ++k)
                            for (int kk = 0; kk < 3; ++kk) val += tl[k] * H[3 * a + k][3 * b + kk] * tm[kk];
                    } else if (l < 8) {
                        const double* tl = t[l / 2] + 3 * (l % 2);
                        const int a = l / 2, b = mm - 8;
                        val = tl[0] * H[3 * a][12 + b] + tl[1] * H[3 * a + 1][12 + b] +
                              tl[2] * H[3 * a + 2][12 + b];
                    } else if (mm < 8) {
                        const double* tm = t[mm / 2] + 3 * (mm % 2);
                        const int a = l - 8, b = mm / 2;
                        val = tm[0] * H[12 + a][3 * b] + tm[1] * H[12 + a][3 * b + 1] +
                              tm[2] * H[12 + a][3 * b + 2];
                    } else {
                        val = H[l + 4][mm + 4];
                    }
                    sv[at] += val;
                }
        }
    }

    // Weak anchoring: ½ Wp (n·up)² + ½ Wa (n·ua)² per area, lumped on the plate nodes.
    for (int plate = 0; plate < 2; ++plate) {
        const Anchoring& an = plate == 0 ? cell_.bottom : cell_.top;
        if (an.fixed) continue;
        double e[3], up[3], ua[3];
        easy_frame(an, e, up, ua);
        const double wp = g.hx * an.polar / m.k11, wa = g.hx * an.azimuthal / m.k11;
        const int32_t j = plate == 0 ? 0 : g.lc_rows - 1;
        for (int32_t i = 0; i < nx; ++i) {
            const size_t p = static_cast<size_t>(j) * nx + i;
            const double* n = &n_[3 * p];
            const double sp = n[0] * up[0] + n[1] * up[1] + n[2] * up[2];
            const double sa = n[0] * ua[0] + n[1] * ua[1] + n[2] * ua[2];
            energy += 0.5 * (wp * sp * sp + wa * sa * sa);
            for (int k = 0; k < 3; ++k) gn_[3 * p + k] += wp * sp * up[k] + wa * sa * ua[k];
            if (!hessian) continue;
            const double* t = &frames_[6 * p];
            for (int s = 0; s < 2; ++s)
                for (int tt = 0; tt < 2; ++tt) {
                    const double* ts = t + 3 * s;
                    const double* tu = t + 3 * tt;
                    const double ps = ts[0] * up[0] + ts[1] * up[1] + ts[2] * up[2];
                    const double pt = tu[0] * up[0] + tu[1] * up[1] + tu[2] * up[2];
                    const double as = ts[0] * ua[0] + ts[1] * ua[1] + ts[2] * ua[2];
                    const double at = tu[0] * ua[0] + tu[1] * ua[1] + tu[2] * ua[2];
                    sv[L.s_node_pos[p * 4 + s * 2 + tt]] += wp * ps * pt + wa * as * at;
                }
        }
    }

    if (hessian) {
        // Curvature of the sphere (−(n·∂F/∂n) on the tangent block) and the
        // pseudo-time or time-step shift.
        for (size_t p = 0; p < dir_dof_.size(); ++p) {
            if (dir_dof_[p] < 0) continue;
            const double* n = &n_[3 * p];
            const double* gp = &gn_[3 * p];
            const double lambda = n[0] * gp[0] + n[1] * gp[1] + n[2] * gp[2];
            const double d = shift * mass_[p] - lambda;
            sv[L.s_node_pos[p * 4 + 0]] += d;
            sv[L.s_node_pos[p * 4 + 3]] += d;
        }
    }
    return energy;
}

double Engine2D::energy() {
    solve_potential();
    return cell_.material.k11 * assemble(false, 0.0);
}

void Engine2D::chart_gradient(const std::vector<double>& u, std::vector<double>& out) const {
    for (size_t p = 0; p < dir_dof_.size(); ++p) {
        const int32_t d = dir_dof_[p];
        if (d < 0) continue;
        const double* n = &n_[3 * p];
        const double* n0 = &base_[3 * p];
        const double* g = &gn_[3 * p];
        const double* t = &frames_[6 * p];
        const double ng = n[0] * g[0] + n[1] * g[1] + n[2] * g[2];
        const double pg[3] = {g[0] - ng * n[0], g[1] - ng * n[1], g[2] - ng * n[2]};
        const double dot = n0[0] * n[0] + n0[1] * n[1] + n0[2] * n[2];
        const double radial = n0[0] * pg[0] + n0[1] * pg[1] + n0[2] * pg[2];
        for (int s = 0; s < 2; ++s) {
            const double* ts = t + 3 * s;
            out[d + s] = (ts[0] * pg[0] + ts[1] * pg[1] + ts[2] * pg[2] - u[d + s] * radial) / dot;
        }
    }
}

void Engine2D::retract(const std::vector<double>& u) {
    for (size_t p = 0; p < dir_dof_.size(); ++p) {
        const int32_t d = dir_dof_[p];
        if (d < 0) continue;
        const double* n0 = &base_[3 * p];
        const double* t = &frames_[6 * p];
        double* n = &n_[3 * p];
        for (int k = 0; k < 3; ++k) n[k] = n0[k] + t[k] * u[d] + t[3 + k] * u[d + 1];
        const double s = 1.0 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        n[0] *= s, n[1] *= s, n[2] *= s;
    }
}

double Engine2D::step_norm(const std::vector<double>& u) const {
    double m = 0.0;
    for (int32_t d = 0; d < n_dir_; d += 2) m = std::max(m, std::hypot(u[d], u[d + 1]));
    return m;
}

namespace {

// Factorises the coupled matrix; returns whether the energy's Hessian on the
// sphere (with the shift) is positive definite.
bool factorise(CoupledSolver& lu, SpMat& s, bool& analysed, int32_t potentials) {
    if (!analysed) {
        lu.analyzePattern(s);
        analysed = true;
    }
    lu.factorize(s);
    if (lu.info() != Eigen::Success) throw std::runtime_error("engine2d: singular linear system");
    const auto& d = lu.vectorD();
    int32_t negative = 0;
    for (Eigen::Index k = 0; k < d.size(); ++k) negative += d[k] < 0;
    return negative == potentials;
}

// Largest correction (rad) after which the static iteration reuses its
// factorisation for chord steps.
constexpr double kChordStart = 1e-2;

// Tolerance of an energy comparison: a few hundred roundings of its size.
inline double energy_slack(double f) { return 1e-13 * (std::fabs(f) + 1.0); }

}  // namespace

StaticReport Engine2D::relax(double tolerance, int32_t max_iterations) {
    const Material& m = cell_.material;
    Linear& L = *linear_;
    StaticReport rep;
    normalise();
    solve_potential();
    // Plain Newton first (a start near an equilibrium, as in a voltage ramp);
    // where its matrix is not positive definite or its step raises the
    // energy, a pseudo time that starts at a tenth of the slowest splay
    // relaxation τ0, grows tenfold per accepted step (but not in the step after
    // an indefinite matrix) and is dropped again beyond 1e4 τ0.
    //
    // Chord steps: once a step from a fresh factorisation at a pseudo time of
    // at least 1e4 τ0 moved the director by less than kChordStart, the next
    // steps reuse that factorisation (the gradient assembled anew, the
    // frames carried over) as long as each lowers the energy and at least
    // halves the correction. Near the equilibrium the Hessian changes by
    // O(correction), so a chord step contracts nearly as well as a Newton
    // step at a fraction of its cost; the first chord step that fails is
    // undone and replaced by a Newton step.
    const double tau0 = 0.1 * m.gamma1 * cell_.thickness * cell_.thickness / (m.k11 * kPi * kPi);
    double tau = 1e5 * tau0, previous = -1.0;
    int32_t hold = 0;
    bool chord = false;  // whether the next step reuses the factorisation
    for (int32_t it = 0; it < max_iterations; ++it) {
        base_ = n_;
        L.v_save = v_;
        if (chord) {
            carry_frames();
            const double c0 = assemble(false, 0.0);
            tangent_descent(L.rhs.data());
            for (size_t q = 0; q < v_.size(); ++q)
                if (v_dof_[q] >= 0) L.rhs[v_dof_[q]] = -gv_[q];
            L.solve();
            for (int32_t d = 0; d < n_dir_; ++d) L.u[d] = L.sol[d];
            const double corr = step_norm(L.u);
            retract(L.u);
            solve_potential();
            const double c1 = assemble(false, 0.0);
            rep.iterations = it + 1;
            if (c1 <= c0 + energy_slack(c0) && corr <= 0.5 * previous) {
                rep.correction = corr;
                // The chord contracts linearly: the next correction is rate·corr.
                const double rate = corr / previous;
                if (corr < tolerance || rate * corr < tolerance) {
                    rep.converged = true;
                    return rep;
                }
                previous = corr;
                continue;
            }
            // Not contracting: back to the step's start, a Newton step next
            // (the matrix has the same shift as before).
            n_ = base_;
            v_ = L.v_save;
            chord = false;
            continue;
        }
        tangent_frames();
        const bool newton = tau > 1e4 * tau0;
        const double shift = newton ? 0.0 : 1.0 / tau;
        const double f0 = assemble(true, shift);
        tangent_descent(L.rhs.data());
        for (size_t q = 0; q < v_.size(); ++q)
            if (v_dof_[q] >= 0) L.rhs[v_dof_[q]] = -gv_[q];
        const bool definite = factorise(L.lu, L.s, L.lu_analysed, n_v_);
        rep.iterations = it + 1;
        if (!definite) {
            // Not a descent step: a larger pseudo-time shift.
            tau = newton ? tau0 : tau / 10.0;
            previous = -1.0;
            hold = 1;
            continue;
        }
        L.solve();
        for (int32_t d = 0; d < n_dir_; ++d) L.u[d] = L.sol[d];
        const double corr = step_norm(L.u);
        retract(L.u);
        solve_potential();
        const double f1 = assemble(false, 0.0);
        if (f1 <= f0 + energy_slack(f0)) {
            rep.correction = corr;
            // Converged when this correction, or the next one as the last two
            // Newton steps predict it, is below the tolerance: rate·corr for
            // a linear contraction, or, where the contraction is already
            // below 1/100 (the quadratic range), corr³/previous².
            const double rate = previous > 0 ? corr / previous : 1.0;
            const double next = rate < 0.01 ? rate * rate * corr : rate * corr;
            if (newton && (corr < tolerance || (rate < 0.1 && next < tolerance))) {
                rep.converged = true;
                return rep;
            }
            chord = tau >= 1e4 * tau0 && corr < kChordStart;
            previous = corr;
            if (hold > 0)
                --hold;
            else
                tau *= 10.0;
        } else {
            n_ = base_;
            v_ = L.v_save;
            tau = newton ? tau0 : tau / 10.0;
            previous = -1.0;
        }
    }
    return rep;
}

StaticReport Engine2D::equilibrium(const std::vector<double>& potentials, int32_t steps,
                                   double tolerance) {
    if (potentials.size() != cell_.electrodes.size())
        throw std::invalid_argument("engine2d: one potential per electrode");
    steps = std::max<int32_t>(steps, 1);
    const std::vector<double> from = potentials_;
    StaticReport total;
    std::vector<double> last;
    for (int32_t s = 1; s <= steps; ++s) {
        std::vector<double> p(potentials.size());
        for (size_t e = 0; e < p.size(); ++e)
            p[e] = from[e] + (potentials[e] - from[e]) * s / steps;
        set_potentials(p);
        // From the second step on, the secant through the last two
        // equilibria predicts the next one (normalised by relax).
        std::vector<double> now = n_;
        if (!last.empty())
            for (size_t k = 0; k < n_.size(); ++k) n_[k] = 2.0 * now[k] - last[k];
        last.swap(now);
        const StaticReport r = relax(tolerance);
        total.iterations += r.iterations;
        total.correction = r.correction;
        total.converged = r.converged;
        if (!r.converged) break;
    }
    return total;
}

DynamicReport Engine2D::advance(double end, double tolerance, std::vector<double>* energies) {
    const Material& m = cell_.material;
    Linear& L = *linear_;
    DynamicReport rep;
    normalise();
    solve_potential();
    const double slow = m.gamma1 * cell_.thickness * cell_.thickness / m.k11;
    double h = next_step_ > 0 ? next_step_ : 1e-4 * slow;
    const double h_min = 1e-14 * slow;
    while (time_ < end) {
        const double left = end - time_;
        const double step = std::min(h, left);
        base_ = n_;
        L.v_save = v_;
        tangent_frames();
        const double shift = 1.0 / (kGamma * step);
        const double f0 = assemble(true, shift);
        // Stage 1: S x1 = −G(0), k1 = x1/(γh).
        tangent_descent(L.rhs.data());
        for (size_t q = 0; q < v_.size(); ++q)
            if (v_dof_[q] >= 0) L.rhs[v_dof_[q]] = 0.0;
        factorise(L.lu, L.s, L.lu_analysed, n_v_);
        L.solve();
        for (int32_t d = 0; d < n_dir_; ++d) {
            L.x1[d] = L.sol[d];
            L.u[d] = L.x1[d] / kGamma;
        }
        // Stage 2 at y0 + h k1: S x2 = −G(h k1) − 2 M k1.
        retract(L.u);
        solve_potential();
        assemble(false, 0.0);
        chart_gradient(L.u, L.g);
        for (size_t p = 0; p < dir_dof_.size(); ++p) {
            const int32_t d = dir_dof_[p];
            if (d < 0) continue;
            for (int s = 0; s < 2; ++s)
                L.rhs[d + s] = -L.g[d + s] - 2.0 * shift * mass_[p] * L.x1[d + s];
        }
        L.solve();
        for (int32_t d = 0; d < n_dir_; ++d) {
            L.x2[d] = L.sol[d];
            L.u[d] = (1.5 * L.x1[d] + 0.5 * L.x2[d]) / kGamma;
            L.err[d] = 0.5 * (L.x1[d] + L.x2[d]) / kGamma;
        }
        const double ratio = step_norm(L.err) / tolerance;
        retract(L.u);
        solve_potential();
        const double f1 = assemble(false, 0.0);
        const bool descent = !energy_guard_ || f1 <= f0 + energy_slack(f0);
        if (ratio <= 1.0 && descent) {
            time_ = step == left ? end : time_ + step;
            ++rep.accepted;
            rep.last_step = step;
            if (energies) energies->push_back(m.k11 * f1);
            const double grow = std::min(2.0, 0.9 / std::sqrt(std::max(ratio, 1e-8)));
            if (!(step == left && step < h)) h = step * std::max(grow, 1.0);
            if (observer_ && observer_(observer_user_, time_)) {
                next_step_ = h;
                rep.stopped = true;
                return rep;
            }
        } else {
            n_ = base_;
            v_ = L.v_save;
            ++rep.rejected;
            h = step * (ratio > 1.0 ? std::max(0.2, 0.9 / std::sqrt(ratio)) : 0.5);
            if (h < h_min) {
                next_step_ = 0.0;
                return rep;
            }
        }
    }
    next_step_ = h;
    rep.reached = true;
    return rep;
}

}  // namespace norvane2d
