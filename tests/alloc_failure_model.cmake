# Allocation failure injected at every allocation point of the model handle's
# calls, through the shared library as a host loads it.
add_executable(alloc_failure_model ${CMAKE_CURRENT_LIST_DIR}/alloc_failure_model_main.cpp)
target_link_libraries(alloc_failure_model PRIVATE Norvane)
add_test(NAME alloc_failure_model COMMAND alloc_failure_model)
