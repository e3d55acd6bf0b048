# Allocation failure injected at every allocation point of the voltage branch
# calls, through the shared library as a host loads it.
add_executable(alloc_failure_branch ${CMAKE_CURRENT_LIST_DIR}/alloc_failure_branch_main.cpp)
target_link_libraries(alloc_failure_branch PRIVATE Norvane)
add_test(NAME alloc_failure_branch COMMAND alloc_failure_branch)
