# A C99 host that loads the shared library at run time and traces the voltage
# branch of a supertwisted cell through norvane_trace_branch, by the plain
# exported names and the public header's prototypes.
add_executable(host_branch_test ${CMAKE_CURRENT_LIST_DIR}/host_branch_test.c)
set_target_properties(host_branch_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF LINKER_LANGUAGE C)
target_include_directories(host_branch_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(host_branch_test PRIVATE -Wpedantic)
target_link_libraries(host_branch_test PRIVATE dl m)
add_dependencies(host_branch_test Norvane)
add_test(NAME host_branch COMMAND host_branch_test $<TARGET_FILE:Norvane>)
