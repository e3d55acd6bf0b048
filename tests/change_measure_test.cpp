// The fixed-set comparison of two States: tilt, flow x, both potentials and the
// net ion charge density, each as a squared relative change with its own
// near-zero guard; twist and flow y are not looked at.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "cell_fixture.h"
#include "solver/change.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t kNodes = 10;

// Two States of one 10-node grid with two ion species of charge +1 and −1.
// Every field starts at zero in both, except the ions (1 C/m³ each), so that the
// net charge is zero; each State has its own Parameters record.
struct Pair {
    Parameters pa = ionic(), pb = ionic();
    Geometry geometry{kNodes, 5e-6};
    State a{kNodes, &pa, &geometry};
    State b{kNodes, &pb, &geometry};

    static Parameters ionic() {
        Parameters p = test_parameters();
        p.eps_delta = 11.0;
        p.ion_density = {1.0, 1.0};
        p.ion_mobility = {1e-9, 1e-9};
        p.ion_diffusion = {2.5e-11, 2.5e-11};
        p.ion_charge = {1.0, -1.0};
        p.ion_surface = {0, 0, 0, 0};
        return p;
    }
    Pair() {
        for (State* s : {&a, &b}) {
            for (auto* f : {&s->tilt, &s->twist, &s->flowx, &s->flowy, &s->volt_ac, &s->volt_dc})
                f->assign(kNodes, 0.0);
            for (auto& c : s->ions) c.assign(kNodes, 1.0);
        }
    }
};

using Edit = std::function<void(Pair&)>;

void fill(std::vector<double>& f, double v) { f.assign(kNodes, v); }

struct Case {
    const char* label;
    Edit edit;
    double change_tolerance;
    bool same;
};

TEST(FixedSetChange, Cases) {
    auto nothing = [](Pair&) {};
    auto both_nonzero = [](Pair& p) {
        for (State* s : {&p.a, &p.b}) {
            fill(s->tilt, 0.7);
            fill(s->flowx, 1e-3);
            fill(s->volt_ac, 2.0);
            fill(s->volt_dc, -1.0);
        }
    };
    const std::vector<Case> cases = {
        {"identical States", both_nonzero, 1e-12, true},
        {"identical States, zero tolerance", both_nonzero, 0.0, false},
        {"identical States, negative tolerance", nothing, -1.0, false},
        {"no nodes", [](Pair& p) { p.b.size = 0; fill(p.b.tilt, 9.0); }, 1e-3, true},
        {"no nodes, zero tolerance", [](Pair& p) { p.b.size = 0; }, 0.0, false},

        // Tilt 0 → 1e-3 at 10 nodes: S = 1e-5, D = 1e-5. Below the tolerance the
        // divisor is 1 and the ratio is D itself; above it, D/S = 1.
        {"small tilt change, tolerance 1e-3", [](Pair& p) { fill(p.b.tilt, 1e-3); }, 1e-3, true},
        {"small tilt change, tolerance 1e-6", [](Pair& p) { fill(p.b.tilt, 1e-3); }, 1e-6,
         false},
        // The other four quantities are guarded by 1e-8, not by the tolerance.
        {"same change in flow x", [](Pair& p) { fill(p.b.flowx, 1e-3); }, 1e-3, false},
        {"same change in AC potential", [](Pair& p) { fill(p.b.volt_ac, 1e-3); }, 1e-3, false},
        {"same change in DC potential", [](Pair& p) { fill(p.b.volt_dc, 1e-3); }, 1e-3, false},
        {"same change in the charge density", [](Pair& p) { fill(p.b.ions[0], 1.0 + 1e-3); },
         1e-3, false},
        // Flow x 0 → 1e-5: S = 1e-9 < 1e-8, the ratio is D = 1e-9.
        {"flow x change under the 1e-8 guard", [](Pair& p) { fill(p.b.flowx, 1e-5); }, 1e-6,
         true},
        {"flow x change under the 1e-8 guard, tight", [](Pair& p) { fill(p.b.flowx, 1e-5); },
         5e-10, false},
        // Flow x 1 → 3 at one node: D/S = 4/16 exactly; the bound is strict.
        {"ratio equal to the tolerance",
         [](Pair& p) { p.a.flowx[4] = 1.0; p.b.flowx[4] = 3.0; }, 0.25, false},
        {"ratio just below the tolerance",
         [](Pair& p) { p.a.flowx[4] = 1.0; p.b.flowx[4] = 3.0; }, 0.2500001, true},
        {"relative change of the AC potential",
         [](Pair& p) { fill(p.a.volt_ac, 2.0); fill(p.b.volt_ac, 2.02); }, 1e-4, true},
        {"relative change of the AC potential, tight",
         [](Pair& p) { fill(p.a.volt_ac, 2.0); fill(p.b.volt_ac, 2.02); }, 1e-5, false},

        {"twist and flow y are not measured",
         [](Pair& p) { fill(p.b.twist, 1.0); fill(p.b.flowy, 3.0); }, 1e-12, true},
        {"opposite charges changed alike leave the charge density",
         [](Pair& p) { fill(p.b.ions[0], 4.0); fill(p.b.ions[1], 4.0); }, 1e-12, true},
        {"like charges changed alike",
         [](Pair& p) { p.pa.ion_charge[1] = p.pb.ion_charge[1] = 1.0;
                       fill(p.b.ions[0], 4.0); fill(p.b.ions[1], 4.0); }, 1e-3, false},
        {"each State weighs its ions with its own charge numbers",
         [](Pair& p) { p.pb.ion_charge = {2.0, -1.0}; }, 1e-3, false},

        {"NaN tilt", [](Pair& p) { p.b.tilt[3] = kNaN; }, 1.0, false},
        {"NaN flow x", [](Pair& p) { p.a.flowx[3] = kNaN; }, 1.0, false},
        {"NaN AC potential", [](Pair& p) { p.b.volt_ac[0] = kNaN; }, 1.0, false},
        {"NaN DC potential", [](Pair& p) { p.b.volt_dc[9] = kNaN; }, 1.0, false},
        {"NaN concentration", [](Pair& p) { p.b.ions[1][5] = kNaN; }, 1.0, false},
        {"NaN twist is not seen", [](Pair& p) { p.b.twist[5] = kNaN; }, 1.0, true},
    };
    for (const Case& c : cases) {
        Pair p;
        c.edit(p);
        EXPECT_EQ(test_difference(&p.a, &p.b, c.change_tolerance), c.same) << c.label;
    }
}

}  // namespace
