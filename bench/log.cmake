# The logger against spdlog's asynchronous logger, and its worker against the bare encoding
# work.
find_package(spdlog REQUIRED)
marlo_add_benchmark(NAME log_bench SOURCES log_benchmark.cc
  LIBS marlo_core spdlog::spdlog marlo::zlib marlo::crypto)
