# Module loading, the executable's and temporary directories, crash records and run-time
# fault handlers, and the thread census.
target_sources(marlo_platform PRIVATE
  crash_context.cc
  modules.cc
  runtime_handlers.cc
  thread_census.cc
)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME platform_modules_test
    SOURCES
      crash_context_test.cc
      modules_test.cc
      runtime_handlers_test.cc
    LIBS marlo_platform)
endif()
