# Finds kelvra's dependencies and gives each an imported target. Used by the
# build and installed beside the package config, so that a consumer gets the
# same targets.
include(CMakeFindDependencyMacro)
find_dependency(Eigen3 3.3 NO_MODULE)
find_dependency(Boost)
find_dependency(PkgConfig)
pkg_check_modules(KELVRA_IPOPT QUIET IMPORTED_TARGET GLOBAL ipopt)
pkg_check_modules(KELVRA_CLP QUIET IMPORTED_TARGET GLOBAL clp coinutils)
if(NOT KELVRA_IPOPT_FOUND OR NOT KELVRA_CLP_FOUND)
  message(FATAL_ERROR "kelvra needs Ipopt, Clp and CoinUtils (pkg-config "
                      "modules ipopt, clp, coinutils)")
endif()

# Ipopt's headers without its library: the caller links Ipopt itself.
if(NOT TARGET kelvra::ipopt_headers)
  add_library(kelvra::ipopt_headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(kelvra::ipopt_headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${KELVRA_IPOPT_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${KELVRA_IPOPT_CFLAGS_OTHER}")
endif()
if(NOT TARGET kelvra::clp)
  add_library(kelvra::clp INTERFACE IMPORTED GLOBAL)
  set_target_properties(kelvra::clp PROPERTIES
    INTERFACE_LINK_LIBRARIES PkgConfig::KELVRA_CLP)
endif()
# Ipopt with its library, for programs that run the solve (tests, examples).
if(NOT TARGET kelvra::ipopt)
  add_library(kelvra::ipopt INTERFACE IMPORTED GLOBAL)
  set_target_properties(kelvra::ipopt PROPERTIES
    INTERFACE_LINK_LIBRARIES PkgConfig::KELVRA_IPOPT)
endif()

# ALGLIB ships a config file that sets variables only.
find_dependency(ALGLIB)
if(NOT TARGET kelvra::alglib)
  add_library(kelvra::alglib UNKNOWN IMPORTED GLOBAL)
  set_target_properties(kelvra::alglib PROPERTIES
    IMPORTED_LOCATION "${ALGLIB_LIB}"
    INTERFACE_INCLUDE_DIRECTORIES "${ALGLIB_INCLUDE_DIRS}")
endif()
