# Installs the three libraries, their headers (the export headers generated into
# the build tree among them), one CMake package with the targets
# kelvra::kelvra, kelvra::qp and kelvra::portfolio, and kelvra.pc,
# kelvra_qp.pc and kelvra_portfolio.pc.
include(CMakePackageConfigHelpers)

set(KELVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvra)

install(TARGETS kelvra kelvra_qp kelvra_portfolio EXPORT kelvraTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kelvra_cli)
  install(TARGETS kelvra_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY include/kelvra ${PROJECT_BINARY_DIR}/include/kelvra
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kelvraTargets NAMESPACE kelvra:: DESTINATION ${KELVRA_CMAKE_DIR})

configure_package_config_file(cmake/kelvraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelvraConfig.cmake
  INSTALL_DESTINATION ${KELVRA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/kelvraConfig.cmake
  ${PROJECT_BINARY_DIR}/kelvraConfigVersion.cmake
  cmake/kelvraDependencies.cmake
  DESTINATION ${KELVRA_CMAKE_DIR})

# kelvra.pc finds its prefix from its own place, so that an install with
# --prefix elsewhere than the configured prefix still works.
file(RELATIVE_PATH KELVRA_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
# The dependencies' include folders go to callers as -isystem, as the CMake
# targets give them, so that a caller's -Wall -Wextra -Werror is not about
# Ipopt's or Eigen's headers. pkg-config would pass a Requires: module's
# folders with -I, so the modules are spelled out here instead.
get_target_property(KELVRA_EIGEN_INCLUDE_DIRS Eigen3::Eigen
  INTERFACE_INCLUDE_DIRECTORIES)
set(KELVRA_PC_SYSTEM_DIRS ${KELVRA_EIGEN_INCLUDE_DIRS}
  ${KELVRA_IPOPT_INCLUDE_DIRS} ${KELVRA_CLP_INCLUDE_DIRS} ${ALGLIB_INCLUDE_DIRS})
list(REMOVE_DUPLICATES KELVRA_PC_SYSTEM_DIRS)
# -isystem /usr/include would reorder the compiler's own search path.
list(REMOVE_ITEM KELVRA_PC_SYSTEM_DIRS /usr/include)
set(KELVRA_PC_CFLAGS ${KELVRA_IPOPT_CFLAGS_OTHER} ${KELVRA_CLP_CFLAGS_OTHER})
foreach(dir IN LISTS KELVRA_PC_SYSTEM_DIRS)
  list(APPEND KELVRA_PC_CFLAGS -isystem ${dir})
endforeach()
list(JOIN KELVRA_PC_CFLAGS " " KELVRA_PC_CFLAGS)
# The engine's headers include Eigen's only.
set(KELVRA_PC_QP_CFLAGS "")
foreach(dir IN LISTS KELVRA_EIGEN_INCLUDE_DIRS)
  if(NOT dir STREQUAL /usr/include)
    string(APPEND KELVRA_PC_QP_CFLAGS " -isystem ${dir}")
  endif()
endforeach()
list(JOIN KELVRA_CLP_LDFLAGS " " KELVRA_PC_CLP_LIBS)

foreach(pc kelvra kelvra_qp kelvra_portfolio)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
