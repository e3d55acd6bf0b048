#include "integration/adaptive_series.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "equations/lateral_field.h"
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

// Whether two instants apply the same drive (the values an instant writes).
bool same_drive(const Drive& a, const Drive& b) {
    return a.volt_ac_0 == b.volt_ac_0 && a.volt_dc_0 == b.volt_dc_0 && a.dpdx == b.dpdx &&
           a.dpdy == b.dpdy && a.field_x == b.field_x && a.field_y == b.field_y &&
           a.open_circuit == b.open_circuit;
}

// An instant whose flag is negative leaves the bottom electrode open-circuit
// (NaN is not negative: an AC instant, as elsewhere).
bool open_circuit(double ac_flag) { return ac_flag < 0.0; }

void collect(AdaptiveTotals& sum, const AdaptiveStepper& stepper) {
    sum.solves = stepper.total_solves;
    sum.passes = stepper.total_passes;
    sum.rejected = stepper.total_rejected;
    sum.single = stepper.single_passes();
    sum.factorisations = stepper.total_factorisations;
    sum.mended = sum.mended || stepper.mended();
}

// The AC flags that choose the equation list of a series (into list_flags),
// and whether its DC drive calls for the DC potential. A DC offset on an AC
// instant needs the DC potential (NaN counts as an offset), and so does an
// open-circuit instant, whose charge it holds. An open-circuit instant has no
// AC drive: it does not call for the AC potential.
bool series_dc_drive(const AdaptiveSeries& series, std::vector<double>* list_flags) {
    const std::vector<double>& ac_flags = *series.ac_flags;
    const std::vector<double>& offsets = *series.dc_offsets;
    const size_t m = series.times->size();
    bool dc_drive = false;
    *list_flags = ac_flags;
    for (size_t c = 0; c < m; ++c) {
        if (open_circuit(ac_flags[c])) {
            dc_drive = true;
            (*list_flags)[c] = 0.0;
        } else if (ac_flags[c] != 0.0 && !(offsets[c] == 0.0)) {
            dc_drive = true;
        }
    }
    // A run of DC instants alone on a cell without sources of its own would
    // solve neither potential and drop its voltage: its DC instants drive the
    // DC potential instead.
    bool any_ac = false, dc_voltage = false;
    for (size_t c = 0; c < m; ++c) {
        if ((*list_flags)[c] != 0.0) any_ac = true;
        if (ac_flags[c] == 0.0 && !((*series.voltages)[c] == 0.0)) dc_voltage = true;
    }
    return dc_drive || (!any_ac && dc_voltage);
}

// One walk over the instants: static instants solved from their own starting
// profiles, each run of advancing instants under one drive integrated as one
// step sequence.
class Walk {
public:
    // list_flags and dc_drive choose the equations (see series_dc_drive),
    // lateral adds those of a lateral field; first is the drive before the
    // first instant is applied.
    Walk(const AdaptiveSeries& series, const std::vector<double>& list_flags, bool dc_drive,
         bool lateral, const Drive& first, const StartingState& starting_state,
         Parameters* parameters, Geometry* geometry, const InstantSink& sink,
         AdaptiveTotals* totals, const InstantSlot& slot)
        : series_(series),
          times_(*series.times),
          starting_state_(starting_state),
          parameters_(parameters),
          geometry_(geometry),
          sink_(sink),
          slot_(slot),
          sum_(totals ? *totals : local_),
          work_(series.max_steps, series.progress, series.user),
          drive_(first) {
        list_.items = build_equation_list(list_flags, series.flow, series.flow_y, parameters,
                                          dc_drive, lateral);
        dc_present_ = dc_potential_present(parameters, dc_drive);
    }

    AdaptiveStatus run();

private:
    // Writes the drive of instant c into the walk's drive. Open circuit: no AC
    // potential, the DC electrode disconnected (its voltage is not read); the
    // charge it keeps is set where the disconnection begins.
    void apply(size_t c);
    Drive drive_of(size_t c) {
        apply(c);
        return drive_;
    }
    // Where instant c is formed: the caller's slot (its blocks stride_ apart),
    // or a buffer of the walk's own (allocated only when first needed; stride_
    // is then layout.n).
    double* buffer_of(size_t c);
    // The walk's own buffer, one flat vector.
    double* own_buffer();
    // The status of a call that the work bound or the host ended.
    AdaptiveStatus stopped();
    // A static solve from the instant's own starting profile, as
    // compute_states, its passes counted as the call's work. Returns false
    // when the work bound or the host ended it (nothing is handed to the
    // sink then); a solve that ends unconverged makes the run unconverged.
    bool static_instant(size_t c);
    // Integrates the advancing instants c … e under one drive; false when
    // the call ends inside.
    bool advance(size_t c, size_t e, AdaptiveStatus* status);
    // Hands the instants that the accepted step r reached to the sink, from
    // next on; returns the first instant not yet handed over.
    size_t deliver(const StepReport& r, size_t next, size_t e);
    void emit(size_t c, const double* fields, int64_t passes) {
        sink_(c, stepper_->layout(), fields, *current_, base_, passes);
    }

    const AdaptiveSeries& series_;
    const std::vector<double>& times_;
    const StartingState& starting_state_;
    Parameters* parameters_;
    Geometry* geometry_;
    const InstantSink& sink_;
    const InstantSlot& slot_;
    AdaptiveTotals local_;
    AdaptiveTotals& sum_;
    CallWork work_;
    OwnedEquations list_;
    // The drive of the instant under way: every State the walk solves (its
    // starts, its levels, the stepper's) points at it.
    Drive drive_;
    bool dc_present_ = false;
    std::unique_ptr<State> current_;  // the State the next advancing instant starts from
    std::unique_ptr<AdaptiveStepper> stepper_;
    std::vector<double> fields_;  // see buffer_of
    size_t stride_ = 0;           // see buffer_of
    bool unconverged_ = false;
    size_t base_ = 0;      // static instants solved so far, less one
    int64_t pending_ = 0;  // largest pass counter since the last instant written
};

void Walk::apply(size_t c) {
    const double flag = (*series_.ac_flags)[c];
    const bool open = open_circuit(flag);
    apply_drive(&drive_, dc_present_, open ? 0.0 : (*series_.voltages)[c], open ? 0.0 : flag,
                (*series_.drive_x)[c], (*series_.drive_y)[c], (*series_.dc_offsets)[c]);
    drive_.open_circuit = open;
    if (series_.field_x != nullptr && series_.field_y != nullptr) {
        drive_.field_x = (*series_.field_x)[c];
        drive_.field_y = (*series_.field_y)[c];
    }
}

double* Walk::buffer_of(size_t c) {
    size_t stride = stepper_->layout().n;
    double* into = slot_ ? slot_(c, stepper_->layout(), &stride) : nullptr;
    if (into) {
        stride_ = stride;
        return into;
    }
    return own_buffer();
}

double* Walk::own_buffer() {
    stride_ = stepper_->layout().n;
    if (fields_.empty()) fields_.assign(stepper_->layout().length(), 0.0);
    return fields_.data();
}

AdaptiveStatus Walk::stopped() {
    if (stepper_) collect(sum_, *stepper_);
    return work_.stop() == WorkStop::kCancelled ? AdaptiveStatus::kCancelled
                                                : AdaptiveStatus::kBudget;
}

bool Walk::static_instant(size_t c) {
    apply(c);
    work_.at(times_[c]);
    std::unique_ptr<State> start(starting_state_(c));
    // A static open-circuit instant keeps the charge of its starting profile.
    if (drive_.open_circuit) drive_.held_charge = bottom_electrode_charge(*start);
    bool converged = false;
    const AdaptiveControls& controls = series_.controls;
    std::unique_ptr<State> solved(compute_static_state(list_.items, parameters_, geometry_,
                                                       start.get(), controls.tolerance,
                                                       controls.max_passes, &work_,
                                                       &converged, &drive_));
    start.reset();  // not read again
    clear_histories(list_.items);
    if (work_.stopped()) return false;
    if (!converged) unconverged_ = true;
    ++sum_.static_solves;
    sum_.static_passes += solved->pass_count - 1;
    solved->previous = nullptr;
    if (!stepper_) {
        stepper_.reset(new AdaptiveStepper(list_.items, parameters_, *solved, controls));
        stepper_->watch(&work_);
    }
    if (current_) ++base_;
    double* into = buffer_of(c);
    // A slot whose blocks lie apart receives the packed level as a flat
    // vector, which it copies.
    if (stride_ != stepper_->layout().n) into = own_buffer();
    stepper_->layout().pack(*solved, into);
    sink_(c, stepper_->layout(), into, *solved, base_, solved->pass_count);
    current_ = std::move(solved);
    return true;
}

size_t Walk::deliver(const StepReport& r, size_t next, size_t e) {
    // Instants inside the step come from its interpolating polynomial; the
    // last instant of the run is the level of the final step.
    for (; next < e && times_[next] <= r.t_new; ++next) {
        const bool at_end = times_[next] == r.t_new;
        if (at_end) {
            emit(next, stepper_->current(), pending_);
        } else {
            double* into = buffer_of(next);
            stepper_->interpolate(times_[next], into, stride_);
            emit(next, into, pending_);
        }
        pending_ = at_end ? 0 : r.largest_pass;
    }
    if (next == e && stepper_->finished()) {
        emit(next, stepper_->current(), pending_);
        pending_ = 0;
        ++next;
    }
    if (!r.finite) {
        // Fields that are not finite cannot be integrated further: the rest
        // of this drive keeps them.
        unconverged_ = true;
        for (; next <= e; ++next) emit(next, stepper_->current(), r.largest_pass);
        pending_ = 0;
    }
    return next;
}

bool Walk::advance(size_t c, size_t e, AdaptiveStatus* status) {
    apply(c);
    // Disconnected from t_{c−1} on: the electrode keeps the charge it held then.
    if (drive_.open_circuit) drive_.held_charge = bottom_electrode_charge(*current_);
    work_.at(times_[c - 1]);
    const int64_t start_pass = stepper_->start(*current_, times_[c - 1], times_[e]);
    if (work_.stopped()) {
        *status = stopped();
        return false;
    }
    pending_ = std::max(pending_, start_pass);
    size_t next = c;
    while (next <= e) {
        if (!work_.allow_step()) {
            *status = stopped();
            return false;
        }
        const StepReport r = stepper_->step();
        if (r.stopped) {
            *status = stopped();
            return false;
        }
        work_.accepted(r.t_new, r.forced);
        ++sum_.steps;
        pending_ = std::max(pending_, r.largest_pass);
        if (r.unconverged) unconverged_ = true;
        next = deliver(r, next, e);
        const bool more = next <= e || e + 1 < times_.size();
        if (series_.progress && series_.progress(r.t_new, sum_.steps, series_.user) != 0 &&
            more) {
            collect(sum_, *stepper_);
            *status = AdaptiveStatus::kCancelled;
            return false;
        }
    }
    stepper_->layout().unpack(stepper_->current(), *current_);
    stepper_->carry_links(*current_);
    sum_.mended = sum_.mended || current_->mended;
    return true;
}

AdaptiveStatus Walk::run() {
    const size_t m = times_.size();
    if (!static_instant(0)) return stopped();
    size_t c = 1;
    while (c < m) {
        if (!(times_[c] > times_[c - 1])) {
            if (!static_instant(c)) return stopped();
            pending_ = 0;
            ++c;
            continue;
        }
        // The run of advancing instants under one drive; its last instant is
        // where the sequence of steps ends.
        const Drive drive = drive_of(c);
        size_t e = c;
        while (e + 1 < m && times_[e + 1] > times_[e] && same_drive(drive_of(e + 1), drive)) ++e;
        AdaptiveStatus status = AdaptiveStatus::kDone;
        if (!advance(c, e, &status)) return status;
        c = e + 1;
    }
    if (stepper_) collect(sum_, *stepper_);
    return unconverged_ ? AdaptiveStatus::kUnconverged : AdaptiveStatus::kDone;
}

}  // namespace

AdaptiveStatus compute_states_adaptive(const AdaptiveSeries& series,
                                       const StartingState& starting_state,
                                       Parameters* parameters, Geometry* geometry,
                                       const InstantSink& sink, AdaptiveTotals* totals,
                                       const InstantSlot& slot) {
    std::vector<double> list_flags;
    const bool dc_drive = series_dc_drive(series, &list_flags);
    // A lateral field given per instant: the equation list is that of a cell
    // with a lateral field when any instant has one (the AC potential, tilt
    // and twist), so that the field can be switched on and off within a run;
    // each instant writes its own field when its drive is applied.
    Drive first = series.held ? *series.held : Drive();
    if (series.field_x != nullptr && series.field_y != nullptr) {
        first.field_x = 0.0;
        first.field_y = 0.0;
        for (size_t c = 0; c < series.times->size(); ++c) {
            const double fx = (*series.field_x)[c], fy = (*series.field_y)[c];
            if (fx != 0.0 || fy != 0.0) {
                first.field_x = fx;
                first.field_y = fy;
                break;
            }
        }
    }
    if (lateral_field_refused(first, parameters, dc_drive)) return AdaptiveStatus::kRefused;
    Walk walk(series, list_flags, dc_drive, lateral_field::present(first), first, starting_state,
              parameters, geometry, sink, totals, slot);
    return walk.run();
}
