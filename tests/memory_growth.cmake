# Peak memory of lcd_dynamics against the number of instants, through the
# shared library as a host loads it. A plain executable: nothing but the
# library may allocate while the peak is measured.
add_executable(memory_growth ${CMAKE_CURRENT_LIST_DIR}/memory_growth_main.cpp)
target_link_libraries(memory_growth PRIVATE Norvane)
add_test(NAME memory_growth COMMAND memory_growth)
