# Eight threads calling both entry points at once on their own arrays; each
# result must equal the same call made alone. The sanitizer script also builds
# and runs it under ThreadSanitizer.
find_package(Threads REQUIRED)
add_executable(concurrency ${CMAKE_CURRENT_LIST_DIR}/concurrency_main.cpp)
target_link_libraries(concurrency PRIVATE Norvane Threads::Threads)
add_test(NAME concurrency COMMAND concurrency)
