# Files and file mappings: the logger's cache file and log files.
target_sources(marlo_platform PRIVATE files.cc)

if(MARLO_BUILD_TESTS)
  marlo_add_test(NAME platform_files_test
    SOURCES files_test.cc
    LIBS marlo_platform)
endif()
