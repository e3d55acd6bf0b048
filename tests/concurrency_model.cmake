# Eight threads with a model handle each (copied from one shared handle),
# solving at once; each result must equal the same calls made alone. The
# sanitizer script also builds and runs it under ThreadSanitizer.
find_package(Threads REQUIRED)
add_executable(concurrency_model ${CMAKE_CURRENT_LIST_DIR}/concurrency_model_main.cpp)
target_link_libraries(concurrency_model PRIVATE Norvane Threads::Threads)
add_test(NAME concurrency_model COMMAND concurrency_model)
