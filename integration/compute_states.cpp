#include "integration/compute_states.h"

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "equations/flowx_equation.h"
#include "equations/flowx_equation_xz.h"
#include "equations/flowy_equation.h"
#include "equations/ion_equation.h"
#include "equations/lateral_field.h"
#include "equations/tilt_equation.h"
#include "equations/tilt_equation_xz.h"
#include "equations/twist_equation.h"
#include "equations/volt_ac_equation.h"
#include "equations/volt_dc_equation.h"
#include "integration/compute_state.h"
#include "solver/newton.h"

namespace {

// Owns the equations while the list is being built or used; deletes them in
// list order, also when an allocation fails half-way. Nobody reads the Newton
// histories of a series: its equations keep none, however many passes a solve
// makes.
struct EquationList {
    std::vector<Equation*> items;
    ~EquationList() {
        for (Equation* e : items) delete e;
    }
    template <class T, class... Args>
    void add(Args... args) {
        items.reserve(items.size() + 1);
        items.push_back(new T(args...));
        items.back()->history_limit = 0;
    }
};

// Ions move only when the first species is present.
bool ions_present(const Parameters* p) {
    return !p->ion_density.empty() && p->ion_density[0] > 0.0;
}

// Fills list in the pass order AC potential, ions, DC potential, flows, director.
// dc_drive: a DC potential is applied on AC instants as well (an offset), which
// needs the DC potential equation whatever the material.
void fill_equation_list(EquationList& list, const std::vector<double>& ac_flags, bool flow,
                        bool flow_y, const Parameters* p, bool dc_drive, bool lateral) {
    // A lateral field makes a vertical field of its own through the tilted
    // director (D_z is uniform), with or without a vertical drive.
    bool ac = lateral;
    for (double flag : ac_flags) {
        if (flag != 0.0) ac = true;  // NaN counts as an AC instant
    }
    if (ac) list.add<Volt_ACEquation>();
    const bool ions = ions_present(p);
    if (ions) {
        for (uint64_t k = 0; k < p->ion_density.size(); ++k) {
            if (p->ion_density[k] > 0.0) list.add<IonEquation>(k);
        }
    }
    if (dc_potential_present(p, dc_drive)) list.add<Volt_DCEquation>();

    const double phi0 = p->twist_0;
    const double phid = p->twist_d;
    // A chiral material twists even between plates of one azimuth once the
    // tilt varies (a NaN pitch counts as chiral).
    const bool untwisted = phi0 == phid && p->chiral_q0 == 0.0;  // false with a NaN
    if (flow) {
        if (!untwisted) {
            list.add<FlowxEquation>();
            if (flow_y) list.add<FlowyEquation>();
        } else {
            if (std::fabs(std::cos(phi0)) > 1e-6) list.add<FlowxEquationXZ>();
            if (std::fabs(std::sin(phi0)) > 1e-6 && flow_y) list.add<FlowyEquation>();
        }
    }
    // A lateral field can turn the director out of the x–z plane: always the twist.
    if (untwisted && phi0 == 0.0 && !lateral) {
        list.add<TiltEquationXZ>();
    } else {
        list.add<TiltEquation>();
        list.add<TwistEquation>();
    }
}

}  // namespace

bool dc_potential_present(const Parameters* parameters, bool dc_drive) {
    return dc_drive || std::fabs(parameters->flexo) > 1e-6 || ions_present(parameters);
}

bool lateral_field_refused(const Drive& drive, const Parameters* parameters, bool dc_drive) {
    return lateral_field::present(drive) && dc_potential_present(parameters, dc_drive);
}

void apply_drive(Drive* drive, bool dc_present, double voltage, double ac_flag,
                 double drive_x, double drive_y, double dc_offset) {
    if (dc_present && ac_flag == 0.0) {
        drive->volt_ac_0 = 0.0;
        drive->volt_dc_0 = voltage;
    } else {
        drive->volt_ac_0 = voltage;
        drive->volt_dc_0 = dc_present ? dc_offset : 0.0;
    }
    drive->volt_ac_d = 0.0;
    drive->volt_dc_d = 0.0;
    drive->dpdx = drive_x;
    drive->dpdy = drive_y;
}

std::vector<Equation*> build_equation_list(const std::vector<double>& ac_flags, bool flow,
                                           bool flow_y, const Parameters* parameters,
                                           bool dc_drive, bool lateral) {
    EquationList list;
    fill_equation_list(list, ac_flags, flow, flow_y, parameters, dc_drive, lateral);
    std::vector<Equation*> out;
    out.swap(list.items);
    return out;
}

namespace {

// The walk over the instants. start_of(i) gives the starting State of static
// instant i; when owned, the walk owns what it gives and releases it as soon
// as the instant's solve has ended.
std::vector<State*> walk_instants(const std::vector<double>& times,
                                  const std::vector<double>& voltages,
                                  const std::vector<double>& ac_flags,
                                  const std::vector<double>& drive_x,
                                  const std::vector<double>& drive_y,
                                  const std::function<State*(size_t)>& start_of, bool owned,
                                  bool flow, bool flow_y, Parameters* parameters,
                                  Geometry* geometry, double tolerance, int32_t max_passes,
                                  double change_tolerance, double min_dt, StepWatch* watch,
                                  const Drive* held) {
    const size_t m = times.size();
    // The drive of the instant under way, read by every State the walk solves.
    Drive drive = held ? *held : Drive();
    if (lateral_field_refused(drive, parameters, false)) return {};
    // Only the first M flags decide whether an AC equation is needed.
    const std::vector<double> flags(ac_flags.begin(),
                                    ac_flags.begin() + static_cast<std::ptrdiff_t>(m));
    EquationList list;
    fill_equation_list(list, flags, flow, flow_y, parameters, false,
                       lateral_field::present(drive));
    const bool dc_present = dc_potential_present(parameters, false);

    // The results are owned here until they are handed over, so that a failure
    // at a later instant releases the earlier ones.
    std::vector<std::unique_ptr<State>> results;
    results.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        apply_drive(&drive, dc_present, voltages[i], ac_flags[i], drive_x[i], drive_y[i]);

        if (i > 0 && times[i] > times[i - 1]) {
            if (watch) watch->offset = times[i - 1] - results.back()->time;
            std::unique_ptr<State> next(compute_state(list.items, parameters, geometry,
                                                      results.back().get(),
                                                      times[i] - times[i - 1], tolerance,
                                                      max_passes, change_tolerance, min_dt,
                                                      watch, &drive));
            // Stopped within the interval: the instant under way is dropped;
            // the instants before it are complete.
            if (watch && watch->stopped) break;
            results.push_back(std::move(next));
        } else {
            std::unique_ptr<State> start(start_of(i));
            State* from = start.get();
            if (!owned) start.release();
            std::unique_ptr<State> next(compute_state(list.items, parameters, geometry, from,
                                                      0.0, tolerance, max_passes, 0.0, 0.0,
                                                      nullptr, &drive));
            // A released start is no longer linked to (a static result's link
            // is never read).
            if (start) next->previous = nullptr;
            results.push_back(std::move(next));
            // A series of static solves (a sweep) can be stopped between
            // them; the solve just made is kept. A call of one static
            // instant never asks.
            if (watch && i + 1 < m) {
                watch->ask(times[i]);
                if (watch->stopped) break;
            }
        }
        // The equations of a series keep no Newton histories; emptied all the same.
        clear_histories(list.items);
    }

    // The walk's drive ends with it: the results point at the held one.
    const Drive* after = held ? held : State::no_drive();
    std::vector<State*> out;
    out.reserve(m);
    for (auto& r : results) {
        r->drive = after;
        out.push_back(r.release());
    }
    return out;
}

}  // namespace

std::vector<State*> compute_states(const std::vector<double>& times,
                                   const std::vector<double>& voltages,
                                   const std::vector<double>& ac_flags,
                                   const std::vector<double>& drive_x,
                                   const std::vector<double>& drive_y,
                                   const std::vector<State*>& initial_states, bool flow,
                                   bool flow_y, Parameters* parameters, Geometry* geometry,
                                   double tolerance, int32_t max_passes,
                                   double change_tolerance, double min_dt,
                                   StepWatch* watch, const Drive* held) {
    return walk_instants(
        times, voltages, ac_flags, drive_x, drive_y,
        [&](size_t i) { return initial_states[i]; }, false, flow, flow_y, parameters, geometry,
        tolerance, max_passes, change_tolerance, min_dt, watch, held);
}

std::vector<State*> compute_states_built(const std::vector<double>& times,
                                         const std::vector<double>& voltages,
                                         const std::vector<double>& ac_flags,
                                         const std::vector<double>& drive_x,
                                         const std::vector<double>& drive_y,
                                         const std::function<State*(size_t)>& start_of,
                                         bool flow, bool flow_y, Parameters* parameters,
                                         Geometry* geometry, double tolerance,
                                         int32_t max_passes, double change_tolerance,
                                         double min_dt, StepWatch* watch, const Drive* held) {
    return walk_instants(times, voltages, ac_flags, drive_x, drive_y, start_of, true, flow,
                         flow_y, parameters, geometry, tolerance, max_passes, change_tolerance,
                         min_dt, watch, held);
}
