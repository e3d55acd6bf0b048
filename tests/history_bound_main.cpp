// Memory of a solve against its number of passes: the Newton histories that
// no host receives are not kept, so a static solve of 10⁵ passes holds what
// one of 10³ holds. (Kept, each equation's two histories grow by 16 bytes per
// pass: 1.6 MB per equation over the difference; they grew by 33 MB/s in a
// static solve with a pass limit of 2^31.)
//
// Three entry points, each with a tolerance no correction norm reaches, so
// that every solve makes all its passes: lcd_dynamics (one static instant,
// every equation class), lcd_state without history rows, and
// lcd_dynamics_adaptive with a pass limit of 2^31, which its pass allowance
// ends. The global allocation functions are replaced by versions that track
// the bytes live and their peak; the bound on the difference of the peaks,
// 1 kB, is three orders of magnitude below what kept histories would add.
//
// Plain executable without a test framework, so that nothing but the call
// allocates while the peak is measured.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "default_material.h"
#include "norvane.h"
#include "peak_memory.h"

namespace {

constexpr int32_t kShort = 1000;
constexpr int32_t kLong = 100000;
constexpr long long kBound = 1024;  // bytes

int g_failures = 0;

void fail(const char* what, long long value) {
    std::printf("FAIL  %s: %lld\n", what, value);
    ++g_failures;
}

// The cell of every call: 90° twist, flow along x and y, two ion species,
// flexoelectricity, N = 11, a drive of 2 V; tolerance 1e-300.
struct Cell {
    int32_t n = 11, m = 1, flow = 1, flow_y = 1, species = 2;
    double thickness = kThickness, flexo[2] = {1e-11, 0.0}, anchoring[2] = {1e-4, 1e-4};
    double easy[2] = {0.1, 0.1}, wall[2] = {0.0, kHalfPi};
    double density[2] = {0.05, 0.05}, mobility[2] = {1e-9, 1e-9};
    double diffusion[2] = {2.5e-11, 2.5e-11}, charge[2] = {1.0, -1.0}, surface[4] = {};
    double tolerance = 1e-300, min_dt = 1e-9, change_tolerance = 1e-4, weight = 1.0;
    double time = 0.0, voltage = 2.0, ac = 1.0, drive_x = 10.0, drive_y = 5.0;
    std::vector<double> z = std::vector<double>(11), dz = z, tilt = std::vector<double>(11, 0.1),
                        twist = std::vector<double>(11, 0.7), volt_ac = z, volt_dc = z,
                        flowx = z, flowy = z, ions = std::vector<double>(22),
                        surface_out = std::vector<double>(4);
    int32_t pass_count = 0;
};

// Peak bytes over those live before, and nothing left live after.
template <class Call>
long long peak_of(Call call) {
    const long long before = g_live_bytes;
    g_peak_bytes = before;
    call();
    if (g_live_bytes != before) fail("bytes still live after the call", g_live_bytes - before);
    return g_peak_bytes - before;
}

long long dynamics_peak(int32_t max_passes) {
    Cell c;
    const long long peak = peak_of([&] {
        lcd_dynamics(&c.n, &c.m, &c.time, &c.voltage, &c.ac, &c.thickness, kElastic, kViscosity,
                     &c.flow, &c.flow_y, kDielectric, c.flexo, c.anchoring, c.easy, kReserved,
                     c.wall, &c.drive_x, &c.drive_y, &c.species, c.density, c.mobility,
                     c.diffusion, c.charge, c.surface, c.z.data(), c.dz.data(), c.tilt.data(),
                     c.twist.data(), c.volt_ac.data(), c.volt_dc.data(), c.flowx.data(),
                     c.flowy.data(), c.ions.data(), c.surface_out.data(), &max_passes,
                     &c.tolerance, &c.min_dt, &c.change_tolerance, &c.weight, &c.pass_count);
    });
    if (c.pass_count != max_passes) fail("lcd_dynamics: the solve ended at pass", c.pass_count);
    return peak;
}

long long state_peak(int32_t max_passes, std::vector<double>* correction) {
    Cell c;
    const double dt = 0.0;
    const int32_t none = 0;
    const long long peak = peak_of([&] {
        lcd_state(&c.n, &dt, &c.voltage, nullptr, &c.thickness, kElastic, kViscosity, nullptr,
                  kDielectric, c.flexo, c.anchoring, c.easy, kReserved, c.wall, &c.drive_x,
                  &c.drive_y, &none, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, c.tilt.data(), nullptr, c.volt_ac.data(), c.volt_dc.data(),
                  c.flowx.data(), c.flowy.data(), nullptr, nullptr, &max_passes, &c.tolerance,
                  &c.min_dt, &c.change_tolerance, &c.weight, nullptr,
                  correction ? correction->data() : nullptr);
    });
    return peak;
}

long long adaptive_peak(int32_t max_passes, int32_t* status) {
    Cell c;
    const long long peak = peak_of([&] {
        *status = lcd_dynamics_adaptive(
            &c.n, &c.m, &c.time, &c.voltage, &c.ac, &c.thickness, kElastic, kViscosity, &c.flow,
            &c.flow_y, kDielectric, c.flexo, c.anchoring, c.easy, kReserved, c.wall, &c.drive_x,
            &c.drive_y, &c.species, c.density, c.mobility, c.diffusion, c.charge, c.surface,
            c.z.data(), c.dz.data(), c.tilt.data(), c.twist.data(), c.volt_ac.data(),
            c.volt_dc.data(), c.flowx.data(), c.flowy.data(), c.ions.data(),
            c.surface_out.data(), &max_passes, &c.tolerance, &c.min_dt, &c.change_tolerance,
            nullptr, &c.pass_count, nullptr, nullptr, nullptr, nullptr);
    });
    return peak;
}

void compare(const char* what, long long short_peak, long long long_peak) {
    std::printf("%-54s peak %7lld bytes at %d passes, %7lld at %d\n", what, short_peak, kShort,
                long_peak, kLong);
    if (long_peak - short_peak > kBound) fail(what, long_peak - short_peak);
}

}  // namespace

int main() {
    compare("lcd_dynamics, static instant", dynamics_peak(kShort), dynamics_peak(kLong));

    // lcd_state makes every pass too: with a history row given, it is full.
    std::vector<double> row(2 * static_cast<size_t>(kShort), -1.0);
    state_peak(kShort, &row);
    if (!(row[2 * kShort - 2] >= 0.0)) fail("lcd_state: passes made short of the limit", 0);
    compare("lcd_state, static, no history rows", state_peak(kShort, nullptr),
            state_peak(kLong, nullptr));

    int32_t status_short = -1, status_long = -1;
    const long long short_peak = adaptive_peak(kShort, &status_short);
    const long long endless_peak =
        adaptive_peak(std::numeric_limits<int32_t>::max(), &status_long);
    if (status_short != NORVANE_UNCONVERGED) fail("lcd_dynamics_adaptive status", status_short);
    if (status_long != NORVANE_STEP_BUDGET) fail("lcd_dynamics_adaptive, 2^31", status_long);
    std::printf("%-54s peak %7lld bytes at %d passes, %7lld at 2^31 - 1 (stopped at %d)\n",
                "lcd_dynamics_adaptive, static instant", short_peak, kShort, endless_peak,
                NORVANE_PASS_ALLOWANCE);
    if (endless_peak - short_peak > kBound)
        fail("lcd_dynamics_adaptive, 2^31 passes", endless_peak - short_peak);

    std::printf("%s\n", g_failures ? "FAILED" : "passed");
    return g_failures ? 1 : 0;
}
