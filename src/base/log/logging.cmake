target_sources(marlo_core PRIVATE
  log_files.cc
  log_line_format.cc
  log_statement.cc
  log_task_queue.cc
  logger.cc
  logger_worker.cc
)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME log_test
    SOURCES
      log_files_test.cc
      log_line_format_test.cc
      log_statement_test.cc
      log_task_queue_test.cc
      logger_test.cc
    LIBS marlo_core marlo_platform_testing
    LABELS tsan)
endif()
