# The window looper, on the platform's message-only windows, and the platform looper, on a
# strategy that a host supplies.
target_sources(marlo_core PRIVATE
  message_looper_platform.cc
  message_looper_win.cc
)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME window_looper_test
    SOURCES
      message_looper_platform_test.cc
      message_looper_win_test.cc
    LIBS marlo_core
    LABELS tsan)
endif()
