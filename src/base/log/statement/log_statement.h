// Log statements: the only way the module's code writes a log record. A site names its level
// and inserts text and numbers with operator<<; the level test runs first, and below the
// current level nothing is built and no inserted expression is evaluated.
//
//   BASE_LOG(log::kError) << "open failed: " << path << ", error " << error;
//   BASE_LOG_SITE(log::kInfo, kSomeFixedSite) << "text";  // a site whose file and line are fixed
//
// Levels are named in "base/log/statement/log_level.h" (kFault, kError, kInfo, ...); a level
// may also be any int32_t expression. A record names the base name of __FILE__ and __LINE__,
// except where its file and line are part of the output: such a site passes a SourceSite (see
// "base/source_site.h") that its component keeps with its other fixed sites, wherever the code
// itself stands.
//
// A statement lives for one full expression on one thread. It gathers its text in the
// calling thread's LogLineBuffer (1024 characters, kept in the thread slot
// "base.log.stream"), and when the expression ends it hands level, file, line, function and
// text to the process's LogRecordSink (see "base/log/statement/log_record_sink.h"), which
// leads to the logger, as DefaultLogSink would, or to the sink it was made with. A site's
// statement makes no string: the logger copies the text straight out of the buffer.
// Statements take no lock of their own.
#ifndef SRC_BASE_LOG_STATEMENT_LOG_STATEMENT_H_
#define SRC_BASE_LOG_STATEMENT_LOG_STATEMENT_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "base/log/statement/log_level.h"
#include "base/source_site.h"

namespace base::log {

// The per-thread text buffer of statements. Invariant: length <= capacity, and after every
// append data[length] is NUL.
struct LogLineBuffer {
  static constexpr int32_t kCapacity = 1024;

  char data[kCapacity + 1] = {};
  int32_t capacity = kCapacity;
  int32_t length = 0;

  // The text up to the first NUL, at most capacity characters; valid until the next change.
  std::string_view Text() {
    data[capacity] = '\0';
    return std::string_view(data, std::strlen(data));
  }
  // Empties the buffer for the thread's next statement.
  void Clear() {
    length = 0;
    data[0] = '\0';
  }
};

// Receives one finished statement: tag, file, line, function, level, text.
using LogSink = std::function<void(std::string&& tag, std::string&& file, int32_t line,
                                   std::string&& function, int32_t level, std::string&& text)>;

// The current level of the process's logger, or 7 when there is no logger. The first call in
// the process creates the logger, when the logger's wiring has registered its sink; without a
// sink there is no logger. Callable on any thread.
int32_t GetLogLevel();

// Passes a statement to the logger's PrintLog through the registered sink; drops it when there
// is no sink or the level is outside 1 to 7. Runs on the thread that ran the statement.
void DefaultLogSink(std::string&& tag, std::string&& file, int32_t line, std::string&& function,
                    int32_t level, std::string&& text);

// One log statement. Made only by the site macros below, after the level test.
class __logwriter {
 public:
  // Finds or creates the calling thread's buffer; does not empty it.
  __logwriter(int32_t level, std::string&& file, int32_t line, std::string&& function,
              LogSink sink);
  // A statement of a log site, handed over as DefaultLogSink hands it on: to the logger's
  // PrintStatement through the registered sink, or dropped without one or for a level outside
  // 1 to 7. file and function are the site's texts, which live as long as the program; no
  // string is made for them.
  __logwriter(int32_t level, const char* file, int32_t line, const char* function);
  // Hands the gathered text to the statement's sink, or a site's to the registered one, and
  // empties the thread's buffer.
  virtual ~__logwriter();

  __logwriter(const __logwriter&) = delete;
  __logwriter& operator=(const __logwriter&) = delete;

  // Text is appended as it fits; once the buffer is full further text is dropped unmarked.
  __logwriter& operator<<(std::string_view text);
  __logwriter& operator<<(const std::string& text) { return *this << std::string_view(text); }
  // A null text appends "nullptr".
  __logwriter& operator<<(const char* text);
  __logwriter& operator<<(char c) { return *this << std::string_view(&c, 1); }
  __logwriter& operator<<(uint32_t value) { return AppendUnsigned(value); }
  __logwriter& operator<<(int32_t value) { return AppendSigned(value); }
  __logwriter& operator<<(uint64_t value) { return AppendUnsigned(value); }
  __logwriter& operator<<(int64_t value) { return AppendSigned(value); }
  // The remaining integer types (short, long long, ...) print as decimals as well.
  template <std::integral T>
  __logwriter& operator<<(T value) {
    if constexpr (std::is_signed_v<T>) {
      return AppendSigned(static_cast<int64_t>(value));
    } else {
      return AppendUnsigned(static_cast<uint64_t>(value));
    }
  }
  // "nullptr" for a null pointer, otherwise "0x" and 16 upper-case hexadecimal digits.
  __logwriter& operator<<(const void* pointer);
  __logwriter& operator<<(std::nullptr_t) { return *this << std::string_view("nullptr"); }

 private:
  __logwriter& AppendUnsigned(uint64_t value);
  __logwriter& AppendSigned(int64_t value);

  LogLineBuffer* buffer;
  std::string file;
  std::string function;
  int32_t level;
  int32_t line;
  std::string tag;
  LogSink sink;
  // The site's texts of a statement for the registered sink; null for a statement with a sink
  // of its own.
  const char* site_file = nullptr;
  const char* site_function = nullptr;
};

namespace internal {

// The base name of a source path, with its extension: what follows the last "/" or "\".
consteval const char* SiteFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

// The function name a record carries: the compiler's name, and "operator ()" for the call
// operator of a lambda, which the compilers here spell "operator()".
const char* SiteFunctionName(const char* func);

// Turns the statement expression into void so that both arms of the site's conditional
// match; binds more loosely than operator<<.
struct LogVoidify {
  void operator&(const __logwriter&) {}
};

}  // namespace internal
}  // namespace base::log

// A statement of the given level whose record carries the given file base name and line.
#define BASE_LOG_INTERNAL(level, file, line)                  \
  (::base::log::GetLogLevel() < (level))                      \
      ? (void)0                                               \
      : ::base::log::internal::LogVoidify() &                 \
            ::base::log::__logwriter((level), (file), (line), \
                                     ::base::log::internal::SiteFunctionName(__func__))

// A statement of the given level at the current source line.
#define BASE_LOG(level) \
  BASE_LOG_INTERNAL(level, ::base::log::internal::SiteFileName(__FILE__), __LINE__)

// A statement of the given level whose record carries the file and line of site, a
// base::SourceSite constant: for the sites whose file and line are part of the output.
#define BASE_LOG_SITE(level, site) BASE_LOG_INTERNAL(level, (site).file, (site).line)

#endif  // SRC_BASE_LOG_STATEMENT_LOG_STATEMENT_H_
