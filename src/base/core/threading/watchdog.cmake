# The watchdog: registries and switches, the looper and message checkers, observers.
target_sources(marlo_core PRIVATE
  check_config.cc
  looper_checker_impl.cc
  msg_checker_impl.cc
  watchdog_impl.cc
)
