// Memory per node of both dynamics entry points on a large grid.
//
// The global allocation functions are replaced by versions that track the
// bytes live and their peak. The cell uses every equation but the AC
// potential (90° twist, flow along x and y, two ion species,
// flexoelectricity, DC drive) on N = 20001 nodes, at M = 2 instants: a static
// start and one advancing instant. A State is 8 arrays of N doubles (six
// fields and two species) and one more for the representation of its twist
// links, 9 arrays; the bounds below count, in arrays of N doubles,
// what each method has to hold at its peak, and allow 5 % for everything that
// does not scale with N.
//
// Step doubling (lcd_dynamics) with change tolerance 0: every comparison
// disagrees, so the step of 0.5 ms is split down to the intervals shorter than
// 2·min_dt = dt/4, three split levels. Its peak comes while the second half
// of the middle level is refined: the result of instant 0, both halves of the
// top level, the middle level's refined first half, its second half (the
// whole step of the level below) and the first half that one links to (kept
// until it is compared), and the two halves of the level below, 8 States; with
// the tridiagonal workspace (5 arrays), the solve's shared values (sin, cos
// and angle of tilt and twist, previous-level torques and sin 2θ, the
// space-charge sum: 9 arrays) and the grid (2): 8·9 + 5 + 9 + 2 = 88 arrays. A
// recursion that keeps every level's whole step, a copy of it and both halves
// until it returns, and the starting State to the end, held 122 here.
//
// Error control (lcd_dynamics_adaptive) integrates 7 fields (tilt, twist,
// both flows, DC potential, two species): 8 rows of backward differences and
// the predictor and solved level, 10·7 = 70 arrays; the solve's level, its
// previous level and the State the run goes on from (3 States, 27); the
// results of both instants (2·7 = 14); the workspace with its pivots (6), the
// shared values (9), the grid (2) and the one field no equation solves (AC
// potential, 1): 129 arrays. The step that solves tilt, twist and both flows
// together adds three bands of 4×4 blocks (48), the pivots and their
// reciprocals (6, an integer pivot counted as half an array), the four
// residuals and corrections and the interleaved right-hand side (12), and
// one equation's rows with the values and steps of one column set of the
// difference Jacobian (6): 72 more, 201 arrays. With six rows of rescale
// scratch, four more field vectors, a whole State per static instant and a
// buffer of its own for a static instant the call held 210 without that step.
//
// Plain executable without a test framework, so that nothing but the call
// allocates while the peak is measured.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "default_material.h"
#include "norvane.h"
#include "peak_memory.h"

namespace {

constexpr int32_t kNodes = 20001;

struct Case {
    const char* name;
    bool adaptive;
    double change_tolerance;  // step doubling: comparison bound; error control: rtol
    double min_dt;            // s
    int arrays;               // bound on the peak, in arrays of N doubles
};

// Peak bytes the call holds over what was live before it; -1 if it failed.
long long peak_of(const Case& c) {
    int32_t n = kNodes, m = 2, flow = 1, flow_y = 1, species = 2, max_passes = 50;
    double thickness = kThickness, flexo[2] = {5e-12, 0.0}, anchoring[2] = {0.0, 0.0};
    double easy[2] = {kHalfPi - 0.02, kHalfPi - 0.02}, wall[2] = {0.0, kHalfPi};
    double density[2] = {0.05, 0.05}, mobility[2] = {1e-9, 1e-9};
    double diffusion[2] = {2.5e-11, 2.5e-11}, charge[2] = {1.0, -1.0}, surface[4] = {};
    double tolerance = 1e-8, min_dt = c.min_dt, change_tolerance = c.change_tolerance;
    double weight = 1.0;
    const size_t mn = static_cast<size_t>(m) * n;
    std::vector<double> times = {0.0, 0.5e-3}, voltages = {0.0, 3.0}, ac_flags(m, 0.0),
                        drive_x(m, 0.0), drive_y(m, 0.0);
    std::vector<double> z(n), dz(n), tilt(mn, easy[0]), twist(mn), volt_ac(mn), volt_dc(mn),
        flowx(mn), flowy(mn), ions(species * mn), surface_out(species * m * 2);
    for (size_t i = 0; i < mn; ++i) twist[i] = kHalfPi * static_cast<double>(i % n) / (n - 1);
    std::vector<int32_t> pass_counts(m, -1);

    const long long before = g_live_bytes;
    g_peak_bytes = before;
    int32_t status = 0;
    if (c.adaptive) {
        status = lcd_dynamics_adaptive(
            &n, &m, times.data(), voltages.data(), ac_flags.data(), &thickness, kElastic,
            kViscosity, &flow, &flow_y, kDielectric, flexo, anchoring, easy, kReserved, wall,
            drive_x.data(), drive_y.data(), &species, density, mobility, diffusion, charge,
            surface, z.data(), dz.data(), tilt.data(), twist.data(), volt_ac.data(),
            volt_dc.data(), flowx.data(), flowy.data(), ions.data(), surface_out.data(),
            &max_passes, &tolerance, &min_dt, &change_tolerance, &weight, pass_counts.data(),
            nullptr, nullptr, nullptr, nullptr);
    } else {
        lcd_dynamics(&n, &m, times.data(), voltages.data(), ac_flags.data(), &thickness,
                     kElastic, kViscosity, &flow, &flow_y, kDielectric, flexo, anchoring, easy,
                     kReserved, wall, drive_x.data(), drive_y.data(), &species, density,
                     mobility, diffusion, charge, surface, z.data(), dz.data(), tilt.data(),
                     twist.data(), volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(),
                     ions.data(), surface_out.data(), &max_passes, &tolerance, &min_dt,
                     &change_tolerance, &weight, pass_counts.data());
    }
    const long long peak = g_peak_bytes - before;
    if (g_live_bytes != before) {
        std::printf("%s: %lld bytes still live after the call\n", c.name, g_live_bytes - before);
        return -1;
    }
    // The call must have solved something: both instants counted and the
    // advancing one's tilt moved off its start under 3 V.
    bool moved = false;
    for (int32_t i = 0; i < n; ++i) moved = moved || tilt[n + i] != easy[0];
    if (status != 0 || pass_counts[0] < 3 || pass_counts[1] < 2 || !moved ||
        !std::isfinite(tilt[n + n / 2])) {
        std::printf("%s: the call did not complete (status %d, pass counts %d %d)\n", c.name,
                    status, pass_counts[0], pass_counts[1]);
        return -1;
    }
    return peak;
}

}  // namespace

int main() {
    const Case cases[] = {
        {"lcd_dynamics, every comparison disagrees", false, 0.0, 0.5e-3 / 8, 88},
        {"lcd_dynamics_adaptive", true, 1e-4, 1e-9, 201},
    };
    int failed = 0;
    for (const Case& c : cases) {
        const long long peak = peak_of(c);
        if (peak < 0) {
            ++failed;
            continue;
        }
        const double per_node = static_cast<double>(peak) / kNodes;
        const double bound = 1.05 * c.arrays * sizeof(double);
        std::printf("%s: %.0f bytes per node at its peak (bound %.0f: %d arrays of N doubles)\n",
                    c.name, per_node, bound, c.arrays);
        if (per_node > bound) {
            std::printf("  holds more than the method needs\n");
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
