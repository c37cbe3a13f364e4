// Round trips through the real logger: records go in through PrintLog or log statements and
// come back out of the log files through the test-side decoder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log/logger/logger.h"
#include "base/log/statement/log_statement.h"
#include "build_settings.h"
#include "platform/process.h"
#include "tests/support/log_file_decoder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/worker_probe.h"

namespace base::log {
namespace {

constexpr uint64_t kStart = 1709618829045;  // 2024/03/05 14:07:09.045 at UTC+8

// The columns of one decoded line without a tag.
struct Columns {
  std::string time;
  std::string level;
  std::string pid;
  std::string thread_id;
  std::string file_line;
  std::string function;
  std::string message;
};

// Cuts the leading columns at fixed offsets, each followed by a bar. The function column starts at
// 82 and varies in length, so its end is searched for. In a 117-byte line with IdFromLooper the
// bar is at 94, and 117 - 94 - 2 leaves a 21-character message without its newline. A line under
// 84 bytes, too short for a bar and a newline after offset 82, gives empty columns.
Columns Split(const std::string& line) {
  Columns c;
  if (line.size() < 84) return c;
  c.time = line.substr(0, 23);
  c.level = line.substr(24, 8);
  c.pid = line.substr(33, 8);
  c.thread_id = line.substr(42, 8);
  c.file_line = line.substr(51, 30);
  size_t bar = line.find('|', 82);
  c.function = line.substr(82, bar - 82);
  c.message = line.substr(bar + 1, line.size() - bar - 2);
  return c;
}

// Reads the digits at their fixed places, so 2024/03/05 14:07:09.045 gives 1709618829045, the
// value of kStart.
uint64_t TimeColumnMsec(const std::string& time) {
  auto number = [&time](size_t at, size_t width) { return std::stoi(time.substr(at, width)); };
  return Utc8Msec(number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2),
                  number(17, 2), number(20, 3));
}

// A decoding error fails the test without stopping it, and the caller goes on with the lines that
// were returned.
std::vector<std::string> Decode(const std::string& path, const std::string& key = MARLO_LOG_KEY,
                                const std::string& iv = MARLO_LOG_IV) {
  std::string error;
  std::vector<std::string> lines = log_decoder::DecodeLogFile(path, key, iv, &error);
  EXPECT_EQ(error, "") << path;
  return lines;
}

// Keeps the flags and body sizes that Decode drops. It knows the build's key only, so it does not
// suit files written under another one.
std::vector<log_decoder::DecodedRecord> DecodeRecords(const std::string& path) {
  std::string error;
  auto records =
      log_decoder::DecodeLogRecords(ReadWholeFile(path), MARLO_LOG_KEY, MARLO_LOG_IV, &error);
  EXPECT_EQ(error, "") << path;
  return records;
}

// Only the last extension counts, so zdr.log.mmap3 is left out. Directory iteration has no set
// order; sorting puts the hour files in time order.
std::vector<std::string> LogFilesIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".log") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(LoggerEndToEndTest, StatementsOfEveryLevelComeBackFromTheFile) {
  ScratchDir dir;
  Logger* logger = GetLogger();
  ASSERT_NE(logger, nullptr);
  logger->SetLogDir(dir.Path().c_str());
  logger->SetLogLevel(7);
  logger->Flush();
  // This and the reading after the flush bracket the time of each record, since this test runs on
  // the real clock.
  const uint64_t before = util::GetTimestampMsec();
  int32_t line = 0;
  for (int32_t level = 1; level <= 7; ++level) {
    // Must stay directly above the log statement: a line put between the two makes the expected
    // line number wrong.
    line = __LINE__ + 1;
    BASE_LOG(level) << "level " << level << " says " << -level * 1000;
  }
  logger->Flush();
  const uint64_t after = util::GetTimestampMsec();
  // GetLogger's logger is not this test's own, so its settings are replaced before the scratch
  // directory goes.
  logger->SetLogLevel(6);
  logger->SetLogDir("");
  logger->Flush();

  // The worker's own file work logs trace records of the mapping too; keep this test's.
  std::vector<std::string> lines;
  for (const std::string& file : LogFilesIn(dir.Path())) {
    for (std::string& l : Decode(file)) {
      if (Split(l).file_line.starts_with("logger_end_to_end_test.cc:")) {
        lines.push_back(std::move(l));
      }
    }
  }
  // Indexed by level - 1 and padded to the eight characters that Split cuts for the level.
  const char* kNames[] = {"fault   ", "cr_error", "error   ", "warning ",
                          "critical", "info    ", "debug   "};
  ASSERT_EQ(lines.size(), 7u);
  const std::string file_line = "logger_end_to_end_test.cc:" + std::to_string(line);
  for (int32_t level = 1; level <= 7; ++level) {
    Columns c = Split(lines[static_cast<size_t>(level - 1)]);
    EXPECT_EQ(c.level, kNames[level - 1]);
    // Padded and then cut to eight characters, so 4321 is followed by four spaces and a longer id
    // loses its end.
    EXPECT_EQ(c.pid, fmt::format("{:<8}", platform::CurrentProcessId()).substr(0, 8));
    EXPECT_EQ(c.thread_id, ThreadIdText(platform::CurrentThreadId()));
    // The file name and colon take 26 of the column's 30 characters, which leaves room for a line
    // number of up to four digits.
    EXPECT_EQ(c.file_line, file_line + std::string(30 - file_line.size(), ' '));
    // GoogleTest turns a test's body into a method named TestBody. Its eight letters are padded to
    // ten, while a longer name such as IdFromLooper stands in full.
    EXPECT_EQ(c.function, "TestBody  ");
    EXPECT_EQ(c.message,
              "level " + std::to_string(level) + " says " + std::to_string(-level * 1000));
    uint64_t time = TimeColumnMsec(c.time);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
  }
}

// A logger of its own under a fixed clock in a scratch directory.
class OwnLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_unique<LoggerImpl>(std::make_unique<LogSettings>());
    probe = std::make_unique<WorkerProbe>(*logger);
  }
  void Log(int32_t level, const std::string& message) {
    logger->PrintLog("", "end_to_end", 1, "Log", level, std::string(message));
  }
  // The hour needs two digits, as to_string adds no leading zero: 14 gives zdr_2024030514.log.
  std::string HourFile(int hour) {
    return dir.File("zdr_20240305" + std::to_string(hour) + ".log");
  }

  // Members are destroyed from the last to the first, so the probe goes before the logger it
  // refers to, and the logger before the directory and clock it works with. Keep this order.
  TestClock clock{kStart};
  ScratchDir dir;
  std::unique_ptr<LoggerImpl> logger;
  std::unique_ptr<WorkerProbe> probe;
};

TEST_F(OwnLoggerTest, WorkedExampleLineIsStoredCompressedAndEncrypted) {
  logger->SetLogDir(dir.Path().c_str());
  logger->PrintLog("", "looper_thread", 454, "IdFromLooper", 6, "host mutex is nullptr");
  logger->PrintLog("", "looper_thread", 454, "IdFromLooper", 6, "host mutex is nullptr");
  logger->Flush();
  const std::string expected = "2024/03/05 14:07:09.045|info    |" +
                               fmt::format("{:<8}", platform::CurrentProcessId()).substr(0, 8) +
                               "|" + ThreadIdText(platform::CurrentThreadId()) +
                               "|looper_thread:454             |IdFromLooper|"
                               "host mutex is nullptr\n";
  // 82 characters of fixed columns, 12 of function name, a bar, 21 of message and a newline.
  ASSERT_EQ(expected.size(), 117u);
  auto records = DecodeRecords(HourFile(14));
  ASSERT_EQ(records.size(), 2u);
  // The same text is logged twice to show that the two records differ only in the bit worth 8,
  // which marks the first record of a stream: 15 against 7.
  EXPECT_EQ(records[0].flags, 15);
  EXPECT_EQ(records[1].flags, 7);
  EXPECT_EQ(records[0].text, expected);
  EXPECT_EQ(records[1].text, expected);
}

TEST_F(OwnLoggerTest, RecordsUseTheKeySetAtRunTime) {
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  const std::string iv = "0123456789ABCDEF";
  // With equal keys the last check of this test could not tell which one was used.
  ASSERT_NE(key, MARLO_LOG_KEY);
  ASSERT_TRUE(logger->SetEncryptKey(key.c_str(), iv.c_str()));
  logger->SetLogDir(dir.Path().c_str());
  Log(6, "under the new key");
  logger->Flush();
  std::vector<std::string> lines = Decode(HourFile(14), key, iv);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Split(lines[0]).message, "under the new key");
  std::string error;
  auto with_build_key =
      log_decoder::DecodeLogData(ReadWholeFile(HourFile(14)), MARLO_LOG_KEY, MARLO_LOG_IV, &error);
  // Decoding with the wrong key may end in an error, in no lines or in garbage. Each of these
  // passes; only the readable message fails.
  EXPECT_TRUE(!error.empty() || with_build_key.empty() ||
              with_build_key[0].find("under the new key") == std::string::npos);
}

TEST_F(OwnLoggerTest, TheFirstRecordOfANewHourMovesToThatHoursFile) {
  clock.SetMsec(Utc8Msec(2024, 3, 5, 14, 59, 59, 999));
  logger->SetLogDir(dir.Path().c_str());
  Log(6, "last of 14");
  // Lets the worker deal with the first record before the clock moves on by one millisecond, from
  // 14:59:59.999 to 15:00:00.000.
  probe->Wait();
  clock.SetMsec(Utc8Msec(2024, 3, 5, 15, 0, 0, 0));
  Log(6, "first of 15");
  logger->Flush();
  std::vector<std::string> fourteen = Decode(HourFile(14));
  std::vector<std::string> fifteen = Decode(HourFile(15));
  ASSERT_EQ(fourteen.size(), 1u);
  ASSERT_EQ(fifteen.size(), 1u);
  EXPECT_EQ(Split(fourteen[0]).message, "last of 14");
  EXPECT_EQ(Split(fifteen[0]).message, "first of 15");
  // A new file starts a new stream.
  EXPECT_EQ(DecodeRecords(HourFile(15))[0].flags & log_decoder::kFirstRecord,
            log_decoder::kFirstRecord);
}

TEST_F(OwnLoggerTest, AFaultIsWrittenOutAtOnceWithWhatCameBefore) {
  logger->SetLogDir(dir.Path().c_str());
  Log(6, "info before");
  probe->Wait();
  // The worker has dealt with the record, yet the file reads as empty, so the record is being
  // held.
  EXPECT_EQ(ReadWholeFile(HourFile(14)), "");
  Log(1, "the fault");
  // Level 3 does not force a write-out, so this record is missing from the two lines expected
  // below.
  Log(3, "error after");
  probe->Wait();
  std::vector<std::string> lines = Decode(HourFile(14));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Split(lines[0]).message, "info before");
  EXPECT_EQ(Split(lines[1]).message, "the fault");
}

TEST_F(OwnLoggerTest, WriteOutHappensAtTheFirstRecordPastTheThreshold) {
  const struct {
    bool use_cache;
    uint64_t threshold;  // bytes held before the write-out, cache header included
    // Bytes that count towards the threshold but never reach the log file: the cache's 6-byte
    // header.
    uint64_t held_extra;
  } kCases[] = {
      {true, 51200, 6},
      {false, 10240, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.use_cache ? "cache" : "memory buffer");
    ScratchDir case_dir;
    logger->SetUseMmapCache(c.use_cache);
    logger->SetLogDir(case_dir.Path().c_str());
    const std::string path = case_dir.File("zdr_2024030514.log");
    uint64_t held = c.held_extra;
    int written_at = -1;
    for (int i = 0; i < 20000 && written_at < 0; ++i) {
      // Texts that deflate poorly, so that the threshold is reached after a few hundred.
      Log(6, fmt::format("record {} {:016x}", i, uint64_t{0x9E3779B97F4A7C15} * (i + 1)));
      // Waiting after each record ties the write-out to exactly one value of i.
      probe->Wait();
      std::string content = ReadWholeFile(path);
      if (content.empty()) {
        // Still held: the bytes held so far have not passed the threshold.
        std::string cache = ReadWholeFile(case_dir.File("zdr.log.mmap3"));
        if (c.use_cache) {
          int32_t used = 0;
          // The count of bytes used sits at offset 2 of the cache, where an int32_t is not
          // aligned, hence the copy. It leaves out the header, which is added back below.
          std::memcpy(&used, cache.data() + 2, sizeof(used));
          held = static_cast<uint64_t>(used) + 6;
        }
        continue;
      }
      written_at = i;
      auto records = DecodeRecords(path);
      ASSERT_EQ(records.size(), static_cast<size_t>(i + 1));
      // A record is its 7-byte header and its body. With 51150 bytes held in the cache, a last
      // record of 60 makes 51210, which passes 51200 and is written out; the file then has 51204
      // bytes, the same total less the cache header.
      uint64_t last = 7 + records.back().body_size;
      // The memory buffer cannot be read from outside, so what it held is worked out from the
      // file.
      if (!c.use_cache) held = content.size() - last;
      EXPECT_LE(held, c.threshold);
      EXPECT_GT(held + last, c.threshold);
      EXPECT_EQ(content.size() + c.held_extra, held + last);
    }
    // Still -1 if nothing was written within 20000 records, and 0 if the very first record went
    // straight out.
    EXPECT_GT(written_at, 0);
    // The logger outlives case_dir, which ends with this turn of the loop, so it is moved off that
    // directory first.
    logger->SetLogDir("");
    logger->Flush();
  }
}

}  // namespace
}  // namespace base::log
