# The exported symbols of the shared library: both C entry points unmangled,
# nothing exported beyond the library's own names.
add_test(NAME symbols
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/symbols.sh $<TARGET_FILE:Norvane>)
