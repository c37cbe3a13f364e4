#include "base/log/statement/log_statement.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "base/core/threading/primitives/thread_slots.h"
#include "base/log/statement/log_record_sink.h"

namespace base::log {
namespace {

// The registered sink, kept beside the statements that read it so that their level test reads
// it without a call. Constant-initialised, so it holds null from the moment the program is
// mapped, before any static set-up runs.
constinit std::atomic<const LogRecordSink*> g_sink{nullptr};

const std::string& BufferSlotName() {
  static const std::string* const kName = new std::string("base.log.stream");
  return *kName;
}

// The calling thread's buffer, created with the thread's slot map when missing. Clearing the
// thread's slots frees it; slots are cleared only where a thread ends or shuts its loopers
// down, never inside a statement.
LogLineBuffer* ThreadBuffer() {
  void* slot = threading::GetThreadSlot(BufferSlotName());
  if (slot != nullptr) return static_cast<LogLineBuffer*>(slot);
  auto* buffer = new LogLineBuffer();
  threading::EnsureThreadSlots();
  threading::SetThreadSlot(BufferSlotName(), buffer,
                           [](void* value) { delete static_cast<LogLineBuffer*>(value); });
  return buffer;
}

void Append(LogLineBuffer* buffer, const char* text, size_t n) {
  size_t room = static_cast<size_t>(buffer->capacity - buffer->length);
  size_t k = std::min(n, room);
  std::memcpy(buffer->data + buffer->length, text, k);
  buffer->length += static_cast<int32_t>(k);
  buffer->data[buffer->length] = '\0';
}

// Digits of value from the least significant end, written backwards ending at end.
char* FormatDecimal(uint64_t value, char* end) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return p;
}

}  // namespace

// Release and acquire: a statement that finds the sink sees its table filled in.
void SetLogRecordSink(const LogRecordSink* sink) { g_sink.store(sink, std::memory_order_release); }

const LogRecordSink* GetLogRecordSink() { return g_sink.load(std::memory_order_acquire); }

int32_t GetLogLevel() {
  const LogRecordSink* sink = GetLogRecordSink();
  return sink == nullptr ? kLevelWithoutLogger : sink->level();
}

void DefaultLogSink(std::string&& tag, std::string&& file, int32_t line, std::string&& function,
                    int32_t level, std::string&& text) {
  const LogRecordSink* sink = GetLogRecordSink();
  if (sink == nullptr || level < kFault || level > kDebug) return;
  sink->print(std::move(tag), std::move(file), line, std::move(function), level, std::move(text));
}

__logwriter::__logwriter(int32_t level, std::string&& file, int32_t line, std::string&& function,
                         LogSink sink)
    : buffer(ThreadBuffer()),
      file(std::move(file)),
      function(std::move(function)),
      level(level),
      line(line),
      sink(std::move(sink)) {}

__logwriter::__logwriter(int32_t level, const char* file, int32_t line, const char* function)
    : buffer(ThreadBuffer()), level(level), line(line), site_file(file), site_function(function) {}

__logwriter::~__logwriter() {
  if (buffer == nullptr) return;
  if (site_file != nullptr) {
    const LogRecordSink* registered = GetLogRecordSink();
    if (registered == nullptr || level < kFault || level > kDebug) {
      buffer->Clear();
      return;
    }
    registered->print_statement(site_file, line, site_function, level, *buffer);
    return;
  }
  if (sink) {
    std::string text(buffer->Text());
    buffer->Clear();
    sink(std::move(tag), std::move(file), line, std::move(function), level, std::move(text));
  }
}

__logwriter& __logwriter::operator<<(std::string_view text) {
  Append(buffer, text.data(), text.size());
  return *this;
}

__logwriter& __logwriter::operator<<(const char* text) {
  return *this << (text == nullptr ? std::string_view("nullptr") : std::string_view(text));
}

__logwriter& __logwriter::operator<<(const void* pointer) {
  if (pointer == nullptr) return *this << std::string_view("nullptr");
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[18] = {'0', 'x'};
  auto value = reinterpret_cast<uintptr_t>(pointer);
  for (int i = 17; i >= 2; --i) {
    text[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  Append(buffer, text, sizeof(text));
  return *this;
}

__logwriter& __logwriter::AppendUnsigned(uint64_t value) {
  char scratch[24];
  char* end = scratch + sizeof(scratch);
  char* begin = FormatDecimal(value, end);
  Append(buffer, begin, static_cast<size_t>(end - begin));
  return *this;
}

__logwriter& __logwriter::AppendSigned(int64_t value) {
  char scratch[24];
  char* end = scratch + sizeof(scratch);
  // Negating in the unsigned type keeps the most negative value whole.
  uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* begin = FormatDecimal(magnitude, end);
  if (value < 0) *--begin = '-';
  Append(buffer, begin, static_cast<size_t>(end - begin));
  return *this;
}

namespace internal {

const char* SiteFunctionName(const char* func) {
  return std::strcmp(func, "operator()") == 0 ? "operator ()" : func;
}

}  // namespace internal
}  // namespace base::log
