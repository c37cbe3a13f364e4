/*
 * Makes numbered test messages and later collects their numbers from the decoded log files of a
 * directory. Both halves rely on one message shape, the run's name, a space and the index, so a
 * run's name must not contain a space.
 */
#include "tests/support/run_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "build_settings.h"
#include "tests/support/log_file_decoder.h"

namespace test_support {

namespace {

namespace fs = std::filesystem;

// The message column of a decoded line, without its line feed: behind the first bar after the
// fixed-width columns. Empty for a line without one.
std::string MessageColumn(const std::string& line) {
  const size_t bar = line.find('|', 82);
  // The size test keeps the length below from wrapping. With the bar at 90 in a line of 96
  // characters, the message is the 4 characters from 91 to 94.
  if (bar == std::string::npos || line.size() < bar + 2) return {};
  return line.substr(bar + 1, line.size() - bar - 2);
}

}  // namespace

std::string RunRecordMessage(const std::string& run, int index) {
  // The products wrap modulo 2^64, so an index gives the same 32 digits every time.
  return fmt::format("{} {} {:016x}{:016x}", run, index, uint64_t{0x9E3779B97F4A7C15} * (index + 1),
                     uint64_t{0xC2B2AE3D27D4EB4F} * (index + 7));
}

RunReadback ReadRunRecords(const std::string& dir, const std::string& fault_site,
                           const std::string& left_out) {
  RunReadback out;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string path = entry.path().string();
    // left_out is compared as text and must be spelled as the iterator spells the path.
    if (entry.path().extension() == ".log" && !entry.is_symlink() && path != left_out) {
      files.push_back(path);
    }
  }
  // Directory iteration has no set order.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string error;
    for (const std::string& line :
         log_decoder::DecodeLogFile(file, MARLO_LOG_KEY, MARLO_LOG_IV, &error)) {
      const std::string message = MessageColumn(line);
      if (line.compare(24, 8, "fault   ") == 0 &&
          (fault_site.empty() || line.find(fault_site) != std::string::npos)) {
        out.faults.push_back(message);
        continue;
      }
      const size_t space = message.find(' ');
      if (space == std::string::npos) continue;
      // atoi stops at the space after the index.
      out.runs[message.substr(0, space)].push_back(std::atoi(message.c_str() + space + 1));
    }
    if (!error.empty()) out.errors.push_back(file + ": " + error);
  }
  return out;
}

}  // namespace test_support
