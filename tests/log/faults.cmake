# The logger under faults of the disk and the log directory, read back with the decoder.
marlo_add_test(NAME log_fault_test
  SOURCES log_fault_test.cc
  LIBS marlo_core log_file_decoder marlo_platform_testing)
