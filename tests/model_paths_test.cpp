// The equilibrium paths on a model handle (norvane_model_equilibrium): its
// solves are the handle's own static solves, chained from the full state of
// the one before; a ramp ends on an equilibrium of the target drive; the
// relaxation runs to its horizon of 10^4 decay times and polishes; a ramp
// that cannot start is finished by relaxation from where it stalled; and
// every refusal names the argument or option, its unit and value and leaves
// the handle and the report as they were.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "norvane.h"

namespace {

struct Free {
    void operator()(norvane_model* m) const { norvane_model_free(m); }
};
using Handle = std::unique_ptr<norvane_model, Free>;

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = kPi / 2.0;
const char* const kProfiles[6] = {"tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy"};

void set(norvane_model* h, const char* name, double v) {
    ASSERT_EQ(norvane_set_double(h, name, v), NORVANE_DONE) << norvane_message(h);
}
void set_int(norvane_model* h, const char* name, int64_t v) {
    ASSERT_EQ(norvane_set_int(h, name, v), NORVANE_DONE) << norvane_message(h);
}
void set_pair(norvane_model* h, const char* name, double a, double b) {
    const double v[2] = {a, b};
    ASSERT_EQ(norvane_set_array(h, name, v, 2), NORVANE_DONE) << norvane_message(h);
}
void set_one(norvane_model* h, const char* name, double v) {
    ASSERT_EQ(norvane_set_array(h, name, &v, 1), NORVANE_DONE) << norvane_message(h);
}

std::vector<double> result(norvane_model* h, const char* name) {
    int64_t count = 0;
    norvane_result_count(h, name, &count);
    std::vector<double> v(static_cast<size_t>(count));
    norvane_get_result(h, name, v.data(), count);
    return v;
}

int64_t pass_count(norvane_model* h) {
    int64_t passes = -1;
    norvane_get_result_int(h, "pass_counts", &passes, 1);
    return passes;
}

// Every result and the starting profiles, as bytes.
std::string image(norvane_model* h) {
    std::string out;
    for (const char* name : {"tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy", "ions", "z"}) {
        const std::vector<double> v = result(h, name);
        out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
        out += '|';
    }
    for (const char* name : {"initial_tilt", "initial_twist", "voltages", "field_x"}) {
        int64_t count = 0;
        norvane_get_count(h, name, &count);
        std::vector<double> v(static_cast<size_t>(count));
        norvane_get_array(h, name, v.data(), count);
        out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
        out += '|';
    }
    return out;
}

// A 5 um planar cell of 21 nodes, pretilt 0.05 rad, weak azimuthal anchoring
// at both plates and a chiral pitch (only the handle describes it), started
// bent towards the field by 0.3 rad at mid-plane.
Handle weak_chiral_cell() {
    Handle h(norvane_model_create());
    set_int(h.get(), "nodes", 21);
    set_pair(h.get(), "easy_tilt", kHalfPi - 0.05, kHalfPi - 0.05);
    set_pair(h.get(), "azimuthal_anchoring", 1e-5, 2e-5);
    set(h.get(), "pitch", 4e-5);
    double tilt[21];
    for (int i = 0; i < 21; ++i) tilt[i] = kHalfPi - 0.05 - 0.3 * std::sin(kPi * i / 20.0);
    EXPECT_EQ(norvane_set_array(h.get(), "initial_tilt", tilt, 21), NORVANE_DONE);
    return h;
}

norvane_equilibrium_report poisoned() {
    norvane_equilibrium_report r;
    std::memset(&r, 0xA5, sizeof r);
    return r;
}

TEST(ModelPaths, DirectIsTheHandlesStaticSolveAndARampChainsFullStates) {
    // direct: the one static solve of norvane_solve_equilibrium. A ramp whose
    // drive does not change (the start given under the target's drive): the
    // static solve at the target, then one more from its whole state (tilt,
    // twist, potentials, flows) -- the same as two static solves by hand.
    Handle path = weak_chiral_cell();
    set_one(path.get(), "voltages", 2.0);
    Handle hand(norvane_model_copy(path.get()));
    norvane_equilibrium_report report = poisoned();
    ASSERT_EQ(norvane_model_equilibrium(path.get(), NORVANE_METHOD_DIRECT, 0, nullptr, 0.025,
                                        1e-4, nullptr, 1e-6, &report, nullptr),
              NORVANE_DONE)
        << norvane_message(path.get());
    ASSERT_EQ(norvane_solve_equilibrium(hand.get()), NORVANE_DONE);
    EXPECT_EQ(report.method, NORVANE_METHOD_DIRECT);
    EXPECT_EQ(report.solves, 1);
    EXPECT_EQ(report.source, NORVANE_SOURCE_DYNAMICS);
    EXPECT_EQ(report.passes + 1, pass_count(hand.get()));
    for (const char* name : kProfiles) EXPECT_EQ(result(path.get(), name), result(hand.get(), name));

    const double at_target[3] = {2.0, 0.0, 0.0};
    ASSERT_EQ(norvane_model_equilibrium(path.get(), NORVANE_METHOD_CONTINUATION, 1, at_target, 0.025,
                                        1e-4, nullptr, 1e-6, &report, nullptr),
              NORVANE_DONE);
    EXPECT_EQ(report.method, NORVANE_METHOD_CONTINUATION);
    EXPECT_EQ(report.solves, 2);
    for (int f = 0; f < 6; ++f) {
        const std::vector<double> v = result(hand.get(), kProfiles[f]);
        const std::string option = std::string("initial_") + kProfiles[f];
        ASSERT_EQ(norvane_set_array(hand.get(), option.c_str(), v.data(),
                                    static_cast<int64_t>(v.size())),
                  NORVANE_DONE);
    }
    ASSERT_EQ(norvane_solve_equilibrium(hand.get()), NORVANE_DONE);
    for (const char* name : kProfiles) EXPECT_EQ(result(path.get(), name), result(hand.get(), name));
    EXPECT_EQ(pass_count(path.get()), pass_count(hand.get()));
}

TEST(ModelPaths, ARampOfVoltageAndInPlaneFieldEndsOnTheTargetsEquilibrium) {
    // From the field-free cell to 1.5 V across the plates and 2e5 V/m along y
    // (a drop of 1 V over the thickness), in steps of at most 0.1 V: at least
    // 15 solves. The result is a converged static solve of the target: one
    // more static solve from it moves the profile by no more than the
    // Newton tolerance (1e-9 rad) allows a converged state to move, which we
    // bound by 1e-8 rad.
    Handle h = weak_chiral_cell();
    set_one(h.get(), "voltages", 1.5);
    set_one(h.get(), "field_y", 2e5);
    norvane_equilibrium_report report = poisoned();
    double stalled_field[2] = {0.0, 0.0};
    ASSERT_EQ(norvane_model_equilibrium(h.get(), NORVANE_METHOD_AUTO, 0, nullptr, 0.1, 1e-3,
                                        nullptr, 1e-6, &report, stalled_field),
              NORVANE_DONE)
        << norvane_message(h.get());
    EXPECT_EQ(report.method, NORVANE_METHOD_CONTINUATION);  // untwisted: auto ramps
    EXPECT_GE(report.solves, 16);
    EXPECT_EQ(report.converged, 1);
    EXPECT_TRUE(std::isnan(report.stalled_at));
    EXPECT_TRUE(std::isnan(stalled_field[0]) && std::isnan(stalled_field[1]));
    const std::vector<double> tilt = result(h.get(), "tilt"), twist = result(h.get(), "twist");
    // The field along y turns the director away from the rubbing along x.
    EXPECT_GT(std::fabs(twist[10]), 0.05);
    ASSERT_EQ(norvane_set_array(h.get(), "initial_tilt", tilt.data(), 21), NORVANE_DONE);
    ASSERT_EQ(norvane_set_array(h.get(), "initial_twist", twist.data(), 21), NORVANE_DONE);
    ASSERT_EQ(norvane_solve_equilibrium(h.get()), NORVANE_DONE);
    const std::vector<double> again = result(h.get(), "tilt"), twist_again = result(h.get(), "twist");
    for (size_t i = 0; i < tilt.size(); ++i) {
        EXPECT_NEAR(again[i], tilt[i], 1e-8) << i;
        EXPECT_NEAR(twist_again[i], twist[i], 1e-8) << i;
    }
}

TEST(ModelPaths, RelaxationToItsHorizonMeetsTheRampsEquilibrium) {
    // The weakly anchored chiral cell at 2 V, relaxed in one run from the bent
    // start to 10^4 tau, tau = gamma1 d^2 / (pi^2 K22) (the smallest
    // constant), settled over its last interval and polished: the same
    // equilibrium as the ramp of static solves reaches. Both results are
    // static solves of the target that met the Newton tolerance (1e-9 rad) on
    // the same branch; 1e-7 rad bounds their difference.
    Handle h = weak_chiral_cell();
    set_one(h.get(), "voltages", 2.0);
    Handle ramp(norvane_model_copy(h.get()));
    norvane_equilibrium_report report = poisoned();
    ASSERT_EQ(norvane_model_equilibrium(h.get(), NORVANE_METHOD_RELAXATION, 1, nullptr, 0.025,
                                        1e-4, nullptr, 1e-6, &report, nullptr),
              NORVANE_DONE)
        << norvane_message(h.get());
    EXPECT_EQ(report.method, NORVANE_METHOD_RELAXATION);
    EXPECT_EQ(report.converged, 1);
    double alpha2 = 0, alpha3 = 0, k22 = 0;
    norvane_get_double(h.get(), "alpha2", &alpha2);
    norvane_get_double(h.get(), "alpha3", &alpha3);
    norvane_get_double(h.get(), "k22", &k22);
    const double tau = (alpha3 - alpha2) * std::pow(5e-6, 2.0) / (std::pow(kPi, 2.0) * k22);
    EXPECT_EQ(report.relaxed_until, 1e4 * tau);  // the same arithmetic: exact
    EXPECT_EQ(report.settle_time, report.relaxed_until);
    EXPECT_LT(report.last_change, 1e-6);
    EXPECT_EQ(report.source, NORVANE_SOURCE_DYNAMICS);  // polished
    // Instants 0, tau/1000 * 2^k below the horizon (k < log2 10^7), the
    // horizon; then the polish.
    EXPECT_EQ(report.solves, 1 + 24 + 1 + 1);

    norvane_equilibrium_report ramped = poisoned();
    ASSERT_EQ(norvane_model_equilibrium(ramp.get(), NORVANE_METHOD_CONTINUATION, 1, nullptr,
                                        0.025, 1e-4, nullptr, 1e-6, &ramped, nullptr),
              NORVANE_DONE);
    for (const char* name : {"tilt", "twist"}) {
        const std::vector<double> a = result(h.get(), name), b = result(ramp.get(), name);
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-7) << name << i;
    }
    EXPECT_LT(result(h.get(), "tilt")[10], kHalfPi - 0.3);  // deformed by the field
}

int32_t cancel_at_once(double, int64_t, void*) { return 1; }

TEST(ModelPaths, ARampThatCannotStartIsRelaxedFromWhereItStalled) {
    // Three passes do not converge a static solve of this cell: the ramp
    // stalls at its start (0.5 V, 1e5 V/m) and relaxes from there; a run
    // stopped by the progress callback leaves the handle and report alone.
    Handle h = weak_chiral_cell();
    set_int(h.get(), "max_passes", 3);
    set_one(h.get(), "voltages", 2.0);
    set_one(h.get(), "field_x", 2e5);
    const double start[3] = {0.5, 1e5, 0.0};
    norvane_equilibrium_report report = poisoned();
    double stalled_field[2] = {0.0, 0.0};
    const int32_t status =
        norvane_model_equilibrium(h.get(), NORVANE_METHOD_CONTINUATION, 0, start, 0.025, 1e-4,
                                  nullptr, 1e-6, &report, stalled_field);
    ASSERT_TRUE(status == NORVANE_DONE || status == NORVANE_UNCONVERGED) << norvane_message(h.get());
    EXPECT_EQ(report.method, NORVANE_METHOD_CONTINUATION_RELAXATION);
    EXPECT_EQ(report.stalled_at, 0.5);
    EXPECT_EQ(stalled_field[0], 1e5);
    EXPECT_EQ(stalled_field[1], 0.0);
    EXPECT_FALSE(std::isnan(report.relaxed_until));
    EXPECT_EQ(status == NORVANE_DONE, report.converged == 1);

    const std::string before = image(h.get());
    norvane_set_progress(h.get(), cancel_at_once, nullptr);
    norvane_equilibrium_report untouched = poisoned();
    EXPECT_EQ(norvane_model_equilibrium(h.get(), NORVANE_METHOD_RELAXATION, 0, nullptr, 0.025,
                                        1e-4, nullptr, 1e-6, &untouched, nullptr),
              NORVANE_CANCELLED);
    const norvane_equilibrium_report poison = poisoned();
    EXPECT_EQ(std::memcmp(&untouched, &poison, sizeof poison), 0);
    EXPECT_EQ(image(h.get()), before);
}

TEST(ModelPaths, RefusalsNameTheValueAndLeaveEverythingAsItWas) {
    struct Case {
        const char* what;
        void (*prepare)(norvane_model*);
        int32_t method;
        const double* start;
        double step, min_step;
        const double* settle;
        double tolerance;
        std::vector<std::string> words;
    };
    static const double nan_settle = std::nan(""), far_start[3] = {2e4, 0.0, 0.0},
                        strong_field[3] = {0.0, 2e9, 0.0};
    auto none = [](norvane_model*) {};
    const std::vector<Case> cases = {
        {"method", none, 7, nullptr, 0.025, 1e-4, nullptr, 1e-6, {"method = 7"}},
        {"step", none, 0, nullptr, 0.0, 1e-4, nullptr, 1e-6, {"step = 0 V"}},
        {"min_step", none, 0, nullptr, 0.025, -1.0, nullptr, 1e-6, {"min_step = -1 V"}},
        {"settle", none, 2, nullptr, 0.025, 1e-4, &nan_settle, 1e-6, {"settle = nan s"}},
        {"settle_tolerance", none, 2, nullptr, 0.025, 1e-4, nullptr, INFINITY,
         {"settle_tolerance = inf rad"}},
        {"start voltage", none, 1, far_start, 0.025, 1e-4, nullptr, 1e-6,
         {"start_drive[0] = 20000 V", "voltages"}},
        {"start field", none, 1, strong_field, 0.025, 1e-4, nullptr, 1e-6,
         {"start_drive[1] = 2000000000 V/m", "field_x"}},
        {"DC drive", [](norvane_model* h) { set_one(h, "drive_kind", 0.0); }, 0, nullptr, 0.025,
         1e-4, nullptr, 1e-6, {"drive_kind[0] = 0"}},
        {"DC offset", [](norvane_model* h) { set_one(h, "dc_offsets", 0.5); }, 0, nullptr, 0.025,
         1e-4, nullptr, 1e-6, {"dc_offsets[0] = 0.5 V"}},
        {"ramp of 1.024e7 steps", [](norvane_model* h) { set_one(h, "voltages", 1e4); }, 1,
         nullptr, 0.0009765625, 1e-4, nullptr, 1e-6, {"step = 0.0009765625 V", "1e+07"}},
        {"relaxation without a step floor", [](norvane_model* h) { set(h, "min_dt", 0.0); }, 2,
         nullptr, 0.025, 1e-4, nullptr, 1e-6, {"min_dt = 0 s"}},
        {"relaxation without rotational viscosity",
         [](norvane_model* h) { set(h, "alpha3", -0.0812); }, 2, nullptr, 0.025, 1e-4, nullptr,
         1e-6, {"alpha3 - alpha2 = 0 Pa s"}},
        {"in-plane field with the DC potential",
         [](norvane_model* h) {
             set(h, "flexo", 1e-11);
             set_one(h, "field_x", 1e5);
         },
         3, nullptr, 0.025, 1e-4, nullptr, 1e-6, {"field_x[0] = 100000 V/m"}},
        {"a cross-section", [](norvane_model* h) { set_int(h, "dimensions", 2); }, 0, nullptr,
         0.025, 1e-4, nullptr, 1e-6, {"dimensions = 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h = weak_chiral_cell();
        c.prepare(h.get());
        // Results to keep (the solve itself refused where the drive is).
        (void)norvane_solve_equilibrium(h.get());
        const std::string before = image(h.get());
        norvane_equilibrium_report report = poisoned();
        const int32_t status = norvane_model_equilibrium(h.get(), c.method, 0, c.start, c.step,
                                                         c.min_step, c.settle, c.tolerance,
                                                         &report, nullptr);
        EXPECT_EQ(status, NORVANE_OUT_OF_RANGE);
        const std::string message = norvane_message(h.get());
        for (const std::string& word : c.words) EXPECT_NE(message.find(word), std::string::npos) << message;
        const norvane_equilibrium_report poison = poisoned();
        EXPECT_EQ(std::memcmp(&report, &poison, sizeof poison), 0);
        EXPECT_EQ(image(h.get()), before);
    }
    Handle h = weak_chiral_cell();
    EXPECT_EQ(norvane_model_equilibrium(h.get(), 0, 0, nullptr, 0.025, 1e-4, nullptr, 1e-6,
                                        nullptr, nullptr),
              NORVANE_NULL_ARGUMENT);
    norvane_equilibrium_report report;
    EXPECT_EQ(norvane_model_equilibrium(nullptr, 0, 0, nullptr, 0.025, 1e-4, nullptr, 1e-6,
                                        &report, nullptr),
              NORVANE_NULL_ARGUMENT);
}

}  // namespace
