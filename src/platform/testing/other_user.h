// Another user, for tests of what a process does with files and directories that are not its
// own, or of what another user's process gets: "nobody", which every Linux system has. Test
// code only.
#ifndef SRC_PLATFORM_TESTING_OTHER_USER_H_
#define SRC_PLATFORM_TESTING_OTHER_USER_H_

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherUsersGroup = 65534;

// Makes the calling process the other user, giving up every group and, for good, root.
// Needs root; returns false, changing nothing that matters, without it. Call it in a child
// process of the test's, alone on its thread.
inline bool BecomeOtherUser() {
  return setgroups(0, nullptr) == 0 &&
         setresgid(kOtherUsersGroup, kOtherUsersGroup, kOtherUsersGroup) == 0 &&
         setresuid(kOtherUser, kOtherUser, kOtherUser) == 0;
}

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_OTHER_USER_H_
