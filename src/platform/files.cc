#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <string>

#include "platform/utf_codec.h"

namespace platform {

struct FileObject {
  int fd;
};

struct MappingObject {
  int fd;
  uint64_t size;
};

namespace {

thread_local uint32_t g_last_error = 0;
thread_local FileRefusal g_last_refusal = FileRefusal::kNone;

// The owner that SetRequiredOwnerForTesting set, or kEffectiveUser.
std::atomic<int64_t> g_required_owner{kEffectiveUser};

constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR;  // 0600

void Fail(int error) { g_last_error = static_cast<uint32_t>(error); }

uid_t RequiredOwner() {
  const int64_t owner = g_required_owner.load(std::memory_order_relaxed);
  return owner == kEffectiveUser ? geteuid() : static_cast<uid_t>(owner);
}

// What the status of a file found under a name refuses; kNone when the file may be used.
FileRefusal RefusalOfStatus(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return FileRefusal::kNotRegularFile;
  if (info.st_nlink != 1) return FileRefusal::kLinkCount;
  if (info.st_uid != RequiredOwner()) return FileRefusal::kOtherOwner;
  return FileRefusal::kNone;
}

// The error that an open fails with when it refuses the file it opened.
int RefusalError(FileRefusal refusal) {
  switch (refusal) {
    case FileRefusal::kNone:
      break;
    case FileRefusal::kSymbolicLink:
      return ELOOP;
    case FileRefusal::kNotRegularFile:
      return ENXIO;
    case FileRefusal::kLinkCount:
      return EMLINK;
    case FileRefusal::kOtherOwner:
      return EPERM;
  }
  return 0;
}

// What stands under path, when open(2) of it failed with error, that the open refuses: the
// errors that open gives for a link at the last component (O_NOFOLLOW) and for kinds of file it
// cannot open for writing, and, when the system itself denied the open, whatever the name holds
// that is not the caller's own (the system denies another user's file, or another user's FIFO
// or file in a sticky directory where fs.protected_fifos or fs.protected_regular is set).
FileRefusal RefusalOfOpenError(const std::string& path, int error) {
  switch (error) {
    case ELOOP:
      return FileRefusal::kSymbolicLink;
    case ENXIO:   // a socket, or a device without its driver
    case EISDIR:  // a directory
      return FileRefusal::kNotRegularFile;
    case EACCES: {
      struct stat info = {};
      return lstat(path.c_str(), &info) == 0 ? RefusalOfStatus(info) : FileRefusal::kNone;
    }
    default:
      return FileRefusal::kNone;
  }
}

std::string PathToUtf8(const std::u16string& path) {
  std::string out(Utf16ToUtf8(path.data(), path.size(), nullptr, 0), '\0');
  if (!out.empty()) {
    Utf16ToUtf8(path.data(), path.size(), out.data(), out.size());
  }
  return out;
}

// Opens with close-on-exec, so that child processes neither inherit the descriptor nor share
// its lock, and takes the whole-file write lock on the new open file description. The names
// are fixed and predictable, so what stands under one may have been planted: a symbolic link at
// the last component is not followed, and what was opened is used only when it is a regular
// file with one link that the required owner owns; the check comes before the lock, which
// would otherwise hold up whoever else has the file. The open does not block (a FIFO, a
// device) nor make a terminal the process's own, and the descriptor blocks again once it is
// known to be a regular file's. New files are readable and writable by their owner only.
// Returns the descriptor, or -1 with the error (and any refusal) recorded.
int OpenLocked(const std::u16string& path, int flags) {
  g_last_refusal = FileRefusal::kNone;
  const std::string native = PathToUtf8(path);
  if (native.empty() || native.find('\0') != std::string::npos) {
    Fail(ENOENT);
    return -1;
  }
  const int fd =
      open(native.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
           kNewFileMode);
  if (fd < 0) {
    const int error = errno;
    g_last_refusal = RefusalOfOpenError(native, error);
    Fail(error);
    return -1;
  }
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    Fail(error);
    return -1;
  }
  const FileRefusal refusal = RefusalOfStatus(info);
  if (refusal != FileRefusal::kNone) {
    close(fd);
    g_last_refusal = refusal;
    Fail(RefusalError(refusal));
    return -1;
  }
  const int status_flags = fcntl(fd, F_GETFL);
  if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(fd);
    Fail(error);
    return -1;
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    const int error = errno;
    close(fd);
    Fail(error);
    return -1;
  }
  return fd;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

uint32_t LastError() { return g_last_error; }

FileRefusal LastOpenRefusal() { return g_last_refusal; }

void SetRequiredOwnerForTesting(int64_t uid) {
  g_required_owner.store(uid, std::memory_order_relaxed);
}

FileHandle OpenFile(const std::u16string& path) {
  const int fd = OpenLocked(path, O_RDWR);
  if (fd < 0) {
    return kInvalidFileHandle;
  }
  return new FileObject{fd};
}

bool GetFileSize(FileHandle file, uint64_t* size) {
  if (file == kInvalidFileHandle || size == nullptr) {
    Fail(EBADF);
    return false;
  }
  struct stat info = {};
  if (fstat(file->fd, &info) != 0) {
    Fail(errno);
    return false;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool ResizeFile(FileHandle file, int64_t length) {
  if (file == kInvalidFileHandle) {
    Fail(EBADF);
    return false;
  }
  if (length < 0) {
    Fail(EINVAL);
    return false;
  }
  struct stat info = {};
  if (fstat(file->fd, &info) != 0) {
    Fail(errno);
    return false;
  }
  if (ftruncate(file->fd, static_cast<off_t>(length)) != 0) {
    Fail(errno);
    return false;
  }
  if (length > info.st_size && !ReserveFile(file, static_cast<uint64_t>(length))) {
    // Left longer without its blocks, the file would fault a later mapping of it on a full
    // disk; the old length keeps it as it was.
    // The reservation's error is the one the caller gets, whatever the cut back does.
    const uint32_t error = g_last_error;
    (void)!ftruncate(file->fd, info.st_size);
    Fail(static_cast<int>(error));
    return false;
  }
  return true;
}

bool ReserveFile(FileHandle file, uint64_t length) {
  if (file == kInvalidFileHandle) {
    Fail(EBADF);
    return false;
  }
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    Fail(EFBIG);
    return false;
  }
  if (length == 0) {
    return true;
  }
  struct stat before = {};
  if (fstat(file->fd, &before) != 0) {
    Fail(errno);
    return false;
  }
  // Within the file's length the length stays as it is, which also keeps a limit on file
  // sizes (RLIMIT_FSIZE) out of it; a file system without the call gets the library's
  // emulation.
  int error = EOPNOTSUPP;
  if (static_cast<uint64_t>(before.st_size) >= length) {
    error = fallocate(file->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0 ? 0 : errno;
  }
  if (error == EOPNOTSUPP) {
    error = posix_fallocate(file->fd, 0, static_cast<off_t>(length));
  }
  if (error != 0) {
    Fail(error);
    return false;
  }
  // Some file systems stamp the file as modified even when every block was there already.
  // Reserving changes none of its bytes, and readers of the time (which hour a log cache was
  // last written in) must not see a change.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  (void)futimens(file->fd, times);
  return true;
}

bool TouchFile(const std::u16string& path) {
  const std::string native = PathToUtf8(path);
  if (native.empty() || native.find('\0') != std::string::npos) {
    Fail(ENOENT);
    return false;
  }
  if (utimensat(AT_FDCWD, native.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

MappingHandle CreateMapping(FileHandle file, uint32_t max_size) {
  uint64_t length = 0;
  if (!GetFileSize(file, &length)) {
    return nullptr;
  }
  uint64_t size = max_size;
  if (size == 0) {
    if (length == 0) {
      Fail(EINVAL);
      return nullptr;
    }
    size = length;
  }
  // A view must not reach past the end of the file: touching such pages faults. A mapping
  // object larger than its file therefore lengthens the file first.
  if (length < size && !ResizeFile(file, static_cast<int64_t>(size))) {
    return nullptr;
  }
  return new MappingObject{file->fd, size};
}

void* MapView(MappingHandle mapping, uint64_t length) {
  if (mapping == nullptr) {
    Fail(EBADF);
    return nullptr;
  }
  if (length == 0) {
    length = mapping->size;
  }
  if (length > mapping->size) {
    Fail(EINVAL);
    return nullptr;
  }
  void* data = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, mapping->fd, 0);
  if (data == MAP_FAILED) {
    Fail(errno);
    return nullptr;
  }
  return data;
}

bool UnmapView(void* data, uint64_t length) {
  if (data == nullptr || length == 0) {
    Fail(EINVAL);
    return false;
  }
  if (munmap(data, length) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool FlushView(void* data, uint64_t length) {
  if (data == nullptr) {
    Fail(EINVAL);
    return false;
  }
  if (msync(data, length, MS_SYNC) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool CloseMapping(MappingHandle mapping) {
  if (mapping == nullptr) {
    Fail(EBADF);
    return false;
  }
  delete mapping;
  return true;
}

bool CloseFile(FileHandle file) {
  if (file == kInvalidFileHandle) {
    Fail(EBADF);
    return false;
  }
  const int result = close(file->fd);
  const int error = errno;
  delete file;
  if (result != 0) {
    Fail(error);
    return false;
  }
  return true;
}

std::FILE* OpenAppendFile(const std::u16string& path) {
  const int fd = OpenLocked(path, O_RDWR | O_APPEND);
  if (fd < 0) {
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "ab+");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    Fail(error);
    return nullptr;
  }
  return stream;
}

bool TruncateAppendFile(std::FILE* file, uint64_t length) {
  if (file == nullptr || length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    Fail(EINVAL);
    return false;
  }
  if (ftruncate(fileno(file), static_cast<off_t>(length)) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

}  // namespace platform
