#include "platform/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Read by ThreadSanitizer's run-time, if there is one, before the program starts. Once a
// process has started any thread, the sanitizer runs a thread of its own in it and ends, by
// default, every forked child that starts a thread. A ChildProcess forks from a parent with
// no other thread of the program's, as its contract says, so its children may start threads.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "die_after_fork=0";
}

namespace platform {
namespace {

// The child's end of its pipe; -1 in a process that is no such child.
int g_to_parent = -1;

}  // namespace

ChildProcess::ChildProcess(std::function<int()> body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_to_parent = fds[1];
    _exit(body());
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  from_child = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid > 0 && !waited) {
    Kill();
    Wait();
  }
  if (from_child >= 0) close(from_child);
}

bool ChildProcess::Receive(uint64_t* value) {
  if (from_child < 0) return false;
  size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(value);
  while (got < sizeof(*value)) {
    const ssize_t n = read(from_child, bytes + got, sizeof(*value) - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

void ChildProcess::Kill() {
  if (pid > 0 && !waited) kill(pid, SIGKILL);
}

int ChildProcess::Wait() {
  if (pid <= 0) return -1;
  if (!waited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    waited = true;
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SendToParent(uint64_t value) {
  if (g_to_parent < 0) return;
  const auto* bytes = reinterpret_cast<const char*>(&value);
  size_t sent = 0;
  while (sent < sizeof(value)) {
    const ssize_t n = write(g_to_parent, bytes + sent, sizeof(value) - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      return;
    }
  }
}

}  // namespace platform
