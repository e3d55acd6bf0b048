# The exported symbols of the shared library: every C call unmangled,
# nothing exported beyond the library's own names.
add_test(NAME symbols
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/symbols.sh $<TARGET_FILE:Norvane>)
