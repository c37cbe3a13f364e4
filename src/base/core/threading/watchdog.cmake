# The watchdog: registries and switches, the looper and message checkers, observers.
target_sources(marlo_core PRIVATE
  check_config.cc
  looper_checker_impl.cc
  msg_checker_impl.cc
  watchdog_impl.cc
)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME watchdog_test
    SOURCES
      looper_checker_impl_test.cc
      watchdog_impl_test.cc
    LIBS marlo_core
    LABELS tsan)
endif()
