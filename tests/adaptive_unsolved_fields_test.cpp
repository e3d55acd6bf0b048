// The fields no equation solves, as lcd_dynamics_adaptive writes them: every
// reached instant gets the profile of the static instant it descends from,
// bit for bit (a −0 stays −0, a profile of +0 stays +0, a varying profile is
// copied as it is), and an instant not reached keeps what the host had there.
// A planar cell without flows solves tilt and AC potential only: its flows
// are such fields.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dynamics_call.h"

namespace {

uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

struct Profile {
    const char* name;
    double (*value)(int32_t node, int32_t instant);
};

const Profile kProfiles[] = {
    {"positive_zero", [](int32_t, int32_t) { return 0.0; }},
    {"negative_zero", [](int32_t, int32_t) { return -0.0; }},
    // +0 at the first static instant, a varying profile at the second.
    {"zero_then_varying",
     [](int32_t i, int32_t c) { return c == 0 ? 0.0 : 1e-3 * (i - 5); }},
    // −0 on one node only: the rest of the row is +0.
    {"one_negative_zero", [](int32_t i, int32_t) { return i == 3 ? -0.0 : 0.0; }},
};

class AdaptiveUnsolvedFields : public ::testing::TestWithParam<size_t> {};

TEST_P(AdaptiveUnsolvedFields, ReachedInstantsHoldTheirBaseAndOthersAreLeft) {
    const Profile& profile = kProfiles[GetParam()];
    // No bound; a bound met inside the first run of advancing instants; one
    // met after the second static instant.
    for (int64_t budget : {int64_t{0}, int64_t{22}, int64_t{26}}) {
        SCOPED_TRACE(budget);
        DynamicsCall call;
        // Instant 0 static at 0 V, 1 … 5 advancing at 2·V_th, 6 static again at
        // the time of 5 (from its own starting profile), 7 … 9 advancing.
        call.instants(10, 0.05 * call.tau(), 0.0, 2.0 * call.v_th());
        for (int32_t c = 6; c < 10; ++c) call.times[c] = call.times[c - 1] + 0.05 * call.tau();
        call.times[6] = call.times[5];
        call.max_steps = budget;
        const int32_t n = call.nodes, m = call.m();
        std::vector<double>* unsolved[2] = {&call.flowx, &call.flowy};
        // The bases' rows (instants 0 and 6) of both flows carry the profile;
        // every other row a sentinel that no solve writes.
        for (std::vector<double>* f : unsolved)
            for (int32_t c = 0; c < m; ++c)
                for (int32_t i = 0; i < n; ++i)
                    (*f)[static_cast<size_t>(c) * n + i] =
                        c == 0 || c == 6 ? profile.value(i, c) : 7.25;
        const std::vector<double> given[2] = {call.flowx, call.flowy};
        const int32_t rc = call.run_adaptive();
        ASSERT_TRUE(budget == 0 ? rc == NORVANE_DONE || rc == NORVANE_UNCONVERGED
                                : rc == NORVANE_STEP_BUDGET)
            << rc;
        int32_t reached = 0;
        for (int32_t c = 0; c < m; ++c) {
            const bool written = call.passes[c] > 0;
            reached += written ? 1 : 0;
            const int32_t base = c < 6 ? 0 : 6;
            for (int k = 0; k < 2; ++k) {
                for (int32_t i = 0; i < n; ++i) {
                    const size_t at = static_cast<size_t>(c) * n + i;
                    const double want = written ? given[k][static_cast<size_t>(base) * n + i]
                                                : given[k][at];
                    ASSERT_EQ(bits((*unsolved[k])[at]), bits(want))
                        << profile.name << ": field " << k << ", instant " << c << ", node "
                        << i;
                }
            }
        }
        // A bound leaves some advancing instants written and some not.
        if (budget == 0) {
            EXPECT_EQ(reached, m);
        } else {
            EXPECT_GT(reached, 1);
            EXPECT_LT(reached, m);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AdaptiveUnsolvedFields,
                         ::testing::Range<size_t>(0, sizeof(kProfiles) / sizeof(kProfiles[0])),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kProfiles[info.param].name);
                         });

}  // namespace
