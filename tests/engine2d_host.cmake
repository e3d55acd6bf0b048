# A C99 host that dlopens the shared library and calls the two-dimensional
# entry points through norvane2d.h; it links nothing of the library.
add_executable(engine2d_host_test ${CMAKE_CURRENT_LIST_DIR}/engine2d_host_test.c)
set_target_properties(engine2d_host_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF LINKER_LANGUAGE C)
target_include_directories(engine2d_host_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(engine2d_host_test PRIVATE -Wpedantic -Werror=incompatible-pointer-types)
target_link_libraries(engine2d_host_test PRIVATE ${CMAKE_DL_LIBS} m)
add_dependencies(engine2d_host_test Norvane)
add_test(NAME engine2d_host_test COMMAND engine2d_host_test $<TARGET_FILE:Norvane>)
