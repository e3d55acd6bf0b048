# The Python package's unittest suite (python/tests), one test entry per
# module, run by an interpreter that has numpy, matplotlib and SciPy against the
# library of this build. test_installed_package installs this build into a
# prefix inside the build tree and builds the example host against it.

set(_norvane_python "")
set(_norvane_python_candidates /usr/bin/python3)
find_program(_norvane_python_on_path NAMES python3 NO_CACHE)
if(_norvane_python_on_path)
  list(APPEND _norvane_python_candidates ${_norvane_python_on_path})
endif()
foreach(candidate IN LISTS _norvane_python_candidates)
  if(EXISTS ${candidate})
    execute_process(COMMAND ${candidate} -c "import numpy, matplotlib, scipy"
      RESULT_VARIABLE _norvane_python_rc OUTPUT_QUIET ERROR_QUIET)
    if(_norvane_python_rc EQUAL 0)
      set(_norvane_python ${candidate})
      break()
    endif()
  endif()
endforeach()

if(NOT _norvane_python)
  message(WARNING "No Python 3 with numpy, matplotlib and SciPy found (scripts/setup.sh installs "
                  "python3-numpy, python3-matplotlib and python3-scipy): the Python tests are not registered")
  return()
endif()

file(GLOB _norvane_python_tests CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/python/tests/test_*.py)
foreach(module_file IN LISTS _norvane_python_tests)
  get_filename_component(module ${module_file} NAME_WE)
  add_test(NAME python_${module}
    COMMAND ${_norvane_python} -m unittest -v ${module}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/python/tests)
  set_tests_properties(python_${module} PROPERTIES
    ENVIRONMENT "NORVANE_LIBRARY=$<TARGET_FILE:Norvane>;NORVANE_BUILD_DIR=${CMAKE_BINARY_DIR};MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 600
    LABELS python)
endforeach()
