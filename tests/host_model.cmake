# A C99 host that loads the shared library at run time and drives the model
# handle by its plain exported names through the public header's prototypes.
add_executable(host_model_test ${CMAKE_CURRENT_LIST_DIR}/host_model_test.c)
set_target_properties(host_model_test PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF LINKER_LANGUAGE C)
target_include_directories(host_model_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(host_model_test PRIVATE -Wpedantic -Werror=incompatible-pointer-types)
target_link_libraries(host_model_test PRIVATE ${CMAKE_DL_LIBS} m)
add_dependencies(host_model_test Norvane)
add_test(NAME host_model COMMAND host_model_test $<TARGET_FILE:Norvane>)
