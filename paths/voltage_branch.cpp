// Pseudo-arclength continuation of the equilibrium in the voltage: the
// residual map of the director rows with the AC potential in equilibrium, its
// dense Jacobian by central differences, LU with partial pivoting, the
// predictor along the tangent and a chord corrector on the curve, turning
// points located by a secant on the tangent's voltage component.

#include "paths/voltage_branch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "equations/equation.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/twist_equation.h"
#include "equations/volt_ac_equation.h"
#include "integration/compute_states.h"
#include "model/geometry.h"
#include "model/state.h"
#include "solver/tridiag.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Central-difference step of a Jacobian column: the truncation error h^2
// against the rounding of the residual over h balance near 1e-5 to 1e-6 for
// residuals of order 1; the rows are O(1) per radian.
constexpr double kDifference = 1e-6;
// Corrector iterations at most, and the count at which the step shrinks or
// grows.
constexpr int kMaxCorrector = 14;
constexpr int kFewIterations = 4;
constexpr int kManyIterations = 9;
// Least cosine (in the arclength metric) between consecutive tangents: a
// sharper bend means the step jumped across the curve or to another branch.
constexpr double kLeastCosine = 0.95;
// Secant iterations locating a turning point.
constexpr int kTurnIterations = 8;

// Dense n x n LU with partial pivoting, storage made once.
class DenseLu {
public:
    explicit DenseLu(size_t n) : n_(n), a_(n * n), pivot_(n) {}
    double* row(size_t i) { return a_.data() + i * n_; }
    // Factorises in place; false for a zero pivot. sign_: sign of the determinant.
    bool factor() {
        sign_ = 1;
        for (size_t k = 0; k < n_; ++k) {
            size_t p = k;
            double best = std::fabs(a_[k * n_ + k]);
            for (size_t i = k + 1; i < n_; ++i) {
                const double v = std::fabs(a_[i * n_ + k]);
                if (v > best) {
                    best = v;
                    p = i;
                }
            }
            pivot_[k] = p;
            if (!(best > 0.0) || !std::isfinite(best)) return false;
            if (p != k) {
                std::swap_ranges(a_.begin() + static_cast<std::ptrdiff_t>(k * n_),
                                 a_.begin() + static_cast<std::ptrdiff_t>((k + 1) * n_),
                                 a_.begin() + static_cast<std::ptrdiff_t>(p * n_));
                sign_ = -sign_;
            }
            const double d = a_[k * n_ + k];
            if (d < 0.0) sign_ = -sign_;
            for (size_t i = k + 1; i < n_; ++i) {
                double* ri = row(i);
                const double f = ri[k] / d;
                ri[k] = f;
                if (f == 0.0) continue;
                const double* rk = row(k);
                for (size_t j = k + 1; j < n_; ++j) ri[j] -= f * rk[j];
            }
        }
        return true;
    }
    void solve(double* b) const {
        for (size_t k = 0; k < n_; ++k) {
            if (pivot_[k] != k) std::swap(b[k], b[pivot_[k]]);
        }
        for (size_t i = 1; i < n_; ++i) {
            const double* ri = a_.data() + i * n_;
            double s = b[i];
            for (size_t j = 0; j < i; ++j) s -= ri[j] * b[j];
            b[i] = s;
        }
        for (size_t i = n_; i-- > 0;) {
            const double* ri = a_.data() + i * n_;
            double s = b[i];
            for (size_t j = i + 1; j < n_; ++j) s -= ri[j] * b[j];
            b[i] = s / ri[i];
        }
    }
    int sign() const { return sign_; }

private:
    size_t n_;
    std::vector<double> a_;
    std::vector<size_t> pivot_;
    int sign_ = 1;
};

// The director residual with the AC potential solved for the director.
class ResidualMap {
public:
    ResidualMap(const Parameters& parameters, uint64_t nodes)
        : p_(parameters), g_(nodes, parameters.thickness), s_(nodes, &p_, &g_, &drive_),
          work_(static_cast<int32_t>(nodes)), n_(nodes) {
        for (auto* v : {&work_.residual, &work_.diagonal, &work_.correction}) v->assign(n_, 0.0);
        work_.lower.assign(n_, 0.0);
        work_.upper.assign(n_, 0.0);
        // The last step that can fail: the list is owned once it is here
        // (build_equation_list frees what it made when it fails itself).
        equations_ = build_equation_list({1.0}, false, false, &p_);
        for (Equation* e : equations_) {
            e->history_limit = 0;
            if (dynamic_cast<Volt_ACEquation*>(e) != nullptr) {
                potential_ = e;
            } else if (dynamic_cast<TwistEquation*>(e) != nullptr) {
                twist_ = e;
            } else if (dynamic_cast<TiltEquation*>(e) != nullptr ||
                       dynamic_cast<TiltEquationXZ*>(e) != nullptr) {
                tilt_ = e;
            } else {
                supported_ = false;
            }
        }
        supported_ = supported_ && potential_ != nullptr && tilt_ != nullptr && nodes >= 3;
        fields_ = twist_ != nullptr ? 2 : 1;
    }
    ~ResidualMap() {
        for (Equation* e : equations_) delete e;
    }
    ResidualMap(const ResidualMap&) = delete;
    ResidualMap& operator=(const ResidualMap&) = delete;

    bool supported() const { return supported_; }
    size_t unknowns() const { return n_ * static_cast<size_t>(fields_); }
    size_t nodes() const { return n_; }
    bool twisted() const { return fields_ == 2; }
    const Parameters& parameters() const { return p_; }
    int64_t evaluations() const { return evaluations_; }

    // F(x, V): x holds the tilt then (for a twisted cell) the twist.
    void operator()(const double* x, double voltage, double* f) {
        ++evaluations_;
        load(x, voltage);
        rows(tilt_, f);
        if (twist_ != nullptr) rows(twist_, f + n_);
    }

    // The AC potential of the last evaluation.
    const std::vector<double>& potential() const { return s_.volt_ac; }

    // The AC potential for x at voltage, solved and left in the State.
    void load(const double* x, double voltage) {
        drive_.volt_ac_0 = voltage;
        std::copy(x, x + n_, s_.tilt.begin());
        if (twist_ != nullptr) std::copy(x + n_, x + 2 * n_, s_.twist.begin());
        // From the linear profile each time, so that F is a function of (x, V)
        // alone; the equation is linear in the potential: the second step only
        // takes off the rounding of the first.
        const double span = static_cast<double>(n_ - 1);
        for (size_t i = 0; i < n_; ++i) {
            s_.volt_ac[i] = voltage * static_cast<double>(n_ - 1 - i) / span;
        }
        for (int k = 0; k < 2; ++k) {
            potential_->evaluate(work_.residual, work_.lower, work_.upper, work_.diagonal, &s_);
            solve_tridiag(work_.diagonal, work_.upper, work_.lower, work_.residual,
                          work_.correction);
            potential_->update(work_.correction, &s_);
        }
    }

private:
    void rows(Equation* e, double* f) {
        e->evaluate(work_.residual, work_.lower, work_.upper, work_.diagonal, &s_);
        std::copy(work_.residual.begin(), work_.residual.begin() + static_cast<std::ptrdiff_t>(n_),
                  f);
    }

    Parameters p_;
    Geometry g_;
    Drive drive_;  // the voltage along the curve on the bottom electrode
    State s_;
    TriDiagWorkSpace work_;
    size_t n_;
    std::vector<Equation*> equations_;
    Equation* potential_ = nullptr;
    Equation* tilt_ = nullptr;
    Equation* twist_ = nullptr;
    int fields_ = 1;
    bool supported_ = true;
    int64_t evaluations_ = 0;
};

// The continuation's working storage, made once per trace.
class Tracer {
public:
    Tracer(const Parameters& parameters, uint64_t nodes, const BranchRequest& request)
        : map_(parameters, nodes), request_(request), m_(map_.unknowns()),
          jac_(m_ * (m_ + 1)), bordered_(m_ + 1), fixed_(m_), f_(m_), fp_(m_), fm_(m_),
          y_(m_ + 1), z_(m_ + 1), w_(m_ + 1) {
        const double per_node = 1.0 / static_cast<double>(map_.nodes());
        for (size_t i = 0; i < m_; ++i) w_[i] = per_node;
        w_[m_] = 1.0 / (request.voltage_scale * request.voltage_scale);
    }

    ResidualMap& map() { return map_; }
    size_t unknowns() const { return m_; }

    // Jacobian of F at y (m rows, m + 1 columns, the last d/dV), row-major.
    void jacobian(const std::vector<double>& y) {
        ++jacobians_;
        std::vector<double>& x = y_;
        x = y;
        const size_t cols = m_ + 1;
        for (size_t j = 0; j < cols; ++j) {
            const double h = j < m_ ? kDifference : kDifference * std::max(1.0, std::fabs(y[m_]));
            const double keep = x[j];
            x[j] = keep + h;
            const double hp = x[j] - keep;
            map_(x.data(), x[m_], fp_.data());
            x[j] = keep - h;
            const double hm = keep - x[j];
            map_(x.data(), x[m_], fm_.data());
            x[j] = keep;
            const double span = hp + hm;
            for (size_t i = 0; i < m_; ++i) jac_[i * cols + j] = (fp_[i] - fm_[i]) / span;
        }
    }

    // The bordered matrix [J; (W c)^T] factorised; false when singular.
    bool factor_bordered(const std::vector<double>& c) {
        const size_t cols = m_ + 1;
        for (size_t i = 0; i < m_; ++i) {
            std::copy(jac_.begin() + static_cast<std::ptrdiff_t>(i * cols),
                      jac_.begin() + static_cast<std::ptrdiff_t>((i + 1) * cols),
                      bordered_.row(i));
        }
        double* last = bordered_.row(m_);
        for (size_t j = 0; j < cols; ++j) last[j] = w_[j] * c[j];
        return bordered_.factor();
    }

    // J_x factorised (voltage held).
    bool factor_fixed() {
        const size_t cols = m_ + 1;
        for (size_t i = 0; i < m_; ++i) {
            std::copy(jac_.begin() + static_cast<std::ptrdiff_t>(i * cols),
                      jac_.begin() + static_cast<std::ptrdiff_t>(i * cols + m_), fixed_.row(i));
        }
        return fixed_.factor();
    }

    // The tangent at the point whose Jacobian is held, oriented along c (the
    // bordered matrix with c factorised first); W-normalised. Returns the
    // sign of det J_x: det [J; (Wc)^T] = det J_x * (c^T W t) / t_V, and
    // c^T W z = 1 for the solution z of [J; (Wc)^T] z = e.
    int tangent(std::vector<double>& t) {
        t.assign(m_ + 1, 0.0);
        t[m_] = 1.0;
        bordered_.solve(t.data());
        const double norm = std::sqrt(weighted(t, t));
        for (double& v : t) v /= norm;
        const int vsign = t[m_] > 0.0 ? 1 : (t[m_] < 0.0 ? -1 : 0);
        return bordered_.sign() * vsign;
    }

    double weighted(const std::vector<double>& a, const std::vector<double>& b) const {
        double s = 0.0;
        for (size_t i = 0; i <= m_; ++i) s += w_[i] * a[i] * b[i];
        return s;
    }

    // Chord Newton with the factorised bordered matrix (border c) on
    // F(y) = 0, c^T W (y - anchor) = 0, from y. Returns the iterations, or -1
    // when it does not converge.
    int correct(std::vector<double>& y, const std::vector<double>& c,
                const std::vector<double>& anchor) {
        double previous = INFINITY;
        for (int it = 1; it <= kMaxCorrector; ++it) {
            map_(y.data(), y[m_], f_.data());
            std::copy(f_.begin(), f_.end(), z_.begin());
            double g = 0.0;
            for (size_t j = 0; j <= m_; ++j) g += w_[j] * c[j] * (y[j] - anchor[j]);
            z_[m_] = g;
            bordered_.solve(z_.data());
            double largest = 0.0;
            for (size_t j = 0; j <= m_; ++j) {
                y[j] -= z_[j];
                largest = std::max(largest, std::fabs(z_[j]));
            }
            if (!std::isfinite(largest)) return -1;
            if (largest < request_.tolerance) return it;
            if (it >= 3 && largest > 0.9 * previous) return -1;
            previous = largest;
        }
        return -1;
    }

    // Newton at the voltage of y with J_x of the held Jacobian (chord).
    int correct_fixed(std::vector<double>& y, double tolerance, double& last) {
        double previous = INFINITY;
        for (int it = 1; it <= kMaxCorrector; ++it) {
            map_(y.data(), y[m_], f_.data());
            fixed_.solve(f_.data());
            double largest = 0.0;
            for (size_t j = 0; j < m_; ++j) {
                y[j] -= f_[j];
                largest = std::max(largest, std::fabs(f_[j]));
            }
            last = largest;
            if (!std::isfinite(largest)) return -1;
            if (largest < tolerance) return it;
            if (it >= 3 && largest > 0.9 * previous) return -1;
            previous = largest;
        }
        return -1;
    }

    int fixed_sign() const { return fixed_.sign(); }
    int64_t jacobians() const { return jacobians_; }

private:
    ResidualMap map_;
    const BranchRequest& request_;
    size_t m_;
    std::vector<double> jac_;
    DenseLu bordered_, fixed_;
    std::vector<double> f_, fp_, fm_, y_, z_, w_;
    int64_t jacobians_ = 0;
};

BranchPoint make_point(ResidualMap& map, const std::vector<double>& y, double s,
                       const std::vector<double>& t) {
    const size_t n = map.nodes();
    const size_t m = map.unknowns();
    BranchPoint p;
    p.voltage = y[m];
    p.arclength = s;
    p.tangent_voltage = t[m];
    p.tilt.assign(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
    if (map.twisted()) {
        p.twist.assign(y.begin() + static_cast<std::ptrdiff_t>(n),
                       y.begin() + static_cast<std::ptrdiff_t>(2 * n));
    } else {
        p.twist.assign(n, map.parameters().twist_0);
    }
    map.load(y.data(), y[m]);
    p.volt_ac = map.potential();
    return p;
}

std::vector<double> point_vector(const BranchPoint& p, bool twisted) {
    std::vector<double> y(p.tilt);
    if (twisted) y.insert(y.end(), p.twist.begin(), p.twist.end());
    y.push_back(p.voltage);
    return y;
}

}  // namespace

bool branch_supported(const Parameters& parameters, uint64_t nodes) {
    if (nodes < 3) return false;
    ResidualMap map(parameters, nodes);
    return map.supported();
}

bool trace_voltage_branch(const Parameters& parameters, uint64_t nodes,
                          const BranchRequest& request, BranchTrace& trace) {
    trace = BranchTrace();
    trace.switch_up = trace.switch_down = kNaN;
    Tracer tr(parameters, nodes, request);
    ResidualMap& map = tr.map();
    if (!map.supported()) return false;
    const size_t n = nodes;
    const size_t m = tr.unknowns();
    const Parameters& p = map.parameters();
    const double direction = request.v_end >= request.v_start ? 1.0 : -1.0;

    // The field-free profile: tilt and twist linear between the plates.
    std::vector<double> y(m + 1);
    for (size_t i = 0; i < n; ++i) {
        const double a = static_cast<double>(i) / static_cast<double>(n - 1);
        y[i] = p.tilt_0 * (1.0 - a) + p.tilt_d * a;
        if (map.twisted()) y[n + i] = p.twist_0 * (1.0 - a) + p.twist_d * a;
    }
    y[m] = request.v_start;
    // Newton at the start voltage, the Jacobian formed anew each iteration.
    bool converged = false;
    for (int it = 0; it < 30 && !converged; ++it) {
        tr.jacobian(y);
        if (!tr.factor_fixed()) break;
        double last = 0.0;
        const int used = tr.correct_fixed(y, request.tolerance, last);
        converged = used > 0;
        if (used < 0 && !(last < 1.0)) break;
    }
    if (!converged) return false;

    // The tangent at the start, oriented towards v_end.
    std::vector<double> c(m + 1, 0.0), t, t_new;
    c[m] = direction;
    tr.jacobian(y);
    if (!tr.factor_bordered(c)) return false;
    int sign = tr.tangent(t);
    const int reference = sign;
    BranchPoint first = make_point(map, y, 0.0, t);
    first.stable = true;
    trace.points.push_back(first);

    double ds = request.step;
    double s = 0.0;
    std::vector<double> anchor(m + 1), trial(m + 1);
    std::vector<double> c_held = c;  // border of the factorised matrix
    int32_t segment = 0;
    while (static_cast<int64_t>(trace.points.size()) < request.max_points) {
        // Predictor along the tangent, corrector on the hyperplane through it
        // normal (in W) to the border of the held factorisation.
        for (size_t j = 0; j <= m; ++j) anchor[j] = y[j] + ds * t[j];
        trial = anchor;
        const int used = tr.correct(trial, c_held, anchor);
        bool accepted = used > 0;
        if (accepted) {
            tr.jacobian(trial);
            accepted = tr.factor_bordered(t);
            if (accepted) {
                sign = tr.tangent(t_new);
                accepted = tr.weighted(t, t_new) > kLeastCosine;
            }
        }
        if (!accepted) {
            // Back to the factorisation at y (its border c_held) and a shorter step.
            tr.jacobian(y);
            if (!tr.factor_bordered(c_held)) break;
            ds *= 0.5;
            if (ds < request.min_step) break;
            continue;
        }
        // The factorisation held is now that of trial with border t.
        for (size_t j = 0; j <= m; ++j) anchor[j] = trial[j] - y[j];
        const double moved = std::sqrt(tr.weighted(anchor, anchor));
        const bool turned = (t[m] > 0.0) != (t_new[m] > 0.0);
        if (turned) {
            // Secant on the tangent's voltage component along the step from y:
            // points on the curve at a predictor length sigma, each with its
            // own tangent (the Jacobian there, border t).
            TurningPoint turn;
            double a = 0.0, b = moved, ga = t[m], gb = t_new[m];
            std::vector<double> best = trial;
            double best_s = moved;
            int side = 0;
            std::vector<double> probe(m + 1), tp;
            for (int k = 0; k < kTurnIterations; ++k) {
                double sigma = (a * gb - b * ga) / (gb - ga);
                if (!(sigma > a && sigma < b)) sigma = 0.5 * (a + b);
                // The held factorisation must be the one at y for this corrector.
                tr.jacobian(y);
                if (!tr.factor_bordered(t)) break;
                for (size_t j = 0; j <= m; ++j) anchor[j] = y[j] + sigma * t[j];
                probe = anchor;
                if (tr.correct(probe, t, anchor) < 0) break;
                tr.jacobian(probe);
                if (!tr.factor_bordered(t)) break;
                tr.tangent(tp);
                const double g = tp[m];
                best = probe;
                best_s = sigma;
                if ((g > 0.0) == (ga > 0.0)) {
                    a = sigma;
                    ga = g;
                    if (side == -1) gb *= 0.5;  // Illinois: the stale end halved
                    side = -1;
                } else {
                    b = sigma;
                    gb = g;
                    if (side == 1) ga *= 0.5;
                    side = 1;
                }
                if (std::fabs(g) < 1e-9 || b - a < 1e-9) break;
            }
            turn.voltage = best[m];
            turn.arclength = s + best_s;
            turn.after = static_cast<int32_t>(trace.points.size()) - 1;
            turn.maximum = t[m] * direction > 0.0;
            turn.tilt.assign(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(n));
            if (map.twisted()) {
                turn.twist.assign(best.begin() + static_cast<std::ptrdiff_t>(n),
                                  best.begin() + static_cast<std::ptrdiff_t>(2 * n));
            } else {
                turn.twist.assign(n, p.twist_0);
            }
            trace.turns.push_back(turn);
            ++segment;
            // Restore the factorisation at trial with border t.
            tr.jacobian(trial);
            if (!tr.factor_bordered(t)) break;
            tr.tangent(t_new);
        }
        s += moved;
        const double before = y[m];
        y = trial;
        // The held factorisation is that at the new point with the old
        // tangent as its border, which the next corrector uses.
        c_held = t;
        t = t_new;
        BranchPoint point = make_point(map, y, s, t);
        point.stable = sign == reference;
        point.segment = segment;
        trace.points.push_back(point);
        if (used <= kFewIterations) {
            ds = std::min(request.max_step, 1.5 * ds);
        } else if (used >= kManyIterations) {
            ds *= 0.7;
        }
        if (request.progress && request.progress(y[m], static_cast<int64_t>(trace.points.size()))) {
            trace.stopped = true;
            break;
        }
        if ((y[m] - request.v_end) * direction >= 0.0) {
            trace.reached_end = true;
            break;
        }
        if (before * direction >= 0.0 && y[m] * direction < 0.0) {
            // Across 0 V away from v_end: the cell depends on V^2, so beyond
            // lies the mirror image of the curve traced so far, which closes
            // into a loop that never reaches v_end.
            trace.returned = true;
            break;
        }
    }
    for (const TurningPoint& turn : trace.turns) {
        if (turn.maximum && std::isnan(trace.switch_up)) {
            trace.switch_up = turn.voltage;
        } else if (!turn.maximum && !std::isnan(trace.switch_up) &&
                   std::isnan(trace.switch_down)) {
            trace.switch_down = turn.voltage;
        }
    }
    trace.jacobians = tr.jacobians();
    trace.residuals = map.evaluations();
    return true;
}

void branch_states_at(const Parameters& parameters, uint64_t nodes, const BranchTrace& trace,
                      const std::vector<double>& voltages, double tolerance,
                      std::vector<std::vector<BranchState>>& states) {
    states.assign(voltages.size(), {});
    BranchRequest request;
    Tracer tr(parameters, nodes, request);
    ResidualMap& map = tr.map();
    if (!map.supported() || trace.points.empty()) return;
    const size_t m = tr.unknowns();
    const bool twisted = map.twisted();
    const size_t n = nodes;
    // The sign of det J_x at the field-free start.
    int reference = 0;
    {
        std::vector<double> y = point_vector(trace.points.front(), twisted);
        tr.jacobian(y);
        if (!tr.factor_fixed()) return;
        reference = tr.fixed_sign();
    }
    const std::vector<BranchPoint>& pts = trace.points;
    std::vector<double> ya, yb, y(m + 1);
    for (size_t v = 0; v < voltages.size(); ++v) {
        const double voltage = voltages[v];
        for (size_t k = 0; k + 1 < pts.size(); ++k) {
            const double va = pts[k].voltage - voltage;
            const double vb = pts[k + 1].voltage - voltage;
            // Each crossing once: the segment's start on or before it, its end past.
            const bool last = k + 2 == pts.size();
            if (!((va <= 0.0 && vb > 0.0) || (va >= 0.0 && vb < 0.0) || (last && vb == 0.0))) {
                continue;
            }
            const double f = va == vb ? 0.0 : va / (va - vb);
            ya = point_vector(pts[k], twisted);
            yb = point_vector(pts[k + 1], twisted);
            for (size_t j = 0; j < m; ++j) y[j] = ya[j] + f * (yb[j] - ya[j]);
            y[m] = voltage;
            double lastc = 0.0;
            int used = -1;
            for (int attempt = 0; attempt < 4 && used < 0; ++attempt) {
                tr.jacobian(y);
                if (!tr.factor_fixed()) break;
                used = tr.correct_fixed(y, tolerance, lastc);
            }
            if (used < 0) continue;
            tr.jacobian(y);
            if (!tr.factor_fixed()) continue;
            BranchState st;
            st.voltage = voltage;
            st.stable = tr.fixed_sign() == reference;
            st.segment = f < 0.5 ? pts[k].segment : pts[k + 1].segment;
            st.correction = lastc;
            st.tilt.assign(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n));
            if (twisted) {
                st.twist.assign(y.begin() + static_cast<std::ptrdiff_t>(n),
                                y.begin() + static_cast<std::ptrdiff_t>(2 * n));
            } else {
                st.twist.assign(n, map.parameters().twist_0);
            }
            map.load(y.data(), voltage);
            st.volt_ac = map.potential();
            states[v].push_back(std::move(st));
        }
    }
}
