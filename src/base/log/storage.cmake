# Record encoding and the cache file in front of the log files.
target_sources(marlo_core PRIVATE
  log_mmap_buffer.cc
  log_record_encoding.cc
)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME log_storage_test
    SOURCES
      log_mmap_buffer_test.cc
      log_record_encoding_test.cc
    LIBS marlo_core log_file_decoder)
endif()
