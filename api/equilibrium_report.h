#pragma once

// The report of an equilibrium path as the C interface lays it out, shared by
// the positional entry point and the model handle's.

#include "include/norvane.h"
#include "paths/equilibrium_paths.h"

void write_equilibrium_report(const PathOutcome& outcome, norvane_equilibrium_report* report);
