// Peak memory of lcd_dynamics against the number of instants.
//
// The global allocation functions are replaced by versions that track the
// bytes live and their peak. A series of M instants must hold, beyond the
// host's own arrays, one result State per instant (written out only after the
// whole solve) and nothing else that grows with M: the Newton histories, which
// this entry point never returns, must not pile up over the instants.
//
// The cell uses every equation class (90° twist, flow along x and y, two ion
// species, flexoelectricity, N = 11) with tolerance 0 and 100 passes, so that
// every solve makes 99 passes: kept histories would add 3 fixed steps × 99
// passes × 8 equations × 16 bytes ≈ 38 kB per instant. One result State is
// 8 arrays of 11 doubles plus the two electrode amounts per species, about
// 1.3 kB with the vectors' bookkeeping and allocation headers. The bound,
// 4 kB per instant, leaves a factor of three over a State and sits an order
// of magnitude below what the histories would cost.
//
// Plain executable without a test framework, so that nothing but the call
// allocates while the peak is measured.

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

// Bytes the library holds at its peak during one series of m instants, over
// what was live before the call.
long long peak_of_series(int32_t m) {
    int32_t n = 11, flow = 1, flow_y = 1, species = 2, max_passes = 100;
    double thickness = kThickness, flexo[2] = {1e-11, 0.0}, anchoring[2] = {1e-4, 1e-4};
    double easy[2] = {0.1, 0.1}, wall[2] = {0.0, kHalfPi};
    double density[2] = {0.05, 0.05}, mobility[2] = {1e-9, 1e-9};
    double diffusion[2] = {2.5e-11, 2.5e-11}, charge[2] = {1.0, -1.0}, surface[4] = {};
    double tolerance = 0.0, min_dt = 1e-9, change_tolerance = 1e-4, weight = 1.0;
    const size_t mn = static_cast<size_t>(m) * n;
    std::vector<double> times(m), voltages(m), ac_flags(m), drive_x(m, 10.0), drive_y(m, 5.0);
    for (int32_t c = 0; c < m; ++c) {
        times[c] = c * 1e-4;
        voltages[c] = (c / 20) % 2 ? 2.0 : 1.0;
        ac_flags[c] = (c / 40) % 2 ? 0.0 : 1.0;
    }
    std::vector<double> z(n), dz(n), tilt(mn, 0.1), twist(mn, 0.7), volt_ac(mn), volt_dc(mn),
        flowx(mn), flowy(mn), ions(species * mn), surface_out(species * m * 2);
    std::vector<int32_t> pass_counts(m);

    const long long before = g_live_bytes;
    g_peak_bytes = before;
    lcd_dynamics(&n, &m, times.data(), voltages.data(), ac_flags.data(), &thickness, kElastic,
                 kViscosity, &flow, &flow_y, kDielectric, flexo, anchoring, easy, kReserved,
                 wall, drive_x.data(), drive_y.data(), &species, density, mobility, diffusion,
                 charge, surface, z.data(), dz.data(), tilt.data(), twist.data(), volt_ac.data(),
                 volt_dc.data(), flowx.data(), flowy.data(), ions.data(), surface_out.data(),
                 &max_passes, &tolerance, &min_dt, &change_tolerance, &weight,
                 pass_counts.data());
    for (int32_t c = 0; c < m; ++c) {
        if (pass_counts[c] != max_passes) {
            std::printf("instant %d: pass count %d, expected every solve at the limit %d\n", c,
                        pass_counts[c], max_passes);
            std::exit(1);
        }
    }
    if (g_live_bytes != before) {
        std::printf("%lld bytes still live after the call\n", g_live_bytes - before);
        std::exit(1);
    }
    return g_peak_bytes - before;
}

}  // namespace

int main() {
    constexpr int32_t kShort = 100, kLong = 200;
    constexpr long long kBoundPerInstant = 4096;
    const long long short_peak = peak_of_series(kShort);
    const long long long_peak = peak_of_series(kLong);
    const double per_instant =
        static_cast<double>(long_peak - short_peak) / static_cast<double>(kLong - kShort);
    std::printf("peak held by the library: %lld bytes at M = %d, %lld bytes at M = %d: "
                "%.0f bytes per instant (bound %lld)\n",
                short_peak, kShort, long_peak, kLong, per_instant, kBoundPerInstant);
    if (per_instant > static_cast<double>(kBoundPerInstant)) {
        std::printf("memory grows with the instants beyond one State each\n");
        return 1;
    }
    return 0;
}
