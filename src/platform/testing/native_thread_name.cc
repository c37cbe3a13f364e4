/*
 * Asks pthreads for the calling thread's name, using a zeroed 16-byte buffer, terminator included.
 */
#include "platform/testing/native_thread_name.h"

#include <pthread.h>

namespace platform {

std::string GetNativeThreadName() {
  char name[16] = {};  // TASK_COMM_LEN
  if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) return {};
  return name;
}

}  // namespace platform
