# Builds everything here hardened as Debian builds its packages: a stack protector in every
# function with a local array or a local whose address is taken; glibc's checked variants of
# the string, memory and formatted-output functions wherever the compiler knows the size of
# the object written (_FORTIFY_SOURCE=2); and relocations bound at load (BIND_NOW), so that
# the whole relocation table can be made read-only once the library is loaded (full RELRO).
# Sets MARLO_FORTIFY_CONDITION to a generator expression that is 1 in the configurations built
# with the checked variants and 0 in the others.
set(MARLO_FORTIFY_CONDITION 0)
if(NOT MARLO_HARDENING)
  return()
endif()

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# The checked variants need optimisation, and glibc warns when asked for them without it: so
# only in the optimised configurations. Nor under a sanitizer, which does not intercept them and
# would miss the faults inside them that it exists to find; nor where the flags already choose
# a level of their own.
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=|_FORTIFY_SOURCE")
  set(MARLO_FORTIFY_CONDITION "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_definitions("$<${MARLO_FORTIFY_CONDITION}:_FORTIFY_SOURCE=2>")
endif()
