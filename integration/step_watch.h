#pragma once

#include <cstdint>

// Progress and cancellation of a step-doubling series. The host's callback is
// called after every accepted interval (an interval the refinement takes
// without splitting it further) with the series time it ends at and the
// number of intervals accepted so far; a non-zero return sets `stopped`. The
// refinement then computes no further step and returns what it holds, and the
// series drops the instant under way. The callback only observes: the steps
// and their results are those of a run without it, bit for bit. (Stopping
// unwinds by return, not by an exception, so that a host whose C++ runtime is
// loaded late, or not at all, is not asked to throw.)
struct StepWatch {
    int32_t (*progress)(double time, int64_t steps, void* user) = nullptr;
    void* user = nullptr;
    int64_t steps = 0;    // intervals accepted so far
    double offset = 0.0;  // series time less State time: a static restart's
                          // State starts its clock at 0, the series does not
    bool stopped = false; // the host asked to stop

    // Counts an accepted interval ending at the State time and asks the host.
    void accepted(double time) {
        ++steps;
        ask(time + offset);
    }
    // Asks the host without counting a step (after a static solve), with the
    // series time.
    void ask(double time) {
        if (!stopped && progress != nullptr && progress(time, steps, user) != 0) stopped = true;
    }
};
