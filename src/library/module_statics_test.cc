#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "base/core/threading/loopers/looper.h"
#include "base/log/statement/log_record_sink.h"

namespace {

// What the probe saw when the set-up called it. Constant-initialised, so valid before any of
// the set-up runs.
int g_probe_calls = 0;
bool g_empty_looper_made_before_probe = false;
bool g_log_sink_registered_before_probe = false;

}  // namespace

// Stands in for the crypto library's probe, which the set-up calls: this executable's
// definition comes before the library's.
extern "C" void CRYPTO_library_init(void) {
  ++g_probe_calls;
  g_empty_looper_made_before_probe = base::threading::EmptyLooper != nullptr;
  g_log_sink_registered_before_probe = base::log::GetLogRecordSink() != nullptr;
}

namespace {

TEST(ModuleStaticsTest, TheCryptoProbeRunsOnceTheEmptyLooperIsMade) {
  EXPECT_EQ(g_probe_calls, 1);
  EXPECT_TRUE(g_empty_looper_made_before_probe);
}

// The logger's wiring comes with the holder of the logger, before the probe.
TEST(ModuleStaticsTest, LogStatementsReachTheLoggerBeforeTheCryptoProbeRuns) {
  EXPECT_EQ(g_probe_calls, 1);
  EXPECT_TRUE(g_log_sink_registered_before_probe);
}

}  // namespace
