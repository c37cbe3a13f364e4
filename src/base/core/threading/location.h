// Location: the place in the source from which a task was posted. Loopers name queued
// messages by it and the watchdog reports slow messages under it. A plain value type; copy
// and move freely between threads.
#ifndef SRC_BASE_CORE_THREADING_LOCATION_H_
#define SRC_BASE_CORE_THREADING_LOCATION_H_

#include <cstdint>
#include <string>

namespace base::threading {

// Returns everything after the last "/" or "\\" of path: the whole path when it holds
// neither, the empty text when a separator is its last character.
std::string FileBaseName(const std::string& path);

struct Location {
  // file is usually the compiler's full path of the source file and may be null (taken as
  // the empty text); only its base name is kept.
  Location(const char* file, int32_t line);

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

// A Location for the current source line.
#define FROM_HERE ::base::threading::Location(__FILE__, __LINE__)

#endif  // SRC_BASE_CORE_THREADING_LOCATION_H_
