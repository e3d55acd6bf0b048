# A C99 host that loads the shared library at run time, finds
# norvane_equilibrium, norvane_auto_integrator and norvane_cell_scales by their
# plain exported names
# and calls them through the public header's prototypes.
add_executable(host_equilibrium_test ${CMAKE_CURRENT_LIST_DIR}/host_equilibrium_test.c)
set_target_properties(host_equilibrium_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF LINKER_LANGUAGE C)
target_include_directories(host_equilibrium_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(host_equilibrium_test PRIVATE -Wpedantic)
target_link_libraries(host_equilibrium_test PRIVATE dl m)
add_dependencies(host_equilibrium_test Norvane)
add_test(NAME host_equilibrium COMMAND host_equilibrium_test $<TARGET_FILE:Norvane>)
