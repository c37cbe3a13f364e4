# The watchdog's cost per message on a watched looper.
marlo_add_benchmark(NAME watchdog_bench SOURCES watchdog_benchmark.cc LIBS marlo_core)
