# Loopers, messages, threads, looper threads and the engine.
target_sources(marlo_core PRIVATE
  looper.cc
  signal_mutex.cc
)
