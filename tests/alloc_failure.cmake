# Allocation failure injected at every allocation point of representative
# calls, through the shared library as a host loads it. A plain executable:
# nothing but the library may allocate while failures are armed.
add_executable(alloc_failure ${CMAKE_CURRENT_LIST_DIR}/alloc_failure_main.cpp)
target_link_libraries(alloc_failure PRIVATE Norvane)
add_test(NAME alloc_failure COMMAND alloc_failure)
