// What a path did, copied into the host's report.

#include "api/equilibrium_report.h"

#include <algorithm>
#include <cstddef>

// Flattens the outcome and its nested SolveResult into the host's struct. The tilts come in pairs,
// one pair per note profile, so five values give two profiles and the odd fifth is dropped;
// profiles beyond kNoteProfiles are dropped too. The unused slots get kPathNaN, so the host never
// reads stale numbers there.
void write_equilibrium_report(const PathOutcome& outcome, norvane_equilibrium_report* report) {
    const SolveResult& r = outcome.result;
    report->method = outcome.method;
    report->source = r.source;
    report->passes = r.passes;
    report->converged = r.converged;
    report->solves = outcome.solves;
    report->stalled_at = outcome.stalled_at;
    report->settle_time = outcome.settle_time;
    report->relaxed_until = outcome.relaxed_until;
    report->last_change = outcome.last_change;
    report->last_corrections[0] = r.last_corrections[0];
    report->last_corrections[1] = r.last_corrections[1];
    report->undeformed_above_threshold = outcome.undeformed_above_threshold ? 1 : 0;
    const size_t notes = std::min<size_t>(outcome.note_tilts.size() / 2, kNoteProfiles);
    report->note_count = static_cast<int32_t>(notes);
    for (size_t k = 0; k < 2 * kNoteProfiles; ++k) {
        report->note_tilts[k] = k < 2 * notes ? outcome.note_tilts[k] : kPathNaN;
    }
}
