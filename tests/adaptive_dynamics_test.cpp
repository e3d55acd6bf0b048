// The error-controlled dynamics entry point against step doubling and against
// itself: the result at an instant must not depend on how densely the host
// samples, a tight run must follow a finely sampled step-doubling run of the
// same cell (every equation included), a drive change must end a step, static
// instants must be those of lcd_dynamics, and the return codes must say what
// was written.
//
// Tolerances. Both entry points discretise space identically, so they differ
// only in time. The adaptive run keeps each step's local error of the tilt
// (and twist, ions) below rtol times the field's scale (at least 1 rad); in
// this dissipative problem the global error stays within a small multiple of
// that. Step doubling with backward Euler is first order: its error is about
// the whole/half-step difference it accepts, a relative change of
// sqrt(change_tolerance), limited further by the instant spacing; the bounds
// below are that estimate rounded up.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dynamics_call.h"
#include "equations/ion_equation.h"
#include "integration/compute_states.h"
#include "model/parameters.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Planar cell switched on at 2·V_th from rest (static at 0 V), sampled over 4τ.
DynamicsCall switch_on(int32_t count, double rtol) {
    DynamicsCall call;
    call.change_tolerance = rtol;
    const double t = 4.0 * call.tau();
    call.instants(count, t / (count - 1), 0.0, 2.0 * call.v_th());
    return call;
}

void expect_same_instant(const DynamicsCall& a, int32_t ca, const DynamicsCall& b, int32_t cb) {
    const int32_t n = a.nodes;
    for (const auto& f : {&DynamicsCall::tilt, &DynamicsCall::twist, &DynamicsCall::volt_ac,
                          &DynamicsCall::volt_dc, &DynamicsCall::flowx, &DynamicsCall::flowy}) {
        EXPECT_EQ(field_gap(a.*f, ca, b.*f, cb, n), 0.0) << "instants " << ca << " / " << cb;
    }
    EXPECT_EQ(a.passes[ca], b.passes[cb]);
}

TEST(AdaptiveSampling, ResultsAtAnInstantDoNotDependOnTheOtherInstants) {
    // The steps are chosen by the error estimate alone and step across the
    // instants, which are interpolated from the step that covers them: 5 or 245
    // instants under the same drive give the same steps, hence the same values
    // (bit for bit, the same polynomial evaluated at the same time).
    for (double rtol : {1e-3, 1e-5}) {
        DynamicsCall dense = switch_on(245, rtol);
        DynamicsCall sparse = dense;
        sparse.times = {0.0};
        for (int32_t k = 1; k <= 4; ++k) sparse.times.push_back(dense.times[61 * k]);
        sparse.voltages.assign(5, dense.voltages[1]);
        sparse.voltages[0] = 0.0;
        sparse.ac.assign(5, 1.0);
        sparse.dx.assign(5, 0.0);
        sparse.dy.assign(5, 0.0);
        sparse.dc_offsets.assign(5, 0.0);
        sparse.reset();
        ASSERT_EQ(dense.run_adaptive(), NORVANE_DONE);
        ASSERT_EQ(sparse.run_adaptive(), NORVANE_DONE);
        for (int32_t k = 0; k <= 4; ++k) {
            const int32_t n = dense.nodes;
            for (const auto& f : {&DynamicsCall::tilt, &DynamicsCall::volt_ac}) {
                EXPECT_EQ(field_gap(dense.*f, 61 * k, sparse.*f, k, n), 0.0)
                    << "rtol " << rtol << ", instant " << k;
            }
        }
        EXPECT_GT(sparse.deviation(4), 0.5) << "the cell switched";
    }
}

TEST(AdaptiveSampling, InterpolatedInstantsFollowTheConvergedSolution) {
    // Every one of 245 instants, most of them inside steps, within a multiple
    // of rtol·(π/2) of a run a hundred times tighter. The switch-on is an
    // instability: the deformation grows e-fold per τ/3 from the pretilt, and
    // an error made early grows with it, so the global error is the local
    // bound times that amplification summed over the steps (18× measured).
    const double rtol = 1e-4;
    DynamicsCall loose = switch_on(245, rtol);
    DynamicsCall tight = switch_on(245, rtol / 100);
    ASSERT_EQ(loose.run_adaptive(), NORVANE_DONE);
    ASSERT_EQ(tight.run_adaptive(), NORVANE_DONE);
    double worst = 0.0;
    for (int32_t c = 0; c < loose.m(); ++c)
        worst = std::max(worst, field_gap(loose.tilt, c, tight.tilt, c, loose.nodes));
    EXPECT_LT(worst, 40 * rtol * DynamicsCall::kPi / 2);
    EXPECT_GT(worst, 0.0);
}

TEST(AdaptiveAgainstDoubling, TightRunFollowsFinelySampledStepDoubling) {
    // Step doubling over instants τ/100 apart with change_tolerance 1e-12
    // (whole and half steps agreeing to ~1e-6 relative): its first-order error,
    // amplified by the growth of the switch-on like any error, reaches ~2e-3 rad
    // (1.7e-3 measured); the adaptive run at rtol 1e-7 is far closer to the
    // exact solution, so the gap is that of step doubling.
    DynamicsCall doubling = switch_on(401, 1e-12);
    doubling.run_doubling();
    DynamicsCall adaptive = switch_on(401, 1e-7);
    ASSERT_EQ(adaptive.run_adaptive(), NORVANE_DONE);
    double worst = 0.0;
    for (int32_t c = 0; c < adaptive.m(); ++c)
        worst = std::max(worst, field_gap(doubling.tilt, c, adaptive.tilt, c, adaptive.nodes));
    EXPECT_LT(worst, 3e-3);
    EXPECT_GT(adaptive.deviation(adaptive.m() - 1), 0.5);
    // The same static end: both reach the switched profile.
    EXPECT_LT(field_gap(doubling.tilt, 400, adaptive.tilt, 400, adaptive.nodes), 1e-4);
}

// A 90° twisted cell with backflow along x and y, two mobile ion species of
// opposite charge and a flexoelectric coefficient (every equation: AC, ions ×2,
// DC, flow x, flow y, tilt, twist), AC-driven on with a DC offset, then DC.
DynamicsCall full_cell(int32_t count, double span, double rtol) {
    DynamicsCall call;
    call.nodes = 21;
    call.wall_twist[1] = DynamicsCall::kPi / 2;
    call.flow = call.flow_y = 1;
    call.flexo[0] = 5e-12;
    call.species = 2;
    call.density = {0.05, 0.05};
    call.mobility = {1e-9, 1e-9};
    call.diffusion = {2.5e-11, 2.5e-11};
    call.charge = {1.0, -1.0};
    call.surface = {0.0, 0.0, 0.0, 0.0};
    call.change_tolerance = rtol;
    call.instants(count, span / (count - 1), 0.0, 3.0);
    // First half AC at 3 V with a 1 V offset, second half DC at 2 V.
    for (int32_t c = count / 2 + 1; c < count; ++c) {
        call.ac[c] = 0.0;
        call.voltages[c] = 2.0;
    }
    for (int32_t c = 1; c <= count / 2; ++c) call.dc_offsets[c] = 1.0;
    call.reset();
    return call;
}

TEST(AdaptiveAgainstDoubling, CellWithEveryEquationFollowsStepDoubling) {
    // Step doubling at change_tolerance 1e-10 and instants 0.1 ms apart is
    // first-order accurate to ~1e-5 relative per step; over the run the
    // director fields agree within 2e-3 of their size (measured), the flows,
    // which are the director's rate, within 7.5e-3, the potentials within 2e-4.
    const double span = 20e-3;
    DynamicsCall adaptive = full_cell(201, span, 1e-6);
    ASSERT_EQ(adaptive.run_adaptive(), NORVANE_DONE);

    // lcd_dynamics has no offset: the same drive through the adaptive entry
    // point without offsets is compared with it.
    DynamicsCall plain = full_cell(201, span, 1e-6);
    plain.dc_offsets.assign(plain.m(), 0.0);
    ASSERT_EQ(plain.run_adaptive(), NORVANE_DONE);
    DynamicsCall doubling = full_cell(201, span, 1e-10);
    doubling.run_doubling();

    const int32_t n = plain.nodes;
    struct Field {
        const char* name;
        std::vector<double> DynamicsCall::*f;
        double bound;  // relative to the field's size over the run
    } fields[] = {{"tilt", &DynamicsCall::tilt, 5e-3},      {"twist", &DynamicsCall::twist, 5e-3},
                  {"flow x", &DynamicsCall::flowx, 2e-2},    {"flow y", &DynamicsCall::flowy, 2e-2},
                  {"volt dc", &DynamicsCall::volt_dc, 1e-3}, {"volt ac", &DynamicsCall::volt_ac, 1e-3}};
    for (const Field& f : fields) {
        double size = 0.0, worst = 0.0;
        for (int32_t c = 0; c < plain.m(); ++c) {
            size = std::max(size, field_size(doubling.*f.f, c, n));
            worst = std::max(worst, field_gap(doubling.*f.f, c, plain.*f.f, c, n));
        }
        EXPECT_GT(size, 0.0) << f.name;
        EXPECT_LT(worst, f.bound * size) << f.name << ": " << worst << " of " << size;
    }
    // Ions: species k, instant c, node i at k·M·N + c·N + i.
    double size = 0.0, worst = 0.0;
    for (size_t x = 0; x < plain.ions.size(); ++x) {
        size = std::max(size, std::fabs(doubling.ions[x]));
        worst = std::max(worst, std::fabs(doubling.ions[x] - plain.ions[x]));
    }
    EXPECT_LT(worst, 5e-3 * size);
    for (int32_t c = 0; c < plain.m(); ++c) EXPECT_GE(plain.passes[c], 3);
    // The offset changed the run while it was applied.
    EXPECT_GT(field_gap(adaptive.volt_dc, 50, plain.volt_dc, 50, n), 0.1);
}

TEST(AdaptiveBreakpoints, ADriveChangeEndsAStepAtItsInstant) {
    // On for 40 instants, then off. The run up to the change is the same as a
    // run that ends there, bit for bit: the step sequence ends exactly at the
    // instant where the drive changes, whatever comes after it.
    DynamicsCall whole = switch_on(81, 1e-4);
    for (int32_t c = 41; c < 81; ++c) whole.voltages[c] = 0.0;
    DynamicsCall first = switch_on(41, 1e-4);
    first.times.assign(whole.times.begin(), whole.times.begin() + 41);
    first.reset();
    ASSERT_EQ(whole.run_adaptive(), NORVANE_DONE);
    ASSERT_EQ(first.run_adaptive(), NORVANE_DONE);
    for (int32_t c = 0; c <= 40; ++c) expect_same_instant(whole, c, first, c);
    // After the change the cell relaxes under the new drive.
    EXPECT_LT(field_size(whole.volt_ac, 41, whole.nodes), 1e-12);
    EXPECT_LT(whole.deviation(80), whole.deviation(40));
}

TEST(AdaptiveStaticInstants, StaticInstantsAreThoseOfLcdDynamics) {
    // Instant 0 and a repeated time are static solves from the host's own
    // starting profiles, as in lcd_dynamics: identical fields and pass counts.
    DynamicsCall a = switch_on(4, 1e-4);
    a.times = {0.0, 1e-3, 1e-3, 0.5e-3};
    a.voltages = {1.5, 2.5, 3.0, 2.0};
    a.reset();
    for (int32_t i = 0; i < a.nodes; ++i) {
        a.tilt[2 * a.nodes + i] = a.easy_tilt[0] - 0.5 * std::sin(DynamicsCall::kPi * i / (a.nodes - 1));
        a.flowx[3 * a.nodes + i] = 1e-7 * i;
    }
    DynamicsCall b = a;
    ASSERT_EQ(a.run_adaptive(), NORVANE_DONE);
    b.run_doubling();
    for (int32_t c : {0, 2, 3}) expect_same_instant(a, c, b, c);
    EXPECT_GE(a.passes[1], 3);
}

TEST(AdaptiveStatus, RefusedCallsWriteNothing) {
    struct Case {
        const char* label;
        int32_t nodes, species;
        double t1, min_dt;
        bool empty;  // no instant
    } cases[] = {
        {"one node", 1, 0, 1e-3, 1e-9, false},
        {"negative species count", 21, -1, 1e-3, 1e-9, false},
        {"no instant", 21, 0, 1e-3, 1e-9, true},
        {"zero step floor", 21, 0, 1e-3, 0.0, false},
        {"NaN step floor", 21, 0, 1e-3, std::nan(""), false},
        {"infinite interval", 21, 0, kInf, 1e-9, false},
    };
    for (const Case& k : cases) {
        DynamicsCall call = switch_on(2, 1e-4);
        call.times[1] = k.t1;
        call.min_dt = k.min_dt;
        call.reset();
        const DynamicsCall before = call;
        call.nodes = k.nodes;
        call.species = k.species;
        int32_t rc;
        if (k.empty) {
            const int32_t zero = 0;
            rc = lcd_dynamics_adaptive(
                &call.nodes, &zero, call.times.data(), call.voltages.data(), call.ac.data(),
                &call.thickness, call.elastic, call.viscosity, &call.flow, &call.flow_y,
                call.dielectric, call.flexo, call.anchoring, call.easy_tilt, call.reserved,
                call.wall_twist, call.dx.data(), call.dy.data(), &call.species, nullptr, nullptr,
                nullptr, nullptr, nullptr, call.z.data(), call.dz.data(), call.tilt.data(),
                call.twist.data(), call.volt_ac.data(), call.volt_dc.data(), call.flowx.data(),
                call.flowy.data(), nullptr, nullptr, &call.max_passes, &call.tolerance,
                &call.min_dt, &call.change_tolerance, nullptr, call.passes.data(), nullptr,
                nullptr, nullptr, nullptr);
        } else {
            rc = call.run_adaptive();
        }
        EXPECT_EQ(rc, NORVANE_REFUSED) << k.label;
        EXPECT_EQ(call.z, before.z) << k.label;
        EXPECT_EQ(call.tilt, before.tilt) << k.label;
        EXPECT_EQ(call.volt_ac, before.volt_ac) << k.label;
        EXPECT_EQ(call.passes, before.passes) << k.label;
    }
}

// Instants reached by a cut-short run are those of the complete run; the rest
// keep the host's values and get pass count 0.
void expect_cut_short(const DynamicsCall& cut, const DynamicsCall& complete,
                      const DynamicsCall& before) {
    int32_t reached = 0;
    for (int32_t c = 0; c < cut.m(); ++c) {
        if (cut.passes[c] == 0) {
            EXPECT_EQ(field_gap(cut.tilt, c, before.tilt, c, cut.nodes), 0.0) << c;
            EXPECT_EQ(field_gap(cut.volt_ac, c, before.volt_ac, c, cut.nodes), 0.0) << c;
            EXPECT_EQ(field_gap(cut.flowx, c, before.flowx, c, cut.nodes), 0.0) << c;
        } else {
            EXPECT_EQ(reached, c) << "reached instants are a leading run";
            ++reached;
            expect_same_instant(cut, c, complete, c);
        }
    }
    EXPECT_GE(reached, 1);  // the static instant 0
    EXPECT_LT(reached, cut.m());
    EXPECT_EQ(cut.z, complete.z);
}

TEST(AdaptiveStatus, StepBudgetStopsTheRunAndLeavesTheRestUntouched) {
    DynamicsCall complete = switch_on(61, 1e-4);
    ASSERT_EQ(complete.run_adaptive(), NORVANE_DONE);
    for (int64_t budget : {1, 5, 12}) {
        DynamicsCall cut = switch_on(61, 1e-4);
        // Host values a solve never gives, where only results are written.
        for (size_t x = cut.nodes; x < cut.tilt.size(); ++x) cut.tilt[x] = -3.0;
        const DynamicsCall before = cut;
        cut.max_steps = budget;
        EXPECT_EQ(cut.run_adaptive(), NORVANE_STEP_BUDGET) << budget;
        expect_cut_short(cut, complete, before);
    }
    // A budget the run does not need changes nothing.
    DynamicsCall ample = switch_on(61, 1e-4);
    ample.max_steps = 100000;
    EXPECT_EQ(ample.run_adaptive(), NORVANE_DONE);
    for (int32_t c = 0; c < ample.m(); ++c) expect_same_instant(ample, c, complete, c);
}

struct Progress {
    int64_t calls = 0;
    int64_t cancel_at = 0;  // 0: never
    double last_time = -1.0;
    int64_t last_steps = 0;
    bool monotone = true;
};

int32_t record_progress(double time, int64_t steps, void* user) {
    Progress* p = static_cast<Progress*>(user);
    ++p->calls;
    if (!(time > p->last_time) || steps != p->last_steps + 1) p->monotone = false;
    p->last_time = time;
    p->last_steps = steps;
    return p->cancel_at > 0 && p->calls >= p->cancel_at ? 1 : 0;
}

TEST(AdaptiveStatus, ProgressSeesEveryStepAndCancels) {
    Progress all;
    DynamicsCall complete = switch_on(61, 1e-4);
    complete.progress = record_progress;
    complete.user = &all;
    ASSERT_EQ(complete.run_adaptive(), NORVANE_DONE);
    EXPECT_TRUE(all.monotone);
    EXPECT_GT(all.calls, 10);
    EXPECT_DOUBLE_EQ(all.last_time, complete.times.back());

    for (int64_t at : {1, 7}) {
        Progress p;
        p.cancel_at = at;
        DynamicsCall cut = switch_on(61, 1e-4);
        const DynamicsCall before = cut;
        cut.progress = record_progress;
        cut.user = &p;
        EXPECT_EQ(cut.run_adaptive(), NORVANE_CANCELLED) << at;
        EXPECT_EQ(p.calls, at);
        expect_cut_short(cut, complete, before);
    }
}

TEST(AdaptiveStatus, UnconvergedStepsAtTheFloorAreAcceptedAndReported) {
    // A tolerance of 1e-300 is never met (a correction norm, rounded to single
    // precision, is 0 or above 1e-45; 0 itself is refused): every solve runs
    // to the pass limit, every step shrinks to min_dt and is accepted there.
    // All instants are written.
    DynamicsCall call = switch_on(11, 1e-4);
    call.tolerance = 1e-300;
    call.max_passes = 4;
    call.min_dt = call.times.back() / 40;
    call.reset();
    EXPECT_EQ(call.run_adaptive(), NORVANE_UNCONVERGED);
    // Instant 0, the cell at rest without a voltage, has corrections of
    // exactly 0 and converges at its second pass.
    EXPECT_EQ(call.passes[0], 3);
    for (int32_t c = 1; c < call.m(); ++c) EXPECT_EQ(call.passes[c], 4) << c;
    EXPECT_GT(call.deviation(10), 0.1);  // it still moved, at the floor step
    // The same cell with a reachable tolerance is done.
    DynamicsCall fine = switch_on(11, 1e-4);
    fine.max_passes = 50;
    EXPECT_EQ(fine.run_adaptive(), NORVANE_DONE);
}

// ---- DC offsets ------------------------------------------------------------------

DynamicsCall ion_cell(int32_t count) {
    DynamicsCall call;
    call.species = 2;
    call.density = {0.05, 0.08};
    call.mobility = {1e-9, 2e-9};
    call.diffusion = {2.5e-11, 5e-11};
    call.charge = {1.0, -1.0};
    call.surface = {0.0, 0.0, 0.0, 0.0};
    call.instants(count, 0.5e-3, 0.0, 0.0);
    return call;
}

TEST(AdaptiveDcOffsets, NullMeansNoOffsetAndDcInstantsIgnoreThem) {
    DynamicsCall zero = ion_cell(21);
    for (int32_t c = 11; c < 21; ++c) {
        zero.ac[c] = 0.0;
        zero.voltages[c] = 1.5;
    }
    for (int32_t c = 1; c <= 10; ++c) zero.voltages[c] = 3.0;
    DynamicsCall null = zero, dc_only = zero;
    for (int32_t c = 11; c < 21; ++c) dc_only.dc_offsets[c] = 0.7 * c;  // DC instants
    ASSERT_EQ(zero.run_adaptive(), NORVANE_DONE);
    ASSERT_EQ(null.run_adaptive(false), NORVANE_DONE);
    ASSERT_EQ(dc_only.run_adaptive(), NORVANE_DONE);
    for (int32_t c = 0; c < zero.m(); ++c) {
        expect_same_instant(zero, c, null, c);
        expect_same_instant(zero, c, dc_only, c);
    }
    EXPECT_EQ(zero.ions, null.ions);
    EXPECT_EQ(zero.ions, dc_only.ions);
}

TEST(AdaptiveDcOffsets, AnOffsetDrivesTheIonsAsADcInstantOfItsValue) {
    // AC instants at 0 V rms with a 1.5 V offset hold the bottom electrode at
    // 1.5 V DC, exactly the drive of DC instants at 1.5 V: the ions drift the
    // same way (the AC potential, solved but zero, changes nothing).
    DynamicsCall offset = ion_cell(21), dc = ion_cell(21);
    for (int32_t c = 1; c < 21; ++c) {
        offset.dc_offsets[c] = 1.5;
        dc.ac[c] = 0.0;
        dc.voltages[c] = 1.5;
    }
    dc.ac[0] = 0.0;
    ASSERT_EQ(offset.run_adaptive(), NORVANE_DONE);
    ASSERT_EQ(dc.run_adaptive(), NORVANE_DONE);
    const int32_t n = offset.nodes, m = offset.m();
    double size = 0.0, worst = 0.0;
    for (size_t x = 0; x < offset.ions.size(); ++x) {
        size = std::max(size, std::fabs(dc.ions[x]));
        worst = std::max(worst, std::fabs(dc.ions[x] - offset.ions[x]));
    }
    EXPECT_LT(worst, 1e-9 * size);
    for (int32_t c = 0; c < m; ++c) {
        EXPECT_LT(field_gap(offset.volt_dc, c, dc.volt_dc, c, n), 1e-9) << c;
        EXPECT_LT(field_gap(offset.tilt, c, dc.tilt, c, n), 1e-9) << c;
    }
    // The cations gathered at the top, the anions at the bottom.
    const size_t last = static_cast<size_t>(m - 1) * n;
    EXPECT_GT(offset.ions[last + n - 1], 2 * offset.ions[last]);
    const size_t anion = static_cast<size_t>(m) * n + last;
    EXPECT_GT(offset.ions[anion], 2 * offset.ions[anion + n - 1]);
}

TEST(AdaptiveDcOffsets, TheDirectorFeelsTheAcAndTheDcFieldTogether) {
    // Without ions or flexoelectricity the DC potential obeys the same Laplace
    // equation as the AC one, so the torque of V rms with offset U is that of
    // sqrt(V² + U²) rms alone. The switch-on must be the same.
    DynamicsCall both = switch_on(41, 1e-6), alone = switch_on(41, 1e-6);
    const double v = 1.2 * both.v_th(), u = 1.4 * both.v_th();
    for (int32_t c = 1; c < 41; ++c) {
        both.voltages[c] = v;
        both.dc_offsets[c] = u;
        alone.voltages[c] = std::sqrt(v * v + u * u);
    }
    ASSERT_EQ(both.run_adaptive(), NORVANE_DONE);
    ASSERT_EQ(alone.run_adaptive(), NORVANE_DONE);
    double worst = 0.0;
    for (int32_t c = 0; c < both.m(); ++c)
        worst = std::max(worst, field_gap(both.tilt, c, alone.tilt, c, both.nodes));
    // The extra row of the DC potential changes the passes of the modified
    // Newton iteration, whose counts enter the choice of the step, so the
    // two runs take different steps: each is within the error control's
    // tolerance (rtol 1e-6 of a tilt near 1.5 rad per step) of the
    // continuum, and they agree to a few times that.
    EXPECT_LT(worst, 3e-6);
    EXPECT_GT(both.deviation(40), 0.5);
    // The DC potential was solved: the offset at the bottom electrode.
    EXPECT_NEAR(both.volt_dc[static_cast<size_t>(40) * both.nodes], u, 1e-9);
    EXPECT_EQ(field_size(alone.volt_dc, 40, alone.nodes), 0.0);
}

TEST(AdaptiveDcOffsets, AnOffsetBringsInTheDcPotentialEquation) {
    Parameters p;
    std::vector<Equation*> list = build_equation_list({1.0}, false, false, &p, true);
    std::vector<std::string> names;
    for (Equation* e : list) {
        names.push_back(e->name());
        delete e;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ac potential equation", "dc potential equation",
                                               "tilt equation (no twist)"}));
    EXPECT_TRUE(dc_potential_present(&p, true));
    EXPECT_FALSE(dc_potential_present(&p, false));

    // The drive of an AC instant puts the offset on the DC electrode only when
    // the DC potential is solved.
    Drive d;
    apply_drive(&d, true, 2.0, 1.0, 0.0, 0.0, 0.5);
    EXPECT_EQ(d.volt_ac_0, 2.0);
    EXPECT_EQ(d.volt_dc_0, 0.5);
    apply_drive(&d, false, 2.0, 1.0, 0.0, 0.0, 0.5);
    EXPECT_EQ(d.volt_dc_0, 0.0);
    apply_drive(&d, true, 2.0, 0.0, 0.0, 0.0, 0.5);
    EXPECT_EQ(d.volt_ac_0, 0.0);
    EXPECT_EQ(d.volt_dc_0, 2.0);
}

}  // namespace
