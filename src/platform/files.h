// Files and file mappings for the module's logger: a file opened for reading and writing that
// other openers may only read, its size and growth, a mapping object over it and views of that
// mapping; and buffered log files opened for appending that other writers are kept out of.
// Writers are kept out with an advisory whole-file write lock on the open file description, so
// a second open for writing fails while the first is open, from another process or from this
// one. Readers that take no lock are never kept out.
//
// Both opens take only a file that is the caller's own: the names they are given are fixed and
// predictable, and the directory may be one that others can write, so whatever stands under a
// name could have been put there by someone else. An open neither blocks nor follows a symbolic
// link at the last component, and it uses what it opened only when that is a regular file with
// one link, owned by the process's effective user; otherwise it fails, without having locked,
// read or written the file, and LastOpenRefusal says why.
//
// Every call that fails records an error code (the errno value of the failing step) for the
// calling thread, which LastError returns until the thread's next failing call. Handles and
// views may be used on any thread, one thread at a time.
#ifndef SRC_PLATFORM_FILES_H_
#define SRC_PLATFORM_FILES_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform {

// An open file and a mapping object; both opaque, owned by whoever opened them.
struct FileObject;
struct MappingObject;
using FileHandle = FileObject*;
using MappingHandle = MappingObject*;

// The handle value of no file; OpenFile returns it on failure.
inline constexpr FileHandle kInvalidFileHandle = nullptr;

// The separator of the log paths this platform builds.
inline constexpr char kPathSeparator[] = "/";

// Whether a character ends a directory text already: "/" or "\\".
PLATFORM_API bool IsPathSeparator(char c);

// The error code of the calling thread's latest failing call of this layer; 0 before any.
PLATFORM_API uint32_t LastError();

// Why an open refused what it found under the name, and the error code it fails with. Where
// the system denies the open itself (EACCES: another user's file, or one in a sticky directory
// that the system guards), the open fails with that error, and the refusal says what stands
// under the name when that is not the caller's own file.
enum class FileRefusal : int32_t {
  kNone = 0,        // the open took the file, or failed for another reason
  kSymbolicLink,    // a symbolic link (ELOOP)
  kNotRegularFile,  // a FIFO, a socket, a device (ENXIO) or a directory (EISDIR)
  kLinkCount,       // a regular file whose link count is not 1: a hard link (EMLINK)
  kOtherOwner,      // a regular file that another user owns (EPERM)
};

// What the calling thread's latest OpenFile or OpenAppendFile refused; kNone when that call
// took its file or failed for another reason, and before any.
PLATFORM_API FileRefusal LastOpenRefusal();

// Makes the opens require uid as the owner of the files they take, in place of the process's
// effective user, until called with kEffectiveUser. For tests that cannot make a file that
// another user owns. Any thread.
inline constexpr int64_t kEffectiveUser = -1;
PLATFORM_API void SetRequiredOwnerForTesting(int64_t uid);

// Opens path (UTF-16) for reading and writing, creating an empty file (mode 0600) when none
// exists, and keeps other writers out while it is open. Only a file of the caller's own is
// taken (see the top of this file); anything else fails with the error of its FileRefusal.
// Returns kInvalidFileHandle on failure, among them a file that another opener holds for
// writing (the lock's error).
PLATFORM_API FileHandle OpenFile(const std::u16string& path);

// Stores the file's length in *size. Returns false on failure.
PLATFORM_API bool GetFileSize(FileHandle file, uint64_t* size);

// Sets the file's length to length bytes, lengthening with zeros or cutting. Lengthening
// reserves the disk blocks of the whole file (ReserveFile); where they cannot be had, the file
// keeps its old length and the call fails with the reservation's error (ENOSPC on a full
// disk). A negative length fails. Returns false on failure.
PLATFORM_API bool ResizeFile(FileHandle file, int64_t length);

// Reserves disk blocks for the first length bytes of the file, lengthening it when shorter, so
// that stores into a shared mapping of them cannot fault with SIGBUS for want of space, as
// they can over a sparse file on a full disk. Blocks already there are kept, and so are the
// file's access and modification times. Returns false on failure (ENOSPC when the disk lacks
// the space).
PLATFORM_API bool ReserveFile(FileHandle file, uint64_t length);

// Sets the last-modification time of path (UTF-16) to now, without following a symbolic link
// at the last component. Returns false on failure.
PLATFORM_API bool TouchFile(const std::u16string& path);

// Makes a mapping object of max_size bytes over a file opened by OpenFile; a file shorter than
// that is lengthened to it. A max_size of 0 takes the file's length, and fails for an empty
// file. Returns null on failure.
PLATFORM_API MappingHandle CreateMapping(FileHandle file, uint32_t max_size);

// Maps length bytes of the mapping from its start for reading and writing, shared with the
// file; a length of 0 maps the whole mapping. Returns the view's address, or null on failure.
PLATFORM_API void* MapView(MappingHandle mapping, uint64_t length);

// Releases a view made by MapView with its address and length. Returns false on failure.
PLATFORM_API bool UnmapView(void* data, uint64_t length);

// Writes the view's changed pages to the file and waits for it. Returns false on failure.
PLATFORM_API bool FlushView(void* data, uint64_t length);

// Releases a mapping object; views made from it stay valid until unmapped. A null mapping
// fails. Returns false on failure.
PLATFORM_API bool CloseMapping(MappingHandle mapping);

// Closes a file opened by OpenFile, which lets other writers in again. A null handle fails.
// Returns false on failure; the handle is released in any case.
PLATFORM_API bool CloseFile(FileHandle file);

// Opens path (UTF-16) as a buffered stream for appending with reading allowed (mode "ab+"),
// creating it (mode 0600) when missing, and keeps other writers out until the stream is closed
// with std::fclose. Only a file of the caller's own is taken, as by OpenFile. Writes block as
// on any regular file: the open's own O_NONBLOCK is cleared once the file is known to be one.
// Returns null on failure, among them a file another opener holds for writing.
PLATFORM_API std::FILE* OpenAppendFile(const std::u16string& path);

// Cuts a stream opened by OpenAppendFile to length bytes. Returns false on failure.
PLATFORM_API bool TruncateAppendFile(std::FILE* file, uint64_t length);

}  // namespace platform

#endif  // SRC_PLATFORM_FILES_H_
