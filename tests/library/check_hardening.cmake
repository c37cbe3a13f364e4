# Fails unless each shipped library is hardened: its relocations are bound at load (BIND_NOW in
# FLAGS, or NOW in FLAGS_1), it has a read-only relocation segment (GNU_RELRO), and it calls
# the stack protector's __stack_chk_fail. With FORTIFIED set (a GCC build with
# _FORTIFY_SOURCE), no library may call a formatted-output function of the C library that GCC
# turns into its checked variant whenever it fortifies, and the libraries together must call a
# checked variant (__*_chk).
# Run as: cmake -DREADELF=<readelf> "-DLIBRARIES=<a.so;b.so>" -DFORTIFIED=<ON|OFF>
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

set(always_checked "(v?(f|d|s|sn|as)?w?printf)")
set(faults "")
set(checked "")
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
  if(FORTIFIED)
    string(REGEX MATCHALL "UND ${always_checked}@" unchecked "${symbols}")
    list(TRANSFORM unchecked REPLACE "^UND (.*)@$" "\\1")
    if(unchecked)
      string(APPEND faults "${library}: unchecked calls of ${unchecked}, so not fortified\n")
    endif()
    string(REGEX REPLACE "__stack_chk_fail" "" others "${symbols}")
    string(REGEX MATCHALL "UND __[a-z0-9_]+_chk" found "${others}")
    list(APPEND checked ${found})
  endif()
endforeach()
if(FORTIFIED AND NOT checked)
  string(APPEND faults "no library calls a checked variant (__*_chk), so none is fortified\n")
elseif(NOT FORTIFIED)
  message(STATUS "the checked variants are not looked for in this configuration")
endif()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
