# Support for the logging tests and benchmarks.
target_sources(marlo_platform PRIVATE
  full_device.cc
  resource_usage.cc
)
