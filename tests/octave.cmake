# The Octave tests (tests/octave/test_*.m, Octave's %!test blocks), one ctest
# entry per file, when the MEX gateway is built (NORVANE_OCTAVE=ON). They run
# octave-cli with the .m functions and the gateway on its path, the C
# demonstration host and, for the comparison with the Python layer, an
# interpreter with numpy, matplotlib and SciPy.
if(NOT NORVANE_OCTAVE)
  return()
endif()

set(_norvane_octave_python "")
foreach(candidate /usr/bin/python3)
  if(EXISTS ${candidate})
    execute_process(COMMAND ${candidate} -c "import numpy, matplotlib, scipy"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(_norvane_octave_python ${candidate})
    endif()
  endif()
endforeach()

file(GLOB _norvane_octave_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/octave/test_*.m)
foreach(test_file IN LISTS _norvane_octave_tests)
  get_filename_component(name ${test_file} NAME_WE)
  if(name STREQUAL "test_python" AND NOT _norvane_octave_python)
    message(WARNING "No Python 3 with numpy, matplotlib and SciPy: octave_test_python is not registered")
    continue()
  endif()
  add_test(NAME octave_${name}
    COMMAND ${NORVANE_OCTAVE_CLI} --norc --no-history --quiet --eval
      "addpath('${PROJECT_SOURCE_DIR}/matlab', '${NORVANE_MEX_DIR}'); [n, total] = test('${test_file}', 'quiet', stdout); printf('%d of %d passed\\n', n, total); exit(n ~= total || total == 0);"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(octave_${name} PROPERTIES
    ENVIRONMENT "NORVANE_DEMO=$<TARGET_FILE:norvane_demo>;NORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};NORVANE_PYTHON=${_norvane_octave_python};NORVANE_LIBRARY=$<TARGET_FILE:Norvane>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 600
    LABELS octave)
endforeach()
