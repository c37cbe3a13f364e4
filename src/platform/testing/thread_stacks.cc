#include "platform/testing/thread_stacks.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/testing/wait_limit.h"

namespace platform {
namespace {

constexpr int kMaxFrames = 128;

// Written by the one interrupted thread, read by the walker once answered is set.
struct Answer {
  std::atomic<bool> answered{false};
  int count = 0;
  void* frames[kMaxFrames];
};

Answer g_answer;

void OnWalkSignal(int) {
  g_answer.count = backtrace(g_answer.frames, kMaxFrames);
  g_answer.answered.store(true, std::memory_order_release);
}

// Whether the thread blocks signal, by the mask the kernel shows; such a thread never runs the
// handler. False when the mask cannot be read.
bool BlocksSignal(uint32_t id, int signal) {
  std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
    return (blocked >> (signal - 1)) & 1;
  }
  return false;
}

std::vector<uint32_t> OtherThreadIds() {
  const uint32_t self = static_cast<uint32_t>(gettid());
  std::vector<uint32_t> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const uint32_t id = static_cast<uint32_t>(std::stoul(entry.path().filename().native()));
    if (id != self) ids.push_back(id);
  }
  return ids;
}

}  // namespace

std::vector<ThreadStack> WalkEveryThreadsStack() {
  // The first call loads the unwinder, which must not happen inside a handler.
  void* warm_up[1];
  backtrace(warm_up, 1);
  // Installed for the rest of the process: a thread that answers late must still find it.
  const int signal = SIGRTMIN;
  struct sigaction action = {};
  action.sa_handler = &OnWalkSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);

  std::vector<ThreadStack> stacks;
  for (uint32_t id : OtherThreadIds()) {
    if (BlocksSignal(id, signal)) continue;
    g_answer.answered.store(false);
    if (syscall(SYS_tgkill, getpid(), id, signal) != 0) continue;  // ended meanwhile
    ThreadStack stack;
    stack.thread_id = id;
    stack.answered =
        WaitUntil([] { return g_answer.answered.load(std::memory_order_acquire); });
    if (!stack.answered) {
      // Its handler may still run later and write the answer; no other thread is asked.
      stacks.push_back(stack);
      break;
    }
    stack.frames.assign(g_answer.frames, g_answer.frames + g_answer.count);
    stacks.push_back(stack);
  }
  return stacks;
}

}  // namespace platform
