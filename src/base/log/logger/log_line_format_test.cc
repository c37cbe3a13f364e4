/*
 * Compares the formatter's output with literal expected text, which pins widths, padding and
 * separators together. Where a full line or a time is formatted, a TestClock is declared first and
 * stays in scope, because the formatter reads the time during the call. The process id is the real
 * one, so the expected column is computed at run time.
 */
#include "base/log/logger/log_line_format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "tests/support/test_clock.h"

namespace base::log {
namespace {

// The default level 6 is info. The thread id comes already padded to its 8 columns.
LogInfo Record(std::string file, int32_t line, std::string function, std::string message,
               std::string tag = "", int32_t level = 6) {
  LogInfo info;
  info.tag = std::move(tag);
  info.file = std::move(file);
  info.line = line;
  info.function = std::move(function);
  info.message = std::move(message);
  info.thread_id = "6789    ";
  info.level = level;
  return info;
}

// The format width only pads, so the cut to 8 characters mirrors what the formatter does with a
// longer id.
std::string PidColumn() { return fmt::format("{:<8}", platform::CurrentProcessId()).substr(0, 8); }

TEST(LogLineFormatTest, WorkedExampleGivesTheColumnsInOrder) {
  TestClock clock(Utc8Msec(2024, 3, 5, 14, 7, 9, 45));
  std::string line =
      FormatLogLine(Record("looper_thread", 454, "IdFromLooper", "host mutex is nullptr"));
  EXPECT_EQ(line, "2024/03/05 14:07:09.045|info    |" + PidColumn() +
                      "|6789    |looper_thread:454             |IdFromLooper|"
                      "host mutex is nullptr\n");
  // The columns of 23, 8, 8, 8 and 30 with five bars make 82; function 12, bar 1, message 21 and
  // line feed 1 bring it to 117.
  EXPECT_EQ(line.size(), 117u);
}

TEST(LogLineFormatTest, FileLineFieldKeepsTheLineNumber) {
  const struct {
    std::string file;
    int32_t line;
    std::string expected;
  } kCases[] = {
      {"a_rather_long_source_file_name_ab", 1234, "a_r...source_file_name_ab:1234"},
      {std::string(27, 'f'), 12, std::string(27, 'f') + ":12"},             // exactly 30: whole
      {std::string(28, 'f'), 12, "fff..." + std::string(21, 'f') + ":12"},  // 31: cut
      {"", 77, ":77"},
      {"neg.cc", -5, "neg.cc:-5"},
      // "%d" of the most negative number has 11 characters; 9 are kept.
      {"m.cc", INT32_MIN, "m.cc:-21474836"},
  };
  for (const auto& c : kCases) {
    // Starts blank because FormatFileLine writes only the characters it has and leaves the rest of
    // a short field alone.
    std::string field(kFileLineWidth, ' ');
    FormatFileLine(field.data(), c.file, c.line);
    std::string expected = c.expected + std::string(kFileLineWidth - c.expected.size(), ' ');
    EXPECT_EQ(field, expected) << c.file << ":" << c.line;
  }
}

TEST(LogLineFormatTest, FunctionAndTagColumnsMoveTheMessage) {
  TestClock clock(0);
  const std::string prefix = "1970/01/01 08:00:00.000|error   |" + PidColumn() +
                             "|6789    |f.cc:1                        |";
  // A function name under 10 characters is padded and a longer one widens its column, while a tag
  // takes 10 characters with its brackets, whatever its length.
  const struct {
    std::string function;
    std::string tag;
    std::string message;
    std::string expected_tail;
  } kCases[] = {
      {"Run", "", "m", "Run       |m\n"},
      {std::string(25, 'F'), "", "m", std::string(25, 'F') + "|m\n"},
      {"Run", "abc", "m", "Run       |[abc     ]m\n"},
      {"Run", "123456789", "m", "Run       |[12345678]m\n"},
      {"Run", "", "", "Run       |\n"},
      {"Run", "t", "", "Run       |[t       ]\n"},
      {"Run", "", "a|b\nc", "Run       |a|b\nc\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatLogLine(Record("f.cc", 1, c.function, c.message, c.tag, 3)),
              prefix + c.expected_tail);
  }
}

TEST(LogLineFormatTest, TimeColumnIsUtc8WithMilliseconds) {
  const struct {
    uint64_t msec;
    std::string expected;
  } kCases[] = {
      {0, "1970/01/01 08:00:00.000"},
      {5, "1970/01/01 08:00:00.005"},
      {Utc8Msec(2024, 12, 31, 23, 59, 59, 999), "2024/12/31 23:59:59.999"},
  };
  for (const auto& c : kCases) {
    TestClock clock(c.msec);
    // Filled with a character that no timestamp contains, so a position left unwritten would show.
    std::string text(kLogTimeWidth, '#');
    FormatLogTime(text.data());
    EXPECT_EQ(text, c.expected);
  }
}

TEST(LogLineFormatTest, EveryLevelHasItsEightCharacterName) {
  TestClock clock(0);
  const char* kNames[] = {"fault   ", "cr_error", "error   ", "warning ",
                          "critical", "info    ", "debug   "};
  for (int32_t level = 1; level <= 7; ++level) {
    // The level column starts at 24, after 23 characters of time and a bar; levels count from 1,
    // the array from 0.
    EXPECT_EQ(FormatLogLine(Record("f", 1, "F", "", "", level)).substr(24, 8), kNames[level - 1]);
  }
  EXPECT_EQ(FormatLogLine(Record("f", 1, "F", "", "", 9)).substr(24, 8), "        ");
}

}  // namespace
}  // namespace base::log
