/*
 * Lays one record out as a line of text by blanking the whole string first and copying each column
 * over the blanks, so a short value needs no padding step. The function name's length and the
 * presence of a tag decide where the message starts, and that fixes the string's size before
 * anything is copied. A running position then advances by column width, not by characters copied.
 * The time and file:line writers fill fields inside that string, so their caller must supply the
 * room.
 */
#include "base/log/logger/log_line_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/process.h"
#include "util/time.h"

namespace base::log {
namespace {

constexpr size_t kLevelWidth = 8;
constexpr size_t kPidWidth = 8;
constexpr size_t kThreadIdWidth = 8;
constexpr size_t kMinFunctionWidth = 10;
constexpr size_t kTagWidth = 8;
// time|level|pid|tid|file:line|
constexpr size_t kFunctionStart =
    kLogTimeWidth + 1 + kLevelWidth + 1 + kPidWidth + 1 + kThreadIdWidth + 1 + kFileLineWidth + 1;

// The process id column, made once and kept for the life of the process.
const std::string& ProcessIdText() {
  // Allocated and never deleted, so the text stays valid for lines formatted while static objects
  // are being destroyed at exit.
  static const std::string* const kText =
      new std::string(fmt::vformat("{0:<8}", fmt::make_format_args(platform::CurrentProcessId())));
  return *kText;
}

// Writes value zero-padded to width digits.
void WriteDigits(char* out, uint32_t value, int width) {
  // Fills from the right, so 45 at width 3 becomes 045; digits beyond the width are lost from the
  // left.
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Copies at most n characters of text to out.
void CopyPrefix(char* out, const std::string& text, size_t n) {
  std::memcpy(out, text.data(), std::min(n, text.size()));
}

}  // namespace

void FormatLogTime(char* out) {
  uint64_t msec = util::GetTimestampMsec();
  util::CalendarFields fields = util::ToCalendar(static_cast<int64_t>(msec / 1000));
  auto ms = static_cast<uint32_t>(msec % 1000);
  WriteDigits(out, static_cast<uint32_t>(fields.year), 4);
  out[4] = '/';
  WriteDigits(out + 5, static_cast<uint32_t>(fields.month), 2);
  out[7] = '/';
  WriteDigits(out + 8, static_cast<uint32_t>(fields.day), 2);
  out[10] = ' ';
  WriteDigits(out + 11, static_cast<uint32_t>(fields.hour), 2);
  out[13] = ':';
  WriteDigits(out + 14, static_cast<uint32_t>(fields.minute), 2);
  out[16] = ':';
  WriteDigits(out + 17, static_cast<uint32_t>(fields.second), 2);
  out[19] = '.';
  WriteDigits(out + 20, ms, 3);
}

void FormatFileLine(char* out, const std::string& file, int32_t line) {
  // "%d" of a 32-bit number has at most 11 characters; at most 9 are kept.
  char digits[12];
  int n = 0;
  // Negating in unsigned arithmetic keeps INT32_MIN defined: its magnitude 2147483648 does not fit
  // an int32_t.
  uint32_t magnitude =
      line < 0 ? uint32_t{0} - static_cast<uint32_t>(line) : static_cast<uint32_t>(line);
  char reversed[12];
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  if (line < 0) digits[length++] = '-';
  while (n > 0) digits[length++] = reversed[--n];
  length = std::min<size_t>(length, 9);

  const size_t total = file.size() + 1 + length;
  if (total <= kFileLineWidth) {
    std::memcpy(out, file.data(), file.size());
    out[file.size()] = ':';
    std::memcpy(out + file.size() + 1, digits, length);
    return;
  }
  // Keep the first 3 characters and the last 24: the line number always survives.
  constexpr size_t kHead = 3;
  constexpr size_t kTail = 24;
  std::string joined = file;
  joined += ':';
  joined.append(digits, length);
  std::memcpy(out, joined.data(), kHead);
  std::memcpy(out + kHead, "...", 3);
  std::memcpy(out + kHead + 3, joined.data() + joined.size() - kTail, kTail);
}

std::string FormatLogLine(const LogInfo& info) {
  std::string line;
  FormatLogLine(info, &line);
  return line;
}

void FormatLogLine(const LogInfo& info, std::string* line_out) {
  const size_t function_width = std::max(kMinFunctionWidth, info.function.size());
  const size_t tag_width = info.tag.empty() ? 0 : kTagWidth + 2;
  // Without a tag, a 12-character function gives 82 + 12 + 1 = 95; a 21-character message and the
  // line feed make 117.
  const size_t message_start = kFunctionStart + function_width + 1 + tag_width;
  std::string& line = *line_out;
  line.assign(message_start + info.message.size() + 1, ' ');
  char* out = line.data();

  FormatLogTime(out);
  size_t pos = kLogTimeWidth;
  out[pos++] = '|';
  // Guards the index into the name table; outside the range the blanks stay. The copy reads 8
  // bytes, so each name needs at least that many.
  if (info.level >= kFault && info.level <= kDebug) {
    std::memcpy(out + pos, kLogLevelNames[info.level], kLevelWidth);
  }
  pos += kLevelWidth;
  out[pos++] = '|';
  CopyPrefix(out + pos, ProcessIdText(), kPidWidth);
  pos += kPidWidth;
  out[pos++] = '|';
  CopyPrefix(out + pos, info.thread_id, kThreadIdWidth);
  pos += kThreadIdWidth;
  out[pos++] = '|';
  FormatFileLine(out + pos, info.file, info.line);
  pos += kFileLineWidth;
  out[pos++] = '|';
  std::memcpy(out + pos, info.function.data(), info.function.size());
  pos += function_width;
  out[pos++] = '|';
  if (!info.tag.empty()) {
    out[pos] = '[';
    CopyPrefix(out + pos + 1, info.tag, kTagWidth);
    out[pos + 1 + kTagWidth] = ']';
    pos += tag_width;
  }
  // Copied as it is: bars and line feeds inside the message stay, so one record can span several
  // text lines.
  std::memcpy(out + pos, info.message.data(), info.message.size());
  out[line.size() - 1] = '\n';
}

}  // namespace base::log
