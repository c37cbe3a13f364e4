# Copies the project's source and puts one step up the layers into the copy, case by case: an
# include or a link must fail the configuration (CASES=configure), and a call that no include
# shows must fail the layer's link check (CASES=link). The unchanged copy must configure, and
# build its link check, first. Run with cmake -P; SOURCE_DIR, WORK_DIR, GENERATOR, C_COMPILER,
# CXX_COMPILER and CASES come from the test.

# file | text appended to it | what the failure must say
set(upward_steps
  "src/base/log/statement/log_statement.cc"
  "#include \"base/log/logger/logger.h\"\n"
  "log_statement.cc \\(layer marlo_log_statement\\) includes \"base/log/logger/logger.h\" of layer marlo_logger, which it does not use"

  # A header alone, which no link would show.
  "src/base/core/threading/loopers/looper.h"
  "#include \"base/core/threading/engine/engine.h\"\n"
  "looper.h \\(layer marlo_loopers\\) includes \"base/core/threading/engine/engine.h\" of layer marlo_engine, which it does not use"

  "src/util/time.cc"
  "#include \"tests/support/wait_limit.h\"\n"
  "time.cc \\(layer marlo_util\\) includes \"tests/support/wait_limit.h\", which is in no layer's folder"

  # A cycle: the engine uses the loopers.
  "src/base/core/threading/engine/CMakeLists.txt"
  "target_link_libraries(marlo_loopers PRIVATE marlo::engine)\n"
  "layer marlo_loopers links marlo_engine of layer marlo_engine, which comes after it"

  "src/util/CMakeLists.txt"
  "target_link_libraries(marlo_util PRIVATE marlo::core)\n"
  "layer marlo_util links marlo_core, which belongs to no layer"
)

set(upward_call_file "src/util/time.cc")
set(upward_call [=[
namespace base::threading {
void UnInitEngine();
}  // namespace base::threading
void StopTheEngineFromBelow() { base::threading::UnInitEngine(); }
]=])
set(upward_call_error "undefined reference to `base::threading::UnInitEngine\\(\\)'")

# A fresh copy of what a configuration without tests, benchmarks and examples reads.
function(copy_source dir)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/cmake" "${SOURCE_DIR}/src"
    DESTINATION "${dir}")
endfunction()

function(configure source bin result_var output_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${bin}" -G "${GENERATOR}"
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
      -DCMAKE_BUILD_TYPE=Debug
      -DMARLO_BUILD_TESTS=OFF -DMARLO_BUILD_BENCH=OFF -DMARLO_BUILD_EXAMPLES=OFF
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

function(build bin target result_var output_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${bin}" --target "${target}" --parallel 4
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(source "${WORK_DIR}/source")
set(bin "${WORK_DIR}/build")
copy_source("${source}")
file(REMOVE_RECURSE "${bin}")
configure("${source}" "${bin}" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the unchanged copy did not configure:\n${output}")
endif()

if(CASES STREQUAL "configure")
  list(LENGTH upward_steps length)
  math(EXPR last "${length} - 1")
  foreach(index RANGE 0 ${last} 3)
    math(EXPR text_index "${index} + 1")
    math(EXPR error_index "${index} + 2")
    list(GET upward_steps ${index} file)
    list(GET upward_steps ${text_index} text)
    list(GET upward_steps ${error_index} error)
    copy_source("${source}")
    file(APPEND "${source}/${file}" "${text}")
    configure("${source}" "${bin}" result output)
    if(result EQUAL 0)
      message(FATAL_ERROR "the configuration accepted ${file} with ${text}")
    endif()
    if(NOT output MATCHES "${error}")
      message(FATAL_ERROR "the configuration with ${file} changed failed without saying "
        "\"${error}\":\n${output}")
    endif()
    message(STATUS "refused as it should: ${file} with ${text}")
  endforeach()
elseif(CASES STREQUAL "link")
  build("${bin}" marlo_util_link_check result output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the unchanged copy's link check of util failed:\n${output}")
  endif()
  file(APPEND "${source}/${upward_call_file}" "${upward_call}")
  build("${bin}" marlo_util_link_check result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "the link check of util accepted a call into the engine")
  endif()
  if(NOT output MATCHES "${upward_call_error}")
    message(FATAL_ERROR "the link check of util failed without naming the call:\n${output}")
  endif()
  message(STATUS "refused as it should: a call from util into the engine")
else()
  message(FATAL_ERROR "CASES must be configure or link, not \"${CASES}\"")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
