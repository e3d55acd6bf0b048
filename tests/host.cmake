# A host written in C99 that dlopens the shared library, the way applications
# load it, and calls lcd_state through the public header's prototype. It links
# nothing of the library; the path of the built object is its argument.
add_executable(host_test ${CMAKE_CURRENT_SOURCE_DIR}/host_test.c)
set_target_properties(host_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF LINKER_LANGUAGE C)
target_include_directories(host_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(host_test PRIVATE -Wpedantic -Werror=incompatible-pointer-types)
target_link_libraries(host_test PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(host_test Norvane)
add_test(NAME host_test COMMAND host_test $<TARGET_FILE:Norvane>)
