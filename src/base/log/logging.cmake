target_sources(marlo_core PRIVATE
  log_statement.cc
  logger.cc
)
