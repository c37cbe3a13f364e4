# Fails when the module asks the process for __cxa_pure_virtual: its pure virtual calls would
# then go to whichever definition the host loaded first, which in a host without the platform
# library is the C++ run-time library's, and never reach the crash agent's handler.
# Run as: cmake -DNM=<nm> -DMODULE=<libmarlo_ext.so> -P check_pure_call.cmake
execute_process(COMMAND "${NM}" -D --undefined-only "${MODULE}"
  OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
if(table MATCHES "[ \n]__cxa_pure_virtual[\n@]")
  message(FATAL_ERROR "${MODULE} leaves __cxa_pure_virtual to the process")
endif()
