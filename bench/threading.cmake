# Cross-thread posting on the event-loop looper against a plain libuv queue and Boost.Asio,
# and posting and removing at large queue sizes.
find_package(Boost REQUIRED)
marlo_add_benchmark(NAME threading_bench SOURCES threading_benchmark.cc
  LIBS marlo_core Boost::headers)
