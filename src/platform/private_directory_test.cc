/*
 * Runs MakePrivateDirectories and UserBaseDirectory against the real file system and checks the
 * paths, modes, owners and error codes that come back. The fixture gives a test a scratch
 * directory, in which it plants the links, files and directories that the functions must accept or
 * refuse. Tests of the base directory set the environment through a scoped object, which has to be
 * alive while UserBaseDirectory is called. Checks that need another user's directory hand one over
 * with chown when run as root; otherwise they use root's own directories and the test reports
 * itself skipped.
 */
#include "platform/private_directory.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testing/other_user.h"
#include "platform/testing/scoped_environment.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Reads with lstat, so a link shows up as a link and fails a directory check even when it points
// to a directory. When the call fails the test is marked failed but goes on with a zeroed struct,
// whose mode is no file type at all.
struct stat Status(const fs::path& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// A fresh directory of the test's own under the system's temporary directory.
class PrivateDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart, and the test's name does so for
    // tests within one process.
    base = fs::temp_directory_path() /
           ("private_directory_test_" + std::to_string(CurrentProcessId()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that was killed before TearDown may have left a directory
    // of the same name.
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }

  // Fixed in SetUp, before a test changes TMPDIR, which temp_directory_path reads.
  fs::path base;
};

TEST_F(PrivateDirectoryTest, MakesEachMissingComponentForItsOwnerAlone) {
  const mode_t old_umask = umask(0);  // the widest a process can ask for
  std::error_code error;
  const fs::path made = MakePrivateDirectories(base, {"Nerovan", "calvero"}, error);
  // Restored before the first ASSERT, which leaves the test when it fails: the umask belongs to
  // the whole process and would carry over into later tests.
  umask(old_umask);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(made, base / "Nerovan" / "calvero");
  for (const fs::path& path : {base / "Nerovan", made}) {
    SCOPED_TRACE(path);
    const struct stat status = Status(path);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask 07777 keeps the set-id and sticky bits along with the permissions, so the match is
    // exact: 0700 passes, 01700 does not.
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(S_IRWXU));
    EXPECT_EQ(status.st_uid, geteuid());
  }
}

TEST_F(PrivateDirectoryTest, AnExistingDirectoryOfTheUsersIsKeptWithItsOwnerAloneAllowed) {
  fs::create_directories(base / "Nerovan" / "calvero");
  // The file shows at the end that the directory was kept, not removed and made anew.
  std::ofstream(base / "Nerovan" / "calvero" / "report") << "kept";
  // Set with chmod because the umask would narrow a mode given at creation. Both levels start
  // wider than 0700, one open to everybody and one to the group, and both must be narrowed.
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
  // Taken before the first case, so that a chmod that went through a link would show as a
  // difference.
  const mode_t elsewhere_mode = Status(elsewhere).st_mode;
  struct Case {
    const char* name;
    // A plain function pointer, to which only lambdas without captures convert; the paths
    // therefore come in as parameters.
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
         // The first component is a proper directory here, so the refusal has to come from the
         // second.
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
    // Removes a link itself and not what it points to, so elsewhere survives from case to case.
    fs::remove_all(base / "Nerovan");
    c.prepare(base, elsewhere);
    std::error_code error;
    EXPECT_TRUE(MakePrivateDirectories(base, c.components, error).empty());
    // Error codes are equal only when both value and category match, so the same number in another
    // category would fail here.
    EXPECT_EQ(error, std::error_code(c.error, std::generic_category())) << error.message();
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was made through the link";
    EXPECT_EQ(Status(elsewhere).st_mode, elsewhere_mode) << "nor was its mode changed";
  }
}

// Only the components are made, never the base they are joined to.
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
    // Differs from 0700, so a mode set before the owner is checked would show in the comparison
    // below.
    chmod(theirs.c_str(), 0755);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUsersGroup), 0);
  } else {
    // Without the privilege to give a directory away, one that root owns stands in for it.
    std::error_code error;
    EXPECT_TRUE(MakePrivateDirectories("/", {"usr"}, error).empty());
    EXPECT_EQ(error, std::error_code(EPERM, std::generic_category()));
    // Skipping returns from the test, so what follows runs as root only.
    GTEST_SKIP() << "making a directory of another user's needs root; checked against /usr";
  }
  const mode_t mode = Status(theirs).st_mode;
  std::error_code error;
  EXPECT_TRUE(MakePrivateDirectories(base, {"Nerovan", "calvero"}, error).empty());
  EXPECT_EQ(error, std::error_code(EPERM, std::generic_category()));
  EXPECT_EQ(Status(theirs).st_mode, mode);
  // The refusal at the first component must also stop the second from being made inside it.
  EXPECT_FALSE(fs::exists(theirs / "calvero"));
}

// The three variables that choose the base directory, for the life of the object.
struct BaseEnvironment {
  // The tests pass nullopt for a variable that is not set and an empty string for one set to
  // nothing, and cover the two as separate cases.
  BaseEnvironment(const std::optional<std::string>& tmpdir,
                  const std::optional<std::string>& xdg_cache_home,
                  const std::optional<std::string>& home)
      : tmpdir_variable("TMPDIR", tmpdir),
        xdg_variable("XDG_CACHE_HOME", xdg_cache_home),
        home_variable("HOME", home) {}

  ScopedEnvironment tmpdir_variable;
  ScopedEnvironment xdg_variable;
  ScopedEnvironment home_variable;
};

TEST_F(PrivateDirectoryTest, UserBaseIsTmpdirElseTheCacheDirectoryOfTheConventions) {
  const fs::path home = base / "home";
  fs::create_directories(home);
  // Never created: the first case expects the path back although nothing exists there.
  const std::string tmp = (base / "tmp").native();
  const std::string xdg = (base / "xdg" / "cache").native();
  struct Case {
    const char* name;
    std::optional<std::string> tmpdir;
    std::optional<std::string> xdg_cache_home;
    fs::path expected;
    // The directories that the call must have made with mode 0700; an empty list means that it
    // must have made none.
    std::vector<fs::path> made;
  };
  const Case cases[] = {
      {"TMPDIR set, taken as it stands", tmp, xdg, base / "tmp", {}},
      {"TMPDIR empty, XDG_CACHE_HOME made with its parent",
       "",
       xdg,
       xdg,
       {base / "xdg", base / "xdg" / "cache"}},
      {"neither set", std::nullopt, std::nullopt, home / ".cache", {home / ".cache"}},
      {"XDG_CACHE_HOME empty", std::nullopt, "", home / ".cache", {home / ".cache"}},
      {"XDG_CACHE_HOME relative",
       std::nullopt,
       "relative/cache",
       home / ".cache",
       {home / ".cache"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before made, so that each case starts with its cache directories
    // missing.
    fs::remove_all(base / "xdg");
    fs::remove_all(home / ".cache");
    // HOME points into the scratch directory in every case, so falling back to it never reaches
    // the user's real home.
    BaseEnvironment environment(c.tmpdir, c.xdg_cache_home, home.native());
    std::error_code error;
    EXPECT_EQ(UserBaseDirectory(error), c.expected);
    EXPECT_FALSE(error) << error.message();
    for (const fs::path& made : c.made) {
      SCOPED_TRACE(made);
      const struct stat status = Status(made);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(S_IRWXU));
      EXPECT_EQ(status.st_uid, geteuid());
    }
    // True of the TMPDIR case, which sets XDG_CACHE_HOME too: the variable that loses must leave
    // no trace on disk.
    if (c.made.empty()) {
      EXPECT_FALSE(fs::exists(base / "xdg"));
      EXPECT_FALSE(fs::exists(home / ".cache"));
    }
  }
}

TEST_F(PrivateDirectoryTest, AnExistingCacheDirectoryOfTheUsersKeepsItsModeAndMayBeALink) {
  const fs::path home = base / "home";
  const fs::path elsewhere = base / "elsewhere";
  fs::create_directories(home / ".cache");
  fs::create_directories(elsewhere);
  // Any mode other than 0700 would do; it shows that an existing cache directory is not narrowed,
  // unlike an existing component in MakePrivateDirectories.
  chmod((home / ".cache").c_str(), 0755);
  {
    // The block ends this object's life before the second one is made below, so the two never
    // overlap.
    BaseEnvironment environment(std::nullopt, std::nullopt, home.native());
    std::error_code error;
    EXPECT_EQ(UserBaseDirectory(error), home / ".cache");
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(Status(home / ".cache").st_mode & 07777, static_cast<mode_t>(0755));
  }
  fs::remove_all(home / ".cache");
  fs::create_directory_symlink(elsewhere, home / ".cache");
  BaseEnvironment environment(std::nullopt, std::nullopt, home.native());
  std::error_code error;
  // The path comes back as the link's own name, not resolved to elsewhere.
  EXPECT_EQ(UserBaseDirectory(error), home / ".cache");
  EXPECT_FALSE(error) << error.message();
}

TEST_F(PrivateDirectoryTest, AHomeThatIsNotAnAbsolutePathIsTheUserDatabases) {
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  struct stat home_status = {};
  // Follows links, as a home may be reached through one. A home with another owner, as some
  // service accounts have, would be refused with EPERM when .cache is missing, so the test cannot
  // run there.
  if (stat(entry->pw_dir, &home_status) != 0 || home_status.st_uid != geteuid()) {
    GTEST_SKIP() << "the user database gives this user no home directory of their own";
  }
  // Copied before UserBaseDirectory runs, because entry points to storage that a later lookup in
  // the user database may overwrite.
  const fs::path expected = fs::path(entry->pw_dir) / ".cache";
  // The user's real cache directory: one that the test makes it removes again, when it is
  // still empty.
  const bool existed = fs::exists(expected);
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>("relative/home")}) {
    BaseEnvironment environment(std::nullopt, std::nullopt, home);
    std::error_code error;
    EXPECT_EQ(UserBaseDirectory(error), expected);
    EXPECT_FALSE(error) << error.message();
  }
  std::error_code ignored;
  // Removes the directory only if it is empty; with an error code passed in, finding it filled
  // meanwhile neither throws nor fails the test.
  if (!existed) fs::remove(expected, ignored);
}

TEST_F(PrivateDirectoryTest, ACacheDirectoryWhereNoneCanBeTheUsersIsRefused) {
  std::ofstream(base / "file") << "x";
  struct Case {
    const char* name;
    fs::path cache;
    int error;
  };
  // A vector, since the cases added below depend on who runs the test.
  std::vector<Case> cases = {
      {"file as the cache directory", base / "file", ENOTDIR},
      {"file above it", base / "file" / "cache", ENOTDIR},
  };
  if (geteuid() == 0) {
    // Another user's home, with and without a cache directory of theirs in it.
    const fs::path theirs = base / "theirs";
    // Only the two inner directories change hands. For the missing .cache the nearest directory
    // that exists is then home, whose owner decides the outcome.
    fs::create_directories(theirs / "home");
    fs::create_directories(theirs / "cache");
    ASSERT_EQ(chown((theirs / "home").c_str(), kOtherUser, kOtherUsersGroup), 0);
    ASSERT_EQ(chown((theirs / "cache").c_str(), kOtherUser, kOtherUsersGroup), 0);
    cases.push_back({"another user's cache directory", theirs / "cache", EPERM});
    cases.push_back({"missing in another user's directory", theirs / "home" / ".cache", EPERM});
  } else {
    // Without the privilege to give a directory away, directories that root owns stand in.
    cases.push_back({"root's directory", "/usr", EPERM});
    // The name does not exist, so the check falls to /usr, which root owns.
    cases.push_back({"missing in root's directory", "/usr/marlo_private_directory_test", EPERM});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseEnvironment environment(std::nullopt, c.cache.native(), std::nullopt);
    std::error_code error;
    EXPECT_TRUE(UserBaseDirectory(error).empty());
    EXPECT_EQ(error, std::error_code(c.error, std::generic_category())) << error.message();
  }
  // Refusal must come before anything is made. For a user other than root this holds trivially, as
  // theirs was never set up.
  EXPECT_FALSE(fs::exists(base / "theirs" / "home" / ".cache"));
  // Comes last, so the checks above have already run and count; the skip only reports that they
  // used root's directories.
  if (geteuid() != 0) {
    GTEST_SKIP() << "making directories of another user's needs root; checked against root's";
  }
}

}  // namespace
}  // namespace platform
