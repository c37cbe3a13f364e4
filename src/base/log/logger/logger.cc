#include "base/log/logger/logger.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "base/core/threading/primitives/signal_mutex.h"
#include "base/log/logger/log_line_format.h"
#include "base/log/logger/logger_sites.h"
#include "base/log/logger/logger_worker.h"
#include "base/log/statement/log_statement.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "util/text_conversion.h"

namespace base::log {
namespace {

constexpr char kWorkerThreadName[] = "base.log";
constexpr size_t kThreadIdWidth = 8;
constexpr size_t kKeyTextLength = 32;
constexpr size_t kIvTextLength = 16;
constexpr std::chrono::nanoseconds kFlushTimeout = std::chrono::seconds(3);

// Now plus the flush timeout, or the clock's largest value when the sum would pass it.
std::chrono::steady_clock::time_point FlushDeadline() {
  auto now = std::chrono::steady_clock::now();
  if (now > std::chrono::steady_clock::time_point::max() - kFlushTimeout) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + kFlushTimeout;
}

bool IsUpperHexText(const char* text, size_t length) {
  if (text == nullptr) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return text[length] == '\0';
}

// Whether text comes back unchanged from UTF-16, as the texts of file paths must.
bool IsValidUtf8(const std::string& text) {
  return util::WideToUtf8(util::Utf8ToWide(text)) == text;
}

// The holder of the process's logger: filled once a logger has started, never freed.
std::atomic<LoggerImpl*> g_logger{nullptr};
Mutex g_logger_mutex;

}  // namespace

// A queued record: the list entry, the record's numbers and, right behind the object in the
// queue's memory, its tag, file, function and message texts one after the other.
class LoggerImpl::RecordEntry final : public LogTaskQueue::Entry {
 public:
  // The bytes an entry with these texts takes.
  static size_t Size(std::string_view tag, std::string_view file, std::string_view function,
                     std::string_view message) {
    return sizeof(RecordEntry) + tag.size() + file.size() + function.size() + message.size();
  }

  // Builds the entry at memory, which holds Size bytes.
  RecordEntry(LoggerImpl* logger, std::string_view tag, std::string_view file, int32_t line,
              std::string_view function, int32_t level, std::string_view message, uint32_t thread)
      : line(line),
        level(level),
        thread(thread),
        logger(logger),
        tag_size(tag.size()),
        file_size(file.size()),
        function_size(function.size()),
        message_size(message.size()) {
    char* out = reinterpret_cast<char*>(this + 1);
    for (std::string_view text : {tag, file, function, message}) {
      if (!text.empty()) std::memcpy(out, text.data(), text.size());
      out += text.size();
    }
  }

  void Run() override { logger->WriteQueuedRecord(*this); }

  std::string_view Tag() const { return {Texts(), tag_size}; }
  std::string_view File() const { return {Texts() + tag_size, file_size}; }
  std::string_view Function() const { return {Texts() + tag_size + file_size, function_size}; }
  std::string_view Message() const {
    return {Texts() + tag_size + file_size + function_size, message_size};
  }

  const int32_t line;
  const int32_t level;
  const uint32_t thread;

 private:
  const char* Texts() const { return reinterpret_cast<const char*>(this + 1); }

  LoggerImpl* const logger;
  const size_t tag_size;
  const size_t file_size;
  const size_t function_size;
  const size_t message_size;
};

void Logger::PrintStatement(std::string_view file, int32_t line, std::string_view function,
                            int32_t level, LogLineBuffer& buffer) {
  std::string text(buffer.Text());
  buffer.Clear();
  PrintLog(std::string(), std::string(file), line, std::string(function), level, std::move(text));
}

std::string ThreadIdText(uint32_t id) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  // The last digits are the least significant ones, which sit first in digits.
  int keep = n < static_cast<int>(kThreadIdWidth) ? n : static_cast<int>(kThreadIdWidth);
  std::string text(kThreadIdWidth, ' ');
  for (int i = 0; i < keep; ++i) text[static_cast<size_t>(i)] = digits[keep - 1 - i];
  return text;
}

Logger* GetLogger() {
  LoggerImpl* logger = g_logger.load(std::memory_order_acquire);
  if (logger != nullptr) return logger;
  // A statement reached while the logger is being made on this thread (a time hook's fault,
  // say) finds no logger rather than waiting on itself.
  thread_local bool creating = false;
  if (creating) return nullptr;
  MutexLock lock(g_logger_mutex);
  logger = g_logger.load(std::memory_order_relaxed);
  if (logger != nullptr) return logger;
  creating = true;
  auto created = std::make_unique<LoggerImpl>(std::make_unique<LogSettings>());
  creating = false;
  // A logger whose worker could not be created is not kept: the next call tries again.
  if (!created->IsStarted()) return nullptr;
  logger = created.release();
  g_logger.store(logger, std::memory_order_release);
  return logger;
}

LoggerImpl::LoggerImpl(std::unique_ptr<LogSettings> settings)
    : settings(std::move(settings)), worker_half(std::make_unique<LoggerWorker>(*this)) {
  Init();
}

LoggerImpl::~LoggerImpl() {
  UnInit();
  // A worker stopped from one of its own tasks has not been joined yet; its last task closed
  // the file.
  task_queue.Stop();
  Worker().Close();
}

LoggerWorker& LoggerImpl::Worker() {
  // A check of debug builds only: it costs the record path nothing in a release build, where a
  // false alarm must not end the host. Once the worker has been joined, only the thread that
  // stopped it can still be using the logger's file work.
  assert((task_queue.IsWorkerThread() || !task_queue.HasWorker()) &&
         "the logger's worker half was reached off the worker thread");
  return *worker_half;
}

void LoggerImpl::SetLogLevel(int32_t level) {
  task_queue.Post([this, level] {
    if (level < kFault || level > kDebug) return;
    RecursiveMutexLock lock(settings_mutex);
    settings->level.store(level);
  });
}

int32_t LoggerImpl::GetLogLevel() { return settings->level.load(std::memory_order_acquire); }

void LoggerImpl::SetConsoleOutput(bool on) { console_output.store(on); }

void LoggerImpl::PrintLog(std::string&& tag, std::string&& file, int32_t line,
                          std::string&& function, int32_t level, std::string&& message) {
  if (!started.load() || settings->level.load() < level) return;
  const uint32_t thread = platform::CurrentThreadId();
  if (!has_filters.load() && !console_output.load()) {
    PostRecord(tag, file, line, function, level, message, thread);
    return;
  }
  LogInfo info;
  info.tag = std::move(tag);
  info.file = std::move(file);
  info.line = line;
  info.function = std::move(function);
  info.message = std::move(message);
  info.level = level;
  info.thread_id = ThreadIdText(thread);
  {
    RecursiveMutexLock lock(settings_mutex);
    for (const LogFilter& filter : filters) {
      if (filter(info)) return;
    }
  }
  if (console_output.load()) {
    std::string text = FormatLogLine(info);
    std::printf("%s", text.c_str());
    platform::DebugOutput(text.c_str());
  }
  PostRecord(info.tag, info.file, line, info.function, level, info.message, thread);
}

void LoggerImpl::PrintStatement(std::string_view file, int32_t line, std::string_view function,
                                int32_t level, LogLineBuffer& buffer) {
  if (!started.load() || settings->level.load() < level) {
    buffer.Clear();
    return;
  }
  if (has_filters.load() || console_output.load()) {
    // Filters and the echo may log on this thread, so the text leaves the buffer first.
    Logger::PrintStatement(file, line, function, level, buffer);
    return;
  }
  PostRecord({}, file, line, function, level, buffer.Text(), platform::CurrentThreadId());
  buffer.Clear();
}

void LoggerImpl::PostRecord(std::string_view tag, std::string_view file, int32_t line,
                            std::string_view function, int32_t level, std::string_view message,
                            uint32_t thread) {
  // A worker stuck on its file must not let records pile up without bound: past the queue's
  // mark they are dropped, and the worker says how many once it moves again.
  task_queue.Emplace(LogTaskQueue::AtMark::kWaitOrDrop,
                     RecordEntry::Size(tag, file, function, message), [&](void* memory) {
                       return new (memory)
                           RecordEntry(this, tag, file, line, function, level, message, thread);
                     });
}

void LoggerImpl::WriteQueuedRecord(const RecordEntry& record) {
  if (const uint64_t dropped = task_queue.TakeDroppedCount(); dropped != 0) {
    // Queued behind the records that the queue kept while the worker was stuck.
    BASE_LOG_TO_SITE(this, kFault, logger_sites::kQueueDropped)
        << "log records dropped: " << dropped
        << " of them, while the log worker made no progress and its queue was full";
  }
  Worker().WriteQueuedRecord(record.Tag(), record.File(), record.line, record.Function(),
                             record.level, record.Message(), record.thread);
}

void LoggerImpl::SetLogDir(const char* dir) {
  if (dir == nullptr) return;
  std::string copy(dir);
  // Files are opened by their path in UTF-16, which has no form for such bytes. Said before
  // the directory is applied, so that the record still reaches the file open until then.
  if (!IsValidUtf8(copy)) {
    BASE_LOG_TO_SITE(this, kFault, logger_sites::kInvalidLogDir)
        << "log directory is not valid UTF-8, so no log file can be opened in it: " << copy;
  }
  task_queue.Post(
      [this, copy = std::move(copy)]() mutable { Worker().ApplyLogDir(std::move(copy)); });
}

std::string LoggerImpl::GetLogDir() {
  RecursiveMutexLock lock(settings_mutex);
  return settings->dir;
}

void LoggerImpl::AddLogProcessInterceptorFunction(LogProcessInterceptor interceptor) {
  // Calling an empty function would throw on the worker and end the process.
  if (!interceptor) return;
  task_queue.Post(
      [this, interceptor = std::move(interceptor)] { Worker().AddInterceptor(interceptor); });
}

void LoggerImpl::AddLogFilterFunction(LogFilter filter) {
  // Calling an empty function would throw out of every later PrintLog.
  if (!filter) return;
  RecursiveMutexLock lock(settings_mutex);
  filters.push_back(std::move(filter));
  has_filters.store(true);
}

void LoggerImpl::SetBufferFlushSize(uint64_t bytes) { buffer_flush_size.store(bytes); }

void LoggerImpl::SetLogPrefix(const char* prefix) {
  if (prefix == nullptr) return;
  task_queue.Post(
      [this, copy = std::string(prefix)]() mutable { settings->prefix = std::move(copy); });
}

void LoggerImpl::SetUseMmapCache(bool use) {
  task_queue.Post([this, use] {
    {
      RecursiveMutexLock lock(settings_mutex);
      if (settings->use_mmap_cache == use) return;
      settings->use_mmap_cache = use;
    }
    LoggerWorker& worker = Worker();
    worker.Close();
    worker.Open(worker.BuildLogFilePath());
  });
}

void LoggerImpl::SetEncrypt(bool on) { encrypt.store(on); }

bool LoggerImpl::SetEncryptKey(const char* key, const char* iv) {
  if (!IsUpperHexText(key, kKeyTextLength) || !IsUpperHexText(iv, kIvTextLength)) return false;
  task_queue.Post([this, key_text = std::string(key), iv_text = std::string(iv)]() mutable {
    Worker().SetEncryptKey(std::move(key_text), std::move(iv_text));
  });
  return true;
}

void LoggerImpl::Flush() {
  auto signal = std::make_shared<signal_mutex>();
  std::weak_ptr<signal_mutex> weak_signal = signal;
  // Queued without a wait at the queue's mark, which could add a second to the wait below: the
  // caller waits for the task itself, 3 seconds at most.
  task_queue.Post(
      [this, weak_signal] {
        Worker().WriteOut();
        if (std::shared_ptr<signal_mutex> waiting = weak_signal.lock()) {
          waiting->Signal();
        }
      },
      LogTaskQueue::AtMark::kQueue);
  signal->WaitUntil(FlushDeadline());
}

void LoggerImpl::Init() {
  if (started.exchange(true)) return;
  if (!task_queue.Start(kWorkerThreadName)) {
    started.store(false);
    return;
  }
  if (!CurrentDir().empty()) {
    task_queue.Post([this] {
      LoggerWorker& worker = Worker();
      worker.Open(worker.BuildLogFilePath());
    });
  }
}

void LoggerImpl::UnInit() {
  if (!started.exchange(false)) return;
  {
    RecursiveMutexLock lock(settings_mutex);
    filters.clear();
    has_filters.store(false);
  }
  auto finish = [this] {
    LoggerWorker& worker = Worker();
    worker.ClearInterceptors();
    worker.Close();
  };
  // Called on the worker, the queue runs finish after the tasks queued before the stop.
  if (task_queue.Stop(finish)) finish();
}

std::string LoggerImpl::CurrentDir() {
  RecursiveMutexLock lock(settings_mutex);
  return settings->dir;
}

namespace internal {

LogSink LoggerSink(Logger* logger) {
  return [logger](std::string&& tag, std::string&& file, int32_t line, std::string&& function,
                  int32_t level, std::string&& text) {
    logger->PrintLog(std::move(tag), std::move(file), line, std::move(function), level,
                     std::move(text));
  };
}

}  // namespace internal

namespace {

// Every statement asks it, most of them to find themselves below the level: the holder's
// logger is read, and its level, without a call through the interface.
int32_t ProcessLoggerLevel() {
  if (LoggerImpl* logger = g_logger.load(std::memory_order_acquire)) {
    return logger->LoggerImpl::GetLogLevel();
  }
  Logger* made = GetLogger();
  return made == nullptr ? kLevelWithoutLogger : made->GetLogLevel();
}

void ProcessLoggerPrint(std::string&& tag, std::string&& file, int32_t line,
                        std::string&& function, int32_t level, std::string&& text) {
  Logger* logger = GetLogger();
  if (logger == nullptr) return;
  logger->PrintLog(std::move(tag), std::move(file), line, std::move(function), level,
                   std::move(text));
}

void ProcessLoggerPrintStatement(std::string_view file, int32_t line, std::string_view function,
                                 int32_t level, LogLineBuffer& buffer) {
  Logger* logger = GetLogger();
  if (logger == nullptr) {
    buffer.Clear();
    return;
  }
  logger->PrintStatement(file, line, function, level, buffer);
}

}  // namespace

const LogRecordSink kProcessLoggerSink{&ProcessLoggerLevel, &ProcessLoggerPrint,
                                       &ProcessLoggerPrintStatement};

}  // namespace base::log
