# Test-only helpers of the platform layer: child processes, a small file system and a file size
# limit, for the logging fault tests. Never part of a shipped library.
if(MARLO_BUILD_TESTS)
  add_library(marlo_platform_testing STATIC
    child_process.cc
    file_size_limit.cc
    small_file_system.cc
  )
  target_include_directories(marlo_platform_testing PUBLIC "${PROJECT_SOURCE_DIR}/src")
endif()
