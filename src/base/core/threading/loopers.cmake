# Loopers, messages, threads, looper threads and the engine.

# The platform's thread handles and apartments, which only looper threads use.
target_sources(marlo_platform PRIVATE
  ${PROJECT_SOURCE_DIR}/src/platform/com_apartment.cc
  ${PROJECT_SOURCE_DIR}/src/platform/thread_handles.cc
)

target_sources(marlo_core PRIVATE
  looper.cc
  looper_thread.cc
  message_looper_default.cc
  message_looper_impl.cc
  signal_mutex.cc
  thread.cc
  thread_impl.cc
)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME loopers_test
    SOURCES
      engine_test.cc
      looper_test.cc
      looper_thread_test.cc
      message_looper_default_test.cc
      message_looper_impl_test.cc
      thread_test.cc
    LIBS marlo_core
    LABELS tsan)
  marlo_add_test(NAME platform_threads_test
    SOURCES
      ${PROJECT_SOURCE_DIR}/src/platform/com_apartment_test.cc
      ${PROJECT_SOURCE_DIR}/src/platform/thread_handles_test.cc
    LIBS marlo_platform
    LABELS tsan)
endif()
