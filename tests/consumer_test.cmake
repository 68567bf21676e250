# cmake -P script: install kelvra into a scratch prefix, then configure,
# build and run the consumer project against that prefix.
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

set(flags "")
if(KELVRA_SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()
file(GLOB_RECURSE pcdirs LIST_DIRECTORIES true ${prefix}/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdirs}")
# The consumer uses this build's compiler: under the sanitizers, objects of
# two compilers do not mix.
run(${CMAKE_COMMAND} -S ${KELVRA_CONSUMER_SOURCE} -B ${KELVRA_WORK_DIR}/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${KELVRA_CXX_COMPILER}
    -DCMAKE_CXX_FLAGS=${flags})
run(${CMAKE_COMMAND} --build ${KELVRA_WORK_DIR}/build)
run(${KELVRA_WORK_DIR}/build/with_cmake)
run(${KELVRA_WORK_DIR}/build/with_pkgconfig)
file(READ /proc/cpuinfo cpuinfo)
if(cpuinfo MATCHES " avx ")
  run(${KELVRA_WORK_DIR}/build/with_avx)
endif()
