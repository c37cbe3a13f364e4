# The test-side reader of log files, written from the record format alone so that round trips
# through it catch faults of the encoder.
add_library(log_file_decoder STATIC log_file_decoder.cc)
target_include_directories(log_file_decoder PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(log_file_decoder PRIVATE marlo::zlib marlo::crypto)

marlo_add_test(NAME log_file_decoder_test
  SOURCES log_file_decoder_test.cc
  LIBS log_file_decoder marlo_core)
