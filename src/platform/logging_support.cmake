# Support for the logging tests and benchmarks.
target_sources(marlo_platform PRIVATE
  resource_usage.cc
)
