#include "integration/adaptive_series.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "equations/volt_dc_equation.h"
#include "integration/compute_state.h"
#include "integration/compute_states.h"
#include "integration/work_bound.h"

namespace {

struct OwnedEquations {
    std::vector<Equation*> items;
    ~OwnedEquations() {
        for (Equation* e : items) delete e;
    }
};

// The drive values an instant writes into the parameters.
struct Drive {
    double volt_ac_0, volt_dc_0, dpdx, dpdy;
    bool open;
    bool operator==(const Drive& o) const {
        return volt_ac_0 == o.volt_ac_0 && volt_dc_0 == o.volt_dc_0 && dpdx == o.dpdx &&
               dpdy == o.dpdy && open == o.open;
    }
};

// An instant whose flag is negative leaves the bottom electrode open-circuit
// (NaN is not negative: an AC instant, as elsewhere).
bool open_circuit(double ac_flag) { return ac_flag < 0.0; }

void clear_histories(const std::vector<Equation*>& list) {
    for (Equation* e : list) {
        e->residual_history.clear();
        e->correction_history.clear();
    }
}

void collect(AdaptiveTotals& sum, const AdaptiveStepper& stepper) {
    sum.solves = stepper.total_solves;
    sum.passes = stepper.total_passes;
    sum.rejected = stepper.total_rejected;
    sum.single = stepper.single_passes;
    sum.mended = sum.mended || stepper.mended();
}

}  // namespace

AdaptiveStatus compute_states_adaptive(const AdaptiveSeries& series,
                                       const StartingState& starting_state,
                                       Parameters* parameters, Geometry* geometry,
                                       const InstantSink& sink, AdaptiveTotals* totals,
                                       const InstantSlot& slot) {
    const std::vector<double>& times = *series.times;
    const std::vector<double>& ac_flags = *series.ac_flags;
    const std::vector<double>& offsets = *series.dc_offsets;
    const size_t m = times.size();
    const AdaptiveControls& controls = series.controls;

    // A DC offset on an AC instant needs the DC potential (NaN counts as an
    // offset), and so does an open-circuit instant, whose charge it holds. An
    // open-circuit instant has no AC drive: it does not call for the AC
    // potential.
    bool dc_drive = false;
    std::vector<double> list_flags(ac_flags);
    for (size_t c = 0; c < m; ++c) {
        if (open_circuit(ac_flags[c])) {
            dc_drive = true;
            list_flags[c] = 0.0;
        } else if (ac_flags[c] != 0.0 && !(offsets[c] == 0.0)) {
            dc_drive = true;
        }
    }
    // A run of DC instants alone on a cell without sources of its own would
    // solve neither potential and drop its voltage: its DC instants drive the
    // DC potential instead.
    bool any_ac = false, dc_voltage = false;
    for (size_t c = 0; c < m; ++c) {
        if (list_flags[c] != 0.0) any_ac = true;
        if (ac_flags[c] == 0.0 && !((*series.voltages)[c] == 0.0)) dc_voltage = true;
    }
    if (!any_ac && dc_voltage) dc_drive = true;
    if (lateral_field_refused(parameters, dc_drive)) return AdaptiveStatus::kRefused;
    OwnedEquations list;
    list.items = build_equation_list(list_flags, series.flow, series.flow_y, parameters, dc_drive);
    const bool dc_present = dc_potential_present(parameters, dc_drive);

    // The drive of instant c. Open circuit: no AC potential, the DC electrode
    // disconnected (its voltage is not read); the charge it keeps is set where
    // the disconnection begins.
    auto apply = [&](size_t c) {
        const bool open = open_circuit(ac_flags[c]);
        apply_drive(parameters, dc_present, open ? 0.0 : (*series.voltages)[c],
                    open ? 0.0 : ac_flags[c], (*series.drive_x)[c], (*series.drive_y)[c],
                    offsets[c]);
        parameters->open_circuit = open;
    };
    auto drive_of = [&](size_t c) {
        apply(c);
        return Drive{parameters->volt_ac_0, parameters->volt_dc_0, parameters->dpdx,
                     parameters->dpdy, parameters->open_circuit};
    };

    AdaptiveTotals local;
    AdaptiveTotals& sum = totals ? *totals : local;
    CallWork work(series.max_steps, series.progress, series.user);
    std::unique_ptr<State> current;  // the State the next advancing instant starts from
    std::unique_ptr<AdaptiveStepper> stepper;
    // Where a static or interpolated instant is formed when the caller keeps
    // no slot for it; allocated only then.
    std::vector<double> fields;
    auto buffer_of = [&](size_t c) {
        double* into = slot ? slot(c, stepper->layout()) : nullptr;
        if (into) return into;
        if (fields.empty()) fields.assign(stepper->layout().length(), 0.0);
        return fields.data();
    };
    bool unconverged = false;
    size_t base = 0;  // static instants solved so far, less one
    // The call ends where the work bound or the host ended a solve.
    auto stopped = [&]() {
        if (stepper) collect(sum, *stepper);
        return work.stop() == WorkStop::kCancelled ? AdaptiveStatus::kCancelled
                                                   : AdaptiveStatus::kBudget;
    };

    // A static solve from the instant's own starting profile, as compute_states,
    // its passes counted as the call's work. Returns false when the work bound
    // or the host ended it (nothing is handed to the sink then); a solve that
    // ends unconverged makes the run unconverged.
    auto static_instant = [&](size_t c) {
        apply(c);
        work.at(times[c]);
        std::unique_ptr<State> start(starting_state(c));
        // A static open-circuit instant keeps the charge of its starting profile.
        if (parameters->open_circuit) parameters->held_charge = bottom_electrode_charge(*start);
        bool converged = false;
        std::unique_ptr<State> solved(compute_static_state(list.items, parameters, geometry,
                                                           start.get(), controls.tolerance,
                                                           controls.max_passes, &work,
                                                           &converged));
        start.reset();  // not read again
        clear_histories(list.items);
        if (work.stopped()) return false;
        if (!converged) unconverged = true;
        ++sum.static_solves;
        sum.static_passes += solved->pass_count - 1;
        solved->previous = nullptr;
        if (!stepper) stepper.reset(new AdaptiveStepper(list.items, parameters, *solved, controls));
        if (current) ++base;
        double* into = buffer_of(c);
        stepper->layout().pack(*solved, into);
        sink(c, stepper->layout(), into, *solved, base, solved->pass_count);
        current = std::move(solved);
        return true;
    };

    if (!static_instant(0)) return stopped();
    stepper->watch(&work);
    int64_t pending = 0;  // largest pass counter since the last instant written
    size_t c = 1;
    while (c < m) {
        if (!(times[c] > times[c - 1])) {
            if (!static_instant(c)) return stopped();
            pending = 0;
            ++c;
            continue;
        }
        // The run of advancing instants under one drive; its last instant is
        // where the sequence of steps ends.
        const Drive drive = drive_of(c);
        size_t e = c;
        while (e + 1 < m && times[e + 1] > times[e] && drive_of(e + 1) == drive) ++e;
        apply(c);
        // Disconnected from t_{c−1} on: the electrode keeps the charge it held then.
        if (parameters->open_circuit) parameters->held_charge = bottom_electrode_charge(*current);

        work.at(times[c - 1]);
        const int64_t start_pass = stepper->start(*current, times[c - 1], times[e]);
        if (work.stopped()) return stopped();
        pending = std::max(pending, start_pass);
        size_t next = c;
        while (next <= e) {
            if (!work.allow_step()) return stopped();
            const StepReport r = stepper->step();
            if (r.stopped) return stopped();
            work.accepted(r.t_new, r.forced);
            ++sum.steps;
            pending = std::max(pending, r.largest_pass);
            if (r.unconverged) unconverged = true;
            // Instants inside the step come from its interpolating polynomial;
            // the last instant of the run is the level of the final step.
            for (; next < e && times[next] <= r.t_new; ++next) {
                const bool at_end = times[next] == r.t_new;
                if (at_end) {
                    sink(next, stepper->layout(), stepper->current(), *current, base, pending);
                } else {
                    double* into = buffer_of(next);
                    stepper->interpolate(times[next], into);
                    sink(next, stepper->layout(), into, *current, base, pending);
                }
                pending = at_end ? 0 : r.largest_pass;
            }
            if (next == e && stepper->finished()) {
                sink(next, stepper->layout(), stepper->current(), *current, base, pending);
                pending = 0;
                ++next;
            }
            if (!r.finite) {
                // Fields that are not finite cannot be integrated further: the
                // rest of this drive keeps them.
                unconverged = true;
                for (; next <= e; ++next)
                    sink(next, stepper->layout(), stepper->current(), *current, base, r.largest_pass);
                pending = 0;
            }
            const bool more = next <= e || e + 1 < m;
            if (series.progress && series.progress(r.t_new, sum.steps, series.user) != 0 &&
                more) {
                collect(sum, *stepper);
                return AdaptiveStatus::kCancelled;
            }
        }
        stepper->layout().unpack(stepper->current(), *current);
        stepper->carry_links(*current);
        sum.mended = sum.mended || current->mended;
        c = e + 1;
    }
    if (stepper) collect(sum, *stepper);
    return unconverged ? AdaptiveStatus::kUnconverged : AdaptiveStatus::kDone;
}
