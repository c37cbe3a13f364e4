// Location: the place in the source from which a task was posted. Loopers name queued
// messages by it and the watchdog reports slow messages under it. A plain value type; copy
// and move freely between threads.
#ifndef SRC_BASE_CORE_THREADING_LOCATION_H_
#define SRC_BASE_CORE_THREADING_LOCATION_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/source_site.h"

namespace base::threading {

// Returns everything after the last "/" or "\\" of path: the whole path when it holds
// neither, the empty text when a separator is its last character.
std::string FileBaseName(const std::string& path);

// Appends the text form of a post site to out: "file:line", then "|extra" when extra is not
// empty; an empty file drops the line too.
void AppendLocationText(std::string_view file, int32_t line, std::string_view extra,
                        std::string& out);

// The offset of the base name in path: just past its last "/" or "\\", or 0. Evaluated by
// the compiler for FROM_HERE.
constexpr size_t BaseNameOffset(const char* path) {
  size_t offset = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\') offset = i + 1;
  }
  return offset;
}

namespace internal {

// path from kOffset on; FROM_HERE passes BaseNameOffset(path) as kOffset, so the compiler finds
// the base name.
template <size_t kOffset>
constexpr const char* BaseNameAt(const char* path) {
  return path + kOffset;
}

}  // namespace internal

struct Location {
  // Marks a file text that is already a base name.
  struct BaseName {
    const char* text;
  };

  // file is usually the compiler's full path of the source file and may be null (taken as
  // the empty text); only its base name is kept.
  Location(const char* file, int32_t line);
  // file is a base name already, as FROM_HERE finds it.
  Location(BaseName file, int32_t line) : file(file.text), line(line) {}
  // The file and line of a site whose file and line are part of the output; its file is a
  // base name.
  explicit Location(const SourceSite& site) : file(site.file), line(site.line) {}

  Location(const Location&) = default;
  Location& operator=(const Location&) = default;
  // A moved-from Location is left with empty strings.
  Location(Location&& other) noexcept;
  Location& operator=(Location&& other) noexcept;

  // "file:line", then "|extra" when extra is not empty; an empty file drops the line too.
  std::string ToString() const;

  std::string file;
  int32_t line;
  std::string extra;
};

}  // namespace base::threading

// A Location for the current source line; the base name of the file is found at compile time.
#define FROM_HERE                                                                               \
  ::base::threading::Location(                                                                  \
      ::base::threading::Location::BaseName{                                                    \
          ::base::threading::internal::BaseNameAt<::base::threading::BaseNameOffset(__FILE__)>( \
              __FILE__)},                                                                       \
      __LINE__)

#endif  // SRC_BASE_CORE_THREADING_LOCATION_H_
