/*
 * Cuts source paths down to their base names when a Location is built and renders a post site as
 * text; ToString goes through AppendLocationText, so both give the same form.
 */
#include "base/core/threading/location.h"

#include <string_view>
#include <utility>

namespace base::threading {

namespace {

// Found in place: every post builds a Location, so the full path is not copied first.
std::string_view BaseNameView(std::string_view path) {
  const size_t pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

}  // namespace

std::string FileBaseName(const std::string& path) { return std::string(BaseNameView(path)); }

Location::Location(const char* file, int32_t line)
    : file(file != nullptr ? BaseNameView(file) : std::string_view()), line(line) {}

// std::exchange empties the source strings explicitly, since a plain string move leaves them
// unspecified.
Location::Location(Location&& other) noexcept
    : file(std::exchange(other.file, {})), line(other.line), extra(std::exchange(other.extra, {})) {}

Location& Location::operator=(Location&& other) noexcept {
  file = std::exchange(other.file, {});
  line = other.line;
  extra = std::exchange(other.extra, {});
  return *this;
}

void AppendLocationText(std::string_view file, int32_t line, std::string_view extra,
                        std::string& out) {
  if (!file.empty()) {
    // Ten digits and a sign at most, 11 characters, with no terminator.
    char digits[12];
    // Written by hand: this runs for every message a watchdog hears of.
    size_t n = 0;
    // Negating as unsigned keeps INT32_MIN defined: it gives 2147483648, where -line would
    // overflow.
    uint32_t value = line < 0 ? 0u - static_cast<uint32_t>(line) : static_cast<uint32_t>(line);
    // Digits come out lowest first, so 42 is stored as "24" and copied backwards below; do-while
    // makes 0 yield one digit.
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (line < 0) digits[n++] = '-';
    out.reserve(out.size() + file.size() + 1 + n + (extra.empty() ? 0 : extra.size() + 1));
    out += file;
    out += ':';
    while (n > 0) out += digits[--n];
  }
  if (!extra.empty()) {
    out += '|';
    out += extra;
  }
}

std::string Location::ToString() const {
  std::string text;
  AppendLocationText(file, line, extra, text);
  return text;
}

}  // namespace base::threading
