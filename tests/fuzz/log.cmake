# The log cache's attach rules over arbitrary cache file contents.
marlo_add_fuzzer(NAME cache_attach_fuzzer SOURCES cache_attach_fuzzer.cc LIBS marlo_core)
