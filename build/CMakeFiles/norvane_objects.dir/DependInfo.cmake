
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/api/lcd_state.cpp" "CMakeFiles/norvane_objects.dir/api/lcd_state.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/api/lcd_state.cpp.o.d"
  "/work/main/equations/equation.cpp" "CMakeFiles/norvane_objects.dir/equations/equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/equation.cpp.o.d"
  "/work/main/equations/flow_terms.cpp" "CMakeFiles/norvane_objects.dir/equations/flow_terms.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/flow_terms.cpp.o.d"
  "/work/main/equations/flowx_equation.cpp" "CMakeFiles/norvane_objects.dir/equations/flowx_equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/flowx_equation.cpp.o.d"
  "/work/main/equations/flowx_equation_xz.cpp" "CMakeFiles/norvane_objects.dir/equations/flowx_equation_xz.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/flowx_equation_xz.cpp.o.d"
  "/work/main/equations/flowy_equation.cpp" "CMakeFiles/norvane_objects.dir/equations/flowy_equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/flowy_equation.cpp.o.d"
  "/work/main/equations/ion_equation.cpp" "CMakeFiles/norvane_objects.dir/equations/ion_equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/ion_equation.cpp.o.d"
  "/work/main/equations/tilt_equation.cpp" "CMakeFiles/norvane_objects.dir/equations/tilt_equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/tilt_equation.cpp.o.d"
  "/work/main/equations/tilt_equation_xz.cpp" "CMakeFiles/norvane_objects.dir/equations/tilt_equation_xz.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/tilt_equation_xz.cpp.o.d"
  "/work/main/equations/twist_equation.cpp" "CMakeFiles/norvane_objects.dir/equations/twist_equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/twist_equation.cpp.o.d"
  "/work/main/equations/volt_ac_equation.cpp" "CMakeFiles/norvane_objects.dir/equations/volt_ac_equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/volt_ac_equation.cpp.o.d"
  "/work/main/equations/volt_dc_equation.cpp" "CMakeFiles/norvane_objects.dir/equations/volt_dc_equation.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/equations/volt_dc_equation.cpp.o.d"
  "/work/main/integration/compute_state.cpp" "CMakeFiles/norvane_objects.dir/integration/compute_state.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/integration/compute_state.cpp.o.d"
  "/work/main/integration/fixed_step.cpp" "CMakeFiles/norvane_objects.dir/integration/fixed_step.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/integration/fixed_step.cpp.o.d"
  "/work/main/integration/refine_step.cpp" "CMakeFiles/norvane_objects.dir/integration/refine_step.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/integration/refine_step.cpp.o.d"
  "/work/main/model/geometry.cpp" "CMakeFiles/norvane_objects.dir/model/geometry.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/model/geometry.cpp.o.d"
  "/work/main/model/parameters.cpp" "CMakeFiles/norvane_objects.dir/model/parameters.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/model/parameters.cpp.o.d"
  "/work/main/model/state.cpp" "CMakeFiles/norvane_objects.dir/model/state.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/model/state.cpp.o.d"
  "/work/main/solver/change.cpp" "CMakeFiles/norvane_objects.dir/solver/change.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/solver/change.cpp.o.d"
  "/work/main/solver/newton.cpp" "CMakeFiles/norvane_objects.dir/solver/newton.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/solver/newton.cpp.o.d"
  "/work/main/solver/tridiag.cpp" "CMakeFiles/norvane_objects.dir/solver/tridiag.cpp.o" "gcc" "CMakeFiles/norvane_objects.dir/solver/tridiag.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
