/*
 * Checks the crash agent helpers one by one without loading an agent library: paths, the data
 * directory, the id text, the process-name value and the callback trampoline. Where an agent is
 * needed, a fake with its own operations table records what it is given and answers as the test
 * chose. The data directory tests steer CrashDataDir through environment variables and then
 * inspect what lies on disk, once from a second user's process. Failures that are reported as
 * debug text are observed by a capture object that must be alive during the call.
 */
#include "library/crash_agent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/modules.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "platform/testing/other_user.h"
#include "platform/testing/scoped_environment.h"

namespace library {
namespace {

// Collects the debug output sent while it lives.
class DebugOutputCapture {
 public:
  // The sink holds the address of texts, so a capture must stay where it was built. The destructor
  // clears the sink instead of restoring an earlier one, so captures must not overlap; the tests
  // open one per scope.
  DebugOutputCapture() { platform::SetDebugOutputSinkForTesting(&Collect, &texts); }
  ~DebugOutputCapture() { platform::SetDebugOutputSinkForTesting(nullptr, nullptr); }

  std::vector<std::string> texts;

 private:
  static void Collect(void* context, std::string_view text) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(text);
  }
};

// An in-process agent whose id and custom-value answer the test chooses.
struct FakeAgent {
  // Must stay the first member: Self casts the CrashAgent pointer straight back to the FakeAgent
  // around it. Its ops are null until a test points them at kFakeOps.
  CrashAgent base = {nullptr};
  std::u16string id;
  int32_t custom_value_result = 0;
  std::vector<std::u16string> custom_values;  // key, value, key, value...
  bool id_buffer_was_zero = false;
  uint32_t id_count = 0;
};

FakeAgent* Self(CrashAgent* agent) { return reinterpret_cast<FakeAgent*>(agent); }

void FakeGetId(CrashAgent* agent, char16_t* buffer, uint32_t count) {
  FakeAgent* self = Self(agent);
  self->id_count = count;
  // Looks at count + 1 units, so a count of 259 covers all 260 units of the buffer. It has to run
  // before the copy below overwrites them.
  self->id_buffer_was_zero =
      std::all_of(buffer, buffer + count + 1, [](char16_t c) { return c == 0; });
  // The fake trusts nothing: it writes exactly what it was told, however long.
  std::copy(self->id.begin(), self->id.end(), buffer);
}

int32_t FakeSetCustomValue(CrashAgent* agent, const char16_t* key, const char16_t* value) {
  FakeAgent* self = Self(agent);
  // Recorded before the answer is given, so a refused call leaves its key and value behind too.
  self->custom_values.emplace_back(key);
  self->custom_values.emplace_back(value);
  return self->custom_value_result;
}

// One table shared by all the fakes. The slots not set here stay null, so a helper that needs
// another operation needs a fake for it here first.
const CrashAgentOps kFakeOps = [] {
  CrashAgentOps ops = {};
  ops.GetId = &FakeGetId;
  ops.SetCustomValue = &FakeSetCustomValue;
  return ops;
}();

// Widens char by char, which is right for ASCII only; here it gets the decimal digits of a process
// id.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(CrashAgentTest, HandlerPathLiesInTheExecutablesDirectory) {
  struct Case {
    std::u16string executable;
    std::u16string expected;
  };
  // The second case has the root as its directory, where the join must not give two slashes; the
  // third shows that a non-ASCII directory survives the conversions both ways.
  const Case cases[] = {
      {u"/opt/calvero/bin/assistant", u"/opt/calvero/bin/crashpad_handler.exe"},
      {u"/assistant", u"/crashpad_handler.exe"},
      {u"/opt/\u5c0f\u52a9\u624b/assistant", u"/opt/\u5c0f\u52a9\u624b/crashpad_handler.exe"},
  };
  for (const Case& c : cases) {
    DebugOutputCapture debug;
    EXPECT_EQ(CrashHandlerPathBeside(c.executable), c.expected);
    EXPECT_TRUE(debug.texts.empty());
  }
  const std::u16string own = platform::ExecutablePath();
  EXPECT_EQ(CrashHandlerPath(), own.substr(0, own.rfind(u'/')) + u"/crashpad_handler.exe");
}

TEST(CrashAgentTest, UnusableExecutablePathGivesEmptyWithFileSystemError) {
  // An unpaired surrogate has no UTF-8 form, so the path library refuses it.
  const std::u16string unpaired = std::u16string(u"/opt/") + char16_t(0xD800) + u"/assistant";
  for (const std::u16string& executable : {std::u16string(), unpaired}) {
    DebugOutputCapture debug;
    EXPECT_TRUE(CrashHandlerPathBeside(executable).empty());
    // Without a final period the text marks a file-system error, and comparing the whole vector
    // also shows that it was sent exactly once.
    EXPECT_EQ(debug.texts, std::vector<std::string>{"InitVorda: crash handler path error"});
  }
}

TEST(CrashAgentTest, DataDirIsMadeUnderTheUsersTemporaryDirectoryForTheUserAlone) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() /
      ("crash_agent_test_" + std::to_string(platform::CurrentProcessId()));
  const std::filesystem::path file = base / "not_a_directory";
  const std::filesystem::path taken = base / "taken";
  std::filesystem::create_directories(base);
  std::ofstream(file) << "x";
  // A link where the vendor's directory belongs, as another user could leave one.
  std::filesystem::create_directories(taken);
  // The link leads to base, a directory that exists, so simply following it would work. The empty
  // result expected below therefore shows that the link itself is refused.
  std::filesystem::create_directory_symlink(base, taken / "Nerovan");
  {
    platform::ScopedEnvironment tmpdir("TMPDIR", base.native());
    DebugOutputCapture debug;
    EXPECT_EQ(CrashDataDir(), (base / "Nerovan" / "calvero").u16string());
    EXPECT_EQ(std::filesystem::status(base / "Nerovan" / "calvero").permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(debug.texts.empty());
    // Asked again, the same directory serves.
    EXPECT_EQ(CrashDataDir(), (base / "Nerovan" / "calvero").u16string());
    EXPECT_TRUE(debug.texts.empty());
  }
  for (const std::filesystem::path& tmp : {file, taken}) {
    SCOPED_TRACE(tmp);
    platform::ScopedEnvironment tmpdir("TMPDIR", tmp.native());
    DebugOutputCapture debug;
    EXPECT_TRUE(CrashDataDir().empty());
    EXPECT_EQ(debug.texts, std::vector<std::string>{"InitVorda: data path error"});
  }
  // Removes the link inside taken as a link, without following it back up to base.
  std::filesystem::remove_all(base);
}

namespace fs = std::filesystem;

using platform::kOtherUser;

// A scratch directory of the test's own, open to every user, and removed with the test.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& name)
      : path_(fs::temp_directory_path() /
              (name + "_" + std::to_string(platform::CurrentProcessId()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    // Set explicitly because the umask may have narrowed the mode; the second user has to pass
    // through here to reach a home below.
    chmod(path_.c_str(), 0755);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file-system error, which would end the
    // process if it left a destructor.
    fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The crash data directory that a process gets with TMPDIR and XDG_CACHE_HOME unset and the
// given home, and the folders on the way to it that the module makes.
fs::path DataDirWithHome(const fs::path& home) { return home / ".cache" / "Nerovan" / "calvero"; }
std::vector<fs::path> MadeWithHome(const fs::path& home) {
  return {home / ".cache", home / ".cache" / "Nerovan", DataDirWithHome(home)};
}

// Expects each of paths to be a directory of uid's that no one else may enter.
void ExpectOwnedAlone(const std::vector<fs::path>& paths, uid_t uid) {
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path);
    struct stat status = {};
    // Uses lstat so that a link is seen as a link and fails the directory check. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700.
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(S_IRWXU));
    EXPECT_EQ(status.st_uid, uid);
  }
}

TEST(CrashAgentTest, DataDirWithoutTmpdirIsMadeInTheUsersCacheDirectory) {
  const ScratchDirectory scratch("crash_agent_test_home");
  const fs::path home = scratch.Path() / "home";
  fs::create_directories(home);
  platform::ScopedEnvironment tmpdir("TMPDIR", std::nullopt);
  platform::ScopedEnvironment xdg_cache_home("XDG_CACHE_HOME", std::nullopt);
  platform::ScopedEnvironment home_variable("HOME", home.native());
  DebugOutputCapture debug;
  EXPECT_EQ(CrashDataDir(), DataDirWithHome(home).u16string());
  EXPECT_TRUE(debug.texts.empty());
  ExpectOwnedAlone(MadeWithHome(home), geteuid());
}

// Two users of one machine, neither with TMPDIR set: the one who asks first takes nothing
// from the other, and each gets a directory that is theirs alone.
TEST(CrashAgentTest, DataDirsOfTwoUsersWithoutTmpdirAreEachTheirOwn) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "switching to another user needs root; the current user's own directory "
                    "is checked by DataDirWithoutTmpdirIsMadeInTheUsersCacheDirectory";
  }
  const ScratchDirectory scratch("crash_agent_test_users");
  const fs::path first_home = scratch.Path() / "first";
  const fs::path second_home = scratch.Path() / "second";
  fs::create_directories(first_home);
  fs::create_directories(second_home);
  // The second home must belong to the other user, who could not create .cache in a directory
  // owned by root with the usual mode.
  ASSERT_EQ(chown(second_home.c_str(), kOtherUser, kOtherUser), 0);
  platform::ScopedEnvironment tmpdir("TMPDIR", std::nullopt);
  platform::ScopedEnvironment xdg_cache_home("XDG_CACHE_HOME", std::nullopt);
  {
    platform::ScopedEnvironment home("HOME", first_home.native());
    ASSERT_EQ(CrashDataDir(), DataDirWithHome(first_home).u16string());
  }

  // The child reports by number and the parent judges it: 1 means no directory came back, 2 a
  // different one, 3 that the switch failed. Only 4, an unreachable home, skips the test, since
  // that depends on the machine's temporary directory.
  enum ChildResult { kExpected = 0, kEmpty, kElsewhere, kCannotSwitch, kCannotReach };
  platform::ChildProcess child([&] {
    // The switch comes first, so that the access check and the directories made are the other
    // user's and not root's.
    if (!platform::BecomeOtherUser()) return int{kCannotSwitch};
    if (access(second_home.c_str(), W_OK | X_OK) != 0) return int{kCannotReach};
    setenv("HOME", second_home.c_str(), 1);
    const std::u16string dir = CrashDataDir();
    if (dir.empty()) return int{kEmpty};
    return int{dir == DataDirWithHome(second_home).u16string() ? kExpected : kElsewhere};
  });
  ASSERT_TRUE(child.Started());
  const int result = child.Wait();
  if (result == kCannotReach) {
    GTEST_SKIP() << "the other user cannot reach the scratch directory under "
                 << fs::temp_directory_path();
  }
  ASSERT_EQ(result, kExpected);
  // Checked after the child has finished, so it also shows that the second user's call left the
  // first user's directories as they were. Their owner is 0 because this part runs only as root.
  ExpectOwnedAlone(MadeWithHome(first_home), 0);
  ExpectOwnedAlone(MadeWithHome(second_home), kOtherUser);
}

TEST(CrashAgentTest, AgentIdIsReadFromAZeroedBufferUpToItsNul) {
  EXPECT_TRUE(AgentIdString(nullptr).empty());
  const std::u16string full(260, u'x');  // no room for a NUL at all
  struct Case {
    std::u16string written;
    std::u16string expected;
  };
  // The third text is given its length of 5 because a plain literal would end at the inner NUL;
  // the id read back stops there, at "ab". The last fills all 260 units, so the reader must stop
  // at the buffer's end by itself.
  const Case cases[] = {
      {u"", u""},
      {u"agent-7", u"agent-7"},
      {std::u16string(u"ab\0cd", 5), u"ab"},
      {full, full},
  };
  for (const Case& c : cases) {
    FakeAgent agent;
    agent.base.ops = &kFakeOps;
    agent.id = c.written;
    EXPECT_EQ(AgentIdString(&agent.base), c.expected);
    EXPECT_EQ(agent.id_count, 259u);
    EXPECT_TRUE(agent.id_buffer_was_zero);
  }
}

TEST(CrashAgentTest, ProcessNameValueIsKeyedByTheProcessId) {
  EXPECT_FALSE(SetProcessNameValue(nullptr, u"calvero_main"));
  const std::u16string key =
      u"procname_by_procid_" + Ascii(std::to_string(platform::CurrentProcessId()));
  // Both 1 and -1 must count as refusal, so testing only the sign of the answer would not do.
  for (int32_t answer : {0, 1, -1}) {
    FakeAgent agent;
    agent.base.ops = &kFakeOps;
    agent.custom_value_result = answer;
    EXPECT_EQ(SetProcessNameValue(&agent.base, u"calvero_main"), answer == 0);
    EXPECT_EQ(agent.custom_values, (std::vector<std::u16string>{key, u"calvero_main"}));
  }
}

struct CallbackCall {
  void* agent_data;
  void* context;
  uintptr_t first;
  uintptr_t second;
};
// Global because the host callback is a plain function pointer and cannot carry a reference to a
// test's own list.
std::vector<CallbackCall> g_callback_calls;

void RecordCallback(void* agent_data, void* context, uintptr_t first, uintptr_t second) {
  g_callback_calls.push_back({agent_data, context, first, second});
}

TEST(CrashAgentTest, TrampolinePassesEverythingThroughToTheKeptCallback) {
  g_callback_calls.clear();
  // The same callback is registered twice on purpose: each registration gets its own context, and
  // the first stays usable after the later ones. The test does not free them, as the registry owns
  // them.
  CallbackContext* first = KeepCallbackContext(&RecordCallback);
  CallbackContext* second = KeepCallbackContext(&RecordCallback);
  CallbackContext* empty = KeepCallbackContext(nullptr);
  ASSERT_NE(first, second);
  int marker = 0;
  CrashCallbackTrampoline(&marker, first, 1, 2);
  // A value with every bit set would show any narrowing on the way through.
  CrashCallbackTrampoline(&marker, second, 3, ~uintptr_t{0});
  CrashCallbackTrampoline(&marker, empty, 5, 6);
  CrashCallbackTrampoline(&marker, nullptr, 7, 8);
  // Four calls but two records: the context without a callback and the null context are passed
  // over silently.
  ASSERT_EQ(g_callback_calls.size(), 2u);
  EXPECT_EQ(g_callback_calls[0].agent_data, &marker);
  EXPECT_EQ(g_callback_calls[0].context, first);
  EXPECT_EQ(g_callback_calls[0].first, 1u);
  EXPECT_EQ(g_callback_calls[0].second, 2u);
  EXPECT_EQ(g_callback_calls[1].context, second);
  EXPECT_EQ(g_callback_calls[1].first, 3u);
  EXPECT_EQ(g_callback_calls[1].second, ~uintptr_t{0});
}

}  // namespace
}  // namespace library
