// Hostile host input through the three entry points, as a host's bugs would
// pass it: every scalar input replaced in turn by NaN, ±inf, 0, −1, the
// smallest denormal and ±1e308; invalid counts; 1000 ion species; INT_MAX
// passes with tolerance 0 on cells whose fields go non-finite; for the
// error-controlled entry point (at the end) the same scalars without a step
// budget, and the controls that once made it run for minutes. Every call must
// return (a watchdog on the process's CPU time fails the test when one does
// not), touch nothing outside the element counts (every host array sits
// between guard cells, poisoned under AddressSanitizer), leave the read-only
// arrays as they were, and a refused call must write nothing at all.
//
// The bound. The baseline calls advance 0.1 ms with a step floor of 1 µs, so
// step doubling costs at most 2^7 − 1 = 127 fixed steps per interval when no
// comparison ever agrees (change_tolerance 0 or −1), each of at most 19
// passes over at most 8 equations at N = 51: about 127 × 19 × 8 × 7 µs ≈ 0.14 s
// per interval. Measured, the slowest call (1000 ion species through
// lcd_dynamics) takes 0.4 s of CPU time in a Release build and 0.8 s under
// AddressSanitizer, every other call under 0.5 s; a formerly endless call (a NaN
// field split down to a denormal step floor, or 2^31 passes) never returned.
// kBoundSeconds of CPU time leaves a factor of 25 over the slowest call, and
// still fails within seconds instead of hanging CI. CPU time, not wall time:
// a stall of a loaded machine (one wall-clock measurement saw 11 s for a call
// that takes 0.06 s) must not fail the test.

#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "default_material.h"
#include "norvane.h"

namespace {

constexpr unsigned kBoundSeconds = 20;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const double kHostileValues[] = {kNaN, kInf, -kInf, 0.0, -1.0,
                                 std::numeric_limits<double>::denorm_min(), 1e308, -1e308};

// ---- watchdog --------------------------------------------------------------

char g_running[256];

void on_alarm(int) {
    static const char msg[] = "call did not return within the bound: ";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    ignored = write(2, g_running, std::strlen(g_running));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(3);
}

// The slowest call that returned, reported when the tests end, to keep the
// bound's margin in view.
double g_slowest = 0.0;
std::string g_slowest_call;

// Arms a timer of the process's CPU time for one call (a loaded machine that
// stalls the test costs it no CPU time, an endless call burns it); the
// process ends with a message naming the call if the call has used
// kBoundSeconds of CPU time.
class Watchdog {
public:
    explicit Watchdog(const std::string& what) : what_(what), start_(std::clock()) {
        std::snprintf(g_running, sizeof g_running, "%s", what.c_str());
        std::signal(SIGPROF, on_alarm);
        itimerval timer{};
        timer.it_value.tv_sec = kBoundSeconds;
        setitimer(ITIMER_PROF, &timer, nullptr);
    }
    ~Watchdog() {
        const itimerval off{};
        setitimer(ITIMER_PROF, &off, nullptr);
        const double took = static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC;
        if (took > g_slowest) {
            g_slowest = took;
            g_slowest_call = what_;
        }
    }

private:
    std::string what_;
    std::clock_t start_;
};

class SlowestCall : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("slowest call: %.3f s of CPU time (%s), bound %u s\n", g_slowest,
                    g_slowest_call.c_str(),
                    kBoundSeconds);
    }
};

const auto* const kSlowestCall = ::testing::AddGlobalTestEnvironment(new SlowestCall);

// ---- guarded host arrays ----------------------------------------------------

constexpr size_t kGuard = 8;

// count elements of T between guard cells with a bit pattern no result
// produces; the guards are poisoned under AddressSanitizer during the call.
template <class T>
class HostArray {
public:
    HostArray(size_t count, T fill) : count_(count), store_(count + 2 * kGuard) {
        for (size_t i = 0; i < store_.size(); ++i) {
            const uint64_t bits = 0x5a5aa5a5c3c33c3cULL ^ (i * 0x9e3779b97f4a7c15ULL);
            std::memcpy(&store_[i], &bits, sizeof(T));
        }
        for (size_t i = 0; i < count; ++i) store_[kGuard + i] = fill;
    }
    HostArray(const std::vector<T>& values) : HostArray(values.size(), T()) {
        for (size_t i = 0; i < values.size(); ++i) store_[kGuard + i] = values[i];
    }
    ~HostArray() { poison(false); }
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;

    T* data() { return store_.data() + kGuard; }
    T operator[](size_t i) const { return store_[kGuard + i]; }
    size_t size() const { return count_; }

    // Before the call: remember every byte, poison the guards.
    void arm() {
        image_ = store_;
        poison(true);
    }
    // After the call.
    bool guards_intact() {
        poison(false);
        const size_t bytes = kGuard * sizeof(T);
        return std::memcmp(store_.data(), image_.data(), bytes) == 0 &&
               std::memcmp(store_.data() + kGuard + count_, image_.data() + kGuard + count_,
                           bytes) == 0;
    }
    bool unchanged() const {
        return std::memcmp(store_.data(), image_.data(), store_.size() * sizeof(T)) == 0;
    }

private:
    void poison(bool on) {
        if (image_.empty()) return;
        const size_t bytes = kGuard * sizeof(T);
        if (on) {
            ASAN_POISON_MEMORY_REGION(store_.data(), bytes);
            ASAN_POISON_MEMORY_REGION(store_.data() + kGuard + count_, bytes);
        } else {
            ASAN_UNPOISON_MEMORY_REGION(store_.data(), bytes);
            ASAN_UNPOISON_MEMORY_REGION(store_.data() + kGuard + count_, bytes);
        }
    }

    size_t count_;
    std::vector<T> store_;
    std::vector<T> image_;
};

// ---- the cell both entry points share ---------------------------------------

struct Material {
    double thickness = kThickness;
    double elastic[3] = {kElastic[0], kElastic[1], kElastic[2]};
    double viscosity[6] = {kViscosity[0], kViscosity[1], kViscosity[2],
                           kViscosity[3], kViscosity[4], kViscosity[5]};
    double dielectric[2] = {kDielectric[0], kDielectric[1]};
    double flexo[2] = {1e-11, 0.0};
    double anchoring[2] = {1e-4, 1e-4};
    double easy_tilt[2] = {1.45, 1.45};
    double reserved[2] = {kReserved[0], kReserved[1]};
    double wall_twist[2] = {0.0, 0.0};
    int32_t species = 1;
    std::vector<double> density{0.05}, mobility{1e-9}, diffusion{2.5e-11}, charge{1.0},
        surface{0.01, 0.01};
    int32_t max_passes = 20;
    double tolerance = 1e-9, min_dt = 1e-6, change_tolerance = 1e-5, weight = 1.0;

    void set_species(int32_t s) {
        species = s;
        const size_t k = s > 0 ? static_cast<size_t>(s) : 0;
        density.assign(k, 0.05);
        mobility.assign(k, 1e-9);
        diffusion.assign(k, 2.5e-11);
        charge.assign(k, 1.0);
        for (size_t i = 1; i < k; i += 2) charge[i] = -1.0;
        surface.assign(2 * k, 0.01);
    }
};

struct StateArgs {
    int32_t nodes = 51;
    double dt = 1e-4, voltage = 3.0, drive_x = 10.0, drive_y = 10.0;
    Material m;
    bool histories = true;
};

struct DynamicsArgs {
    int32_t nodes = 51, instants = 3, flow = 1, flow_y = 1;
    std::vector<double> times{0.0, 1e-4, 2e-4}, voltages{3.0, 3.0, 0.0}, ac_flags{1.0, 1.0, 1.0},
        drive_x{10.0, 10.0, 10.0}, drive_y{5.0, 5.0, 5.0};
    Material m;
    DynamicsArgs() { m.wall_twist[1] = kHalfPi; }
};

// ---- calls -----------------------------------------------------------------

bool state_refused(const StateArgs& a) {
    return a.nodes < 2 || a.m.species < 0 ||
           (a.dt > 0.0 && (!(a.m.min_dt > 0.0) || std::isinf(a.dt)));
}

bool dynamics_refused(const DynamicsArgs& a) {
    if (a.nodes < 2 || a.instants < 1 || a.m.species < 0) return true;
    for (int32_t c = 1; c < a.instants; ++c) {
        if (a.times[c] > a.times[c - 1] &&
            (!(a.m.min_dt > 0.0) || std::isinf(a.times[c] - a.times[c - 1])))
            return true;
    }
    return false;
}

size_t count_of(int64_t n) { return n > 0 ? static_cast<size_t>(n) : 0; }

// Host arrays of the material, species and solver controls.
struct MaterialArrays {
    HostArray<double> thickness, elastic, viscosity, dielectric, flexo, anchoring, easy,
        reserved, wall, density, mobility, diffusion, charge, surface, tolerance, min_dt,
        change, weight;
    HostArray<int32_t> species, max_passes;

    explicit MaterialArrays(const Material& m)
        : thickness({m.thickness}),
          elastic(std::vector<double>(m.elastic, m.elastic + 3)),
          viscosity(std::vector<double>(m.viscosity, m.viscosity + 6)),
          dielectric(std::vector<double>(m.dielectric, m.dielectric + 2)),
          flexo(std::vector<double>(m.flexo, m.flexo + 2)),
          anchoring(std::vector<double>(m.anchoring, m.anchoring + 2)),
          easy(std::vector<double>(m.easy_tilt, m.easy_tilt + 2)),
          reserved(std::vector<double>(m.reserved, m.reserved + 2)),
          wall(std::vector<double>(m.wall_twist, m.wall_twist + 2)),
          density(m.density),
          mobility(m.mobility),
          diffusion(m.diffusion),
          charge(m.charge),
          surface(m.surface),
          tolerance({m.tolerance}),
          min_dt({m.min_dt}),
          change({m.change_tolerance}),
          weight({m.weight}),
          species({m.species}),
          max_passes({m.max_passes}) {}

    std::vector<HostArray<double>*> doubles() {
        return {&thickness, &elastic, &viscosity, &dielectric, &flexo,     &anchoring,
                &easy,      &reserved, &wall,     &density,    &mobility,  &diffusion,
                &charge,    &surface,  &tolerance, &min_dt,    &change,    &weight};
    }
    void arm() {
        for (auto* a : doubles()) a->arm();
        species.arm();
        max_passes.arm();
    }
    // Every array only read: guards and contents as given.
    void expect_read_only() {
        for (auto* a : doubles()) {
            EXPECT_TRUE(a->guards_intact());
            EXPECT_TRUE(a->unchanged());
        }
        EXPECT_TRUE(species.guards_intact() && species.unchanged());
        EXPECT_TRUE(max_passes.guards_intact() && max_passes.unchanged());
    }
};

void call_state(const StateArgs& a, const std::string& what) {
    SCOPED_TRACE(what);
    const size_t n = count_of(a.nodes), s = count_of(a.m.species);
    const size_t rows = a.histories ? 2 * count_of(a.m.max_passes) : 0;
    MaterialArrays m(a.m);
    HostArray<int32_t> nodes({a.nodes});
    HostArray<double> dt({a.dt}), voltage({a.voltage}), drive_x({a.drive_x}),
        drive_y({a.drive_y});
    HostArray<double> tilt(n, 1.2), volt_ac(n, 0.25), volt_dc(n, 0.5), flowx(n, 1e-8),
        flowy(n, -7.0), ions(s * n, 0.05), residual(rows, -7.0), correction(rows, -7.0);
    HostArray<double>* inputs[] = {&dt, &voltage, &drive_x, &drive_y};
    HostArray<double>* outputs[] = {&tilt, &volt_ac, &volt_dc, &flowx, &flowy, &ions,
                                    &residual, &correction};
    m.arm();
    nodes.arm();
    for (auto* x : inputs) x->arm();
    for (auto* x : outputs) x->arm();
    {
        Watchdog watchdog("lcd_state, " + what);
        lcd_state(nodes.data(), dt.data(), voltage.data(), nullptr, m.thickness.data(),
                  m.elastic.data(), m.viscosity.data(), nullptr, m.dielectric.data(),
                  m.flexo.data(), m.anchoring.data(), m.easy.data(), m.reserved.data(),
                  m.wall.data(), drive_x.data(), drive_y.data(), m.species.data(),
                  m.density.data(), m.mobility.data(), m.diffusion.data(), m.charge.data(),
                  m.surface.data(), nullptr, nullptr, tilt.data(), nullptr, volt_ac.data(),
                  volt_dc.data(), flowx.data(), flowy.data(), ions.data(), nullptr,
                  m.max_passes.data(), m.tolerance.data(), m.min_dt.data(), m.change.data(),
                  m.weight.data(), a.histories ? residual.data() : nullptr,
                  a.histories ? correction.data() : nullptr);
    }
    m.expect_read_only();
    EXPECT_TRUE(nodes.guards_intact() && nodes.unchanged());
    for (auto* x : inputs) EXPECT_TRUE(x->guards_intact() && x->unchanged());
    for (auto* x : outputs) EXPECT_TRUE(x->guards_intact());
    // flowx and the ions come back as given.
    EXPECT_TRUE(flowx.unchanged());
    EXPECT_TRUE(ions.unchanged());
    if (state_refused(a)) {
        for (auto* x : outputs) EXPECT_TRUE(x->unchanged());
    } else if (n > 0) {
        // Every completed call writes zeros to flowy.
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(flowy[i], 0.0) << i;
    }
}

void call_dynamics(const DynamicsArgs& a, const std::string& what) {
    SCOPED_TRACE(what);
    const size_t n = count_of(a.nodes), mi = count_of(a.instants), s = count_of(a.m.species);
    const size_t mn = n * mi;
    MaterialArrays m(a.m);
    HostArray<int32_t> nodes({a.nodes}), instants({a.instants}), flow({a.flow}),
        flow_y({a.flow_y});
    auto first = [&](const std::vector<double>& v) {
        return std::vector<double>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mi));
    };
    HostArray<double> times(first(a.times)), voltages(first(a.voltages)),
        ac_flags(first(a.ac_flags)), drive_x(first(a.drive_x)), drive_y(first(a.drive_y));
    HostArray<double> z(n, -7.0), dz(n, -7.0), tilt(mn, 0.2), twist(mn, 0.3), volt_ac(mn, 0.1),
        volt_dc(mn, 0.1), flowx(mn, 1e-8), flowy(mn, 1e-8), ions(s * mn, -7.0),
        surface_out(2 * s * mi, -7.0);
    HostArray<int32_t> pass_counts(mi, -7);
    HostArray<int32_t>* int_inputs[] = {&nodes, &instants, &flow, &flow_y};
    HostArray<double>* inputs[] = {&times, &voltages, &ac_flags, &drive_x, &drive_y};
    HostArray<double>* outputs[] = {&z,     &dz,    &tilt,  &twist, &volt_ac,
                                    &volt_dc, &flowx, &flowy, &ions,  &surface_out};
    m.arm();
    for (auto* x : int_inputs) x->arm();
    for (auto* x : inputs) x->arm();
    for (auto* x : outputs) x->arm();
    pass_counts.arm();
    {
        Watchdog watchdog("lcd_dynamics, " + what);
        lcd_dynamics(nodes.data(), instants.data(), times.data(), voltages.data(),
                     ac_flags.data(), m.thickness.data(), m.elastic.data(), m.viscosity.data(),
                     flow.data(), flow_y.data(), m.dielectric.data(), m.flexo.data(),
                     m.anchoring.data(), m.easy.data(), m.reserved.data(), m.wall.data(),
                     drive_x.data(), drive_y.data(), m.species.data(), m.density.data(),
                     m.mobility.data(), m.diffusion.data(), m.charge.data(), m.surface.data(),
                     z.data(), dz.data(), tilt.data(), twist.data(), volt_ac.data(),
                     volt_dc.data(), flowx.data(), flowy.data(), ions.data(), surface_out.data(),
                     m.max_passes.data(), m.tolerance.data(), m.min_dt.data(), m.change.data(),
                     m.weight.data(), pass_counts.data());
    }
    m.expect_read_only();
    for (auto* x : int_inputs) EXPECT_TRUE(x->guards_intact() && x->unchanged());
    for (auto* x : inputs) EXPECT_TRUE(x->guards_intact() && x->unchanged());
    for (auto* x : outputs) EXPECT_TRUE(x->guards_intact());
    EXPECT_TRUE(pass_counts.guards_intact());
    if (dynamics_refused(a)) {
        for (auto* x : outputs) EXPECT_TRUE(x->unchanged());
        EXPECT_TRUE(pass_counts.unchanged());
    } else {
        // Every completed call writes pass counts between 3 and the limit.
        const int32_t most = a.m.max_passes > 3 ? a.m.max_passes : 3;
        for (size_t c = 0; c < mi; ++c) {
            EXPECT_GE(pass_counts[c], 3) << c;
            EXPECT_LE(pass_counts[c], most) << c;
        }
    }
}

// ---- one hostile scalar at a time ---------------------------------------------

struct Scalar {
    const char* name;
    std::function<double&(Material&)> material;  // set when the scalar is a material one
    std::function<double&(StateArgs&)> state;    // entry-point scalars
    std::function<double&(DynamicsArgs&)> dynamics;
};

void PrintTo(const Scalar& s, std::ostream* os) { *os << s.name; }

std::vector<Scalar> material_scalars() {
    std::vector<Scalar> out;
    auto add = [&](const char* name, std::function<double&(Material&)> f) {
        out.push_back({name, f, nullptr, nullptr});
    };
    add("thickness", [](Material& m) -> double& { return m.thickness; });
    add("K11", [](Material& m) -> double& { return m.elastic[0]; });
    add("K22", [](Material& m) -> double& { return m.elastic[1]; });
    add("K33", [](Material& m) -> double& { return m.elastic[2]; });
    static const char* alpha[6] = {"alpha1", "alpha2", "alpha3", "alpha4", "alpha5", "alpha6"};
    for (int k = 0; k < 6; ++k)
        add(alpha[k], [k](Material& m) -> double& { return m.viscosity[k]; });
    add("eps_perp", [](Material& m) -> double& { return m.dielectric[0]; });
    add("eps_delta", [](Material& m) -> double& { return m.dielectric[1]; });
    add("flexo", [](Material& m) -> double& { return m.flexo[0]; });
    add("flexo_unused", [](Material& m) -> double& { return m.flexo[1]; });
    add("anchoring_0", [](Material& m) -> double& { return m.anchoring[0]; });
    add("anchoring_d", [](Material& m) -> double& { return m.anchoring[1]; });
    add("easy_tilt_0", [](Material& m) -> double& { return m.easy_tilt[0]; });
    add("easy_tilt_d", [](Material& m) -> double& { return m.easy_tilt[1]; });
    add("reserved_0", [](Material& m) -> double& { return m.reserved[0]; });
    add("reserved_1", [](Material& m) -> double& { return m.reserved[1]; });
    add("wall_twist_0", [](Material& m) -> double& { return m.wall_twist[0]; });
    add("wall_twist_d", [](Material& m) -> double& { return m.wall_twist[1]; });
    add("density", [](Material& m) -> double& { return m.density[0]; });
    add("mobility", [](Material& m) -> double& { return m.mobility[0]; });
    add("diffusion", [](Material& m) -> double& { return m.diffusion[0]; });
    add("charge", [](Material& m) -> double& { return m.charge[0]; });
    add("surface_0", [](Material& m) -> double& { return m.surface[0]; });
    add("surface_d", [](Material& m) -> double& { return m.surface[1]; });
    add("tolerance", [](Material& m) -> double& { return m.tolerance; });
    add("min_dt", [](Material& m) -> double& { return m.min_dt; });
    add("change_tolerance", [](Material& m) -> double& { return m.change_tolerance; });
    add("weight", [](Material& m) -> double& { return m.weight; });
    return out;
}

std::vector<Scalar> state_scalars() {
    std::vector<Scalar> out = material_scalars();
    auto add = [&](const char* name, std::function<double&(StateArgs&)> f) {
        out.push_back({name, nullptr, f, nullptr});
    };
    add("dt", [](StateArgs& a) -> double& { return a.dt; });
    add("voltage", [](StateArgs& a) -> double& { return a.voltage; });
    add("drive_x", [](StateArgs& a) -> double& { return a.drive_x; });
    add("drive_y", [](StateArgs& a) -> double& { return a.drive_y; });
    return out;
}

std::vector<Scalar> dynamics_scalars() {
    std::vector<Scalar> out = material_scalars();
    auto add = [&](const char* name, std::function<double&(DynamicsArgs&)> f) {
        out.push_back({name, nullptr, nullptr, f});
    };
    // The middle instant: its time, drive kind and values.
    add("time_1", [](DynamicsArgs& a) -> double& { return a.times[1]; });
    add("voltage_1", [](DynamicsArgs& a) -> double& { return a.voltages[1]; });
    add("ac_flag_1", [](DynamicsArgs& a) -> double& { return a.ac_flags[1]; });
    add("drive_x_1", [](DynamicsArgs& a) -> double& { return a.drive_x[1]; });
    add("drive_y_1", [](DynamicsArgs& a) -> double& { return a.drive_y[1]; });
    return out;
}

std::string value_name(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string case_name(const ::testing::TestParamInfo<Scalar>& info) { return info.param.name; }

class StateScalar : public ::testing::TestWithParam<Scalar> {};

TEST_P(StateScalar, EveryHostileValueReturnsAndStaysInsideTheCounts) {
    for (double v : kHostileValues) {
        StateArgs a;
        (GetParam().material ? GetParam().material(a.m) : GetParam().state(a)) = v;
        call_state(a, std::string(GetParam().name) + " = " + value_name(v));
    }
}

INSTANTIATE_TEST_SUITE_P(Scalars, StateScalar, ::testing::ValuesIn(state_scalars()), case_name);

class DynamicsScalar : public ::testing::TestWithParam<Scalar> {};

TEST_P(DynamicsScalar, EveryHostileValueReturnsAndStaysInsideTheCounts) {
    for (double v : kHostileValues) {
        DynamicsArgs a;
        (GetParam().material ? GetParam().material(a.m) : GetParam().dynamics(a)) = v;
        call_dynamics(a, std::string(GetParam().name) + " = " + value_name(v));
    }
}

INSTANTIATE_TEST_SUITE_P(Scalars, DynamicsScalar, ::testing::ValuesIn(dynamics_scalars()),
                         case_name);

// ---- counts -------------------------------------------------------------------

TEST(HostileCounts, InvalidCountsAreRefusedAndPassLimitsBelowThreeMakeTwoPasses) {
    for (int32_t nodes : {kIntMin, -1, 0, 1}) {
        StateArgs s;
        s.nodes = nodes;
        call_state(s, "nodes = " + std::to_string(nodes));
        DynamicsArgs d;
        d.nodes = nodes;
        call_dynamics(d, "nodes = " + std::to_string(nodes));
    }
    for (int32_t species : {kIntMin, -1}) {
        StateArgs s;
        s.m.set_species(species);
        call_state(s, "species = " + std::to_string(species));
        DynamicsArgs d;
        d.m.set_species(species);
        call_dynamics(d, "species = " + std::to_string(species));
    }
    for (int32_t instants : {kIntMin, -1, 0}) {
        DynamicsArgs d;
        d.instants = instants;
        call_dynamics(d, "instants = " + std::to_string(instants));
    }
    for (int32_t passes : {kIntMin, -1, 0, 1, 2, 3}) {
        StateArgs s;
        s.m.max_passes = passes;
        call_state(s, "max_passes = " + std::to_string(passes));
        DynamicsArgs d;
        d.m.max_passes = passes;
        call_dynamics(d, "max_passes = " + std::to_string(passes));
    }
    for (int32_t flag : {kIntMin, -1, kIntMax}) {
        DynamicsArgs d;
        d.flow = flag;
        d.flow_y = flag;
        call_dynamics(d, "flow = " + std::to_string(flag));
    }
}

TEST(HostileCounts, ThousandIonSpecies) {
    StateArgs s;
    s.m.set_species(1000);
    call_state(s, "1000 species");
    DynamicsArgs d;
    d.m.set_species(1000);
    call_dynamics(d, "1000 species");
}

// ---- endless pass limits on cells whose fields go non-finite -------------------

// With finite fields, INT_MAX passes at tolerance 0 is 2^31 passes per solve,
// the host's choice; these cells have fields that go non-finite, where the
// pass loop stops. (A NaN ion constant is not among them: the concentration
// floor takes the NaN, and the fields stay finite.)
struct Poison {
    const char* what;
    std::function<void(Material&)> apply;
    bool state;  // the fields lcd_state solves go non-finite too
};

TEST(HostileCounts, IntMaxPassesWithZeroToleranceOnNonFiniteFields) {
    const Poison poisons[] = {
        {"K11 NaN", [](Material& m) { m.elastic[0] = kNaN; }, true},
        {"eps_perp NaN", [](Material& m) { m.dielectric[0] = kNaN; }, true},
        {"eps_delta inf", [](Material& m) { m.dielectric[1] = kInf; }, true},
        {"alpha4 NaN (flow)", [](Material& m) { m.viscosity[3] = kNaN; }, false},
    };
    for (const Poison& p : poisons) {
        DynamicsArgs d;
        d.m.max_passes = kIntMax;
        d.m.tolerance = 0.0;
        p.apply(d.m);
        call_dynamics(d, std::string(p.what) + ", INT_MAX passes");
        if (!p.state) continue;
        for (double dt : {0.0, 1e-4}) {
            StateArgs s;
            s.dt = dt;
            s.histories = false;  // rows of INT_MAX entries do not exist
            s.m.max_passes = kIntMax;
            s.m.tolerance = 0.0;
            p.apply(s.m);
            call_state(s, std::string(p.what) + ", INT_MAX passes, dt " + value_name(dt));
        }
    }
    // The voltage reaches the fields through the drive alone.
    StateArgs s;
    s.voltage = kNaN;
    s.histories = false;
    s.m.max_passes = kIntMax;
    s.m.tolerance = 0.0;
    s.m.min_dt = std::numeric_limits<double>::denorm_min();
    call_state(s, "voltage NaN, INT_MAX passes, denormal step floor");
    DynamicsArgs d;
    d.voltages = {kNaN, kNaN, kNaN};
    d.m.max_passes = kIntMax;
    d.m.tolerance = 0.0;
    d.m.min_dt = std::numeric_limits<double>::denorm_min();
    call_dynamics(d, "voltages NaN, INT_MAX passes, denormal step floor");
}

// Step doubling down to a denormal floor with comparisons that can never be
// ordered. (A finite comparison that never agrees, change_tolerance ≤ 0, is
// the host's choice of work: up to 2·dt/min_dt fixed steps.)
TEST(HostileCounts, DenormalStepFloorWithNaNComparisons) {
    const Poison poisons[] = {
        {"change_tolerance NaN", [](Material& m) { m.change_tolerance = kNaN; }, true},
        {"K11 NaN", [](Material& m) { m.elastic[0] = kNaN; }, true},
        {"alpha2 NaN", [](Material& m) { m.viscosity[1] = kNaN; }, true},
    };
    for (const Poison& p : poisons) {
        StateArgs s;
        s.dt = 1e-3;
        s.m.min_dt = std::numeric_limits<double>::denorm_min();
        p.apply(s.m);
        call_state(s, std::string("denormal floor, ") + p.what);
        DynamicsArgs d;
        d.m.min_dt = std::numeric_limits<double>::denorm_min();
        p.apply(d.m);
        call_dynamics(d, std::string("denormal floor, ") + p.what);
    }
}

// ---- the error-controlled entry point ------------------------------------------

// lcd_dynamics_adaptive without a step budget (max_steps null), over the span
// and step floor of the cases that ran for minutes: 4 ms at a floor of 1 ns,
// 4·10⁶ steps of it, each of up to max_passes passes. Its own work bound
// must end every call (the watchdog bounds the CPU time as above), and the
// status must say what happened: refused exactly as the header lists, 0 only
// for a run whose every solve converged (all fields finite), 4 with every
// instant written, 2 and 3 with a leading run of instants written and the
// rest as the host gave them. Measured (Release, N = 51, 8 equations, max_passes
// 50): the slowest call takes 2.0 s of CPU time (K33 −1, stopped by the work
// bound), every call in the table below 2.1 s; they ran for 17 s to hours
// (or without end) before the bound, and up to 45 s with status 0.

struct AdaptiveArgs : DynamicsArgs {
    const int64_t* max_steps = nullptr;
    norvane_progress progress = nullptr;
    void* user = nullptr;
    AdaptiveArgs() {
        times = {0.0, 2e-3, 4e-3};
        m.min_dt = 1e-9;
        m.max_passes = 50;
    }
};

// The refusals of the header: those of lcd_dynamics, a tolerance that is not
// positive and finite, and when an instant advances an rtol outside its
// range or a floor with too many steps in the advancing time.
bool adaptive_refused(const AdaptiveArgs& a) {
    if (dynamics_refused(a)) return true;
    if (!(a.m.tolerance > 0.0) || std::isinf(a.m.tolerance)) return true;
    double span = 0.0;
    for (int32_t c = 1; c < a.instants; ++c)
        if (a.times[c] > a.times[c - 1]) span += a.times[c] - a.times[c - 1];
    if (!(span > 0.0)) return false;
    const double rtol = a.m.change_tolerance;
    return !(rtol >= NORVANE_MIN_RTOL && rtol <= NORVANE_MAX_RTOL) ||
           !(span / a.m.min_dt <= NORVANE_MAX_FLOOR_STEPS);
}

bool all_finite(const HostArray<double>& x) {
    for (size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Every adaptive call's status and CPU time, printed when the tests end.
struct AdaptiveCall {
    std::string what;
    int32_t status;
    double seconds;
};
std::vector<AdaptiveCall> g_adaptive_calls;

class AdaptiveTable : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_adaptive_calls.empty()) return;
        std::vector<AdaptiveCall> calls = g_adaptive_calls;
        std::sort(calls.begin(), calls.end(),
                  [](const AdaptiveCall& x, const AdaptiveCall& y) { return x.seconds > y.seconds; });
        int count[5] = {};
        for (const AdaptiveCall& c : calls)
            if (c.status >= 0 && c.status <= 4) ++count[c.status];
        std::printf("lcd_dynamics_adaptive: %zu calls, status 0: %d, 1: %d, 2: %d, 3: %d, 4: %d; "
                    "slowest:\n", calls.size(), count[0], count[1], count[2], count[3], count[4]);
        for (size_t k = 0; k < calls.size() && k < 12; ++k)
            std::printf("  %.3f s  status %d  %s\n", calls[k].seconds, calls[k].status,
                        calls[k].what.c_str());
    }
};

const auto* const kAdaptiveTable = ::testing::AddGlobalTestEnvironment(new AdaptiveTable);

int32_t call_adaptive(const AdaptiveArgs& a, const std::string& what) {
    SCOPED_TRACE(what);
    const size_t n = count_of(a.nodes), mi = count_of(a.instants), s = count_of(a.m.species);
    const size_t mn = n * mi;
    MaterialArrays m(a.m);
    HostArray<int32_t> nodes({a.nodes}), instants({a.instants}), flow({a.flow}),
        flow_y({a.flow_y});
    auto first = [&](const std::vector<double>& v) {
        return std::vector<double>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mi));
    };
    HostArray<double> times(first(a.times)), voltages(first(a.voltages)),
        ac_flags(first(a.ac_flags)), drive_x(first(a.drive_x)), drive_y(first(a.drive_y));
    // Starting profiles of the cell the baseline describes (the easy tilt, the
    // twist turning linearly), whatever the hostile value: the benign values
    // give converged runs, so that status 0 is seen too.
    std::vector<double> start_twist(mn);
    for (size_t x = 0; x < mn; ++x)
        start_twist[x] = n > 1 ? kHalfPi * static_cast<double>(x % n) / (n - 1.0) : 0.0;
    HostArray<double> z(n, -7.0), dz(n, -7.0), tilt(mn, 1.45), twist(start_twist),
        volt_ac(mn, 0.1), volt_dc(mn, 0.1), flowx(mn, 1e-8), flowy(mn, 1e-8), ions(s * mn, -7.0),
        surface_out(2 * s * mi, -7.0);
    HostArray<int32_t> pass_counts(mi, -7);
    HostArray<int32_t>* int_inputs[] = {&nodes, &instants, &flow, &flow_y};
    HostArray<double>* inputs[] = {&times, &voltages, &ac_flags, &drive_x, &drive_y};
    HostArray<double>* outputs[] = {&z,     &dz,    &tilt,  &twist, &volt_ac,
                                    &volt_dc, &flowx, &flowy, &ions,  &surface_out};
    HostArray<double>* profiles[] = {&tilt, &twist, &volt_ac, &volt_dc, &flowx, &flowy};
    m.arm();
    for (auto* x : int_inputs) x->arm();
    for (auto* x : inputs) x->arm();
    for (auto* x : outputs) x->arm();
    pass_counts.arm();
    int32_t status;
    const std::clock_t start = std::clock();
    {
        Watchdog watchdog("lcd_dynamics_adaptive, " + what);
        status = lcd_dynamics_adaptive(
            nodes.data(), instants.data(), times.data(), voltages.data(), ac_flags.data(),
            m.thickness.data(), m.elastic.data(), m.viscosity.data(), flow.data(), flow_y.data(),
            m.dielectric.data(), m.flexo.data(), m.anchoring.data(), m.easy.data(),
            m.reserved.data(), m.wall.data(), drive_x.data(), drive_y.data(), m.species.data(),
            m.density.data(), m.mobility.data(), m.diffusion.data(), m.charge.data(),
            m.surface.data(), z.data(), dz.data(), tilt.data(), twist.data(), volt_ac.data(),
            volt_dc.data(), flowx.data(), flowy.data(), ions.data(), surface_out.data(),
            m.max_passes.data(), m.tolerance.data(), m.min_dt.data(), m.change.data(),
            m.weight.data(), pass_counts.data(), a.max_steps, a.progress, a.user, nullptr);
    }
    g_adaptive_calls.push_back(
        {what, status, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC});
    m.expect_read_only();
    for (auto* x : int_inputs) EXPECT_TRUE(x->guards_intact() && x->unchanged());
    for (auto* x : inputs) EXPECT_TRUE(x->guards_intact() && x->unchanged());
    for (auto* x : outputs) EXPECT_TRUE(x->guards_intact());
    EXPECT_TRUE(pass_counts.guards_intact());
    EXPECT_GE(status, NORVANE_DONE);
    EXPECT_LE(status, NORVANE_UNCONVERGED);
    if (adaptive_refused(a)) {
        EXPECT_EQ(status, NORVANE_REFUSED);
        for (auto* x : outputs) EXPECT_TRUE(x->unchanged());
        EXPECT_TRUE(pass_counts.unchanged());
        return status;
    }
    EXPECT_NE(status, NORVANE_REFUSED);
    const int32_t most = a.m.max_passes > 3 ? a.m.max_passes : 3;
    if (status == NORVANE_DONE || status == NORVANE_UNCONVERGED) {
        // Every instant written.
        for (size_t c = 0; c < mi; ++c) {
            EXPECT_GE(pass_counts[c], 2) << c;
            EXPECT_LE(pass_counts[c], most) << c;
        }
    }
    if (status == NORVANE_DONE) {
        // Done means every solve converged: no field is left non-finite.
        for (auto* x : profiles) EXPECT_TRUE(all_finite(*x));
        EXPECT_TRUE(all_finite(ions));
    }
    if (status == NORVANE_STEP_BUDGET || status == NORVANE_CANCELLED) {
        // A leading run of instants written, the others as the host gave them.
        size_t reached = 0;
        while (reached < mi && pass_counts[reached] != 0) ++reached;
        EXPECT_LT(reached, mi);
        for (size_t c = reached; c < mi; ++c) {
            EXPECT_EQ(pass_counts[c], 0) << c;
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(tilt[c * n + i], 1.45) << c;
        }
    }
    return status;
}

class AdaptiveScalar : public ::testing::TestWithParam<Scalar> {};

TEST_P(AdaptiveScalar, EveryHostileValueReturnsWithAnHonestStatus) {
    for (double v : kHostileValues) {
        AdaptiveArgs a;
        (GetParam().material ? GetParam().material(a.m) : GetParam().dynamics(a)) = v;
        call_adaptive(a, std::string(GetParam().name) + " = " + value_name(v));
    }
}

INSTANTIATE_TEST_SUITE_P(Scalars, AdaptiveScalar, ::testing::ValuesIn(dynamics_scalars()),
                         case_name);

// The cases that ran for minutes or said done where error control was off,
// each with the status it must give now.
TEST(HostileAdaptive, FormerlyEndlessCallsEndWithTheirStatus) {
    const double denormal = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* what;
        std::function<void(AdaptiveArgs&)> apply;
        std::vector<int32_t> allowed;
    };
    const std::vector<int32_t> stopped{NORVANE_STEP_BUDGET, NORVANE_UNCONVERGED};
    const Case cases[] = {
        // Error control that cannot be meant: refused, never done.
        {"rtol NaN", [&](AdaptiveArgs& a) { a.m.change_tolerance = kNaN; }, {NORVANE_REFUSED}},
        {"rtol 0", [&](AdaptiveArgs& a) { a.m.change_tolerance = 0.0; }, {NORVANE_REFUSED}},
        {"rtol denormal", [&](AdaptiveArgs& a) { a.m.change_tolerance = denormal; },
         {NORVANE_REFUSED}},
        {"rtol just below its bound",
         [&](AdaptiveArgs& a) { a.m.change_tolerance = std::nextafter(NORVANE_MIN_RTOL, 0.0); },
         {NORVANE_REFUSED}},
        {"min_dt = rtol = 1e-300",
         [&](AdaptiveArgs& a) { a.m.min_dt = a.m.change_tolerance = 1e-300; }, {NORVANE_REFUSED}},
        {"min_dt 1e-300", [&](AdaptiveArgs& a) { a.m.min_dt = 1e-300; }, {NORVANE_REFUSED}},
        {"min_dt at twice its bound",
         [&](AdaptiveArgs& a) { a.m.min_dt = 2.0 * 4e-3 / NORVANE_MAX_FLOOR_STEPS; },
         {NORVANE_DONE, NORVANE_UNCONVERGED}},
        {"tolerance NaN", [&](AdaptiveArgs& a) { a.m.tolerance = kNaN; }, {NORVANE_REFUSED}},
        {"tolerance 0", [&](AdaptiveArgs& a) { a.m.tolerance = 0.0; }, {NORVANE_REFUSED}},
        {"tolerance -1", [&](AdaptiveArgs& a) { a.m.tolerance = -1.0; }, {NORVANE_REFUSED}},
        // Tolerances no correction norm reaches: the work bound ends the run.
        {"tolerance denormal", [&](AdaptiveArgs& a) { a.m.tolerance = denormal; },
         {NORVANE_STEP_BUDGET}},
        {"tolerance 1e-20", [&](AdaptiveArgs& a) { a.m.tolerance = 1e-20; },
         {NORVANE_STEP_BUDGET}},
        // Constants no cell has: the fields go non-finite, or the floor
        // decides every step until the bound.
        {"alpha2 0", [&](AdaptiveArgs& a) { a.m.viscosity[1] = 0.0; }, stopped},
        {"thickness -1", [&](AdaptiveArgs& a) { a.m.thickness = -1.0; }, stopped},
        {"K33 -1", [&](AdaptiveArgs& a) { a.m.elastic[2] = -1.0; }, stopped},
        {"mobility inf", [&](AdaptiveArgs& a) { a.m.mobility[0] = kInf; }, stopped},
        {"mobility -inf", [&](AdaptiveArgs& a) { a.m.mobility[0] = -kInf; }, stopped},
        // A pass limit of 2^31 with a tolerance no solve reaches: the static
        // solve of instant 0 is stopped by the pass allowance.
        {"INT_MAX passes, tolerance 1e-20",
         [&](AdaptiveArgs& a) {
             a.m.max_passes = kIntMax;
             a.m.tolerance = 1e-20;
         },
         {NORVANE_STEP_BUDGET}},
    };
    for (const Case& k : cases) {
        AdaptiveArgs a;
        k.apply(a);
        const int32_t status = call_adaptive(a, k.what);
        EXPECT_NE(std::find(k.allowed.begin(), k.allowed.end(), status), k.allowed.end())
            << k.what << ": status " << status;
    }
}

// A static solve that would make 2^31 passes: the pass allowance ends it
// with nothing reached, a budget given does so just the same, and the
// progress callback, called every NORVANE_PROGRESS_PASSES passes of it with
// the instant's time and no steps, cancels it.
struct Cancel {
    int64_t calls = 0;
    double time = -1.0;
    int64_t steps = -1;
    int64_t cancel_at = 1;
};

int32_t cancel_static(double time, int64_t steps, void* user) {
    Cancel* c = static_cast<Cancel*>(user);
    ++c->calls;
    c->time = time;
    c->steps = steps;
    return c->calls >= c->cancel_at ? 1 : 0;
}

TEST(HostileAdaptive, StaticSolveOfTwoToTheThirtyOnePassesCanBeStopped) {
    AdaptiveArgs a;
    a.m.max_passes = kIntMax;
    a.m.tolerance = 1e-300;
    a.times = {5e-3, 5e-3, 5e-3};  // three static instants
    a.instants = 3;
    EXPECT_EQ(call_adaptive(a, "INT_MAX passes, static"), NORVANE_STEP_BUDGET);
    const int64_t budget = 10;
    a.max_steps = &budget;
    EXPECT_EQ(call_adaptive(a, "INT_MAX passes, static, budget 10"), NORVANE_STEP_BUDGET);
    Cancel cancel;
    cancel.cancel_at = 3;
    a.progress = cancel_static;
    a.user = &cancel;
    EXPECT_EQ(call_adaptive(a, "INT_MAX passes, static, cancelled"), NORVANE_CANCELLED);
    EXPECT_EQ(cancel.calls, 3);
    EXPECT_EQ(cancel.time, 5e-3);
    EXPECT_EQ(cancel.steps, 0);
}

}  // namespace
