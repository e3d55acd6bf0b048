# A C99 host that loads the shared library at run time, finds lcd_dynamics and
# lcd_dynamics_adaptive by their plain exported names and calls them through
# the public header's prototypes.
add_executable(host_dynamics_test ${CMAKE_CURRENT_LIST_DIR}/host_dynamics_test.c)
set_target_properties(host_dynamics_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF LINKER_LANGUAGE C)
target_include_directories(host_dynamics_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(host_dynamics_test PRIVATE -Wpedantic)
target_link_libraries(host_dynamics_test PRIVATE dl)
add_dependencies(host_dynamics_test Norvane)
add_test(NAME host_dynamics COMMAND host_dynamics_test $<TARGET_FILE:Norvane>)
