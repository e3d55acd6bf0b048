# The generator of the manual's option table runs on the built library and
# prints one complete row per option.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME option_table
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/option_table_check.py
                 $<TARGET_FILE:Norvane>)
# A Python host of the library: under the sanitizers it runs with the Python
# tests, whose stage loads the sanitizer runtime first.
set_tests_properties(option_table PROPERTIES LABELS python)
