# Round trips through the real logger and crash survival, read back with the decoder.
marlo_add_test(NAME log_end_to_end_test
  SOURCES
    crash_survival_test.cc
    logger_end_to_end_test.cc
  LIBS marlo_core log_file_decoder marlo_platform_testing
  LABELS tsan)
