# Loopers, messages, threads, looper threads and the engine.

target_sources(marlo_core PRIVATE
  engine.cc
  looper.cc
  looper_thread.cc
  message_looper_default.cc
  message_looper_impl.cc
  message_pool.cc
  message_queue.cc
  module_lifetime.cc
  queued_message.cc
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
      message_pool_test.cc
      message_queue_test.cc
      thread_test.cc
    LIBS marlo_core
    LABELS tsan)
endif()
