# Installs the build into a fresh prefix in a temporary directory, compiles a host there with
# the system's C compiler against the installed header alone, and runs it from a directory of
# its own: the host must load the module from the prefix, reach its exports and get the
# platform library from the prefix as well, not from the build tree. The installed header of
# crash agents must compile on its own too.
# Run as: cmake -DBUILD_DIR=<build> -DHOST_SOURCE=<installed_host.c> [-DHOST_FLAGS=<flags>]
#   -P installed_host_test.cmake
find_program(CC NAMES cc REQUIRED)
find_program(CXX NAMES c++ REQUIRED)
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")

execute_process(COMMAND mktemp -d OUTPUT_VARIABLE tmp OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot make a temporary directory")
endif()

function(check what result output)
  if(NOT result EQUAL 0)
    file(REMOVE_RECURSE "${tmp}")
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
endfunction()

set(prefix "${tmp}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
check("cmake --install" "${result}" "${output}")
file(GLOB_RECURSE module "${prefix}/*/libmarlo_ext.so")
if(NOT module)
  file(REMOVE_RECURSE "${tmp}")
  message(FATAL_ERROR "no libmarlo_ext.so installed under ${prefix}")
endif()

file(MAKE_DIRECTORY "${tmp}/host" "${tmp}/elsewhere")
execute_process(COMMAND "${CC}" ${host_flags} -std=c11 -Wall -Werror "-I${prefix}/include"
    "${HOST_SOURCE}" -ldl -o "${tmp}/host/installed_host"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
check("compiling the host" "${result}" "${output}")
execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only -Wall -Werror "-I${prefix}/include"
    -x c++ "${prefix}/include/marlo_crash_agent.h"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
check("compiling the installed crash agent header" "${result}" "${output}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH "${tmp}/host/installed_host"
    "${module}"
  WORKING_DIRECTORY "${tmp}/elsewhere"
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
check("running the host" "${result}" "${output}${errors}")
get_filename_component(libdir "${module}" DIRECTORY)
string(CONCAT expected
  "^handler: POST this is a test\nRegisterHttpHandler returned 7\n"
  "report installed host event\nInit at [0-9]+\nUnInit at [0-9]+\n"
  "platform library: ${libdir}/libmarlo_platform.so\n$")
file(REMOVE_RECURSE "${tmp}")
if(NOT output MATCHES "${expected}")
  message(FATAL_ERROR "the host wrote:\n${output}\nexpected:\n${expected}")
endif()
