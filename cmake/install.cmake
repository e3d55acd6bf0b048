# Installation: the shared library, its C header, a CMake package
# (find_package(Norvane) with the imported target Norvane::Norvane) and a
# pkg-config file (pkg-config --cflags --libs norvane).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Norvane)

install(TARGETS Norvane EXPORT NorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/norvane.h ${CMAKE_CURRENT_SOURCE_DIR}/include/norvane2d.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT NorvaneTargets NAMESPACE Norvane:: FILE NorvaneTargets.cmake
  DESTINATION ${NORVANE_CMAKE_DIR})

# The package configuration: the imported target comes from NorvaneTargets.cmake.
set(_norvane_config_in ${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfig.cmake.in)
file(WRITE ${_norvane_config_in} [=[
@PACKAGE_INIT@
# Norvane: one-dimensional nematic liquid-crystal cell, C interface in norvane.h.
# Provides the imported target Norvane::Norvane (shared library + include path).
include("${CMAKE_CURRENT_LIST_DIR}/NorvaneTargets.cmake")
check_required_components(Norvane)
]=])
configure_package_config_file(${_norvane_config_in}
  ${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfig.cmake
  INSTALL_DESTINATION ${NORVANE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/NorvaneConfigVersion.cmake
  DESTINATION ${NORVANE_CMAKE_DIR})

# pkg-config, relative to its own location so that the installed tree may move.
file(RELATIVE_PATH _norvane_pc_to_prefix
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" _norvane_pc_to_prefix "${_norvane_pc_to_prefix}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/norvane.pc
"prefix=\${pcfiledir}/${_norvane_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: Norvane
Description: One-dimensional nematic liquid-crystal cell: equilibrium and dynamics through a C interface
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -lNorvane
Libs.private: -lstdc++ -lm
Cflags: -I\${includedir}
")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/norvane.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python package beside the library.
include(${CMAKE_CURRENT_LIST_DIR}/python_install.cmake)
