#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/other_user.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::u16string Wide(const fs::path& path) { return path.u16string(); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsLockError(uint32_t error) { return error == EAGAIN || error == EACCES; }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("files_test_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_F(FilesTest, OpenCreatesMissingFileAndResizeSetsItsLength) {
  const fs::path path = dir / "a.bin";
  FileHandle file = OpenFile(Wide(path));
  ASSERT_NE(file, kInvalidFileHandle);
  ASSERT_TRUE(fs::exists(path));
  uint64_t size = 99;
  ASSERT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(size, 0u);

  ASSERT_TRUE(ResizeFile(file, 4096));
  ASSERT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(ReadAll(path), std::string(4096, '\0'));

  EXPECT_FALSE(ResizeFile(file, -1));
  EXPECT_EQ(LastError(), static_cast<uint32_t>(EINVAL));
  ASSERT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(size, 4096u);
  EXPECT_TRUE(CloseFile(file));
}

TEST_F(FilesTest, OpenKeepsExistingContent) {
  const fs::path path = dir / "kept.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  FileHandle file = OpenFile(Wide(path));
  ASSERT_NE(file, kInvalidFileHandle);
  uint64_t size = 0;
  ASSERT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_TRUE(CloseFile(file));
  EXPECT_EQ(ReadAll(path), "abc");
}

TEST_F(FilesTest, OpenFailsInMissingDirectoryWithTheSystemError) {
  EXPECT_EQ(OpenFile(Wide(dir / "missing" / "a.bin")), kInvalidFileHandle);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(OpenAppendFile(Wide(dir / "missing" / "a.log")), nullptr);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(OpenFile(u""), kInvalidFileHandle);
}

// Every pairing of the two writer opens: while the first is open, the second is refused with
// the lock's error, readers still read, and once the first is closed the second gets in.
TEST_F(FilesTest, SecondWriterInThisProcessIsRefusedUntilTheFirstCloses) {
  enum class Kind { kMapping, kAppend };
  struct Case {
    Kind first;
    Kind second;
  };
  const Case cases[] = {{Kind::kMapping, Kind::kMapping},
                        {Kind::kMapping, Kind::kAppend},
                        {Kind::kAppend, Kind::kMapping},
                        {Kind::kAppend, Kind::kAppend}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const fs::path path = dir / ("held" + std::to_string(index++));
    std::ofstream(path, std::ios::binary) << "data";

    FileHandle file = kInvalidFileHandle;
    std::FILE* stream = nullptr;
    auto open = [&](Kind kind) {
      if (kind == Kind::kMapping) {
        file = OpenFile(Wide(path));
        return file != kInvalidFileHandle;
      }
      stream = OpenAppendFile(Wide(path));
      return stream != nullptr;
    };
    auto close_first = [&](Kind kind) {
      if (kind == Kind::kMapping) {
        EXPECT_TRUE(CloseFile(file));
      } else {
        EXPECT_EQ(std::fclose(stream), 0);
      }
      file = kInvalidFileHandle;
      stream = nullptr;
    };

    ASSERT_TRUE(open(c.first));
    EXPECT_FALSE(c.second == Kind::kMapping ? OpenFile(Wide(path)) != kInvalidFileHandle
                                            : OpenAppendFile(Wide(path)) != nullptr);
    EXPECT_TRUE(IsLockError(LastError())) << LastError();
    EXPECT_EQ(ReadAll(path), "data");
    close_first(c.first);

    ASSERT_TRUE(open(c.second));
    close_first(c.second);
  }
}

// A child process holds the file; this process is refused while the child holds it and gets in
// once the child has ended.
TEST_F(FilesTest, FileHeldByAnotherProcessIsRefused) {
  const fs::path path = dir / "other.bin";
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileHandle held = OpenFile(Wide(path));
    const char status = held != kInvalidFileHandle ? 'y' : 'n';
    (void)!write(ready[1], &status, 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    _exit(status == 'y' ? 0 : 1);
  }
  close(ready[1]);
  close(release[0]);
  char status = 0;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  EXPECT_EQ(status, 'y');

  EXPECT_EQ(OpenFile(Wide(path)), kInvalidFileHandle);
  EXPECT_TRUE(IsLockError(LastError())) << LastError();
  EXPECT_EQ(OpenAppendFile(Wide(path)), nullptr);
  EXPECT_TRUE(IsLockError(LastError())) << LastError();

  const char go = 'g';
  EXPECT_EQ(write(release[1], &go, 1), 1);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  close(ready[0]);
  close(release[1]);

  FileHandle file = OpenFile(Wide(path));
  EXPECT_NE(file, kInvalidFileHandle);
  EXPECT_TRUE(CloseFile(file));
}

TEST_F(FilesTest, MappingLengthensShortFileAndViewWritesReachTheFile) {
  const fs::path path = dir / "map.bin";
  std::ofstream(path, std::ios::binary) << "xy";
  FileHandle file = OpenFile(Wide(path));
  ASSERT_NE(file, kInvalidFileHandle);
  MappingHandle mapping = CreateMapping(file, 8192);
  ASSERT_NE(mapping, nullptr);
  uint64_t size = 0;
  ASSERT_TRUE(GetFileSize(file, &size));
  EXPECT_EQ(size, 8192u);

  auto* data = static_cast<char*>(MapView(mapping, 8192));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 2), "xy");
  std::memcpy(data + 8190, "zz", 2);
  EXPECT_TRUE(FlushView(data, 8192));
  EXPECT_EQ(MapView(mapping, 8193), nullptr);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(EINVAL));
  EXPECT_TRUE(CloseMapping(mapping));
  // The view outlives its mapping object until it is unmapped.
  data[2] = 'q';
  EXPECT_TRUE(UnmapView(data, 8192));
  EXPECT_TRUE(CloseFile(file));

  const std::string content = ReadAll(path);
  ASSERT_EQ(content.size(), 8192u);
  EXPECT_EQ(content.substr(0, 3), "xyq");
  EXPECT_EQ(content.substr(8190), "zz");
}

TEST_F(FilesTest, MappingOfZeroSizeTakesTheFileLengthAndFailsForEmptyFile) {
  const fs::path path = dir / "zero.bin";
  FileHandle file = OpenFile(Wide(path));
  ASSERT_NE(file, kInvalidFileHandle);
  EXPECT_EQ(CreateMapping(file, 0), nullptr);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(EINVAL));

  ASSERT_TRUE(ResizeFile(file, 100));
  MappingHandle mapping = CreateMapping(file, 0);
  ASSERT_NE(mapping, nullptr);
  void* data = MapView(mapping, 0);
  EXPECT_NE(data, nullptr);
  EXPECT_TRUE(UnmapView(data, 100));
  EXPECT_TRUE(CloseMapping(mapping));
  EXPECT_TRUE(CloseFile(file));
}

TEST_F(FilesTest, NullHandlesAndViewsFailWithoutHarm) {
  uint64_t size = 0;
  EXPECT_FALSE(GetFileSize(kInvalidFileHandle, &size));
  EXPECT_FALSE(ResizeFile(kInvalidFileHandle, 10));
  EXPECT_EQ(CreateMapping(kInvalidFileHandle, 10), nullptr);
  EXPECT_EQ(MapView(nullptr, 10), nullptr);
  EXPECT_FALSE(UnmapView(nullptr, 10));
  EXPECT_FALSE(FlushView(nullptr, 10));
  EXPECT_FALSE(CloseMapping(nullptr));
  EXPECT_FALSE(CloseFile(kInvalidFileHandle));
  EXPECT_NE(LastError(), 0u);
}

TEST_F(FilesTest, AppendFileWritesAtTheEndAndReads) {
  const fs::path path = dir / "a.log";
  std::ofstream(path, std::ios::binary) << "one|";
  std::FILE* stream = OpenAppendFile(Wide(path));
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
  ASSERT_EQ(std::fwrite("two|", 1, 4, stream), 4u);
  ASSERT_EQ(std::fflush(stream), 0);
  ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
  char head[3] = {};
  ASSERT_EQ(std::fread(head, 1, 3, stream), 3u);
  EXPECT_EQ(std::string(head, 3), "one");
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(ReadAll(path), "one|two|");
}

// Links planted under a file's name are refused by both opens, and the file they point to is
// left alone; files the opens create are their owner's alone.
TEST_F(FilesTest, OpensRefuseALinkAtTheLastComponentAndCreatePrivateFiles) {
  const fs::path victim = dir / "victim";
  std::ofstream(victim, std::ios::binary) << "untouched";
  const fs::path link = dir / "link";
  fs::create_symlink(victim, link);
  EXPECT_EQ(OpenFile(Wide(link)), kInvalidFileHandle);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(ELOOP));
  EXPECT_EQ(OpenAppendFile(Wide(link)), nullptr);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(ELOOP));
  EXPECT_EQ(ReadAll(victim), "untouched");

  FileHandle file = OpenFile(Wide(dir / "new.bin"));
  ASSERT_NE(file, kInvalidFileHandle);
  EXPECT_TRUE(CloseFile(file));
  std::FILE* stream = OpenAppendFile(Wide(dir / "new.log"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fclose(stream), 0);
  for (const char* name : {"new.bin", "new.log"}) {
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
}

// What each open makes of what stands under the name: refused with its reason and error code,
// and left as it was found.
struct Refused {
  FileRefusal refusal;
  uint32_t error;
};

void ExpectBothOpensRefuse(const fs::path& path, Refused expected) {
  EXPECT_EQ(OpenFile(Wide(path)), kInvalidFileHandle);
  EXPECT_EQ(LastError(), expected.error);
  EXPECT_EQ(LastOpenRefusal(), expected.refusal);
  EXPECT_EQ(OpenAppendFile(Wide(path)), nullptr);
  EXPECT_EQ(LastError(), expected.error);
  EXPECT_EQ(LastOpenRefusal(), expected.refusal);
}

// Whatever someone else may have planted under a name is refused by both opens without being
// written: a FIFO (whose reader would get the records), a socket, a directory, a hard link to
// another file and a symbolic link.
TEST_F(FilesTest, OpensRefuseWhatIsNotARegularFileWithOneLink) {
  const fs::path victim = dir / "victim";
  std::ofstream(victim, std::ios::binary) << "untouched";
  struct Case {
    const char* name;
    Refused expected;
  };
  const Case cases[] = {
      {"fifo", {FileRefusal::kNotRegularFile, ENXIO}},
      {"socket", {FileRefusal::kNotRegularFile, ENXIO}},
      {"directory", {FileRefusal::kNotRegularFile, EISDIR}},
      {"hard link", {FileRefusal::kLinkCount, EMLINK}},
      {"symbolic link", {FileRefusal::kSymbolicLink, ELOOP}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "planted";
    fs::remove_all(path);
    int reader = -1;
    int socket_fd = -1;
    const std::string name = c.name;
    if (name == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else if (name == "socket") {
      socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(socket_fd, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.string().size(), sizeof(address.sun_path));
      std::strcpy(address.sun_path, path.c_str());
      ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    } else if (name == "directory") {
      fs::create_directory(path);
    } else if (name == "hard link") {
      fs::create_hard_link(victim, path);
    } else {
      fs::create_symlink(victim, path);
    }

    ExpectBothOpensRefuse(path, c.expected);

    if (reader >= 0) {
      // Empty: no byte to read, whether or not a writer still has it open.
      char byte;
      EXPECT_NE(read(reader, &byte, 1), 1);
      close(reader);
    }
    if (socket_fd >= 0) close(socket_fd);
    EXPECT_EQ(ReadAll(victim), "untouched");
  }

  // The next open that takes its file says nothing was refused, and its stream blocks as any
  // regular file's does.
  std::FILE* stream = OpenAppendFile(Wide(dir / "own.log"));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(LastOpenRefusal(), FileRefusal::kNone);
  EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(std::fclose(stream), 0);
}

TEST_F(FilesTest, OpensRefuseAnotherUsersFile) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a file of another user's needs root to chown it; "
                    "RequiredOwnerDecidesWhoseFilesAreTaken checks the rule without";
  }
  const fs::path path = dir / "theirs";
  std::ofstream(path, std::ios::binary) << "theirs";
  ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUsersGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ExpectBothOpensRefuse(path, {FileRefusal::kOtherOwner, EPERM});
  EXPECT_EQ(ReadAll(path), "theirs");
}

// The owner rule through the owner a test can set: the process's own files, new ones among
// them, count as another user's while another owner is required.
TEST_F(FilesTest, RequiredOwnerDecidesWhoseFilesAreTaken) {
  const fs::path path = dir / "own";
  std::ofstream(path, std::ios::binary) << "own";
  SetRequiredOwnerForTesting(static_cast<int64_t>(geteuid()) + 1);
  ExpectBothOpensRefuse(path, {FileRefusal::kOtherOwner, EPERM});
  ExpectBothOpensRefuse(dir / "new", {FileRefusal::kOtherOwner, EPERM});
  SetRequiredOwnerForTesting(kEffectiveUser);
  EXPECT_EQ(ReadAll(path), "own");

  FileHandle file = OpenFile(Wide(path));
  EXPECT_NE(file, kInvalidFileHandle);
  EXPECT_TRUE(CloseFile(file));
}

// When the system denies the open itself, what stands under the name decides: another user's
// file is a refusal, a file of the caller's own that it may not write is an ordinary failure.
TEST_F(FilesTest, SystemDeniedOpenOfAnotherUsersFileIsARefusal) {
  if (geteuid() == 0) {
    // Root is denied nothing: a child that has given up root is denied this file of root's.
    const fs::path path = dir / "roots";
    std::ofstream(path, std::ios::binary) << "root's";
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ChildProcess child([&] {
      if (!BecomeOtherUser()) return 2;
      const bool refused = OpenFile(Wide(path)) == kInvalidFileHandle && LastError() == EACCES &&
                           LastOpenRefusal() == FileRefusal::kOtherOwner;
      return refused ? 0 : 1;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(ReadAll(path), "root's");
    return;
  }
  // Without root, a file of the process's own that it may not write is denied; it counts as
  // another user's while another owner is required.
  const fs::path path = dir / "read_only";
  std::ofstream(path, std::ios::binary) << "own";
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  EXPECT_EQ(OpenFile(Wide(path)), kInvalidFileHandle);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(EACCES));
  EXPECT_EQ(LastOpenRefusal(), FileRefusal::kNone);
  SetRequiredOwnerForTesting(static_cast<int64_t>(geteuid()) + 1);
  EXPECT_EQ(OpenAppendFile(Wide(path)), nullptr);
  EXPECT_EQ(LastError(), static_cast<uint32_t>(EACCES));
  EXPECT_EQ(LastOpenRefusal(), FileRefusal::kOtherOwner);
  SetRequiredOwnerForTesting(kEffectiveUser);
}

// Growing a file and reserving within it give it real blocks; reserving keeps its times, which
// readers take as the time of its last change.
TEST_F(FilesTest, ResizeAndReserveGiveTheFileItsBlocksAndReserveKeepsItsTime) {
  const fs::path path = dir / "reserved.bin";
  FileHandle file = OpenFile(Wide(path));
  ASSERT_NE(file, kInvalidFileHandle);
  ASSERT_TRUE(ResizeFile(file, 153600));
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, 153600u);

  // A sparse file as an earlier run may have left it.
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  ASSERT_EQ(truncate(path.c_str(), 153600), 0);
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(path, earlier);
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_LT(static_cast<uint64_t>(info.st_blocks) * 512, 153600u);
  ASSERT_TRUE(ReserveFile(file, 153600));
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, 153600u);
  EXPECT_EQ(info.st_size, 153600);
  EXPECT_EQ(fs::last_write_time(path), earlier);
  EXPECT_FALSE(ReserveFile(kInvalidFileHandle, 10));
  EXPECT_TRUE(CloseFile(file));
}

TEST_F(FilesTest, TouchSetsTheTimeWithoutFollowingALinkAndTruncateCutsAnAppendFile) {
  const fs::path path = dir / "touched.log";
  std::FILE* stream = OpenAppendFile(Wide(path));
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(std::fwrite("0123456789", 1, 10, stream), 10u);
  ASSERT_EQ(std::fflush(stream), 0);
  ASSERT_TRUE(TruncateAppendFile(stream, 4));
  ASSERT_EQ(std::fwrite("x", 1, 1, stream), 1u);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(ReadAll(path), "0123x");

  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(path, earlier);
  EXPECT_TRUE(TouchFile(Wide(path)));
  EXPECT_GT(fs::last_write_time(path), earlier);

  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "v";
  fs::last_write_time(victim, earlier);
  fs::create_symlink(victim, dir / "link");
  TouchFile(Wide(dir / "link"));
  EXPECT_EQ(fs::last_write_time(victim), earlier);
  EXPECT_FALSE(TouchFile(Wide(dir / "missing")));
}

TEST(PathSeparatorTest, SlashAndBackslashEndADirectory) {
  EXPECT_STREQ(kPathSeparator, "/");
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_FALSE(IsPathSeparator(':'));
  EXPECT_FALSE(IsPathSeparator('\0'));
}

}  // namespace
}  // namespace platform
