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

Location::Location(Location&& other) noexcept
    : file(std::exchange(other.file, {})), line(other.line), extra(std::exchange(other.extra, {})) {}

Location& Location::operator=(Location&& other) noexcept {
  file = std::exchange(other.file, {});
  line = other.line;
  extra = std::exchange(other.extra, {});
  return *this;
}

std::string Location::ToString() const {
  std::string text;
  if (!file.empty()) {
    text.reserve(file.size() + 12 + (extra.empty() ? 0 : extra.size() + 1));
    text += file;
    text += ':';
    text += std::to_string(line);
  }
  if (!extra.empty()) {
    text += '|';
    text += extra;
  }
  return text;
}

}  // namespace base::threading
