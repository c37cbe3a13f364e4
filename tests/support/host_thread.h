// What a test needs to act as the host's main thread: a capture of everything written to
// std::cout (the module writes its lines there, sharing the test's run-time), and dispatch of
// the calling thread's window messages, which drives the module's main looper.
// Use both on the test's main thread only.
#ifndef TESTS_SUPPORT_HOST_THREAD_H_
#define TESTS_SUPPORT_HOST_THREAD_H_

#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace library_test {

// Redirects std::cout into a buffer for its lifetime.
class CoutCapture {
 public:
  CoutCapture();
  ~CoutCapture();
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;

  // Every complete line written so far that starts with one of the module's own texts ("Init
  // at ", "MainLooper at ", "UnInit at ", "report"), so that echoed log lines do not count.
  std::vector<std::string> ModuleLines() const;
  // Everything written so far.
  std::string Text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* original_;
};

// Dispatches the calling thread's window messages until done() holds, or a deadline of many
// seconds passes; returns done().
bool DispatchUntil(const std::function<bool()>& done);

// Dispatches every window message that is already queued for the calling thread.
void DispatchQueued();

}  // namespace library_test

#endif  // TESTS_SUPPORT_HOST_THREAD_H_
