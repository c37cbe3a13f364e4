# Thread handles and apartments, which the looper threads use.
target_sources(marlo_platform PRIVATE
  com_apartment.cc
  thread_handles.cc
)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME platform_threads_test
    SOURCES
      com_apartment_test.cc
      thread_handles_test.cc
    LIBS marlo_platform
    LABELS tsan)
endif()
