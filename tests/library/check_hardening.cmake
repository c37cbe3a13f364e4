# Fails unless each shipped library is hardened: its relocations are bound at load (BIND_NOW in
# FLAGS, or NOW in FLAGS_1), it has a read-only relocation segment (GNU_RELRO), and it calls
# the stack protector's __stack_chk_fail. Each library of FORTIFIED, which names those that
# make calls whose bounds glibc checks at run time, must also call a checked variant
# (__*_chk); the list is empty in a configuration that does not ask for the checked variants.
# Run as: cmake -DREADELF=<readelf> "-DLIBRARIES=<a.so;b.so>" "-DFORTIFIED=<a.so>"
#   -P check_hardening.cmake
cmake_minimum_required(VERSION 3.25)

function(readelf out)
  execute_process(COMMAND "${READELF}" ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} failed (${result}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(faults "")
foreach(library IN LISTS LIBRARIES)
  readelf(dynamic -d -W "${library}")
  readelf(segments -l -W "${library}")
  readelf(symbols --dyn-syms -W "${library}")
  if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND
     NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
    string(APPEND faults "${library}: relocations are not bound at load (no BIND_NOW)\n")
  endif()
  if(NOT segments MATCHES "GNU_RELRO")
    string(APPEND faults "${library}: no GNU_RELRO segment\n")
  endif()
  if(NOT symbols MATCHES "UND __stack_chk_fail")
    string(APPEND faults "${library}: no call of __stack_chk_fail, so no stack protector\n")
  endif()
  if(library IN_LIST FORTIFIED)
    string(REGEX REPLACE "__stack_chk_fail" "" others "${symbols}")
    if(NOT others MATCHES "UND __[a-z0-9_]+_chk")
      string(APPEND faults "${library}: no checked variant (__*_chk), so not fortified\n")
    endif()
  endif()
endforeach()
if(NOT FORTIFIED)
  message(STATUS "this configuration does not ask for _FORTIFY_SOURCE; the checked variants "
    "are not looked for")
endif()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
