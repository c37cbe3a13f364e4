# Support for the logging tests.
target_sources(marlo_platform PRIVATE full_device.cc)
