#include "logger/filerotator.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace sg::logger {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;
using std::chrono::hours;

// The real file system, except that the n-th call (counting from 1) of an operation fails with
// a chosen errno; it also records operations.
class FaultyFs final : public FileSystem {
 public:
  void FailAt(const std::string& op, int nth, int err) { faults_[op] = {nth, err}; }
  int Calls(const std::string& op) { return calls_[op]; }

  int Stat(const std::string& p, Info* i) override {
    return Run("stat", [&] { return os().Stat(p, i); });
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
  static FileSystem& os() { return OsFileSystem(); }
  template <typename F>
  int Run(const std::string& op, F real) {
    int n = ++calls_[op];
    auto it = faults_.find(op);
    if (it != faults_.end() && it->second.first == n) return it->second.second;
    return real();
  }
  std::map<std::string, std::pair<int, int>> faults_;
  std::map<std::string, int> calls_;
};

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
  // The files beside the live one, as "name=content" in name order.
  std::string Listing() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir_ + "/logs")) {
      files[e.path().filename()] = e.is_regular_file() ? Read(e.path()) : "<dir>";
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

  std::string dir_;
  std::string path_;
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
  TimePoint now = std::chrono::system_clock::now();
  FileRotator::Clock clock = [&] { return now; };
  Put(path_, "old\n");
  struct timeval times[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimes(path_.c_str(), times), 0);

  FileSystem& os = OsFileSystem();
  FileRotator r(path_, 1000, hours(1), os, clock);
  ExpectOk(r.Write("a\n"), 2);  // the file left from before is two hours old
  EXPECT_EQ(Listing(), "x.log=a\n;x.log.1=old\n;");
  now += hours(1);  // exactly the limit: not yet
  ExpectOk(r.Write("b\n"), 2);
  EXPECT_EQ(Listing(), "x.log=a\nb\n;x.log.1=old\n;");
  now += std::chrono::seconds(1);
  ExpectOk(r.Write("c\n"), 2);
  EXPECT_EQ(Listing(), "x.log=c\n;x.log.1=a\nb\n;x.log.2=old\n;");
}

TEST_F(FileRotatorTest, FailedOpenIsRetriedAtTheNextLine) {
  FaultyFs faulty;
  faulty.FailAt("stat", 2, EACCES);  // construction takes the first stat
  faulty.FailAt("create", 1, ENOSPC);
  FileRotator r(path_, 100, hours(1), faulty);
  ExpectError(r.Write("a\n"), "stat " + path_ + ": permission denied");
  ExpectError(r.Write("b\n"), "open " + path_ + ": no space left on device");
  ExpectOk(r.Write("c\n"), 2);
  EXPECT_EQ(Listing(), "x.log=c\n;");
}

TEST_F(FileRotatorTest, MissingFolderFailsEveryLine) {
  {
    FaultyFs faulty;
    faulty.FailAt("mkdir", 1, EACCES);
    std::string p = dir_ + "/none/x.log";
    FileRotator r(p, 100, hours(1), faulty);
    for (int i = 0; i < 2; ++i) {
      ExpectError(r.Write("a\n"), "open " + p + ": no such file or directory");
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

TEST_F(FileRotatorTest, FailedRotationLeavesFileLoggingClosed) {
  struct Case {
    std::string op;
    std::string firstError;
    std::string listing;  // after the failure; nothing changes afterwards
  } cases[] = {
      {"close", "close {p}: input/output error", "x.log=abcdef;x.log.1=f1;x.log.4=f4;"},
      {"remove", "remove {p}.4: operation not permitted", "x.log=abcdef;x.log.1=f1;x.log.4=f4;"},
      {"rename", "rename {p}.1 {p}.2: operation not permitted",
       "x.log=abcdef;x.log.1=f1;"},  // .4 was removed before the rename failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    fs::remove_all(dir_ + "/logs");
    fs::create_directories(dir_ + "/logs");
    Put(path_ + ".1", "f1");
    Put(path_ + ".4", "f4");
    FaultyFs faulty;
    faulty.FailAt(c.op, 1, c.op == "close" ? EIO : EPERM);
    FileRotator r(path_, 5, hours(1), faulty);
    ExpectOk(r.Write("abcdef"), 6);
    auto expand = [&](std::string s) {
      for (size_t at; (at = s.find("{p}")) != std::string::npos;) s.replace(at, 3, path_);
      return s;
    };
    ExpectError(r.Write("x"), expand(c.firstError));
    for (int i = 0; i < 2; ++i)
      ExpectError(r.Write("y"), "close " + path_ + ": file already closed");
    EXPECT_EQ(Listing(), c.listing);
    EXPECT_EQ(faulty.closed_.size(), 1u) << "the closed file is never closed twice";
    EXPECT_EQ(faulty.Calls("write"), 1);
  }
}

TEST_F(FileRotatorTest, FailedCreateAfterRotationStartsAFileAgain) {
  FaultyFs faulty;
  faulty.FailAt("create", 2, ENOSPC);  // the first create makes the live file
  FileRotator r(path_, 5, hours(1), faulty);
  ExpectOk(r.Write("abcdef"), 6);
  ExpectError(r.Write("lost"), "open " + path_ + ": no space left on device");
  EXPECT_EQ(Listing(), "x.log.1=abcdef;");
  // The count of the file rotated out still stands, so the re-created empty file goes at once.
  ExpectOk(r.Write("g"), 1);
  EXPECT_EQ(Listing(), "x.log=g;x.log.1=;x.log.2=abcdef;");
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
