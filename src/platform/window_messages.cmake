# Message-only windows, per-thread message queues and window timers.
target_sources(marlo_platform PRIVATE window_messages.cc)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME platform_window_messages_test
    SOURCES window_messages_test.cc
    LIBS marlo_platform
    LABELS tsan)
endif()
