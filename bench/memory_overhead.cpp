// Memory an entry point holds beyond the host's own arrays, at a grid of N
// nodes and M instants: the peak of the bytes live on the heap during one call
// and the peak resident set, both over what was held just before the call,
// against the bytes of the arrays the host hands over.
//
//   memory_overhead dynamics|adaptive|state N M [outputs.bin]
//
// One call per process, so that the peak resident set (VmHWM, reset just
// before the call) belongs to that call alone. The global allocation
// functions are replaced by versions that count the bytes live and their peak
// (the library's allocations come through them too). The cell is the fullest
// configuration: a 90° twisted cell with backflow along x and y, two mobile
// ion species of opposite charge and a flexoelectric coefficient, driven by a
// bipolar DC square wave of ±3 V and 10 ms period sampled 0.5 ms apart after a
// static start at 0 V (lcd_state: a static solve at 3 V AC). With a fourth
// argument the output arrays are written there as raw doubles, to compare
// two builds bit for bit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "norvane.h"
#include "tests/peak_memory.h"

namespace {

constexpr double kPi = 3.141592653589793;

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in bytes; -1 if absent.
long long status_bytes(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    const size_t len = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, len) == 0) {
            kb = std::atoll(line + len);
            break;
        }
    }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// Resets the peak resident set to the present one (Linux 4.0 on).
bool reset_peak_rss() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Every array a host hands to one call, sized for n nodes and m instants.
struct Host {
    int32_t nodes, instants, flow = 1, flow_y = 1, species = 2, max_passes = 100;
    double thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {5e-12, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {kPi / 2 - 0.02, kPi / 2 - 0.02};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, kPi / 2};
    double density[2] = {0.05, 0.05};
    double mobility[2] = {1e-9, 1e-9};
    double diffusion[2] = {2.5e-11, 2.5e-11};
    double charge[2] = {1.0, -1.0};
    double surface[4] = {0.0, 0.0, 0.0, 0.0};
    double tolerance = 1e-8, min_dt = 1e-7, change_tolerance = 1e-4, weight = 1.0;
    std::vector<double> times, voltages, ac, dx, dy;
    std::vector<double> z, dz, tilt, twist, volt_ac, volt_dc, flowx, flowy, ions, surface_out;
    std::vector<int32_t> passes;

    Host(int32_t n, int32_t m) : nodes(n), instants(m) {
        const size_t mm = static_cast<size_t>(m), mn = mm * static_cast<size_t>(n);
        for (size_t c = 0; c < mm; ++c) {
            times.push_back(0.5e-3 * static_cast<double>(c));
            voltages.push_back(c == 0 ? 0.0 : (((c - 1) / 10) % 2 == 0 ? 3.0 : -3.0));
        }
        ac.assign(mm, 0.0);
        dx.assign(mm, 0.0);
        dy.assign(mm, 0.0);
        z.assign(static_cast<size_t>(n), 0.0);
        dz.assign(static_cast<size_t>(n), 0.0);
        tilt.assign(mn, easy_tilt[0]);
        twist.resize(mn);
        for (size_t c = 0; c < mm; ++c)
            for (int32_t i = 0; i < n; ++i)
                twist[c * n + i] = wall_twist[1] * static_cast<double>(i) / (n - 1);
        for (auto* f : {&volt_ac, &volt_dc, &flowx, &flowy}) f->assign(mn, 0.0);
        ions.assign(static_cast<size_t>(species) * mn, 0.0);
        surface_out.assign(2 * static_cast<size_t>(species) * mm, 0.0);
        passes.assign(mm, 0);
    }
    // Bytes of the arrays of N or M·N entries the call reads or writes.
    long long bytes() const {
        long long b = 0;
        for (auto* f : {&z, &dz, &tilt, &twist, &volt_ac, &volt_dc, &flowx, &flowy, &ions})
            b += static_cast<long long>(f->size() * sizeof(double));
        return b;
    }
    int32_t dynamics() {
        lcd_dynamics(&nodes, &instants, times.data(), voltages.data(), ac.data(), &thickness,
                     elastic, viscosity, &flow, &flow_y, dielectric, flexo, anchoring, easy_tilt,
                     reserved, wall_twist, dx.data(), dy.data(), &species, density, mobility,
                     diffusion, charge, surface, z.data(), dz.data(), tilt.data(), twist.data(),
                     volt_ac.data(), volt_dc.data(), flowx.data(), flowy.data(), ions.data(),
                     surface_out.data(), &max_passes, &tolerance, &min_dt, &change_tolerance,
                     &weight, passes.data());
        return 0;
    }
    int32_t adaptive() {
        return lcd_dynamics_adaptive(
            &nodes, &instants, times.data(), voltages.data(), ac.data(), &thickness, elastic,
            viscosity, &flow, &flow_y, dielectric, flexo, anchoring, easy_tilt, reserved,
            wall_twist, dx.data(), dy.data(), &species, density, mobility, diffusion, charge,
            surface, z.data(), dz.data(), tilt.data(), twist.data(), volt_ac.data(),
            volt_dc.data(), flowx.data(), flowy.data(), ions.data(), surface_out.data(),
            &max_passes, &tolerance, &min_dt, &change_tolerance, &weight, passes.data(), nullptr,
            nullptr, nullptr, nullptr);
    }
    void write(std::FILE* f) const {
        for (auto* v : {&z, &dz, &tilt, &twist, &volt_ac, &volt_dc, &flowx, &flowy, &ions,
                        &surface_out})
            std::fwrite(v->data(), sizeof(double), v->size(), f);
        std::fwrite(passes.data(), sizeof(int32_t), passes.size(), f);
    }
};

// The equilibrium entry point's arrays: N-node profiles and the two history rows.
struct StateHost {
    int32_t nodes, species = 2, max_passes = 100;
    double dt = 0.0, voltage = 3.0, thickness = 5e-6;
    double elastic[3] = {6.4e-12, 3.0e-12, 10.0e-12};
    double viscosity[6] = {-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, 0.0};
    double dielectric[2] = {7.0, 11.0};
    double flexo[2] = {0.0, 0.0};
    double anchoring[2] = {0.0, 0.0};
    double easy_tilt[2] = {0.02, 0.02};
    double reserved[2] = {0.0, 0.0};
    double wall_twist[2] = {0.0, 0.0};
    double drive[2] = {0.0, 0.0};
    double density[2] = {0.05, 0.05};
    double mobility[2] = {1e-9, 1e-9};
    double diffusion[2] = {2.5e-11, 2.5e-11};
    double charge[2] = {1.0, -1.0};
    double surface[4] = {0.0, 0.0, 0.0, 0.0};
    double tolerance = 1e-8, min_dt = 1e-7, change_tolerance = 1e-4, weight = 1.0;
    std::vector<double> tilt, volt_ac, volt_dc, flowx, flowy, ions, residual, correction;

    explicit StateHost(int32_t n) : nodes(n) {
        const size_t nn = static_cast<size_t>(n);
        tilt.assign(nn, easy_tilt[0]);
        for (auto* f : {&volt_ac, &volt_dc, &flowx, &flowy}) f->assign(nn, 0.0);
        ions.assign(static_cast<size_t>(species) * nn, 0.0);
        residual.assign(2 * static_cast<size_t>(max_passes), 0.0);
        correction.assign(2 * static_cast<size_t>(max_passes), 0.0);
    }
    long long bytes() const {
        long long b = 0;
        for (auto* f : {&tilt, &volt_ac, &volt_dc, &flowx, &flowy, &ions})
            b += static_cast<long long>(f->size() * sizeof(double));
        return b;
    }
    int32_t call() {
        lcd_state(&nodes, &dt, &voltage, nullptr, &thickness, elastic, viscosity, nullptr,
                  dielectric, flexo, anchoring, easy_tilt, reserved, wall_twist, &drive[0],
                  &drive[1], &species, density, mobility, diffusion, charge, surface, nullptr,
                  nullptr, tilt.data(), nullptr, volt_ac.data(), volt_dc.data(), flowx.data(),
                  flowy.data(), ions.data(), nullptr, &max_passes, &tolerance, &min_dt,
                  &change_tolerance, &weight, residual.data(), correction.data());
        return 0;
    }
    void write(std::FILE* f) const {
        for (auto* v : {&tilt, &volt_ac, &volt_dc, &flowx, &flowy, &ions, &residual,
                        &correction})
            std::fwrite(v->data(), sizeof(double), v->size(), f);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s dynamics|adaptive|state N M [outputs.bin]\n", argv[0]);
        return 2;
    }
    const std::string entry = argv[1];
    const int32_t n = std::atoi(argv[2]);
    const int32_t m = std::atoi(argv[3]);
    if (n < 2 || m < 1 || (entry != "dynamics" && entry != "adaptive" && entry != "state")) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    std::FILE* out = nullptr;
    if (argc > 4 && !(out = std::fopen(argv[4], "wb"))) {
        std::perror(argv[4]);
        return 2;
    }

    long long host_bytes = 0, heap = 0, rss = 0;
    int32_t status = 0;
    // The host's arrays are built (and touched) before the baselines are taken.
    auto measure = [&](auto& host, auto call) {
        host_bytes = host.bytes();
        const long long live_before = g_live_bytes;
        g_peak_bytes = g_live_bytes;
        const bool reset = reset_peak_rss();
        const long long rss_before = status_bytes("VmRSS:");
        status = call(host);
        heap = g_peak_bytes - live_before;
        rss = reset ? status_bytes("VmHWM:") - rss_before : -1;
        if (out) host.write(out);
    };
    if (entry == "state") {
        StateHost host(n);
        measure(host, [](StateHost& h) { return h.call(); });
    } else {
        Host host(n, m);
        if (entry == "dynamics")
            measure(host, [](Host& h) { return h.dynamics(); });
        else
            measure(host, [](Host& h) { return h.adaptive(); });
    }
    if (out) std::fclose(out);
    const double mb = 1e-6;
    std::printf(
        "%-8s N=%d M=%d status=%d host=%.1f MB peak_heap_over=%.1f MB (%.2fx, %.0f B/node) "
        "peak_rss_over=%.1f MB (%.2fx)\n",
        entry.c_str(), n, m, status, host_bytes * mb, heap * mb,
        static_cast<double>(heap) / static_cast<double>(host_bytes),
        static_cast<double>(heap) / n, rss * mb,
        static_cast<double>(rss) / static_cast<double>(host_bytes));
    return 0;
}
