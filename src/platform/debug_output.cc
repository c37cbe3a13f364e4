/*
 * Narrow text passes as it is and UTF-16 text is converted first; both then reach the installed
 * sink, or stderr without one, under a single mutex.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/utf_codec.h"

namespace platform {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

DebugOutputSink g_sink = nullptr;  // written under SinkMutex()
void* g_context = nullptr;         // written under SinkMutex()

void Emit(std::string_view text) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (g_sink != nullptr) {
    g_sink(g_context, text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void DebugOutput(const char* text) {
  if (text == nullptr) return;
  Emit(std::string_view(text));
}

void DebugOutputWide(const char16_t* text) {
  if (text == nullptr) return;
  const std::u16string_view wide(text);
  std::string utf8(Utf16ToUtf8(wide.data(), wide.size(), nullptr, 0), '\0');
  Utf16ToUtf8(wide.data(), wide.size(), utf8.data(), utf8.size());
  Emit(utf8);
}

void SetDebugOutputSinkForTesting(DebugOutputSink sink, void* context) {
  // Waits for any delivery in progress, so the old sink and its context are out of use on return.
  std::lock_guard<std::mutex> lock(SinkMutex());
  g_sink = sink;
  g_context = context;
}

}  // namespace platform
