#!/usr/bin/env bash
# Checks the dynamic symbol table of the built shared library: the four C entry
# points of the 1D cell, the calls of the model handle and the two of the 2D
# cell are exported as plain (unmangled) functions, and every other exported
# symbol belongs to the library's own classes and functions. Anything else
# (standard-library instantiations, internal helpers) must stay hidden.
# Usage: symbols.sh path/to/libNorvane.so
set -euo pipefail
lib="$1"

classes="Parameters Geometry State Equation TiltEquation TiltEquationXZ TwistEquation \
Volt_ACEquation Volt_DCEquation IonEquation FlowxEquation FlowxEquationXZ FlowyEquation \
TriDiagWorkSpace NewtonResult"
functions="init_parameters solve_tridiag tri_newton semi_implicit_solve test_difference \
fixed_step_compute_state refine_step_compute_state compute_state compute_states"

entries="lcd_state lcd_dynamics lcd_dynamics_adaptive lcd_dynamics_progress \
norvane_model_create norvane_model_copy norvane_model_free norvane_message \
norvane_set_double norvane_set_int norvane_set_array norvane_get_double norvane_get_int \
norvane_get_array norvane_get_count norvane_set_progress norvane_solve_equilibrium norvane_run \
norvane_result_count norvane_get_result norvane_get_result_int \
norvane_option_count norvane_option_name norvane_option_text norvane_option_number"

class_alt=$(echo $classes | tr ' ' '|')
function_alt=$(echo $functions | tr ' ' '|')
own="^((${class_alt})::|(${function_alt})\(|(typeinfo for|typeinfo name for|vtable for) (${class_alt})$)"

table=$(nm -D --defined-only "$lib")
if [ -z "$table" ]; then
  echo "FAIL  no dynamic symbols in $lib"
  exit 1
fi

status=0
# Equilibrium paths, the integrator choice and the scales they read.
entries="$entries norvane_equilibrium norvane_auto_integrator norvane_cell_scales"
# The equilibrium paths on a model handle.
entries="$entries norvane_model_equilibrium"
# The two-dimensional cell.
entries="$entries norvane2d_equilibrium norvane2d_run"
# The equilibrium branch in the voltage.
entries="$entries norvane_branch_create norvane_branch_free norvane_trace_branch \
norvane_branch_count norvane_branch_get"
for entry in $entries; do
  if ! awk -v e="$entry" '$3 == e && $2 == "T" {found = 1} END {exit !found}' <<<"$table"; then
    echo "FAIL  $entry is not exported as a plain function"
    status=1
  fi
  mangled=$(awk '{print $3}' <<<"$table" | grep '^_Z' | c++filt | grep -F "${entry}(" || true)
  if [ -n "$mangled" ]; then
    echo "FAIL  $entry is exported mangled: $mangled"
    status=1
  fi
done

count=0
while read -r _ type name; do
  count=$((count + 1))
  if grep -qxF "$name" <<<"$(tr ' ' '\n' <<<"$entries")"; then continue; fi
  plain=$(c++filt "$name")
  if [ "$plain" = "$name" ] || ! grep -Eq "$own" <<<"$plain"; then
    echo "FAIL  exported symbol outside the library's own names: $name ($plain, type $type)"
    status=1
  fi
done <<<"$table"

echo "$count exported symbols checked in $lib"
exit $status
