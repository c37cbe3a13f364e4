# Fails unless the module's dynamic symbol table defines exactly the eight exports among the
# symbols of its own: the linker's section markers aside, nothing else may be exported.
# Run as: cmake -DNM=<nm> -DMODULE=<libmarlo_ext.so> -P check_exports.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
set(expected InitVorda Init LogEventWithProperty RegisterHttpHandler ReportPanic SetReportFile
  SetUserId UnInit)
list(SORT expected)
string(REPLACE "\n" ";" lines "${table}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    set(name "${CMAKE_MATCH_1}")
    # Versioned definitions of the sanitizer run-times are not the module's own.
    if(NOT name MATCHES "^(_edata|_end|__bss_start|_init|_fini|__asan_.*|__ubsan_.*|__tsan_.*)$")
      list(APPEND found "${name}")
    endif()
  endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
