# Eight threads tracing the voltage branch at once, each with its own model
# handle and branch; each result must equal the same trace made alone. The
# sanitizer script also builds and runs it under ThreadSanitizer.
find_package(Threads REQUIRED)
add_executable(concurrency_branch ${CMAKE_CURRENT_LIST_DIR}/concurrency_branch_main.cpp)
target_link_libraries(concurrency_branch PRIVATE Norvane Threads::Threads)
add_test(NAME concurrency_branch COMMAND concurrency_branch)
