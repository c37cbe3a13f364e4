// The logger under faults of the disk and of the log directory: a file system that fills, an
// hour change while the directory is gone, a cache still locked by a run that was just killed,
// a cache recovered behind another run's records, write-outs cut short by a kill, a log file
// that another program cuts while it is open, a cache of garbage and links planted under the
// logger's file names. Each case reads every log file back with the test decoder and counts
// records: every file decodes from its first byte, no record is written twice, none that reached
// the cache is lost, and whatever is dropped is said in a level-1 record.
//
// Runs that must end without their clean-up, or that change what only a whole process can
// change (its mounts, its file size limit), run in child processes forked before the test makes
// any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log/logger/log_files.h"
#include "base/log/logger/logger.h"
#include "build_settings.h"
#include "platform/files.h"
#include "platform/testing/child_process.h"
#include "platform/testing/file_size_limit.h"
#include "platform/testing/small_file_system.h"
#include "tests/support/log_file_decoder.h"
#include "tests/support/run_records.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_clock.h"
#include "tests/support/worker_probe.h"
#include "util/text_conversion.h"

namespace base::log {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kStart = 1709618829045;  // 2024/03/05 14:07:09.045 at UTC+8
constexpr char kHourFile[] = "zdr_2024030514.log";
constexpr char kCacheFile[] = "zdr.log.mmap3";
constexpr char kDropped[] = "log records dropped: ";
constexpr char kLeftOut[] = " log records left out: ";
constexpr char kNotRecords[] = " bytes that are not whole log records were left out";

using test_support::RunReadback;
using test_support::RunRecordMessage;

// The logger's reports about its own files carry the file of their fixed sites.
RunReadback ReadLogFiles(const std::string& dir) {
  return test_support::ReadRunRecords(dir, "log_files.cc");
}

size_t CountFaults(const RunReadback& readback, const std::string& part) {
  return static_cast<size_t>(std::count_if(
      readback.faults.begin(), readback.faults.end(),
      [&](const std::string& fault) { return fault.find(part) != std::string::npos; }));
}

// Whether indices rise strictly: no record twice and none out of order.
bool StrictlyRising(const std::vector<int>& indices) {
  return std::adjacent_find(indices.begin(), indices.end(),
                            [](int a, int b) { return a >= b; }) == indices.end();
}

// Whether indices are exactly first, first + 1, ..., last.
bool Consecutive(const std::vector<int>& indices, int first, int last) {
  if (indices.size() != static_cast<size_t>(last - first + 1)) return false;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] != first + static_cast<int>(i)) return false;
  }
  return true;
}

// Every log file in dir decodes whole, each run is there from its first record to the last
// given, each record once and in order, and the logger had nothing to report.
void ExpectWholeRuns(const std::string& dir, const std::map<std::string, int>& last_of_run) {
  RunReadback readback = ReadLogFiles(dir);
  ASSERT_TRUE(readback.errors.empty()) << readback.errors.front();
  for (const auto& [run, last] : last_of_run) {
    EXPECT_TRUE(Consecutive(readback.runs[run], 0, last))
        << "run " << run << ": " << readback.runs[run].size() << " records for " << last + 1;
  }
  EXPECT_TRUE(readback.faults.empty()) << readback.faults.front();
}

void ExpectWholeRuns(const std::string& dir, int last_a, int last_b) {
  ExpectWholeRuns(dir, {{"A", last_a}, {"B", last_b}});
}

// Stress rounds are fewer where a sanitizer makes every step many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// A logger of its own on dir under the test clock, with a probe that waits for its worker.
struct LoggerRun {
  explicit LoggerRun(const std::string& dir, bool use_cache = true)
      : logger(std::make_unique<LoggerImpl>(std::make_unique<LogSettings>())), probe(*logger) {
    if (!use_cache) logger->SetUseMmapCache(false);
    logger->SetLogDir(dir.c_str());
  }
  void Log(const std::string& run, int from, int to, int32_t level = 6) {
    for (int i = from; i < to; ++i) logger->PrintLog("", "fault_test", i, "Log", level, RunRecordMessage(run, i));
  }
  std::unique_ptr<LoggerImpl> logger;
  WorkerProbe probe;
};

// The used length of the cache file in dir, or -1 when it cannot be read.
int32_t CacheLength(const std::string& dir) {
  const std::string cache = ReadWholeFile(dir + "/" + kCacheFile);
  if (cache.size() < 6) return -1;
  int32_t used = 0;
  std::memcpy(&used, cache.data() + 2, sizeof(used));
  return used;
}

// The data the cache file in dir holds; empty when it cannot be read.
std::string CacheData(const std::string& dir) {
  const std::string cache = ReadWholeFile(dir + "/" + kCacheFile);
  const int32_t used = CacheLength(dir);
  if (used <= 0 || cache.size() < 6 + static_cast<size_t>(used)) return {};
  return cache.substr(6, static_cast<size_t>(used));
}

// A record of a cache's data or a file, by its header alone.
struct StoredRecord {
  size_t at;
  size_t end;  // may pass the data's size for a record cut short
  bool first;  // marked as the start of a stream
};

std::vector<StoredRecord> StoredRecords(const std::string& data) {
  std::vector<StoredRecord> out;
  for (size_t at = 0; at + 7 <= data.size();) {
    const int flags = static_cast<int>(std::stoul(data.substr(at, 2), nullptr, 16));
    const size_t end = at + 7 + std::stoul(data.substr(at + 2, 4), nullptr, 16);
    out.push_back({at, end, (flags & log_decoder::kFirstRecord) != 0});
    at = end;
  }
  return out;
}

// Where the first count records of data end, by their headers alone; at most data's size.
size_t RecordsEnd(const std::string& data, int count) {
  const std::vector<StoredRecord> records = StoredRecords(data);
  if (count <= 0 || records.empty()) return 0;
  return std::min(records[std::min<size_t>(static_cast<size_t>(count), records.size()) - 1].end,
                  data.size());
}

// In a child process: a run on dir that logs records 0 to count - 1 of run "A", waits until
// its worker has stored them all and ends without any clean-up, as a killed process would.
// Record fault_at, when not -1, is of level 1 and so written out at once with those before it:
// the cache's data then goes on from a stream whose start is in the log file.
void RunKilledWriter(const std::string& dir, int count, int fault_at = -1) {
  platform::ChildProcess child([&] {
    TestClock clock(kStart);
    LoggerRun* run = new LoggerRun(dir);  // never destroyed: no write-out at the end
    if (fault_at >= 0) {
      run->Log("A", 0, fault_at);
      run->Log("A", fault_at, fault_at + 1, 1);
    }
    run->Log("A", fault_at + 1, count);
    run->probe.Wait();
    return 0;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Wait(), 0);
  ASSERT_GT(CacheLength(dir), 0);
}

// Returns once the file system stamps a file written now later than path. The logger tells a
// log file written after its cache from one that was not by their modification times, which
// the file system keeps in ticks of a coarse clock; a run that truly comes later writes at
// least a tick later, as one started within the same tick cannot be told from one before.
void WaitUntilWritesAreStampedAfter(const std::string& path) {
  const fs::file_time_type reference = fs::last_write_time(path);
  const std::string probe = path + ".clock_probe";
  do {
    std::ofstream(probe) << 'x';
  } while (fs::last_write_time(probe) <= reference);
  fs::remove(probe);
}

// The records of a killed writer's cache that stayed in the cache: those the log file lacks.
int FirstCachedIndex(const std::string& dir) {
  std::string error;
  auto lines = log_decoder::DecodeLogFile(dir + "/" + kHourFile, MARLO_LOG_KEY, MARLO_LOG_IV,
                                          &error);
  EXPECT_EQ(error, "");
  return static_cast<int>(lines.size());
}

TEST(LogFaultTest, HourChangeWithTheDirectoryGoneAndBackLeavesFilesThatDecode) {
  for (bool use_cache : {true, false}) {
    SCOPED_TRACE(use_cache ? "cache" : "no cache");
    ScratchDir scratch;
    const std::string dir = scratch.File("logs");
    const std::string moved = scratch.File("moved");
    fs::create_directories(dir);
    TestClock clock(Utc8Msec(2024, 3, 5, 14, 59, 59, 0));
    LoggerRun run(dir, use_cache);
    run.Log("r", 0, 100);
    run.probe.Wait();
    // The directory goes while the 14 o'clock file is open; its records go with it.
    fs::rename(dir, moved);
    clock.SetMsec(Utc8Msec(2024, 3, 5, 15, 0, 1, 0));
    run.Log("r", 100, 101);  // the reopen fails: this record waits in memory
    run.Log("r", 101, 110);  // no file: dropped as every record is while none opens
    run.logger->Flush();     // the probe needs an open file; the flush's task does not
    fs::create_directories(dir);
    // Enough to pass the thresholds of both the cache and the memory buffer several times.
    run.Log("r", 110, 3000);
    run.logger->Flush();
    run.logger.reset();

    RunReadback old_files = ReadLogFiles(moved);
    EXPECT_TRUE(old_files.errors.empty()) << old_files.errors.front();
    EXPECT_TRUE(Consecutive(old_files.runs["r"], 0, 99));
    RunReadback new_files = ReadLogFiles(dir);
    ASSERT_TRUE(new_files.errors.empty()) << new_files.errors.front();
    std::vector<int> expected = {100};
    for (int i = 110; i < 3000; ++i) expected.push_back(i);
    EXPECT_EQ(new_files.runs["r"], expected);
  }
}

TEST(LogFaultTest, CacheLockedAtStartIsAttachedOnceFreeWithTheKilledRunsRecordsFirst) {
  // Records the new run holds while it waits: a few, and more than fit behind the killed run's
  // in the cache.
  for (int waiting : {50, 2600}) {
    SCOPED_TRACE(waiting);
    ScratchDir dir;
    // More than a write-out's worth: the cached records go on from a stream begun in the file.
    RunKilledWriter(dir.Path(), 600, 100);
    ASSERT_EQ(FirstCachedIndex(dir.Path()), 101);

    // The killed run's descriptor still holds the cache's lock when the next run starts.
    platform::FileHandle held = platform::OpenFile(util::Utf8ToWide(dir.File(kCacheFile)));
    ASSERT_NE(held, platform::kInvalidFileHandle);
    TestClock clock(kStart);
    {
      LoggerRun run(dir.Path());
      // A fault, which is written out at once when nothing waits for the cache.
      run.Log("B", 0, 10);
      run.Log("B", 10, 11, 1);
      run.Log("B", 11, waiting);
      run.probe.Wait();
      ASSERT_TRUE(platform::CloseFile(held));
      // Past the retry's delay; the next record tries the cache again.
      clock.SetMsec(kStart + 1000);
      run.Log("B", waiting, waiting + 10);
      run.probe.Wait();
      // The cache took this run's records: a crash now would not lose them.
      const int32_t cached = CacheLength(dir.Path());
      run.Log("B", waiting + 10, waiting + 20);
      run.probe.Wait();
      EXPECT_GT(CacheLength(dir.Path()), cached);
      run.logger->Flush();
    }
    ExpectWholeRuns(dir.Path(), 599, waiting + 19);
  }
}

// A run started right after another was killed finds the cache still locked by the killed
// run's descriptor. Once it has stopped waiting for the cache it writes its own records, so the
// killed run's cached records, which go on from a stream begun in the file, no longer follow the
// file's end when the cache comes free. Round after round, each run killed with records of its
// own in the cache that go on from a stream in the file, every other one killed while it wrote
// some of them out: every record of every run is there, once and in order, and every file
// decodes from its first byte.
TEST(LogFaultTest, RestartsThatWriteBeforeTheCacheIsFreeLoseNothing) {
  const int rounds = kUnderSanitizer ? 6 : 20;
  ScratchDir dir;
  std::map<std::string, int> last_of_run;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "r" + std::to_string(round);
    platform::ChildProcess child([&] {
      // Two minutes a round: every round in the same hour.
      const uint64_t start = kStart + static_cast<uint64_t>(round) * 120000;
      TestClock clock(start);
      // The lock that the killed run's descriptor still holds.
      platform::FileHandle held = platform::OpenFile(util::Utf8ToWide(dir.File(kCacheFile)));
      if (held == platform::kInvalidFileHandle) return 1;
      LoggerRun* run = new LoggerRun(dir.Path());  // never destroyed: killed runs clean nothing up
      int next = 0;
      auto log = [&](int count, int32_t level = 6) {
        run->Log(name, next, next + count, level);
        next += count;
      };
      log(50);
      // Each record past a retry's delay tries the cache again; after a few tries write-outs no
      // longer wait for it, and a fault is written out at once.
      for (uint64_t tries = 1; tries <= 5; ++tries) {
        run->probe.Wait();
        clock.SetMsec(start + tries * 2000);
        log(1);
      }
      log(1, 1);
      run->probe.Wait();
      if (!platform::CloseFile(held)) return 2;
      // The cache is free: the next record past the delay attaches it.
      clock.SetMsec(start + 60000);
      log(300);
      // Written out at once, so that the cache's next records go on from a stream in the file.
      log(1, 1);
      log(200);
      run->probe.Wait();
      platform::SendToParent(static_cast<uint64_t>(next));
      return 0;
    });
    ASSERT_TRUE(child.Started());
    uint64_t logged = 0;
    ASSERT_TRUE(child.Receive(&logged)) << "round " << round;
    ASSERT_EQ(child.Wait(), 0) << "round " << round;
    last_of_run[name] = static_cast<int>(logged) - 1;
    if (round % 2 == 1) {
      // As a kill in the middle of a write-out leaves it: the file ends with the first whole
      // records of the cache's data and part of the next.
      const std::string data = CacheData(dir.Path());
      const size_t cut = std::min(data.size(), RecordsEnd(data, 5 + round) + 3);
      std::ofstream(dir.File(kHourFile), std::ios::binary | std::ios::app) << data.substr(0, cut);
    }
  }
  {
    // The last run's cache, recovered by a run that finds it free.
    TestClock clock(kStart + 3000000);
    LoggerRun run(dir.Path());
    run.logger->Flush();
  }
  ExpectWholeRuns(dir.Path(), last_of_run);
}

// Another run writes the log file after a killed one, without the cache, so the file no longer
// ends with the stream that the killed run's cached records go on from. Whatever the file times
// say (written a tick after the cache, within the same tick, or earlier than the cache because
// the clock was stepped back in between), the cached records are read back behind their own
// stream, which the file still holds, and stored again as a stream of their own behind the other
// run's records: nothing is lost, and the file decodes from its first byte.
TEST(LogFaultTest, CacheRecoveredBehindAnotherRunsRecordsIsReadBackBehindItsOwnStream) {
  enum class Stamp { kLater, kSameTime, kClockSteppedBack };
  const struct {
    const char* name;
    Stamp stamp;
  } cases[] = {
      {"file written a tick after the cache", Stamp::kLater},
      {"file written within the cache's tick", Stamp::kSameTime},
      {"clock stepped back before the file was written", Stamp::kClockSteppedBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    RunKilledWriter(dir.Path(), 600, 100);
    ASSERT_EQ(FirstCachedIndex(dir.Path()), 101);
    const std::string cache = dir.File(kCacheFile);
    TestClock clock(kStart);
    if (c.stamp == Stamp::kLater) WaitUntilWritesAreStampedAfter(cache);
    {
      LoggerRun other(dir.Path(), /*use_cache=*/false);
      other.Log("B", 0, 100);
      other.logger->Flush();
    }
    if (c.stamp == Stamp::kSameTime) {
      fs::last_write_time(dir.File(kHourFile), fs::last_write_time(cache));
    } else if (c.stamp == Stamp::kClockSteppedBack) {
      fs::last_write_time(dir.File(kHourFile), fs::last_write_time(cache) - std::chrono::hours(1));
    }
    {
      LoggerRun late(dir.Path());
      late.Log("C", 0, 100);
      late.logger->Flush();
    }
    ExpectWholeRuns(dir.Path(), {{"A", 599}, {"B", 99}, {"C", 99}});
  }
}

// Cached records whose stream no file holds any more (the log file was removed after the run
// that wrote them was killed) cannot be read back: they are left out up to the cache's first
// stream start, and that is said once.
TEST(LogFaultTest, CachedRecordsWhoseStreamIsGoneAreLeftOutAndSaid) {
  ScratchDir dir;
  RunKilledWriter(dir.Path(), 600, 100);
  ASSERT_EQ(FirstCachedIndex(dir.Path()), 101);
  fs::remove(dir.File(kHourFile));
  TestClock clock(kStart);
  {
    LoggerRun late(dir.Path());
    late.Log("C", 0, 100);
    late.logger->Flush();
  }
  RunReadback readback = ReadLogFiles(dir.Path());
  ASSERT_TRUE(readback.errors.empty()) << readback.errors.front();
  const std::vector<int>& a = readback.runs["A"];
  // Those kept, if any, run from a stream start in the cache to the last record stored.
  if (!a.empty()) {
    EXPECT_GT(a.front(), 101);
    EXPECT_TRUE(Consecutive(a, a.front(), 599));
  }
  EXPECT_TRUE(Consecutive(readback.runs["C"], 0, 99));
  EXPECT_EQ(CountFaults(readback, kLeftOut), 1u);
}

// A kill in the middle of a write-out, or between the write and the cache's reset, leaves the
// file ending with the start of the cache's data, cut anywhere: within the first record's header
// or body, between records, or behind the last. Recovery leaves the file ending on a whole
// record and writes each cached record once.
TEST(LogFaultTest, WriteOutCutByAKillIsCompletedNotRepeated) {
  // One killed run, whose file and cache each case starts from: the cache's data goes on from a
  // stream begun in the file.
  ScratchDir killed;
  RunKilledWriter(killed.Path(), 600, 100);
  ASSERT_EQ(FirstCachedIndex(killed.Path()), 101);
  const std::string file = ReadWholeFile(killed.File(kHourFile));
  const std::string cache = ReadWholeFile(killed.File(kCacheFile));
  const std::string data = CacheData(killed.Path());
  // Where each record of the data ends, by the headers alone.
  std::vector<size_t> record_end;
  for (const StoredRecord& record : StoredRecords(data)) record_end.push_back(record.end);
  ASSERT_EQ(record_end.size(), 499u);
  ASSERT_EQ(record_end.back(), data.size());

  struct Case {
    std::string name;
    size_t written;  // bytes of the data already in the file
  };
  std::vector<Case> cases;
  for (size_t cut = 1; cut <= record_end[0]; ++cut) {
    cases.push_back({"first record cut after " + std::to_string(cut) + " bytes", cut});
  }
  cases.push_back({"cut between records", record_end[39]});
  cases.push_back({"cut inside a record", record_end[39] + 11});
  cases.push_back({"written whole before the cache was emptied", data.size()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir.File(kHourFile), std::ios::binary) << file << data.substr(0, c.written);
    std::ofstream(dir.File(kCacheFile), std::ios::binary) << cache;
    TestClock clock(kStart);
    {
      LoggerRun run(dir.Path());
      run.Log("B", 0, 10);
      run.logger->Flush();
    }
    ExpectWholeRuns(dir.Path(), 599, 9);
  }
}

// One case of the test below: a run whose file is cut while the run holds records for it.
void CutWhileOpen(bool use_cache, bool to_nothing) {
  ScratchDir dir;
  const std::string path = dir.File(kHourFile);
  TestClock clock(kStart);
  LoggerRun run(dir.Path(), use_cache);
  run.Log("r", 0, 300);
  run.logger->Flush();
  // Records the logger holds when the file is cut: all of them in the cache, the newest in
  // memory without it.
  run.Log("r", 300, 350);
  run.probe.Wait();
  const std::string before = ReadWholeFile(path);
  std::string error;
  const int in_file = static_cast<int>(
      log_decoder::DecodeLogData(before, MARLO_LOG_KEY, MARLO_LOG_IV, &error).size());
  ASSERT_EQ(error, "");
  ASSERT_GE(in_file, 300);
  const size_t cut = to_nothing ? 0 : before.size() / 2;
  // The records that the cut leaves whole.
  const int kept = static_cast<int>(
      log_decoder::DecodeLogData(before.substr(0, cut), MARLO_LOG_KEY, MARLO_LOG_IV, &error)
          .size());
  fs::resize_file(path, cut);
  run.Log("r", 350, 400);
  run.logger->Flush();
  run.logger.reset();

  RunReadback readback = ReadLogFiles(dir.Path());
  ASSERT_TRUE(readback.errors.empty()) << readback.errors.front();
  std::vector<int> expected;
  for (int i = 0; i < kept; ++i) expected.push_back(i);
  for (int i = in_file; i < 400; ++i) expected.push_back(i);
  EXPECT_EQ(readback.runs["r"], expected);
  EXPECT_TRUE(readback.faults.empty()) << readback.faults.front();
}

// A program that rotates logs by copying the file and cutting it to nothing, or one that cuts it
// anywhere, while the logger holds it open: the records the logger still holds, and those that
// come after, went on from a stream whose start the file no longer has. They are stored again as
// a stream of their own, so the file decodes from its first byte, and only what the other
// program took away is missing.
TEST(LogFaultTest, LogFileCutWhileOpenStartsANewStream) {
  const struct {
    const char* name;
    bool use_cache;
    bool to_nothing;  // otherwise cut in the middle, most likely inside a record
  } cases[] = {
      {"cache, cut to nothing", true, true},
      {"cache, cut in the middle", true, false},
      {"no cache, cut to nothing", false, true},
      {"no cache, cut in the middle", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CutWhileOpen(c.use_cache, c.to_nothing);
  }
}

// A write-out that finds its file cut stores the pending records again as a stream of their
// own. When it was made for a record that did not fit in the cache, that record had already been
// encoded on the old stream, so it is encoded again to begin the new one; stored as it was, it
// would not decode behind the records stored again. Reaching it takes a cache that write-outs
// could not empty, of records that go on from a stream whose start the file holds: a file size
// limit stands in for a full disk, in a child process, as the limit is the whole process's.
TEST(LogFaultTest, RecordThatDidNotFitWhenACutFileWasStoredAgainIsEncodedAgain) {
  ScratchDir dir;
  const std::string path = dir.File(kHourFile);
  // Deflate refers back at most this far, so the long record below can refer to the records
  // that begin its stream only while they are this close.
  constexpr size_t kWindow = 32768;
  platform::ChildProcess child([&] {
    TestClock clock(kStart);
    LoggerRun run(dir.Path());
    int next = 0;
    const auto log = [&](int count) {
      run.Log("r", next, next + count);
      next += count;
      run.probe.Wait();
    };
    // Cache lengths from which records are logged one at a time.
    constexpr int32_t kNearTheEnd = static_cast<int32_t>(kMmapCacheSize - kWindow / 2);
    constexpr int32_t kNearlyFull = static_cast<int32_t>(kMmapCacheSize - 6 - 2000);
    run.Log("r", 0, 100);
    next = 100;
    run.logger->Flush();
    // From here writes fail, and the cache fills with records 100 and on, its stream
    // restarting every so many bytes, until one starts near the cache's end with two records
    // behind it.
    if (!platform::SetFileSizeLimit(fs::file_size(path))) return 1;
    size_t behind = 0;
    int start_index = -1;
    while (start_index < 0) {
      const int32_t length = CacheLength(dir.Path());
      if (length >= kNearlyFull) return 2;
      log(length < kNearTheEnd - 4096 ? 40 : 1);
      if (CacheLength(dir.Path()) < kNearTheEnd) continue;
      const std::vector<StoredRecord> records = StoredRecords(CacheData(dir.Path()));
      for (size_t i = 0; i + 2 < records.size(); ++i) {
        if (records[i].first && records[i].at + kWindow / 2 > kMmapCacheSize) {
          behind = records[i + 1].end;
          start_index = 100 + static_cast<int>(i);
        }
      }
    }
    // One write-out takes the cache up to the record behind that start, and no further: what
    // the cache still holds goes on from a stream whose start the file now holds.
    const uint64_t written = fs::file_size(path);
    if (!platform::SetFileSizeLimit(written + behind)) return 3;
    log(1);
    if (fs::file_size(path) != written + behind) return 4;
    // The cache fills until a long record no longer fits.
    while (CacheLength(dir.Path()) < kNearlyFull) log(1);
    // Another program cuts the file, and the space comes back.
    fs::resize_file(path, 0);
    if (!platform::SetFileSizeLimit(UINT64_MAX)) return 5;
    // The long record repeats the texts of the records that began its stream, which the cut
    // took, so that its deflated form refers back to them; text that deflates poorly makes it
    // longer than the room left.
    std::string text = RunRecordMessage("r", next) + " " + RunRecordMessage("r", start_index) +
                       " " + RunRecordMessage("r", start_index + 1);
    uint64_t x = 88172645463325252u;
    for (int i = 0; i < 500; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      char hex[17];
      std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(x));
      text += hex;
    }
    run.logger->PrintLog("", "fault_test", next, "Log", 6, std::move(text));
    run.Log("r", next + 1, next + 21);
    run.logger->Flush();
    run.logger.reset();
    return 0;
  });
  ASSERT_TRUE(child.Started());
  ASSERT_EQ(child.Wait(), 0);

  RunReadback readback = ReadLogFiles(dir.Path());
  ASSERT_TRUE(readback.errors.empty()) << readback.errors.front();
  const std::vector<int>& r = readback.runs["r"];
  ASSERT_GT(r.size(), 21u);
  // The records the cache held behind the two that the cut took, the long record and the 20
  // after it: all there, once and in order.
  EXPECT_GT(r.front(), 100);
  EXPECT_TRUE(Consecutive(r, r.front(), r.back())) << r.front() << " to " << r.back();
  EXPECT_TRUE(readback.faults.empty()) << readback.faults.front();
}

TEST(LogFaultTest, GarbageInTheCacheIsLeftOutAndSaid) {
  struct Case {
    const char* name;
    bool valid_records_first;
    size_t garbage;
  };
  const Case cases[] = {
      {"garbage behind whole records", true, 20000},
      {"garbage only", false, 128117 - 128117 % 1000},
      {"a record cut by the used length", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    int kept = 0;
    if (c.valid_records_first) {
      RunKilledWriter(dir.Path(), 300);
      kept = 300;
    }
    // Bytes behind the data and a used length that takes them in, as another program or a
    // bad disk could leave them.
    {
      std::fstream cache(dir.File(kCacheFile), std::ios::in | std::ios::out | std::ios::binary);
      if (!c.valid_records_first) {
        std::string empty(153600, '\0');
        empty[0] = 1;
        std::ofstream(dir.File(kCacheFile), std::ios::binary) << empty;
        cache.open(dir.File(kCacheFile), std::ios::in | std::ios::out | std::ios::binary);
      }
      cache.seekg(2);
      int32_t length = 0;
      cache.read(reinterpret_cast<char*>(&length), 4);
      std::string garbage(c.garbage, '\0');
      for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131) ^ (i >> 7));
      cache.seekp(6 + length);
      cache.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
      // The cut case: the length ends in the middle of the last record.
      const int32_t new_length =
          c.garbage == 0 ? length - 3 : length + static_cast<int32_t>(garbage.size());
      cache.seekp(2);
      cache.write(reinterpret_cast<const char*>(&new_length), 4);
      if (c.garbage == 0) kept = 299;
    }
    const uint64_t before = fs::exists(dir.File(kHourFile)) ? fs::file_size(dir.File(kHourFile)) : 0;
    TestClock clock(kStart);
    {
      LoggerRun run(dir.Path());
      run.Log("B", 0, 10);
      run.logger->Flush();
    }
    RunReadback readback = ReadLogFiles(dir.Path());
    ASSERT_TRUE(readback.errors.empty()) << readback.errors.front();
    EXPECT_TRUE(Consecutive(readback.runs["A"], 0, kept - 1));
    EXPECT_TRUE(Consecutive(readback.runs["B"], 0, 9));
    EXPECT_EQ(CountFaults(readback, kNotRecords), 1u);
    // Of the garbage, nothing reached the file: it holds records only.
    EXPECT_GT(fs::file_size(dir.File(kHourFile)), before);
  }
}

TEST(LogFaultTest, LinksPlantedUnderTheLogFilesNamesAreNotFollowed) {
  for (const char* planted : {kCacheFile, kHourFile}) {
    SCOPED_TRACE(planted);
    ScratchDir dir;
    ScratchDir elsewhere;
    const std::string victim = elsewhere.File("victim");
    { std::ofstream(victim) << "untouched"; }
    fs::create_symlink(victim, dir.File(planted));
    TestClock clock(kStart);
    {
      LoggerRun run(dir.Path());
      run.Log("r", 0, 100);
      run.logger->Flush();
    }
    EXPECT_EQ(ReadWholeFile(victim), "untouched");
    EXPECT_TRUE(fs::is_symlink(dir.File(planted)));
    RunReadback readback = ReadLogFiles(dir.Path());
    EXPECT_TRUE(readback.errors.empty());
    if (std::string(planted) == kCacheFile) {
      // Without the cache the records go through memory to the file.
      EXPECT_TRUE(Consecutive(readback.runs["r"], 0, 99));
    }
    // Whatever the logger made is its owner's alone.
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
      if (entry.is_symlink()) continue;
      EXPECT_EQ(entry.status().permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << entry.path();
    }
  }
}

// A file system that fills, in a child. Phase one starts on a disk too full for the cache:
// records go through memory, which stays bounded once the file takes no more, until the space
// comes back and the cache with it. Phase two starts with room for the cache and fills while it
// runs: the cache fills and refuses records until the space comes back. mount_fs makes the
// disk a small tmpfs; otherwise a file size limit stands in for it.
void FillingDisk(bool small_file_system, const std::string& root) {
  platform::ChildProcess child([&] {
    TestClock clock(kStart);
    const std::string disk = root + "/disk";
    fs::create_directories(disk);
    std::string why;
    if (small_file_system && !platform::MountSmallFileSystem(disk, 1024 * 1024, &why)) {
      std::ofstream(root + "/why") << why;
      return 77;
    }
    const std::string dir = disk + "/logs";
    fs::create_directories(dir);
    const std::string filler = disk + "/filler";
    auto fill = [&](uint64_t leave) {
      // Takes all but about leave bytes of the disk.
      std::ofstream out(filler, std::ios::binary | std::ios::app);
      const std::string block(4096, 'f');
      while (fs::space(disk).available > leave + block.size() && out.write(block.data(), 4096)) {
      }
      out.flush();
    };
    int next = 0;
    {
      // Phase one: room for less than the cache.
      if (small_file_system) {
        fill(100 * 1024);
      } else if (!platform::SetFileSizeLimit(100 * 1024)) {
        return 78;
      }
      LoggerRun run(dir);
      run.Log("r", next, next + 20000);
      next += 20000;
      run.probe.Wait();
      platform::SendToParent(static_cast<uint64_t>(next));
      if (small_file_system) {
        fs::remove(filler);
      } else {
        platform::SetFileSizeLimit(UINT64_MAX);
      }
      clock.SetMsec(kStart + 120 * 1000);  // past every retry's delay
      run.Log("r", next, next + 200);
      next += 200;
      run.probe.Wait();
      // The report of the records dropped meanwhile, a fault and so written out at once, has
      // come by now; the cache is attached again: records logged after it wait in it.
      run.Log("r", next, next + 10);
      next += 10;
      run.probe.Wait();
      platform::SendToParent(CacheLength(dir) > 0 ? 1 : 0);
      run.logger->Flush();
    }
    {
      // Phase two: the cache gets its room, then the disk fills behind it.
      LoggerRun run(dir);
      run.Log("r", next, next + 10);
      run.probe.Wait();
      next += 10;
      if (small_file_system) {
        fill(0);
      } else {
        platform::SetFileSizeLimit(fs::file_size(dir + "/" + kHourFile));
      }
      run.Log("r", next, next + 20000);
      next += 20000;
      run.probe.Wait();
      if (small_file_system) {
        fs::remove(filler);
      } else {
        platform::SetFileSizeLimit(UINT64_MAX);
      }
      run.Log("r", next, next + 200);
      next += 200;
      run.logger->Flush();
    }
    platform::SendToParent(static_cast<uint64_t>(next));
    // The tmpfs ends with this process: the test reads a copy.
    fs::copy(dir, root + "/copy");
    return 0;
  });
  ASSERT_TRUE(child.Started());
  uint64_t phase_one_end = 0;
  uint64_t cache_back = 0;
  uint64_t end = 0;
  const bool reported = child.Receive(&phase_one_end) && child.Receive(&cache_back) &&
                        child.Receive(&end);
  const int status = child.Wait();
  if (status == 77) {
    GTEST_SKIP() << "this process may not mount a small file system of its own ("
                 << ReadWholeFile(root + "/why")
                 << "); FileSizeLimitStandsInForAFullDisk runs the same case under a file size "
                    "limit";
  }
  // Never killed, by SIGBUS or otherwise.
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(reported);
  EXPECT_EQ(cache_back, 1u) << "the cache was not attached again once the space came back";

  RunReadback readback = ReadLogFiles(root + "/copy");
  if (getenv("KEEPCOPY")) fs::copy(root + "/copy", getenv("KEEPCOPY"));
  ASSERT_TRUE(readback.errors.empty()) << readback.errors.front();
  const std::vector<int>& r = readback.runs["r"];
  EXPECT_TRUE(StrictlyRising(r));
  ASSERT_FALSE(r.empty());
  // The first records, logged while there was room, and the last, logged once the space was
  // back, are all there.
  EXPECT_EQ(r.front(), 0);
  EXPECT_TRUE(Consecutive({r.end() - 200, r.end()}, static_cast<int>(end) - 200,
                          static_cast<int>(end) - 1));
  // Records logged while the file took nothing were dropped, and said so once the file took
  // writes again: in phase one memory kept no more than about a cache's worth of them.
  const size_t kept_while_full = static_cast<size_t>(
      std::count_if(r.begin(), r.end(), [&](int i) { return i < static_cast<int>(phase_one_end); }));
  EXPECT_LT(kept_while_full, 10000u);
  EXPECT_GE(CountFaults(readback, kDropped), 2u);
  EXPECT_LE(CountFaults(readback, kDropped), 6u);
  // Every missing record is counted in those reports; beyond them only the logger's own
  // reports may have been dropped.
  uint64_t said = 0;
  for (const std::string& fault : readback.faults) {
    if (fault.rfind(kDropped, 0) == 0) said += std::stoull(fault.substr(std::strlen(kDropped)));
  }
  const uint64_t missing = end - r.size();
  EXPECT_GE(said, missing);
  EXPECT_LE(said, missing + 4);
}

TEST(LogFaultTest, FileSystemThatFillsKillsNothingAndLosesOnlyWhatIsSaid) {
  ScratchDir root;
  FillingDisk(/*small_file_system=*/true, root.Path());
}

TEST(LogFaultTest, FileSizeLimitStandsInForAFullDisk) {
  ScratchDir root;
  FillingDisk(/*small_file_system=*/false, root.Path());
}

}  // namespace
}  // namespace base::log
