// The wiring of log statements to the process's logger: a static object that registers the
// logger's sink at its place in the module's static set-up (util/init_order.h), so that the
// first statement creates the logger. It is an object file of its own, linked into the module
// and, through marlo_core, into the tests, benchmarks and fuzzers; a program that links the
// layers without it has statements that reach no logger.
#include "base/log/logger/logger.h"
#include "base/log/statement/log_record_sink.h"
#include "util/init_order.h"

namespace base::log {
namespace {

struct LoggerWiring {
  LoggerWiring() { SetLogRecordSink(&kProcessLoggerSink); }
};

// Nothing to destroy: the sink stays registered while the module unloads, as the logger stays.
const LoggerWiring g_logger_wiring
    __attribute__((init_priority(util::kLoggerWiringInitPriority)));

}  // namespace
}  // namespace base::log
