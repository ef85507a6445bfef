/*
 * Tests the logger setup against the real global logger. The fixture puts that logger back into
 * its default state and makes a fresh temporary folder for each test. Redirect captures what
 * reaches a file descriptor, and LogCapture captures formatted lines. The last test writes from
 * eight threads through a rotator whose removals are archived. It then reads every file from
 * oldest to newest and checks that each line appears once, whole, and in its thread's order.
 */
#include "logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logger/filerotator.h"
#include "testing/log_capture.h"
#include "testing/redirect.h"

namespace sg::logger {
namespace {

using sg::testutil::Redirect;

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, because nothing is streamed into `ss`.
std::string Read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every test starts from the default state on a fresh folder; the logger is put back as it was
// however the test ends.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sg-logger-XXXXXX";
    // mkdtemp fills in the XXXXXX of `tmpl` in place, so afterwards `tmpl` holds the created path.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Output and caller reporting are reset here because InitDefaultLog, through Init(nullptr,
    // ...), keeps whatever an earlier SetupLog installed.
    log::Default().SetOutput(std::make_unique<log::StderrOutput>());
    log::Default().SetReportCaller(false);
    InitDefaultLog();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // From now on lines go to `captured_`, read as "<level>: <message>" by Lines().
  void CaptureLines() { captured_.Reinstall(); }
  std::vector<std::string> Lines() const { return captured_.texts(); }

  std::string dir_;
  testutil::LogCapture captured_;
};

TEST_F(LoggerTest, LevelTextSetsTheLevel) {
  struct Case {
    std::string_view text;
    uint32_t level;
    bool warned;
  } cases[] = {
      {"debug", log::kDebug, false},  {"DEBUG", log::kDebug, false},
      {"info", log::kInfo, false},    {"INFO", log::kInfo, false},
      {"Warn", log::kWarning, false}, {"warning", log::kWarning, true},
      {"Error", log::kWarning, true}, {"trace", log::kWarning, true},
      {"", log::kWarning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing after each reinstall leaves only this case's lines in `captured_`.
    CaptureLines();
    captured_.clear();
    // Every expected level differs from trace, so a case where Init did not change the level
    // fails.
    log::Default().SetLevel(log::kTrace);
    Init(nullptr, c.text);
    EXPECT_EQ(log::Default().level(), c.level);
    std::vector<std::string> want;
    if (c.warned) {
      std::string lower(c.text);
      // This repeats Init's lowering, so for "Error" the expected warning reads "unknown log
      // level: error".
      for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
      want = {"warning: unknown log level: " + lower + ", use default level: warn",
              "warning: support level is [debug,info,warn]"};
    }
    EXPECT_EQ(Lines(), want);
  }
}

TEST_F(LoggerTest, DefaultStateWritesKeyValueLinesToStderr) {
  Redirect err(2);
  LOG_INFO("Use default config");
  LOG_DEBUG("suppressed at info");
  // The message keeps its trailing newline, escaped as \n inside msg. The debug line before it is
  // dropped at info.
  LOG_ERROR("ListenAndServe Error: {}\n", "x");
  EXPECT_EQ(err.Text(),
            "level=info msg=\"Use default config\"\n"
            "level=error msg=\"ListenAndServe Error: x\\n\"\n");
}

TEST_F(LoggerTest, UnreadableSizeFailsSetupAndKeepsTheDefaultState) {
  Config config;
  config.LogPath = dir_ + "/x.log";
  // "10 bytes" does not parse, so SetupLog returns before Init: stderr keeps the key=value form
  // and no log file is made.
  config.MaxSize = "10 bytes";
  Redirect err(2);
  Status st = SetupLog(config);
  LOG_INFO("still here");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->message(), "unhandled size name: bytes");
  EXPECT_EQ(err.Text(),
            "level=error msg=\"Parsing log size failed: unhandled size name: bytes\"\n"
            "level=info msg=\"still here\"\n");
  EXPECT_FALSE(fs::exists(config.LogPath));
}

TEST_F(LoggerTest, SetupSwitchesToTheFileFormatWithCallers) {
  Config config;
  config.LogPath = dir_ + "/logs/x.log";
  // "Error" is not a known level, so the level becomes warning and the two warnings go to the file
  // with logger.cpp as their caller. Later info lines are dropped.
  config.Level = "Error";
  config.MaxSize = "1MB";
  ASSERT_EQ(SetupLog(config), std::nullopt);
  // __LINE__ + 1 is the line of the LOG_WARN below, which the file names as the caller.
  int line = __LINE__ + 1;
  LOG_WARN("Server shutdown timed out");
  LOG_INFO("suppressed at warning");

  // The timestamp has an optional fraction of up to nine digits and either Z or a numeric zone.
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))";
  const std::string logger = R"(/\S+/src/logger/logger\.cpp:\d+)";
  std::regex want("\\[WARNING\\] " + time + "  \\[" + logger +
                  "\\]:  unknown log level: error, use default level: warn\n"
                  "\\[WARNING\\] " +
                  time + "  \\[" + logger +
                  "\\]:  support level is \\[debug,info,warn\\]\n"
                  "\\[WARNING\\] " +
                  time + "  \\[" + std::string(__FILE__) + ":" + std::to_string(line) +
                  "\\]:  Server shutdown timed out\n");
  std::string text = Read(config.LogPath);
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST_F(LoggerTest, LogOutputPrintsEvenWhenTheLogLineIsSuppressed) {
  CaptureLines();
  Redirect out(1);
  // At warning, the first LogOutput still reaches stdout but its info line is dropped. No line end
  // is added, so the two stdout texts run together.
  log::Default().SetLevel(log::kWarning);
  LogOutput("Shutting down server...");
  log::Default().SetLevel(log::kInfo);
  LogOutput("n={}\n", 3);
  EXPECT_EQ(out.Text(), "Shutting down server...n=3\n");
  EXPECT_EQ(Lines(), std::vector<std::string>{"info: n=3\n"});
}

TEST_F(LoggerTest, UnwritableLogPathKeepsGoingAndSaysSoOnStderr) {
  // A plain file named "file" makes dir_/file/x.log unreachable. SetupLog still succeeds, and each
  // write then fails with one stderr line.
  std::ofstream(dir_ + "/file") << "";
  Config config;
  config.LogPath = dir_ + "/file/x.log";
  config.Level = "info";
  ASSERT_EQ(SetupLog(config), std::nullopt);
  Redirect err(2);
  LOG_INFO("one");
  LOG_INFO("two");
  std::string line = "Failed to write to log, stat " + config.LogPath + ": not a directory\n";
  EXPECT_EQ(err.Text(), line + line);
}

// The real file system, except that removed files are kept in a side folder, so that nothing the
// rotation drops is lost to the test.
class ArchivingFs final : public FileSystem {
 public:
  explicit ArchivingFs(std::string archive) : archive_(std::move(archive)) {}
  int Stat(const std::string& p, Info* i) override { return os().Stat(p, i); }
  int Lstat(const std::string& p, Info* i) override { return os().Lstat(p, i); }
  int Fstat(int fd, Info* i) override { return os().Fstat(fd, i); }
  int MkdirAll(const std::string& p, mode_t m) override { return os().MkdirAll(p, m); }
  int OpenAppend(const std::string& p, int* fd) override { return os().OpenAppend(p, fd); }
  int Create(const std::string& p, int* fd) override { return os().Create(p, fd); }
  int Write(int fd, std::string_view d, size_t* n) override { return os().Write(fd, d, n); }
  int WriteStream(int fd, std::string_view d, size_t* n) override {
    return os().WriteStream(fd, d, n);
  }
  int Close(int fd) override { return os().Close(fd); }
  int Rename(const std::string& a, const std::string& b) override { return os().Rename(a, b); }
  int Remove(const std::string& p) override {
    // Removed files get zero-padded six-digit serials, so 000000 is the oldest and file names sort
    // in removal order.
    return os().Rename(p, fmt::format("{}/{:06}", archive_, removed_++));
  }
  int removed() const { return removed_; }

 private:
  static FileSystem& os() { return OsFileSystem(); }
  std::string archive_;
  int removed_ = 0;
};

TEST_F(LoggerTest, ConcurrentLinesAreEachWrittenOnceAndWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 20000;
  constexpr int64_t kMaxSize = 64 * 1024;
  const std::string path = dir_ + "/logs/x.log";
  fs::create_directories(dir_ + "/archive");
  ArchivingFs archiving(dir_ + "/archive");
  // __LINE__ + 9 is the LOG_INFO line inside the thread lambda.
  int line = __LINE__ + 9;
  {
    // Ends the rotator, which borrows `archiving`, before `archiving` goes.
    testutil::LogCapture restore;
    Init(std::make_unique<FileRotator>(path, kMaxSize, std::chrono::hours(1), archiving), "info");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int n = 0; n < kLines; ++n) {
          // Each message is "t<thread> n<number> " followed by n % 37 x's, so lines vary in length
          // and the limit is crossed at different points.
          LOG_INFO("t{} n{} {:x<{}}", t, n, "", n % 37);
        }
      });
    }
    for (auto& th : threads) th.join();
  }

  // Oldest first: the removed files, then the numbered ones from 4 down, then the live file.
  std::vector<std::string> files;
  for (int i = 0; i < archiving.removed(); ++i)
    files.push_back(fmt::format("{}/archive/{:06}", dir_, i));
  // The numbered files are read from .4 down to .1, so `files` runs oldest to newest.
  for (int n = 4; n >= 1; --n) files.push_back(fmt::format("{}.{}", path, n));
  files.push_back(path);

  const std::string caller = fmt::format("  [{}:{}]:  ", __FILE__, line);
  // next[t] is the number expected on thread t's next line; each thread logs in order, so its
  // numbers must run on without gaps across all the files.
  std::vector<int> next(kThreads, 0);
  for (size_t f = 0; f < files.size(); ++f) {
    std::string text = Read(files[f]);
    ASSERT_FALSE(text.empty()) << files[f];
    ASSERT_EQ(text.back(), '\n') << files[f];
    size_t lastLine = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      // The text ends in '\n' (asserted above), so find never returns npos here.
      std::string_view l(text.data() + at, end - at);
      lastLine = end + 1 - at;
      at = end + 1;
      size_t c = l.find(caller);
      ASSERT_TRUE(l.starts_with("[INFO] ") && c != std::string_view::npos) << l;
      int t = -1, n = -1;
      int used = 0;
      std::string msg(l.substr(c + caller.size()));
      // %n counts the characters read, including the space after the number, so the rest of `msg`
      // must be exactly the x padding.
      ASSERT_EQ(std::sscanf(msg.c_str(), "t%d n%d %n", &t, &n, &used), 2) << l;
      ASSERT_TRUE(t >= 0 && t < kThreads) << l;
      ASSERT_EQ(n, next[t]) << "thread " << t << " in " << files[f];
      ASSERT_EQ(msg.substr(static_cast<size_t>(used)), std::string(n % 37, 'x')) << l;
      ++next[t];
    }
    // The live file is skipped, because it can still be under the limit.
    if (f + 1 < files.size()) {
      // A rotated file went beyond the limit only with its last line.
      EXPECT_GT(static_cast<int64_t>(text.size()), kMaxSize);
      EXPECT_LE(static_cast<int64_t>(text.size() - lastLine), kMaxSize);
    }
  }
  // Counts reaching kLines for every thread, with each line checked to be the next in sequence,
  // show that no line was lost or repeated.
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  EXPECT_GT(archiving.removed(), 0);
}

}  // namespace
}  // namespace sg::logger
