# Messages per second through the window-message layer and the window looper.
marlo_add_benchmark(NAME window_looper_bench SOURCES window_looper_benchmark.cc LIBS marlo_core)
