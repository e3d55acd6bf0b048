# Peak memory per node of both dynamics entry points on a large grid, through
# the shared library as a host loads it. A plain executable: nothing but the
# library may allocate while the peak is measured.
add_executable(memory_per_node ${CMAKE_CURRENT_LIST_DIR}/memory_per_node_main.cpp)
target_link_libraries(memory_per_node PRIVATE Norvane)
add_test(NAME memory_per_node COMMAND memory_per_node)
