marlo_add_benchmark(NAME util_bench SOURCES util_benchmark.cc LIBS marlo_core)
