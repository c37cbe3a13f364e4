// The statements on their own, in a binary that links no logger: without a sink they go
// nowhere, and a registered sink takes them all.
#include "base/log/statement/log_record_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/log/statement/log_statement.h"

namespace base::log {
namespace {

struct Taken {
  bool from_site = false;
  std::string file;
  int32_t line = 0;
  std::string function;
  int32_t level = 0;
  std::string text;
};

// What the recording sink below has taken, and the level it answers; this test's thread only.
std::vector<Taken> g_taken;
int32_t g_sink_level = kInfo;

int32_t RecordingLevel() { return g_sink_level; }

void RecordingPrint(std::string&& /*tag*/, std::string&& file, int32_t line,
                    std::string&& function, int32_t level, std::string&& text) {
  g_taken.push_back({false, file, line, function, level, text});
}

void RecordingPrintStatement(std::string_view file, int32_t line, std::string_view function,
                             int32_t level, LogLineBuffer& buffer) {
  g_taken.push_back({true, std::string(file), line, std::string(function), level,
                     std::string(buffer.Text())});
  buffer.Clear();
}

constexpr LogRecordSink kRecordingSink{&RecordingLevel, &RecordingPrint,
                                       &RecordingPrintStatement};

int CountedValue(int* calls) { return ++*calls; }

class LogRecordSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetLogRecordSink(), nullptr) << "nothing in this binary registers a sink";
    g_taken.clear();
    g_sink_level = kInfo;
  }
  void TearDown() override { SetLogRecordSink(nullptr); }
};

TEST_F(LogRecordSinkTest, WithoutASinkEveryLevelPassesAndNothingIsKept) {
  EXPECT_EQ(GetLogLevel(), 7);
  int calls = 0;
  BASE_LOG(kDebug) << "dropped " << CountedValue(&calls);
  EXPECT_EQ(calls, 1);
  DefaultLogSink("", "f.cc", 1, "F", kInfo, "dropped too");
  // The dropped statement left the thread's buffer empty for the next one.
  SetLogRecordSink(&kRecordingSink);
  BASE_LOG(kInfo) << "next";
  ASSERT_EQ(g_taken.size(), 1u);
  EXPECT_EQ(g_taken[0].text, "next");
}

TEST_F(LogRecordSinkTest, ARegisteredSinkSetsTheLevelAndTakesEveryStatement) {
  g_sink_level = kError;
  SetLogRecordSink(&kRecordingSink);
  EXPECT_EQ(GetLogRecordSink(), &kRecordingSink);
  EXPECT_EQ(GetLogLevel(), kError);
  int calls = 0;
  BASE_LOG(kInfo) << "above the level " << CountedValue(&calls);
  EXPECT_EQ(calls, 0);
  const int32_t line = __LINE__ + 1;
  BASE_LOG(kError) << "site " << 3;
  constexpr SourceSite kFixedSite{"fixed_site.cc", 77};
  BASE_LOG_SITE(kFault, kFixedSite) << "fixed";
  // The sink takes records of the seven levels only.
  for (int32_t level : {0, 8, 6}) DefaultLogSink("tag", "f.cc", 9, "F", level, "default");

  ASSERT_EQ(g_taken.size(), 3u);
  EXPECT_TRUE(g_taken[0].from_site);
  EXPECT_EQ(g_taken[0].file, "log_record_sink_test.cc");
  EXPECT_EQ(g_taken[0].line, line);
  EXPECT_EQ(g_taken[0].function, "TestBody");
  EXPECT_EQ(g_taken[0].level, kError);
  EXPECT_EQ(g_taken[0].text, "site 3");
  EXPECT_EQ(g_taken[1].file, "fixed_site.cc");
  EXPECT_EQ(g_taken[1].line, 77);
  EXPECT_EQ(g_taken[1].text, "fixed");
  EXPECT_FALSE(g_taken[2].from_site);
  EXPECT_EQ(g_taken[2].level, kInfo);
  EXPECT_EQ(g_taken[2].text, "default");

  SetLogRecordSink(nullptr);
  EXPECT_EQ(GetLogLevel(), 7);
  BASE_LOG(kFault) << "after";
  EXPECT_EQ(g_taken.size(), 3u);
}

}  // namespace
}  // namespace base::log
