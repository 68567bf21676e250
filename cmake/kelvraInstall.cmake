# Installs both libraries, their headers (the export headers generated into
# the build tree among them), one CMake package with the targets
# kelvra::kelvra and kelvra::portfolio, and kelvra.pc and kelvra_portfolio.pc.
include(CMakePackageConfigHelpers)

set(KELVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvra)

install(TARGETS kelvra kelvra_portfolio EXPORT kelvraTargets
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
foreach(pc kelvra kelvra_portfolio)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
