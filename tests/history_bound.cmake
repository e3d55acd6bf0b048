# Memory of a solve against its number of passes (Newton histories no host
# receives are not kept), through the shared library as a host loads it. A
# plain executable: nothing but the library may allocate while the peak is
# measured.
add_executable(history_bound ${CMAKE_CURRENT_LIST_DIR}/history_bound_main.cpp)
target_link_libraries(history_bound PRIVATE Norvane)
add_test(NAME history_bound COMMAND history_bound)
