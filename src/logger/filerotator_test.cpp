#include "logger/filerotator.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "testing/fake_clock.h"

namespace sg::logger {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;
using std::chrono::hours;
using std::chrono::seconds;

// The real file system, except that chosen calls of an operation (counting from 1) fail with a
// chosen errno, and that an action can run just before a chosen call, standing for someone else
// at work on the same files; it also records operations.
class FaultyFs final : public FileSystem {
 public:
  void FailAt(const std::string& op, int nth, int err, int times = 1) {
    faults_[op] = {nth, times, err};
  }
  void Before(const std::string& op, int nth, std::function<void()> action) {
    actions_[{op, nth}] = std::move(action);
  }
  int Calls(const std::string& op) { return calls_[op]; }
  int AllCalls() {
    int n = 0;
    for (const auto& [op, count] : calls_) n += count;
    return n;
  }

  int Stat(const std::string& p, Info* i) override {
    return Run("stat", [&] { return os().Stat(p, i); });
  }
  int Lstat(const std::string& p, Info* i) override {
    return Run("lstat", [&] { return os().Lstat(p, i); });
  }
  int Fstat(int fd, Info* i) override {
    return Run("fstat", [&] { return os().Fstat(fd, i); });
  }
  int MkdirAll(const std::string& p, mode_t m) override {
    return Run("mkdir", [&] { return os().MkdirAll(p, m); });
  }
  int OpenAppend(const std::string& p, int* fd) override {
    return Run("openappend", [&] { return os().OpenAppend(p, fd); });
  }
  int Create(const std::string& p, int* fd) override {
    return Run("create", [&] { return os().Create(p, fd); });
  }
  int Write(int fd, std::string_view d, size_t* n) override {
    *n = 0;
    return Run("write", [&] { return os().Write(fd, d, n); });
  }
  int WriteStream(int fd, std::string_view d, size_t* n) override {
    *n = 0;
    return Run("writestream", [&] { return os().WriteStream(fd, d, n); });
  }
  int Close(int fd) override {
    closed_.push_back(fd);
    // A failing close still releases the descriptor, as close(2) does.
    int real = os().Close(fd);
    int err = Run("close", [&] { return real; });
    return err;
  }
  int Rename(const std::string& a, const std::string& b) override {
    return Run("rename", [&] { return os().Rename(a, b); });
  }
  int Remove(const std::string& p) override {
    return Run("remove", [&] { return os().Remove(p); });
  }

  std::vector<int> closed_;

 private:
  struct Fault {
    int first, times, err;
  };
  static FileSystem& os() { return OsFileSystem(); }
  template <typename F>
  int Run(const std::string& op, F real) {
    int n = ++calls_[op];
    if (auto a = actions_.find({op, n}); a != actions_.end()) a->second();
    auto it = faults_.find(op);
    if (it != faults_.end() && n >= it->second.first && n < it->second.first + it->second.times) {
      return it->second.err;
    }
    return real();
  }
  std::map<std::string, Fault> faults_;
  std::map<std::pair<std::string, int>, std::function<void()>> actions_;
  std::map<std::string, int> calls_;
};

// A clock that moves only when told, starting at the real time: files on disk carry real times.
testutil::FakeClock StoppedClock() { return testutil::FakeClock(std::chrono::system_clock::now()); }

class FileRotatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sg-rotator-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/logs/x.log";
    fs::create_directories(dir_ + "/logs");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void Put(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // What sits at `p`, links not followed: a regular file's content, "->target" for a link,
  // "<fifo>", "<socket>", "<dir>", or "<none>".
  static std::string Describe(const std::string& p) {
    std::error_code ec;
    switch (fs::symlink_status(p, ec).type()) {
      case fs::file_type::regular:
        return Read(p);
      case fs::file_type::symlink:
        return "->" + fs::read_symlink(p).string();
      case fs::file_type::fifo:
        return "<fifo>";
      case fs::file_type::socket:
        return "<socket>";
      case fs::file_type::directory:
        return "<dir>";
      case fs::file_type::not_found:
        return "<none>";
      default:
        return "<other>";
    }
  }
  // The files of the log folder, the live one included, as "name=what" in name order.
  std::string Listing() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_ + "/logs")) {
      files[e.path().filename()] = Describe(e.path());
    }
    std::string out;
    for (const auto& [name, text] : files) out += name + "=" + text + ";";
    return out;
  }
  static void ExpectOk(const FileRotator::WriteResult& r, size_t n) {
    EXPECT_EQ(r.error, std::nullopt) << r.error->message();
    EXPECT_EQ(r.n, n);
  }
  static void ExpectError(const FileRotator::WriteResult& r, const std::string& message) {
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->message(), message);
    EXPECT_EQ(r.n, 0u);
  }

  // All that can be read from the non-blocking descriptor `fd` now.
  static std::string Drain(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  void ResetFolder() {
    fs::remove_all(dir_ + "/logs");
    fs::create_directories(dir_ + "/logs");
  }

  std::string dir_;
  std::string path_;
};

// A socket bound at a path, as a daemon listening there would leave it.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~BoundSocket() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

TEST_F(FileRotatorTest, FirstLineCreatesFolderAndFileWithTheirModes) {
  mode_t old = ::umask(0);
  std::string deep = dir_ + "/a/b/c.log";
  FileRotator r(deep, 100, hours(1));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(::stat((dir_ + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_NE(::stat(deep.c_str(), &st), 0) << "nothing is opened before the first write";

  old = ::umask(0);
  ExpectOk(r.Write("one\n"), 4);
  ::umask(old);
  ExpectOk(r.Write("two\n"), 4);
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(Read(deep), "one\ntwo\n");
}

TEST_F(FileRotatorTest, LiveFileIsNotInheritedByChildren) {
  FileRotator r(path_, 100, hours(1));
  ExpectOk(r.Write("x\n"), 2);
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) != path_) continue;
    int fd = std::stoi(e.path().filename());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  EXPECT_EQ(found, 1);
}

TEST_F(FileRotatorTest, ExistingFileIsAppendedAndItsSizeCounts) {
  Put(path_, "12345\n");  // 6 bytes: exactly the limit, so one more line goes in
  FileRotator r(path_, 6, hours(1));
  ExpectOk(r.Write("a\n"), 2);
  EXPECT_EQ(Listing(), "x.log=12345\na\n;");
  ExpectOk(r.Write("b\n"), 2);
  EXPECT_EQ(Listing(), "x.log=b\n;x.log.1=12345\na\n;");
}

TEST_F(FileRotatorTest, ZeroLimitPutsOneLinePerFile) {
  FileRotator r(path_, 0, hours(1));
  for (const char* line : {"1\n", "2\n", "3\n"}) ExpectOk(r.Write(line), 2);
  EXPECT_EQ(Listing(), "x.log=3\n;x.log.1=2\n;x.log.2=1\n;");
}

TEST_F(FileRotatorTest, RotationShiftsNumberedFilesByOne) {
  struct Case {
    std::vector<int> present;
    std::string want;
  } cases[] = {
      {{1, 2, 3, 4, 5, 7},
       "x.log=new;x.log.1=live;x.log.2=f1;x.log.3=f2;x.log.4=f3;x.log.5=f5;x.log.7=f7;"},
      {{1, 3}, "x.log=new;x.log.1=live;x.log.2=f1;x.log.4=f3;"},
      {{}, "x.log=new;x.log.1=live;"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ + "/logs");
    fs::create_directories(dir_ + "/logs");
    for (int n : c.present) Put(path_ + "." + std::to_string(n), "f" + std::to_string(n));
    Put(path_, "live");
    FileRotator r(path_, 3, hours(1));
    ExpectOk(r.Write("new"), 3);
    EXPECT_EQ(Listing(), c.want);
  }
}

TEST_F(FileRotatorTest, AgeCountsFromModificationCreationOrRotation) {
  testutil::FakeClock clock = StoppedClock();
  Put(path_, "old\n");
  struct timeval times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimes(path_.c_str(), times), 0);

  FileSystem& os = OsFileSystem();
  FileRotator r(path_, 1000, hours(1), os, clock);
  ExpectOk(r.Write("a\n"), 2);  // the file left from before is two hours old
  EXPECT_EQ(Listing(), "x.log=a\n;x.log.1=old\n;");
  clock.AdvanceNow(hours(1));  // exactly the limit: not yet
  ExpectOk(r.Write("b\n"), 2);
  EXPECT_EQ(Listing(), "x.log=a\nb\n;x.log.1=old\n;");
  clock.AdvanceNow(std::chrono::seconds(1));
  ExpectOk(r.Write("c\n"), 2);
  EXPECT_EQ(Listing(), "x.log=c\n;x.log.1=a\nb\n;x.log.2=old\n;");
}

TEST_F(FileRotatorTest, FailedOpenIsRetriedAtMostOnceASecond) {
  FaultyFs faulty;
  testutil::FakeClock clock = StoppedClock();
  faulty.FailAt("lstat", 1, EACCES);
  faulty.FailAt("create", 1, ENOSPC);
  FileRotator r(path_, 100, hours(1), faulty, clock);
  std::string stat = "stat " + path_ + ": permission denied";
  std::string open = "open " + path_ + ": no space left on device";
  struct Step {
    std::chrono::milliseconds after;
    std::string error;  // empty: written
  } steps[] = {{{}, stat},
               {std::chrono::milliseconds(999), stat},
               {std::chrono::milliseconds(1), open},
               {std::chrono::milliseconds(500), open},
               {std::chrono::milliseconds(500), ""}};
  std::vector<int> calls;
  for (const Step& step : steps) {
    clock.AdvanceNow(step.after);
    if (step.error.empty()) {
      ExpectOk(r.Write("c\n"), 2);
    } else {
      ExpectError(r.Write("lost\n"), step.error);
    }
    calls.push_back(faulty.AllCalls());
  }
  EXPECT_EQ(calls[1], calls[0]) << "no second try within the second";
  EXPECT_EQ(calls[3], calls[2]);
  EXPECT_EQ(Listing(), "x.log=c\n;");
}

TEST_F(FileRotatorTest, MissingFolderFailsEveryLine) {
  {
    FaultyFs faulty;
    testutil::FakeClock clock = StoppedClock();
    faulty.FailAt("mkdir", 1, EACCES);
    std::string p = dir_ + "/none/x.log";
    FileRotator r(p, 100, hours(1), faulty, clock);
    for (int i = 0; i < 4; ++i) {
      ExpectError(r.Write("a\n"), "open " + p + ": no such file or directory");
      clock.AdvanceNow(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(faulty.Calls("create"), 2);
  }
  Put(dir_ + "/file", "");
  std::string p = dir_ + "/file/x.log";
  FileRotator r(p, 100, hours(1));
  for (int i = 0; i < 2; ++i) ExpectError(r.Write("a\n"), "stat " + p + ": not a directory");
}

TEST_F(FileRotatorTest, FailedWriteLosesTheLineButNotTheCount) {
  FaultyFs faulty;
  faulty.FailAt("write", 2, EIO);
  FileRotator r(path_, 4, hours(1), faulty);
  ExpectOk(r.Write("abc\n"), 4);
  FileRotator::WriteResult failed = r.Write("lost\n");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message(), "write " + path_ + ": input/output error");
  ExpectOk(r.Write("d\n"), 2);  // 4 bytes counted: not above the limit
  EXPECT_EQ(Listing(), "x.log=abc\nd\n;");
}

TEST_F(FileRotatorTest, FailedRotationIsRetriedAtMostOnceASecond) {
  struct Case {
    std::string op;
    int nth;  // the call of `op` that fails first; it fails twice
    int err;
    std::string error;
    std::string listing;          // after the first failure
    std::string retryError = {};  // when the second try fails elsewhere
    std::string final = "x.log=w;x.log.1=abcdef;x.log.2=f1;";
  } cases[] = {
      {"close", 1, EIO, "close {p}: input/output error", "x.log=abcdef;x.log.1=f1;x.log.4=f4;"},
      {"remove", 1, EPERM, "remove {p}.4: operation not permitted",
       "x.log=abcdef;x.log.1=f1;x.log.4=f4;"},
      {"rename", 1, EPERM, "rename {p}.1 {p}.2: operation not permitted",
       "x.log=abcdef;x.log.1=f1;"},  // .4 was removed before the rename failed
      // A retry goes on where the first try stopped: the moves made are not made again.
      {"rename", 2, EACCES, "rename {p} {p}.1: permission denied", "x.log=abcdef;x.log.2=f1;"},
      {"create", 2, ENOSPC, "open {p}: no space left on device",  // the first made the live file
       "x.log.1=abcdef;x.log.2=f1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + std::to_string(c.nth));
    fs::remove_all(dir_ + "/logs");
    fs::create_directories(dir_ + "/logs");
    Put(path_ + ".1", "f1");
    Put(path_ + ".4", "f4");
    FaultyFs faulty;
    testutil::FakeClock clock = StoppedClock();
    faulty.FailAt(c.op, c.nth, c.err, 2);
    FileRotator r(path_, 5, hours(1), faulty, clock);
    ExpectOk(r.Write("abcdef"), 6);
    auto expand = [&](std::string s) {
      for (size_t at; (at = s.find("{p}")) != std::string::npos;) s.replace(at, 3, path_);
      return s;
    };
    ExpectError(r.Write("x"), expand(c.error));
    EXPECT_EQ(Listing(), c.listing);
    int calls = faulty.AllCalls();
    clock.AdvanceNow(std::chrono::milliseconds(999));
    ExpectError(r.Write("y"), expand(c.error));
    EXPECT_EQ(faulty.AllCalls(), calls) << "tried again within the second";
    clock.AdvanceNow(std::chrono::milliseconds(1));
    ExpectError(r.Write("z"), expand(c.retryError.empty() ? c.error : c.retryError));
    EXPECT_GT(faulty.Calls(c.op), c.nth) << "tried again after a second";
    clock.AdvanceNow(std::chrono::seconds(1));
    ExpectOk(r.Write("w"), 1);
    EXPECT_EQ(Listing(), c.final);
    ExpectOk(r.Write("v"), 1);
    EXPECT_EQ(Read(path_), "wv");
  }
}

TEST_F(FileRotatorTest, RetriedRotationLosesNoOlderFile) {
  // Every place taken; the live file cannot be moved for three tries, then it can.
  for (int n = 1; n <= 4; ++n) Put(path_ + "." + std::to_string(n), "f" + std::to_string(n));
  FaultyFs faulty;
  testutil::FakeClock clock = StoppedClock();
  faulty.FailAt("rename", 4, EACCES, 3);  // the fourth rename moves the live file
  FileRotator r(path_, 5, hours(1), faulty, clock);
  ExpectOk(r.Write("abcdef"), 6);
  for (int i = 0; i < 3; ++i) {
    ExpectError(r.Write("x"), "rename " + path_ + " " + path_ + ".1: permission denied");
    clock.AdvanceNow(std::chrono::seconds(1));
  }
  ExpectOk(r.Write("w"), 1);
  // One rotation's worth: only the oldest file went.
  EXPECT_EQ(Listing(), "x.log=w;x.log.1=abcdef;x.log.2=f1;x.log.3=f2;x.log.4=f3;");
  // A file put at .1 after the moves is kept too: the next rotation starts them over.
  faulty.FailAt("rename", faulty.Calls("rename") + 4, EACCES);  // the live file again
  clock.AdvanceNow(hours(2));
  ExpectError(r.Write("y"), "rename " + path_ + " " + path_ + ".1: permission denied");
  Put(path_ + ".1", "planted");
  clock.AdvanceNow(std::chrono::seconds(1));
  ExpectOk(r.Write("z"), 1);
  EXPECT_EQ(Listing(), "x.log=z;x.log.1=w;x.log.2=planted;x.log.3=abcdef;x.log.4=f1;");
}

TEST_F(FileRotatorTest, ClockSetBackDoesNotHoldTheRetry) {
  FaultyFs faulty;
  testutil::FakeClock clock = StoppedClock();
  faulty.FailAt("create", 1, ENOSPC);
  FileRotator r(path_, 100, hours(1), faulty, clock);
  ExpectError(r.Write("a"), "open " + path_ + ": no space left on device");
  clock.AdvanceNow(-hours(1));
  ExpectOk(r.Write("b"), 1);
  EXPECT_EQ(Listing(), "x.log=b;");
}

TEST_F(FileRotatorTest, FileCreatedAfterAFailedRotationCountsFromZero) {
  FaultyFs faulty;
  testutil::FakeClock clock = StoppedClock();
  faulty.FailAt("create", 2, ENOSPC);  // the first create makes the live file
  FileRotator r(path_, 5, hours(1), faulty, clock);
  ExpectOk(r.Write("abcdef"), 6);
  ExpectError(r.Write("lost"), "open " + path_ + ": no space left on device");
  EXPECT_EQ(Listing(), "x.log.1=abcdef;");
  clock.AdvanceNow(std::chrono::seconds(1));
  // The count of the file rotated out is not carried over to the new, empty file.
  for (const char* line : {"g", "h", "i"}) ExpectOk(r.Write(line), 1);
  EXPECT_EQ(Listing(), "x.log=ghi;x.log.1=abcdef;");
}

// What sits at the path is someone else's: the lines go into it, however old or big it looks, and
// it is never moved, removed or replaced.
TEST_F(FileRotatorTest, OnlyARegularFileIsRotated) {
  std::string target = dir_ + "/target.log";
  int reader = -1;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string listing;
    std::function<std::string()> received;  // what the lines reached, where it can be read
  } cases[] = {
      {"link to a file",
       [&] {
         Put(target, "before\n");
         fs::create_symlink(target, path_);
       },
       "x.log=->" + target + ";", [&] { return Read(target); }},
      {"link to the null device", [&] { fs::create_symlink("/dev/null", path_); },
       "x.log=->/dev/null;", nullptr},
      {"fifo with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
         reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       },
       "x.log=<fifo>;", [&] { return "before\n" + Drain(reader); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFolder();
    c.make();
    FaultyFs faulty;
    testutil::FakeClock clock = StoppedClock();
    clock.AdvanceNow(hours(1));  // every one of them is older than the limit
    {
      FileRotator r(path_, 0, std::chrono::nanoseconds(0), faulty, clock);
      for (std::string_view line : {"one\n", "two\n", "three\n"}) {
        ExpectOk(r.Write(line), line.size());
      }
      EXPECT_EQ(Listing(), c.listing);
      if (c.received) {
        EXPECT_EQ(c.received(), "before\none\ntwo\nthree\n");
      }
    }
    EXPECT_EQ(faulty.Calls("rename") + faulty.Calls("remove") + faulty.Calls("create"), 0);
    EXPECT_EQ(Describe("/dev/null"), "<other>") << "the device itself is left alone";
    if (reader >= 0) ::close(std::exchange(reader, -1));
  }
}

TEST_F(FileRotatorTest, WhatCannotBeOpenedIsLeftAsItIs) {
  std::string nxio = "open " + path_ + ": no such device or address";
  std::unique_ptr<BoundSocket> socket;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;
    std::string listing;
  } cases[] = {
      {"link to nothing", [&] { fs::create_symlink(dir_ + "/none.log", path_); },
       "open " + path_ + ": no such file or directory", "x.log=->" + dir_ + "/none.log;"},
      {"fifo without a reader", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, nxio,
       "x.log=<fifo>;"},
      {"socket",
       [&] {
         socket = std::make_unique<BoundSocket>(path_);
         ASSERT_TRUE(socket->bound());
       },
       nxio, "x.log=<socket>;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFolder();
    c.make();
    FaultyFs faulty;
    testutil::FakeClock clock = StoppedClock();
    FileRotator r(path_, 0, std::chrono::nanoseconds(0), faulty, clock);
    for (int i = 0; i < 2; ++i) {
      ExpectError(r.Write("a\n"), c.error);
      clock.AdvanceNow(seconds(1));
    }
    EXPECT_EQ(faulty.Calls("openappend"), 2);
    EXPECT_EQ(faulty.Calls("rename") + faulty.Calls("remove") + faulty.Calls("create"), 0);
    EXPECT_EQ(Listing(), c.listing);
    EXPECT_EQ(Describe(dir_ + "/none.log"), "<none>");
    socket.reset();
  }
}

TEST_F(FileRotatorTest, FifoFollowsItsReaders) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  testutil::FakeClock clock = StoppedClock();
  FileRotator r(path_, 0, std::chrono::nanoseconds(0), OsFileSystem(), clock);
  std::string nxio = "open " + path_ + ": no such device or address";
  ExpectError(r.Write("a\n"), nxio);
  int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ExpectError(r.Write("b\n"), nxio);  // not tried again within the second
  clock.AdvanceNow(seconds(1));
  ExpectOk(r.Write("c\n"), 2);
  EXPECT_EQ(Drain(reader), "c\n");

  // A reader that stops reading costs lines, never a wait.
  std::string chunk(4096, 'x');
  std::string error;
  for (int i = 0; i < 1000 && error.empty(); ++i) {
    if (FileRotator::WriteResult w = r.Write(chunk); w.error) error = w.error->message();
  }
  EXPECT_EQ(error, "write " + path_ + ": resource temporarily unavailable");
  Drain(reader);
  ExpectOk(r.Write("d\n"), 2);
  EXPECT_EQ(Drain(reader), "d\n");

  // With the reader gone the write fails; SIGPIPE, left to its default, would end this test.
  ::close(reader);
  ExpectError(r.Write("e\n"), "write " + path_ + ": broken pipe");
  reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ExpectOk(r.Write("f\n"), 2);
  EXPECT_EQ(Drain(reader), "f\n");
  ::close(reader);
  EXPECT_EQ(Listing(), "x.log=<fifo>;");
}

TEST_F(FileRotatorTest, LinesGoToWhatIsAtThePathNow) {
  std::string target = dir_ + "/target.log";
  struct Case {
    std::string name;
    std::function<void(FaultyFs&)> act;  // between the first line and the second
    std::string listing;
    std::string target = "<none>";
  } cases[] = {
      {"deleted", [&](FaultyFs&) { fs::remove(path_); }, "x.log=b\n;"},
      {"moved away", [&](FaultyFs&) { fs::rename(path_, path_ + ".old"); },
       "x.log=b\n;x.log.old=a\n;"},
      {"replaced by a file",
       [&](FaultyFs&) {
         Put(path_ + ".new", "n\n");
         fs::rename(path_ + ".new", path_);
       },
       "x.log=n\nb\n;"},
      {"replaced by a link",
       [&](FaultyFs&) {
         fs::remove(path_);
         Put(target, "t\n");
         fs::create_symlink(target, path_);
       },
       "x.log=->" + target + ";", "t\nb\n"},
      // A path that cannot be looked at says nothing about the file that is open.
      {"out of sight", [&](FaultyFs& f) { f.FailAt("lstat", 2, EACCES); }, "x.log=a\nb\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFolder();
    fs::remove(target);
    FaultyFs faulty;
    FileRotator r(path_, 1000, hours(1), faulty);
    ExpectOk(r.Write("a\n"), 2);
    c.act(faulty);
    ExpectOk(r.Write("b\n"), 2);
    EXPECT_EQ(Listing(), c.listing);
    EXPECT_EQ(Describe(target), c.target);
  }
}

// Through a link the file is known by what the link leads to: the link stays as it was while its
// target is replaced, and a new file there may even take the old one's inode number.
TEST_F(FileRotatorTest, LinesFollowWhatTheLinkLeadsTo) {
  std::string target = dir_ + "/target.log";
  int reader = -1;
  auto openReader = [&] {
    reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  };
  struct Case {
    std::string name;
    std::function<void()> make;             // what the link leads to at the first line
    std::function<void()> replace;          // between the first line and the second
    std::string second;                     // the second line's error; empty: written
    std::function<std::string()> received;  // what reached the file or reader after the change
    std::string want;
  } cases[] = {
      {"file deleted and made again", [&] { Put(target, ""); },
       [&] {
         fs::remove(target);
         Put(target, "");
       },
       "", [&] { return Read(target); }, "b\n"},
      {"file moved away and made again", [&] { Put(target, ""); },
       [&] {
         fs::rename(target, target + ".old");
         Put(target, "");
       },
       "", [&] { return Read(target) + "|" + Read(target + ".old"); }, "b\n|a\n"},
      {"file deleted", [&] { Put(target, ""); }, [&] { fs::remove(target); },
       "open " + path_ + ": no such file or directory", [&] { return Describe(target); }, "<none>"},
      {"fifo made anew with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
         openReader();
       },
       [&] {
         // The old reader stays open: a line written to the old FIFO would reach it, not the
         // new one.
         int old = std::exchange(reader, -1);
         fs::remove(target);
         ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
         openReader();
         EXPECT_EQ(Drain(old), "a\n");
         ::close(old);
       },
       "", [&] { return Drain(reader); }, "b\n"},
      {"fifo made anew without a reader",
       [&] {
         ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
         openReader();
       },
       [&] {
         fs::remove(target);
         ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
       },
       // The old reader, still there, gets nothing more.
       "open " + path_ + ": no such device or address", [&] { return Drain(reader); }, "a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFolder();
    fs::remove(target);
    fs::remove(target + ".old");
    c.make();
    fs::create_symlink(target, path_);
    FaultyFs faulty;
    FileRotator r(path_, 1000, hours(1), faulty);
    ExpectOk(r.Write("a\n"), 2);
    c.replace();
    if (c.second.empty()) {
      ExpectOk(r.Write("b\n"), 2);
    } else {
      ExpectError(r.Write("b\n"), c.second);
    }
    EXPECT_EQ(c.received(), c.want);
    EXPECT_EQ(Listing(), "x.log=->" + target + ";") << "the link itself is left alone";
    EXPECT_EQ(faulty.Calls("rename") + faulty.Calls("remove") + faulty.Calls("create"), 0);
    if (reader >= 0) ::close(std::exchange(reader, -1));
  }
}

// The descriptor is asked what it holds; when it cannot say, the line is reported lost and the
// next one opens the path afresh.
TEST_F(FileRotatorTest, OpenedFileThatCannotBeLookedAtIsNotKept) {
  Put(path_, "");
  FaultyFs faulty;
  testutil::FakeClock clock = StoppedClock();
  faulty.FailAt("fstat", 1, EIO);
  FileRotator r(path_, 1000, hours(1), faulty, clock);
  ExpectError(r.Write("a\n"), "stat " + path_ + ": input/output error");
  EXPECT_EQ(faulty.closed_.size(), 1u) << "the descriptor opened is closed again";
  clock.AdvanceNow(seconds(1));
  ExpectOk(r.Write("b\n"), 2);
  EXPECT_EQ(Listing(), "x.log=b\n;");
}

TEST_F(FileRotatorTest, LiveFileGoneAtTheRotationIsCreatedAnew) {
  FaultyFs faulty;
  FileRotator r(path_, 3, hours(1), faulty);
  ExpectOk(r.Write("abcd"), 4);
  // Deleted by someone else after the line looked at it, just before it is moved aside.
  faulty.Before("rename", 1, [&] { fs::remove(path_); });
  ExpectOk(r.Write("e"), 1);
  EXPECT_EQ(Listing(), "x.log=e;");
}

TEST_F(FileRotatorTest, LinkPlantedWhereTheNewFileGoesIsNotFollowed) {
  std::string target = dir_ + "/target.log";
  Put(target, "keep\n");
  FaultyFs faulty;
  testutil::FakeClock clock = StoppedClock();
  FileRotator r(path_, 3, hours(1), faulty, clock);
  ExpectOk(r.Write("abcd"), 4);
  // Between moving the live file aside and creating the new one.
  faulty.Before("create", 2, [&] { fs::create_symlink(target, path_); });
  ExpectError(r.Write("e"), "open " + path_ + ": too many levels of symbolic links");
  EXPECT_EQ(Read(target), "keep\n");
  clock.AdvanceNow(seconds(1));
  ExpectOk(r.Write("f"), 1);  // appended through the link, which is then left alone
  ExpectOk(r.Write("g"), 1);
  EXPECT_EQ(Read(target), "keep\nfg");
  EXPECT_EQ(Listing(), "x.log=->" + target + ";x.log.1=abcd;");
}

TEST_F(FileRotatorTest, WriteAfterCloseFails) {
  FileRotator r(path_, 100, hours(1));
  EXPECT_EQ(r.Close(), std::nullopt) << "nothing to close yet";
  ExpectOk(r.Write("a"), 1);
  EXPECT_EQ(r.Close(), std::nullopt);
  ExpectError(r.Write("b"), "write " + path_ + ": file already closed");
  ASSERT_TRUE(r.Close().has_value());
  EXPECT_EQ(Read(path_), "a");
}

}  // namespace
}  // namespace sg::logger
