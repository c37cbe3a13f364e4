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

  # Test support, not part of the layer: where modules lie in memory, and the stack of every
  # thread as a signal interrupts it.
  add_library(marlo_platform_test_support STATIC module_images.cc thread_stacks.cc)
  target_include_directories(marlo_platform_test_support PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(marlo_platform_test_support PUBLIC marlo_platform)
endif()
