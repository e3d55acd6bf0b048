# The manual and the README: the manual built by Sphinx with warnings as errors
# (into the build tree), and every code example of README.md and docs/*.md run
# as a reader would run it (tests/docs/run_examples.py), one ctest entry per
# document, against this build. Octave examples run when the gateway is built.

set(_norvane_docs_python "")
foreach(candidate /usr/bin/python3)
  if(EXISTS ${candidate})
    execute_process(COMMAND ${candidate} -c "import numpy, matplotlib, scipy"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
      set(_norvane_docs_python ${candidate})
    endif()
  endif()
endforeach()
if(NOT _norvane_docs_python)
  message(WARNING "No Python 3 with numpy, matplotlib and SciPy: the manual and its examples are not tested")
  return()
endif()

set(_norvane_docs_env
  "NORVANE_LIBRARY=$<TARGET_FILE:Norvane>;PYTHONPATH=${PROJECT_SOURCE_DIR}/python;MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1")

execute_process(COMMAND ${_norvane_docs_python} -c "import sphinx, numpydoc, myst_parser, sphinx_rtd_theme"
  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(_rc EQUAL 0)
  add_test(NAME docs_html
    COMMAND ${_norvane_docs_python} -m sphinx -W --keep-going -q -E -b html
      -d ${CMAKE_BINARY_DIR}/docs/doctrees ${PROJECT_SOURCE_DIR}/docs ${CMAKE_BINARY_DIR}/docs/html)
  set_tests_properties(docs_html PROPERTIES ENVIRONMENT "${_norvane_docs_env}" TIMEOUT 600 LABELS docs)
else()
  message(WARNING "Sphinx, numpydoc, MyST or the Read-the-Docs theme missing (scripts/setup.sh installs "
                  "python3-sphinx, python3-numpydoc, python3-myst-parser, python3-sphinx-rtd-theme): "
                  "docs_html is not registered")
endif()

set(_norvane_docs_octave "")
if(NORVANE_OCTAVE)
  set(_norvane_docs_octave --octave ${NORVANE_OCTAVE_CLI} --mex-dir ${NORVANE_MEX_DIR})
endif()
file(GLOB _norvane_docs_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(page ${PROJECT_SOURCE_DIR}/README.md ${_norvane_docs_pages})
  get_filename_component(name ${page} NAME_WE)
  add_test(NAME docs_examples_${name}
    COMMAND ${_norvane_docs_python} ${CMAKE_CURRENT_SOURCE_DIR}/docs/run_examples.py ${page}
      --source ${PROJECT_SOURCE_DIR} --build ${CMAKE_BINARY_DIR} --library $<TARGET_FILE:Norvane>
      --cc ${CMAKE_C_COMPILER} ${_norvane_docs_octave})
  set_tests_properties(docs_examples_${name} PROPERTIES
    ENVIRONMENT "${_norvane_docs_env}" TIMEOUT 600 LABELS docs)
endforeach()

add_test(NAME docs_example_runner
  COMMAND ${_norvane_docs_python} -m unittest -v runner_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/docs)
set_tests_properties(docs_example_runner PROPERTIES
  ENVIRONMENT "${_norvane_docs_env}" TIMEOUT 120 LABELS docs)

# The README's first command, scripts/demo.sh, into a build tree of its own
# (the library and the C demonstration only) and a temporary output folder.
add_test(NAME docs_demo_script
  COMMAND ${CMAKE_COMMAND} -E env NORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}/demo-script NORVANE_JOBS=2
    bash ${PROJECT_SOURCE_DIR}/scripts/demo.sh --output ${CMAKE_BINARY_DIR}/demo-script/output)
set_tests_properties(docs_demo_script PROPERTIES
  ENVIRONMENT "MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1" TIMEOUT 600 LABELS docs)
