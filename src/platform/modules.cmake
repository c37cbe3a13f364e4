# Module loading, the executable's and temporary directories, directories for the user alone,
# crash records and run-time fault handlers, and the thread census.
target_sources(marlo_platform PRIVATE
  crash_context.cc
  modules.cc
  private_directory.cc
  runtime_handlers.cc
  thread_census.cc
)

# The pure-call hook, linked into each module rather than into this layer.
add_library(marlo_platform_pure_call OBJECT pure_call_hook.cc)
target_include_directories(marlo_platform_pure_call PRIVATE "${PROJECT_SOURCE_DIR}/src")

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME platform_modules_test
    SOURCES
      crash_context_test.cc
      modules_test.cc
      private_directory_test.cc
      runtime_handlers_test.cc
    LIBS marlo_platform)

  # A library built as a module is, with the hook, and a test that does not link the layer.
  add_library(marlo_pure_call_probe SHARED pure_call_probe.cc)
  target_link_libraries(marlo_pure_call_probe PRIVATE marlo_platform marlo_platform_pure_call)
  marlo_add_test(NAME platform_pure_call_test
    SOURCES pure_call_hook_test.cc
    LIBS marlo_pure_call_probe)

  # Test support, not part of the layer: where modules lie in memory, and the stack of every
  # thread as a signal interrupts it.
  add_library(marlo_platform_test_support STATIC module_images.cc thread_stacks.cc)
  target_include_directories(marlo_platform_test_support PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(marlo_platform_test_support PUBLIC marlo_platform)
endif()
