// A process forked from a test to run one of the test's functions, for tests that need a
// process to be killed at an awkward moment, or to change what only a whole process can change
// (its mounts, its file size limit). The child sends numbers to its parent on a pipe of its
// own. Test code only: part of marlo_platform_testing.
#ifndef SRC_PLATFORM_TESTING_CHILD_PROCESS_H_
#define SRC_PLATFORM_TESTING_CHILD_PROCESS_H_

#include <cstdint>
#include <functional>

namespace platform {

class ChildProcess {
 public:
  // Forks and runs body in the child, which then ends with body's result as its exit code,
  // running none of the parent's exit handlers. The caller should have no other threads:
  // only the forking thread goes on in the child. Started() says whether the fork worked.
  explicit ChildProcess(std::function<int()> body);
  // Kills the child and waits for it, when that has not been done.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid > 0; }

  // Parent only: waits for the child's next number. Returns false once the child has ended
  // without sending another.
  bool Receive(uint64_t* value);

  // Parent only: ends the child at once with SIGKILL.
  void Kill();

  // Parent only: waits for the child to end. Returns its exit code, or the negated number of
  // the signal that ended it.
  int Wait();

 private:
  int pid = -1;
  int from_child = -1;  // the parent's end of the pipe
  bool waited = false;
  int status = 0;
};

// Child only: sends value to the parent. Any thread of the child; nothing in the parent.
void SendToParent(uint64_t value);

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_CHILD_PROCESS_H_
