# The Python package, installed beside the library: into the interpreter's
# site directory under the install prefix (NORVANE_PYTHON_INSTALL_DIR,
# relative to the prefix), with a note of where the library lies relative
# to it, so that `import norvane` from the installed tree loads the
# installed libNorvane.so without NORVANE_LIBRARY.
option(NORVANE_INSTALL_PYTHON "Install the Python package with the library" ON)
if(NOT NORVANE_INSTALL_PYTHON)
  return()
endif()

if(NOT DEFINED NORVANE_PYTHON_INSTALL_DIR)
  set(_norvane_site "")
  find_program(_norvane_python3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT _norvane_python3)
    find_program(_norvane_python3 NAMES python3)
  endif()
  if(_norvane_python3)
    # Debian's interpreter reads dist-packages; others site-packages.
    execute_process(COMMAND ${_norvane_python3} -c
      "import sys, sysconfig; v = '%d.%d' % sys.version_info[:2]; d = 'dist-packages' if 'deb_system' in sysconfig.get_scheme_names() else 'site-packages'; print('python' + v + '/' + d)"
      OUTPUT_VARIABLE _norvane_site OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT _norvane_site)
    set(_norvane_site python3/site-packages)
  endif()
  set(NORVANE_PYTHON_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${_norvane_site})
endif()
set(NORVANE_PYTHON_INSTALL_DIR ${NORVANE_PYTHON_INSTALL_DIR} CACHE STRING
  "Where the Python package is installed (relative to the install prefix, or absolute)")

if(IS_ABSOLUTE ${NORVANE_PYTHON_INSTALL_DIR})
  set(_norvane_library_from_package ${CMAKE_INSTALL_FULL_LIBDIR}/libNorvane.so)
else()
  file(RELATIVE_PATH _norvane_library_from_package
    /prefix/${NORVANE_PYTHON_INSTALL_DIR}/norvane /prefix/${CMAKE_INSTALL_LIBDIR}/libNorvane.so)
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python/_installed.py
"\"\"\"Written by cmake --install: where the installed library lies, relative to this package.\"\"\"

LIBRARY = \"${_norvane_library_from_package}\"
VERSION = \"${PROJECT_VERSION}\"
")
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/python/norvane
  DESTINATION ${NORVANE_PYTHON_INSTALL_DIR}
  PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python/_installed.py
  DESTINATION ${NORVANE_PYTHON_INSTALL_DIR}/norvane)
