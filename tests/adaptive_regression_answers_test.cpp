// Regression answers of the error-controlled entry point: a few representative
// runs whose fields, status, accepted steps and pass counts were stored once in
// tests/data/adaptive_regression_answers.txt, so that a change of the
// integrator's numerics (predictor, error test, step and order choice, the
// pass loop) that is more than rounding shows at once, in the field or the
// counter where it happens.
//
// Tolerance. As for the other entry points' answers: a rewrite that forms the
// same expressions in another order moves each residual by a few ulp; Newton
// contracts that to ~1e-11 per solve, and the step sizes chosen from error
// estimates move by the same relative amount, so the interpolated instants
// move by ~1e-11 times the number of steps (a few hundred here): 1e-8 of a
// field's scale leaves a margin and stays far below the differences between
// the cases. Counters are exact: a step is only rejected or accepted
// differently if an error norm sits within rounding of one.
//
// Run the binary with --regenerate to rewrite the data file from the current
// build (only after a deliberate change of the numerics).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dynamics_call.h"
#include "regression_answers.h"

#ifndef NORVANE_TEST_DATA
#error "NORVANE_TEST_DATA must name the directory of the stored answers"
#endif

namespace {

using regression::Answer;
using regression::Case;

constexpr double kPi = DynamicsCall::kPi;
constexpr double kFieldTolerance = 1e-8;
const char* const kAnswerFile = NORVANE_TEST_DATA "/adaptive_regression_answers.txt";

int32_t count_steps(double, int64_t steps, void* user) {
    *static_cast<int64_t*>(user) = steps;
    return 0;
}

// Runs the call and collects every output: each instant's profile as its own
// field, then the status, the accepted steps and the pass counts.
Answer run(DynamicsCall d) {
    int64_t steps = 0;
    d.progress = count_steps;
    d.user = &steps;
    const int32_t status = d.run_adaptive();
    Answer a;
    const int32_t n = d.nodes, m = d.m();
    auto split = [&](const std::string& name, const std::vector<double>& all, size_t offset) {
        for (int32_t c = 0; c < m; ++c) {
            const size_t from = offset + static_cast<size_t>(c) * n;
            a.fields[name + "@" + std::to_string(c)] =
                std::vector<double>(all.begin() + from, all.begin() + from + n);
        }
    };
    split("tilt", d.tilt, 0);
    split("twist", d.twist, 0);
    split("volt_ac", d.volt_ac, 0);
    split("volt_dc", d.volt_dc, 0);
    split("flowx", d.flowx, 0);
    split("flowy", d.flowy, 0);
    for (int32_t k = 0; k < d.species; ++k)
        split("ions" + std::to_string(k), d.ions, static_cast<size_t>(k) * m * n);
    if (d.species > 0) a.fields["surface"] = d.surface_out;
    a.counts = {status, steps};
    for (int32_t c : d.passes) a.counts.push_back(c);
    return a;
}

// Instants at the given times under one drive from instant 1 on.
void at_times(DynamicsCall& d, const std::vector<double>& times, double v0, double v) {
    d.instants(static_cast<int32_t>(times.size()), 1.0, v0, v);
    d.times = times;
}

std::vector<Case> cases() {
    std::vector<Case> table;

    // Planar cell with backflow along x switched on from rest at 4 V.
    table.push_back({"planar_switch_on_flow_x", [] {
                         DynamicsCall d;
                         d.flow = 1;
                         d.change_tolerance = 1e-5;
                         at_times(d, {0.0, 1e-3, 2e-3, 5e-3, 10e-3, 20e-3}, 0.0, 4.0);
                         return run(d);
                     }});
    // 90° twisted cell with flow along x and y: switched statically at 5 V,
    // then released; the mid-plane director passes close to the normal.
    table.push_back({"twisted_release_flow_xy", [] {
                         DynamicsCall d;
                         d.nodes = 41;
                         d.flow = 1;
                         d.flow_y = 1;
                         d.wall_twist[1] = kPi / 2;
                         d.change_tolerance = 1e-4;
                         at_times(d, {0.0, 1e-3, 5e-3, 20e-3}, 5.0, 0.0);
                         return run(d);
                     }});
    // The same cell, pretilt 2°, on 81 nodes driven at 5 V for 50 ms and
    // released: the kick of the release carries the mid-plane director
    // across the normal, and the twist links near the mid-plane are read with
    // a half turn taken off and keep that reading while the director lingers
    // there (about 700 accepted steps; a memory one level deep took some
    // 10^4-10^5 at this size and tolerance).
    table.push_back({"twisted_release_across_the_normal", [] {
                         DynamicsCall d;
                         d.nodes = 81;
                         d.flow = 1;
                         d.flow_y = 1;
                         d.easy_tilt[0] = d.easy_tilt[1] = kPi / 2 - 2.0 * kPi / 180.0;
                         d.wall_twist[1] = kPi / 2;
                         d.max_passes = 100;
                         d.tolerance = 1e-9;
                         d.change_tolerance = 1e-5;
                         d.instants(6, 1.0, 0.0, 0.0);
                         d.times = {0.0, 0.05, 0.051, 0.055, 0.07, 0.15};
                         d.voltages = {0.0, 5.0, 0.0, 0.0, 0.0, 0.0};
                         d.reset();
                         return run(d);
                     }});
    // Two ion species with electrode-held charge: a DC step, an AC interval
    // with a DC offset, then the bottom electrode left open.
    table.push_back({"ions_dc_offset_open_circuit", [] {
                         DynamicsCall d;
                         d.nodes = 31;
                         d.species = 2;
                         d.density = {0.05, 0.03};
                         d.mobility = {1e-9, 2e-9};
                         d.diffusion = {2.5e-11, 5e-11};
                         d.charge = {1.0, -1.0};
                         d.surface = {0.01, 0.0, 0.0, 0.005};
                         d.max_passes = 400;
                         at_times(d, {0.0, 0.5e-3, 1e-3, 1.5e-3, 2e-3, 3e-3}, 0.0, 3.0);
                         d.ac = {0.0, 0.0, 0.0, 1.0, 1.0, -1.0};
                         d.dc_offsets[3] = d.dc_offsets[4] = 0.5;
                         return run(d);
                     }});
    // Weak anchoring with a pretilt difference, a static restart instant in
    // the middle of the run, then a higher voltage.
    table.push_back({"weak_anchoring_static_restart", [] {
                         DynamicsCall d;
                         d.nodes = 25;
                         d.anchoring[0] = 2e-5;
                         d.anchoring[1] = 5e-5;
                         d.easy_tilt[1] = d.easy_tilt[0] - 0.05;
                         at_times(d, {0.0, 1e-3, 3e-3, 3e-3, 4e-3, 6e-3}, 2.0, 0.0);
                         d.voltages[3] = 2.5;
                         d.voltages[4] = d.voltages[5] = 4.0;
                         return run(d);
                     }});
    return table;
}

const std::map<std::string, Answer>& stored() {
    static const std::map<std::string, Answer> answers = regression::read_answers(kAnswerFile);
    return answers;
}

class AdaptiveRegressionAnswers : public ::testing::TestWithParam<size_t> {};

TEST_P(AdaptiveRegressionAnswers, FieldsStepsAndPassCountsMatchTheStoredAnswer) {
    const Case c = cases()[GetParam()];
    const auto it = stored().find(c.name);
    ASSERT_NE(it, stored().end()) << "no stored answer for " << c.name << " in " << kAnswerFile;
    regression::expect_matches(c.name, c.run(), it->second, kFieldTolerance);
}

INSTANTIATE_TEST_SUITE_P(Table, AdaptiveRegressionAnswers,
                         ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(cases()[info.param].name);
                         });

}  // namespace

int main(int argc, char** argv) { return regression::run_main(argc, argv, kAnswerFile, cases); }
