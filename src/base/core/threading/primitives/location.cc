#include "base/core/threading/primitives/location.h"

#include <ostream>
#include <string_view>
#include <utility>

namespace base::threading {

namespace {

// Found in place: every post builds a Location, so the full path is not copied first.
std::string_view BaseNameView(std::string_view path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// The decimal digits of line, "-" included, last digit first; returns how many.
size_t LineDigitsReversed(int32_t line, char (&digits)[12]) {
  size_t n = 0;
  uint32_t value = line < 0 ? 0u - static_cast<uint32_t>(line) : static_cast<uint32_t>(line);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (line < 0) digits[n++] = '-';
  return n;
}

}  // namespace

std::string FileBaseName(const std::string& path) { return std::string(BaseNameView(path)); }

Location::FileName::FileName(FileName&& other) noexcept
    : literal(std::exchange(other.literal, "")), copy(std::exchange(other.copy, {})) {}

Location::FileName& Location::FileName::operator=(FileName&& other) noexcept {
  literal = std::exchange(other.literal, "");
  copy = std::exchange(other.copy, {});
  return *this;
}

std::ostream& operator<<(std::ostream& out, const Location::FileName& name) {
  return out << name.View();
}

Location::Location(const char* file, int32_t line)
    : file(file != nullptr ? BaseNameView(file) : std::string_view()), line(line) {}

Location::Location(Location&& other) noexcept
    : file(std::move(other.file)), line(other.line), extra(std::exchange(other.extra, {})) {}

Location& Location::operator=(Location&& other) noexcept {
  file = std::move(other.file);
  line = other.line;
  extra = std::exchange(other.extra, {});
  return *this;
}

size_t LocationTextSize(std::string_view file, int32_t line, std::string_view extra) {
  size_t size = extra.empty() ? 0 : 1 + extra.size();
  if (!file.empty()) {
    char digits[12];
    size += file.size() + 1 + LineDigitsReversed(line, digits);
  }
  return size;
}

void WriteLocationText(std::string_view file, int32_t line, std::string_view extra, char* out) {
  // Written by hand: this runs for every message a watchdog hears of.
  if (!file.empty()) {
    out += file.copy(out, file.size());
    *out++ = ':';
    char digits[12];
    for (size_t n = LineDigitsReversed(line, digits); n > 0;) *out++ = digits[--n];
  }
  if (!extra.empty()) {
    *out++ = '|';
    extra.copy(out, extra.size());
  }
}

std::string Location::ToString() const {
  std::string text(LocationTextSize(file, line, extra), '\0');
  WriteLocationText(file, line, extra, text.data());
  return text;
}

}  // namespace base::threading
