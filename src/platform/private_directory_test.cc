#include "platform/private_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct stat Status(const fs::path& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// A fresh directory of the test's own under the system's temporary directory.
class PrivateDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() /
           ("private_directory_test_" + std::to_string(CurrentProcessId()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }

  fs::path base;
};

TEST_F(PrivateDirectoryTest, MakesEachMissingComponentForItsOwnerAlone) {
  const mode_t old_umask = umask(0);  // the widest a process can ask for
  std::error_code error;
  const fs::path made = MakePrivateDirectories(base, {"Nerovan", "calvero"}, error);
  umask(old_umask);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(made, base / "Nerovan" / "calvero");
  for (const fs::path& path : {base / "Nerovan", made}) {
    SCOPED_TRACE(path);
    const struct stat status = Status(path);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(S_IRWXU));
    EXPECT_EQ(status.st_uid, geteuid());
  }
}

TEST_F(PrivateDirectoryTest, AnExistingDirectoryOfTheUsersIsKeptWithItsOwnerAloneAllowed) {
  fs::create_directories(base / "Nerovan" / "calvero");
  std::ofstream(base / "Nerovan" / "calvero" / "report") << "kept";
  chmod((base / "Nerovan").c_str(), 0777);
  chmod((base / "Nerovan" / "calvero").c_str(), 0750);
  std::error_code error;
  const fs::path made = MakePrivateDirectories(base, {"Nerovan", "calvero"}, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(Status(base / "Nerovan").st_mode & 07777, static_cast<mode_t>(S_IRWXU));
  EXPECT_EQ(Status(made).st_mode & 07777, static_cast<mode_t>(S_IRWXU));
  EXPECT_TRUE(fs::exists(made / "report"));
}

TEST_F(PrivateDirectoryTest, ALinkAFileOrABadNameIsRefused) {
  const fs::path elsewhere = base / "elsewhere";
  fs::create_directories(elsewhere);
  const mode_t elsewhere_mode = Status(elsewhere).st_mode;
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& base, const fs::path& elsewhere);
    std::vector<std::string> components;
    int error;
  };
  const Case cases[] = {
      {"link as the first component",
       [](const fs::path& b, const fs::path& e) { fs::create_directory_symlink(e, b / "Nerovan"); },
       {"Nerovan", "calvero"},
       ENOTDIR},
      {"link as the last component",
       [](const fs::path& b, const fs::path& e) {
         fs::create_directories(b / "Nerovan");
         fs::create_directory_symlink(e, b / "Nerovan" / "calvero");
       },
       {"Nerovan", "calvero"},
       ENOTDIR},
      {"dangling link",
       [](const fs::path& b, const fs::path& e) { fs::create_symlink(e / "gone", b / "Nerovan"); },
       {"Nerovan"},
       ENOTDIR},
      {"file",
       [](const fs::path& b, const fs::path&) { std::ofstream(b / "Nerovan") << "x"; },
       {"Nerovan", "calvero"},
       ENOTDIR},
      {"path as a component", [](const fs::path&, const fs::path&) {}, {"Nerovan/calvero"}, EINVAL},
      {"parent as a component", [](const fs::path&, const fs::path&) {}, {".."}, EINVAL},
      {"empty component", [](const fs::path&, const fs::path&) {}, {""}, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base / "Nerovan");
    c.prepare(base, elsewhere);
    std::error_code error;
    EXPECT_TRUE(MakePrivateDirectories(base, c.components, error).empty());
    EXPECT_EQ(error, std::error_code(c.error, std::generic_category())) << error.message();
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
    EXPECT_EQ(Status(elsewhere).st_mode, elsewhere_mode) << "nor was its mode changed";
  }
}

TEST_F(PrivateDirectoryTest, AMissingBaseIsTheSystemsError) {
  std::error_code error;
  EXPECT_TRUE(MakePrivateDirectories(base / "missing", {"Nerovan"}, error).empty());
  EXPECT_EQ(error, std::error_code(ENOENT, std::generic_category()));
}

TEST_F(PrivateDirectoryTest, AnotherUsersDirectoryIsRefusedAndLeftAsItIs) {
  fs::path theirs;
  if (geteuid() == 0) {
    theirs = base / "Nerovan";
    fs::create_directories(theirs);
    chmod(theirs.c_str(), 0755);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  } else {
    // Without the privilege to give a directory away, one that root owns stands in for it.
    std::error_code error;
    EXPECT_TRUE(MakePrivateDirectories("/", {"usr"}, error).empty());
    EXPECT_EQ(error, std::error_code(EPERM, std::generic_category()));
    GTEST_SKIP() << "making a directory of another user's needs root; checked against /usr";
  }
  const mode_t mode = Status(theirs).st_mode;
  std::error_code error;
  EXPECT_TRUE(MakePrivateDirectories(base, {"Nerovan", "calvero"}, error).empty());
  EXPECT_EQ(error, std::error_code(EPERM, std::generic_category()));
  EXPECT_EQ(Status(theirs).st_mode, mode);
  EXPECT_FALSE(fs::exists(theirs / "calvero"));
}

}  // namespace
}  // namespace platform
