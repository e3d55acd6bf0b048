#pragma once

// The work one call of the error-controlled entry point may do, counted as it
// is done, and the host's way to stop it. Every pass of every solve (static
// instants, start-up solves, step solves, rejected ones included) asks it
// first, and the walk asks it before every step:
//
// - passes: a call makes at most NORVANE_PASS_ALLOWANCE passes plus
//   NORVANE_PASSES_PER_STEP per step accepted so far. Solves that converge
//   take a few passes per step; a solve that cannot converge (a tolerance
//   below what the arithmetic resolves, a pass limit of 2^31) takes the pass
//   limit at every attempt, so the allowance ends it in work proportional to
//   the allowance, not to the pass limit.
// - steps: the host's max_steps accepted steps. Without one, at most
//   NORVANE_FORCED_STEPS steps that the step floor, not the error control,
//   decided (accepted at the floor with an error estimate above rtol or with
//   passes that did not converge), and more only while they are at most
//   half of the steps accepted. Such steps advance the run by the floor
//   each, so a run that keeps taking them does what the host's min_dt asks,
//   not what rtol asks, at a cost of span / min_dt steps; a run that passes
//   a fast event at the floor and goes on under error control is not one.
// - the host's progress callback: besides after every accepted step (called
//   by the walk), after every NORVANE_PROGRESS_PASSES passes of one solve,
//   so that a long solve can be cancelled.

#include <cstdint>

#include "include/norvane.h"
#include "solver/newton.h"

enum class WorkStop { kNone, kBudget, kCancelled };

class CallWork final : public PassWatch {
public:
    using Progress = int32_t (*)(double time, int64_t steps, void* user);

    // max_steps <= 0: the host set no budget, and the default bound applies.
    CallWork(int64_t max_steps, Progress progress, void* user)
        : max_steps_(max_steps), progress_(progress), user_(user) {}

    bool allow_pass(int64_t passes) override {
        if (stop_ != WorkStop::kNone) return false;
        if (passes_ >= NORVANE_PASS_ALLOWANCE + NORVANE_PASSES_PER_STEP * steps_) {
            stop_ = WorkStop::kBudget;
            return false;
        }
        if (progress_ && passes > 0 && passes % NORVANE_PROGRESS_PASSES == 0 &&
            progress_(time_, steps_, user_) != 0) {
            stop_ = WorkStop::kCancelled;
            return false;
        }
        ++passes_;
        return true;
    }

    // Whether another step may be taken.
    bool allow_step() {
        const bool spent = max_steps_ > 0
                               ? steps_ >= max_steps_
                               : forced_ >= NORVANE_FORCED_STEPS && 2 * forced_ > steps_;
        if (spent) stop_ = WorkStop::kBudget;
        return !spent;
    }

    // A step accepted at time; forced: the step floor decided it.
    void accepted(double time, bool forced) {
        ++steps_;
        if (forced) ++forced_;
        time_ = time;
    }

    // The time the progress callback is given during the next solves.
    void at(double time) { time_ = time; }

    WorkStop stop() const { return stop_; }
    bool stopped() const { return stop_ != WorkStop::kNone; }
    int64_t steps() const { return steps_; }
    int64_t passes() const { return passes_; }
    int64_t forced() const { return forced_; }

private:
    int64_t max_steps_;
    Progress progress_;
    void* user_;
    int64_t steps_ = 0;
    int64_t forced_ = 0;
    int64_t passes_ = 0;
    double time_ = 0.0;
    WorkStop stop_ = WorkStop::kNone;
};
