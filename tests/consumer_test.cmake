# cmake -P script: installs kelvra into a scratch prefix, then builds and runs
# tests/consumer (through the CMake package and through pkg-config, with
# each compiler, with and without -mavx) and the README's build blocks and
# snippets as written, all under -Wall -Wextra -Werror.
#   -DKELVRA_BINARY_DIR  -DKELVRA_CONSUMER_SOURCE  -DKELVRA_WORK_DIR
#   -DKELVRA_README  -DKELVRA_DATA_DIR  -DKELVRA_SANITIZE
#   -DKELVRA_CXX_COMPILER (this build's)  -DKELVRA_CONSUMER_COMPILERS (list)
file(REMOVE_RECURSE ${KELVRA_WORK_DIR})
set(prefix ${KELVRA_WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${KELVRA_BINARY_DIR} --prefix ${prefix})

# The library uses Ipopt's headers only; the caller's program links Ipopt.
file(GLOB_RECURSE libs ${prefix}/lib*/libkelvra.so)
execute_process(COMMAND readelf -d ${libs} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "libipopt")
  message(FATAL_ERROR "libkelvra.so must not link Ipopt:\n${dynamic}")
endif()
get_filename_component(libdir ${libs} DIRECTORY)

# The installed program finds the solver modules beside its libraries, and
# links none of the libraries they pull in.
if(EXISTS ${prefix}/bin/kelvra)
  execute_process(COMMAND readelf -d ${libdir}/libkelvra_portfolio.so
    OUTPUT_VARIABLE dynamic)
  if(dynamic MATCHES "libipopt|libalglib|libClp|lapack|blas")
    message(FATAL_ERROR "libkelvra_portfolio.so links a solver's library "
                        "its modules should open:\n${dynamic}")
  endif()
  file(WRITE ${KELVRA_WORK_DIR}/mu.txt "0.1\n0.2\n")
  file(WRITE ${KELVRA_WORK_DIR}/cov.csv "0.04,0.01\n0.01,0.09\n")
  foreach(solver ipopt alglib alglib-ipm dense-qp)
    run(${prefix}/bin/kelvra optimize --mu ${KELVRA_WORK_DIR}/mu.txt
        --cov ${KELVRA_WORK_DIR}/cov.csv --objective min-variance
        --solver ${solver})
  endforeach()
endif()

set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)

# Under the sanitizers objects of two compilers do not mix: the callers then
# use this build's compiler only, with the same instrumentation.
set(flags "")
set(compilers ${KELVRA_CONSUMER_COMPILERS})
if(KELVRA_SANITIZE)
  set(flags "-fsanitize=address,undefined")
  set(compilers ${KELVRA_CXX_COMPILER})
endif()
file(READ /proc/cpuinfo cpuinfo)
set(variants plain)
if(cpuinfo MATCHES " avx ")
  list(APPEND variants avx)
endif()

# The README's fenced blocks announced for the consumer, and its snippets.
set(readme ${KELVRA_WORK_DIR}/readme)
file(MAKE_DIRECTORY ${readme})
run(awk -v dir=${readme} -f ${KELVRA_CONSUMER_SOURCE}/readme_blocks.awk
    ${KELVRA_README})
file(COPY ${KELVRA_CONSUMER_SOURCE}/readme/main.cpp DESTINATION ${readme})
foreach(block CMakeLists.txt build.sh)
  if(NOT EXISTS ${readme}/${block})
    message(FATAL_ERROR "README.md announces no <!-- consumer: ${block} -->")
  endif()
endforeach()

foreach(compiler IN LISTS compilers)
  get_filename_component(name ${compiler} NAME)
  message(STATUS "callers built with ${name}")
  set(build ${KELVRA_WORK_DIR}/build-${name})
  run(${CMAKE_COMMAND} -S ${KELVRA_CONSUMER_SOURCE} -B ${build}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${compiler}
      -DCMAKE_CXX_FLAGS=${flags})
  run(${CMAKE_COMMAND} --build ${build})
  foreach(variant IN LISTS variants)
    run(${build}/with_cmake_${variant})
    run(${build}/with_pkgconfig_${variant})
  endforeach()

  set(app ${KELVRA_WORK_DIR}/readme-cmake-${name})
  run(${CMAKE_COMMAND} -S ${readme} -B ${app}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${compiler}
      "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${flags}")
  run(${CMAKE_COMMAND} --build ${app})
  run(${app}/app ${KELVRA_DATA_DIR})
endforeach()

# The pkg-config block as written, its g++ given the warning flags.
set(cxx g++)
if(KELVRA_SANITIZE)
  set(cxx ${KELVRA_CXX_COMPILER})
endif()
file(WRITE ${readme}/warned.sh
  "g++() { command ${cxx} -Wall -Wextra -Werror ${flags} \"$@\"; }\n"
  "set -e\n"
  "source ./build.sh\n")
execute_process(COMMAND bash warned.sh WORKING_DIRECTORY ${readme}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's pkg-config block failed (${rc})")
endif()
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
    ${readme}/app ${KELVRA_DATA_DIR})
