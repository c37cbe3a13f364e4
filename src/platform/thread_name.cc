/*
 * Cuts the name before handing it on, since pthread_setname_np rejects a longer one outright.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace platform {

void SetNativeThreadName(const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  constexpr size_t kMaxBytes = 15;  // TASK_COMM_LEN less the terminator
  char cut[kMaxBytes + 1] = {};
  // strncpy leaves a cut name unterminated; the zeroed last byte ends it.
  std::strncpy(cut, name, kMaxBytes);
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace platform
