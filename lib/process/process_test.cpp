#include "process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace sg::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sg-process-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // A test's detached helper (if any) wrote its pid here.
    std::ifstream pidFile(dir_ / "escaped.pid");
    pid_t escaped = 0;
    if (pidFile >> escaped && escaped > 0) ::kill(escaped, SIGKILL);
    fs::remove_all(dir_);
  }

  std::string Script(const std::string& name, const std::string& body) {
    fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // No child of the test may be left, running or as a zombie.
  static void ExpectNoChildren() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  fs::path dir_;
};

// Alive and not a zombie.
bool IsRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  return static_cast<bool>(stat >> id >> comm >> state) && state != "Z";
}

struct Case {
  const char* name;
  const char* body;
  std::chrono::milliseconds timeout;
  const char* output;
  std::optional<std::string> error;  // nullopt: none
  bool deadlineExceeded;
};

TEST_F(ProcessTest, EndsAsTheProgramDid) {
  const Case cases[] = {
      {"table then exit 1", "echo ' remote refid'; echo '*a.b c'; exit 1", 5s,
       " remote refid\n*a.b c\n", "exit status 1", false},
      {"silent success", "exit 0", 5s, "", std::nullopt, false},
      {"stderr kept in write order", "echo one; echo two >&2; echo three", 5s, "one\ntwo\nthree\n",
       std::nullopt, false},
      {"terminated by a signal", "echo bye; kill -TERM $$", 5s, "bye\n", "signal: terminated",
       false},
      {"killed by a signal", "kill -KILL $$", 5s, "", "signal: killed", false},
      {"no end before the deadline", "echo started; exec sleep 30", 300ms, "started\n",
       "signal: killed", true},
      {"closes its output and goes on", "echo gone; exec >&- 2>&-; sleep 30", 300ms, "gone\n",
       "signal: killed", true},
      // The program ends at once; its child keeps the pipe until the group is killed.
      {"grandchild holds the pipe", "sleep 30 & echo parent done", 300ms, "parent done\n",
       std::nullopt, true},
  };
  // What the caller blocks must not reach the child.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, nullptr), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Script("tool", c.body);
    auto start = Clock::now();
    Outcome out = process::Run(path, {"-p"}, start + c.timeout, Options{100ms});
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(out.error ? std::optional(out.error->message()) : std::nullopt, c.error);
    EXPECT_EQ(out.deadlineExceeded, c.deadlineExceeded);
    EXPECT_LT(elapsed, c.timeout + 1s);
    ExpectNoChildren();
  }
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
}

TEST_F(ProcessTest, KillsTheWholeGroupAtTheDeadline) {
  fs::path pidPath = dir_ / "grandchild.pid";
  std::string path = Script("tool", "sleep 30 & echo $! > " + pidPath.string() + "; wait");
  Outcome out = process::Run(path, {}, Clock::now() + 300ms);
  EXPECT_TRUE(out.deadlineExceeded);
  pid_t grandchild = 0;
  std::ifstream(pidPath) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Killed, though its new parent may not have reaped it yet.
  for (int i = 0; i < 200 && IsRunning(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(IsRunning(grandchild));
}

// A stopping service ends the programs still running: each whole group is killed, and KillAll
// returns once every one of them has been reaped by the thread that ran it.
TEST_F(ProcessTest, KillAllEndsEveryRunningGroup) {
  ChildGroups groups;
  Options options;
  options.groups = &groups;
  constexpr int kRuns = 3;
  std::vector<Outcome> outs(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    std::string pidPath = (dir_ / ("grandchild" + std::to_string(i))).string();
    std::string path =
        Script("tool" + std::to_string(i), "sleep 30 & echo $! > " + pidPath + ".tmp; mv " +
                                               pidPath + ".tmp " + pidPath + "; wait");
    runs.emplace_back([&outs, &options, path, i] {
      outs[i] = process::Run(path, {}, Clock::now() + 60s, options);
    });
  }
  std::vector<pid_t> grandchildren;
  for (int i = 0; i < kRuns; ++i) {
    fs::path pidPath = dir_ / ("grandchild" + std::to_string(i));
    for (int n = 0; n < 1000 && !fs::exists(pidPath); ++n) std::this_thread::sleep_for(10ms);
    pid_t pid = 0;
    std::ifstream(pidPath) >> pid;
    EXPECT_GT(pid, 0);
    grandchildren.push_back(pid);
  }

  groups.KillAll(Clock::now() + 30s);
  ExpectNoChildren();  // reaped before KillAll returned
  for (std::thread& t : runs) t.join();
  for (const Outcome& out : outs) {
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->message(), "signal: killed");
    EXPECT_FALSE(out.deadlineExceeded);
  }
  for (pid_t pid : grandchildren) {
    if (pid <= 0) continue;
    // Killed, though its new parent may not have reaped it yet.
    for (int i = 0; i < 500 && IsRunning(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(IsRunning(pid)) << pid;
  }
}

// A program whose thread has started it but not yet put it on record (a thread preempted right
// after the spawn) is still waited for: without the reservation KillAll returned at once and the
// process could exit with that program running on.
TEST_F(ProcessTest, KillAllWaitsForAProgramStillBeingStarted) {
  ChildGroups groups;
  {
    ChildGroups::Registration starting = groups.Reserve();
    const auto until = Clock::now() + 200ms;
    groups.KillAll(until);
    EXPECT_GE(Clock::now(), until);
  }
  // Given up, the reservation no longer holds the stop.
  const auto before = Clock::now();
  groups.KillAll(before + 30s);
  EXPECT_LT(Clock::now(), before + 10s);
}

// Once the stop has begun nothing new may keep running: a program started after KillAll is killed
// as soon as it is on record, long before its deadline; one that ended is not on record at all.
TEST_F(ProcessTest, ProgramStartedAfterKillAllIsKilledAtOnce) {
  ChildGroups groups;
  Options options;
  options.groups = &groups;
  Outcome done = process::Run(Script("quick", "exit 0"), {}, Clock::now() + 60s, options);
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_EQ(groups.KillAll(Clock::now() + 30s), 0u);
  Outcome late = process::Run(Script("tool", "exec sleep 30"), {}, Clock::now() + 60s, options);
  ASSERT_TRUE(late.error.has_value());
  EXPECT_EQ(late.error->message(), "signal: killed");
  EXPECT_FALSE(late.deadlineExceeded);
  ExpectNoChildren();
}

TEST_F(ProcessTest, StopsReadingSoonAfterTheDeadlineWhenADescendantLeftTheGroup) {
  std::string escaped = (dir_ / "escaped.pid").string();
  std::string path =
      Script("tool", "setsid sh -c 'echo $$ > " + escaped + "; exec sleep 30' & echo out");
  auto start = Clock::now();
  Outcome out = process::Run(path, {}, start + 300ms, Options{100ms});
  EXPECT_LT(Clock::now() - start, 300ms + 100ms + 500ms);
  EXPECT_TRUE(out.deadlineExceeded);
  EXPECT_EQ(out.output, "out\n");
  ExpectNoChildren();
}

TEST_F(ProcessTest, MissingProgramFailsAtOnce) {
  std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", dir_.c_str(), 1);
  Outcome missing = process::Run("ntpq", {"-p"}, Clock::now() + 5s);
  Script("ntpq", "echo found");
  Outcome found = process::Run("ntpq", {"-p"}, Clock::now() + 5s);
  ::setenv("PATH", oldPath.c_str(), 1);

  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message(), "exec: \"ntpq\": executable file not found in $PATH");
  EXPECT_FALSE(missing.deadlineExceeded);
  EXPECT_EQ(missing.output, "");
  EXPECT_FALSE(found.error);
  EXPECT_EQ(found.output, "found\n");

  Outcome noFile = process::Run((dir_ / "absent").string(), {}, Clock::now() + 5s);
  ASSERT_TRUE(noFile.error);
  EXPECT_EQ(noFile.error->message(),
            "fork/exec " + (dir_ / "absent").string() + ": no such file or directory");
}

TEST_F(ProcessTest, RefusesAProgramFoundThroughARelativePathEntry) {
  // The working directory and a relative "bin" each hold an ntpq that leaves a marker when run;
  // "abs" holds one reached by an absolute entry, "none" holds nothing.
  const fs::path marker = dir_ / "ran";
  for (const char* sub : {"bin", "abs", "none"}) fs::create_directory(dir_ / sub);
  Script("ntpq", "echo cwd; : > " + marker.string());
  Script("bin/ntpq", "echo bin; : > " + marker.string());
  Script("abs/ntpq", "echo abs");
  const std::string abs = (dir_ / "abs").string(), none = (dir_ / "none").string();
  const std::string refused =
      "exec: \"ntpq\": cannot run executable found relative to current directory";
  struct PathCase {
    std::string name;
    std::string program;
    std::string path;
    std::string output;  // when it ran
    std::string error;   // when it was refused
  };
  const PathCase cases[] = {
      {"absolute entry before an empty one", "ntpq", abs + ":", "abs\n", ""},
      {"empty entry at the end", "ntpq", none + ":", "", refused},
      {"empty entry first hides a later absolute one", "ntpq", ":" + abs, "", refused},
      {"empty entry in the middle", "ntpq", none + "::" + abs, "", refused},
      {"dot entry", "ntpq", ".:" + abs, "", refused},
      {"relative directory entry", "ntpq", none + ":bin:" + abs, "", refused},
      {"relative entry without a match is passed over", "ntpq", "none:" + abs, "abs\n", ""},
      {"a name with a slash is not searched", "./ntpq", abs, "cwd\n", ""},
  };
  const std::string oldPath = std::getenv("PATH");
  const fs::path oldDir = fs::current_path();
  fs::current_path(dir_);
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(marker);
    ::setenv("PATH", c.path.c_str(), 1);
    Outcome out = process::Run(c.program, {"-p"}, Clock::now() + 5s);
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(out.error ? out.error->message() : "", c.error);
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(fs::exists(marker), c.output == "cwd\n");
  }
  fs::current_path(oldDir);
  ExpectNoChildren();
}

TEST_F(ProcessTest, ChildSeesOnlyStandardDescriptors) {
  // Another thread keeps opening inheritable descriptors while children start.
  std::atomic<bool> stop{false};
  std::thread opener([&] {
    while (!stop) {
      int fd = ::open("/dev/null", O_RDONLY);
      if (fd >= 0) ::close(fd);
    }
  });
  int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  std::vector<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Outcome out = process::Run("/bin/sh", {"-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd"},
                               Clock::now() + 5s);
    seen.push_back(out.error ? out.error->message() : out.output);
  }
  stop = true;
  opener.join();
  for (const auto& s : seen) EXPECT_EQ(s, "/dev/null\n0\n1\n2\n");
  ::close(leaked);
  ExpectNoChildren();
}

TEST(DescribeWaitStatus, ShortTexts) {
  EXPECT_EQ(DescribeWaitStatus(0), "");
  EXPECT_EQ(DescribeWaitStatus(3 << 8), "exit status 3");
  EXPECT_EQ(DescribeWaitStatus(SIGKILL), "signal: killed");
  EXPECT_EQ(DescribeWaitStatus(SIGSEGV | 0x80), "signal: segmentation fault (core dumped)");
  EXPECT_EQ(DescribeWaitStatus(40), "signal: signal 40");
}

}  // namespace
}  // namespace sg::process
