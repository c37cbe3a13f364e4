#include "base/core/threading/location.h"

#include <utility>

namespace base::threading {

std::string FileBaseName(const std::string& path) {
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return path;
  return path.substr(pos + 1);
}

Location::Location(const char* file, int32_t line)
    : file(FileBaseName(file != nullptr ? std::string(file) : std::string())), line(line) {}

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
