// Location: the place in the source from which a task was posted. Loopers name queued
// messages by it and the watchdog reports slow messages under it. A plain value type; copy
// and move freely between threads.
#ifndef SRC_BASE_CORE_THREADING_PRIMITIVES_LOCATION_H_
#define SRC_BASE_CORE_THREADING_PRIMITIVES_LOCATION_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/source_site.h"

namespace base::threading {

// Returns everything after the last "/" or "\\" of path: the whole path when it holds
// neither, the empty text when a separator is its last character.
std::string FileBaseName(const std::string& path);

// The length of the text form of a post site: "file:line", then "|extra" when extra is not
// empty; an empty file drops the line too.
size_t LocationTextSize(std::string_view file, int32_t line, std::string_view extra);
// Writes that text form to out, which has room for LocationTextSize characters; adds no NUL.
void WriteLocationText(std::string_view file, int32_t line, std::string_view extra, char* out);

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

  // The file name of a Location, read like the string it holds. A string literal (what
  // FROM_HERE and the fixed sites name) is kept by its address, so that building and passing
  // such a Location copies no text; any other text is copied and owned.
  class FileName {
   public:
    // The empty name.
    FileName() = default;
    // A copy of text.
    explicit FileName(std::string_view text) : literal(text.empty() ? "" : nullptr), copy(text) {}
    // text lives as long as the process, as a string literal does; null counts as empty.
    static FileName Literal(const char* text) {
      FileName name;
      name.literal = text != nullptr ? text : "";
      return name;
    }

    FileName(const FileName&) = default;
    FileName& operator=(const FileName&) = default;
    // A moved-from name is empty.
    FileName(FileName&& other) noexcept;
    FileName& operator=(FileName&& other) noexcept;

    std::string_view View() const {
      return literal != nullptr ? std::string_view(literal) : std::string_view(copy);
    }
    operator std::string_view() const { return View(); }  // NOLINT(google-explicit-constructor)
    bool empty() const { return View().empty(); }
    size_t size() const { return View().size(); }
    // The text when it is a literal, which a queued message may keep by its address; null when
    // the name is a copy.
    const char* LiteralText() const { return literal; }

    friend bool operator==(const FileName& name, std::string_view text) {
      return name.View() == text;
    }
    friend std::ostream& operator<<(std::ostream& out, const FileName& name);

   private:
    // The text when it is a literal; null when it is copy.
    const char* literal = "";
    std::string copy;
  };

  // file is usually the compiler's full path of the source file and may be null (taken as
  // the empty text); only its base name is kept, copied.
  Location(const char* file, int32_t line);
  // file is a base name already, as FROM_HERE finds it, and a string literal: it is kept by
  // its address.
  Location(BaseName file, int32_t line) : file(FileName::Literal(file.text)), line(line) {}
  // The file and line of a site whose file and line are part of the output; its file is a
  // base name and a string literal, kept by its address.
  explicit Location(const SourceSite& site) : file(FileName::Literal(site.file)), line(site.line) {}

  Location(const Location&) = default;
  Location& operator=(const Location&) = default;
  // A moved-from Location is left with empty texts.
  Location(Location&& other) noexcept;
  Location& operator=(Location&& other) noexcept;

  // "file:line", then "|extra" when extra is not empty; an empty file drops the line too.
  std::string ToString() const;

  FileName file;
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

#endif  // SRC_BASE_CORE_THREADING_PRIMITIVES_LOCATION_H_
