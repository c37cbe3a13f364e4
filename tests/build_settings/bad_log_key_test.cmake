# Configures the project with log key and IV texts of the wrong form, each of which must fail
# the configuration with a message naming the setting, and with texts of the right form, which
# must configure. Run with cmake -P; SOURCE_DIR, WORK_DIR and GENERATOR come from the test.
set(refused
  "MARLO_LOG_KEY=9D4C07E3B51A6F28C0E49B7315D2A86"    # 31 characters
  "MARLO_LOG_KEY=9D4C07E3B51A6F28C0E49B7315D2A86F0"  # 33
  "MARLO_LOG_KEY=9d4c07e3b51a6f28c0e49b7315d2a86f"   # lower case
  "MARLO_LOG_KEY=9D4C07E3B51A6F28C0E49B7315D2A86G"   # not hexadecimal
  "MARLO_LOG_IV=F03A8D5C7E19B26"                     # 15
  "MARLO_LOG_IV=F03A8D5C7E19B2640"                   # 17
  "MARLO_LOG_IV="                                    # empty
)
set(accepted "MARLO_LOG_KEY=00112233445566778899AABBCCDDEEFF;MARLO_LOG_IV=0123456789ABCDEF")

function(configure name definitions result_var output_var)
  set(bin "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${bin}")
  set(args)
  foreach(definition IN LISTS definitions)
    list(APPEND args "-D${definition}")
  endforeach()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${bin}" -G "${GENERATOR}"
      -DMARLO_BUILD_TESTS=OFF -DMARLO_BUILD_BENCH=OFF -DMARLO_BUILD_EXAMPLES=OFF ${args}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${bin}")
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(index 0)
foreach(case IN LISTS refused)
  math(EXPR index "${index} + 1")
  string(REGEX MATCH "^[A-Z_]+" setting "${case}")
  configure("refused_${index}" "${case}" result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "the configuration accepted ${case}")
  endif()
  if(NOT output MATCHES "${setting} must be")
    message(FATAL_ERROR "the configuration with ${case} failed without naming ${setting}:\n${output}")
  endif()
  message(STATUS "refused as it should: ${case}")
endforeach()

configure("accepted" "${accepted}" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the configuration refused ${accepted}:\n${output}")
endif()
message(STATUS "accepted as it should: ${accepted}")
