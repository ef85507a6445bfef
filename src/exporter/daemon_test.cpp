/*
 * Tests how the daemon value is settled and the chrony address checked. It uses a fake finder over
 * a fixed set of names, exact log lines, accepted and refused address forms, and the real PATH
 * with temporary folders of stub programs. PathOverride and ToolDir restore PATH and remove their
 * files in destructors, so a failed assertion leaves nothing behind.
 */
#include "exporter/daemon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log/log.h"
#include "testing/log_capture.h"

namespace sg::exporter {
namespace {

// A finder that knows only the programs listed.
ProgramFinder Finds(std::set<std::string> programs) {
  // The set is captured by value, so the finder stays valid after the argument is gone.
  return [programs](const std::string& name) { return programs.count(name) > 0; };
}

// Refused values must leave Daemon untouched, and the empty value must become ntpd even with
// chronyc present.
TEST(ResolveDaemonTest, SettlesTheDaemonOrRefusesTheValue) {
  struct Case {
    const char* value;
    std::set<std::string> inPath;
    const char* want;  // null: refused
  } cases[] = {
      {"ntpd", {"chronyc"}, "ntpd"},
      {"chrony", {"ntpq"}, "chrony"},
      {"auto", {"chronyc"}, "chrony"},
      {"auto", {"chronyc", "ntpq"}, "ntpd"},
      {"auto", {"ntpq"}, "ntpd"},
      {"auto", {}, "ntpd"},
      {"", {"chronyc"}, "ntpd"},  // an empty document empties every key
      {"Chrony", {}, nullptr},
      {"chronyd", {}, nullptr},
      {"ntpsec", {}, nullptr},
      {" auto", {"chronyc"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Config config;
    config.Daemon = c.value;
    Status err = ResolveDaemon(config, Finds(c.inPath));
    if (c.want == nullptr) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->message(), std::string("invalid daemon \"") + c.value +
                                    "\": daemon takes ntpd, chrony or auto");
      EXPECT_EQ(config.Daemon, c.value);
    } else {
      EXPECT_FALSE(err) << err->message();
      EXPECT_EQ(config.Daemon, c.want);
    }
  }
}

// The first call, with the default ntpd, must log nothing. The auto call logs exactly one line
// naming both lookups and the choice.
TEST(ResolveDaemonTest, AutoLogsItsChoiceOnceAndNtpdLogsNothing) {
  testutil::LogCapture captured(log::kDebug);
  Config config;
  ASSERT_FALSE(ResolveDaemon(config, Finds({"chronyc"})));
  EXPECT_TRUE(captured.texts().empty());
  config.Daemon = "auto";
  ASSERT_FALSE(ResolveDaemon(config, Finds({"chronyc"})));
  EXPECT_EQ(captured.texts(), std::vector<std::string>{
                                  "info: daemon auto: chronyc found, ntpq not found in PATH: "
                                  "asking chrony"});
}

// localhost has no port. The address check runs before the auto lookup, so even auto keeps its
// value on refusal.
TEST(ResolveDaemonTest, RefusesAnInvalidChronyAddressWhateverTheDaemon) {
  for (const char* daemon : {"ntpd", "chrony", "auto"}) {
    SCOPED_TRACE(daemon);
    Config config;
    config.Daemon = daemon;
    config.ChronyAddress = "localhost";
    Status err = ResolveDaemon(config, Finds({}));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(),
              "invalid chrony_address \"localhost\": no port; it takes a socket path starting "
              "with /, host:port or [v6]:port");
    EXPECT_EQ(config.Daemon, daemon);
  }
}

// Covers each refusal reason at least once. That means missing or empty parts, port form and
// range, unbracketed or unclosed IPv6, bracketed IPv4, an option-like, spaced or comma host, and
// relative or control-character paths.
TEST(ChronyAddressArgsTest, BecomesChronycsOptionsOrAnError) {
  using Args = std::vector<std::string>;
  struct Case {
    const char* address;
    std::optional<Args> want;  // none: refused
  } cases[] = {
      {"", Args{}},
      {"/run/chrony/chronyd.sock", Args{"-h", "/run/chrony/chronyd.sock"}},
      {"127.0.0.1:323", Args{"-h", "127.0.0.1", "-p", "323"}},
      {"ntp.example.org:11323", Args{"-h", "ntp.example.org", "-p", "11323"}},
      {"[::1]:323", Args{"-h", "::1", "-p", "323"}},
      {"[fe80::1%eth0]:65535", Args{"-h", "fe80::1%eth0", "-p", "65535"}},
      {"localhost", std::nullopt},
      {"localhost:", std::nullopt},
      {":323", std::nullopt},
      {"localhost:0", std::nullopt},
      {"localhost:65536", std::nullopt},
      {"localhost:+323", std::nullopt},
      {"localhost:32a", std::nullopt},
      {"::1:323", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]323", std::nullopt},
      {"[::1:323", std::nullopt},
      {"[127.0.0.1]:323", std::nullopt},
      {"-v:323", std::nullopt},
      {"a b:323", std::nullopt},
      {"a,b:323", std::nullopt},
      {"run/chrony.sock", std::nullopt},
      {"/run/chrony\n.sock", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto got = ChronyAddressArgs(c.address);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      // Only the common prefix is checked, since each refusal has its own reason text.
      EXPECT_NE(got.error().message().find("invalid chrony_address"), std::string::npos);
    }
  }
}

// Sets PATH for the test's life and puts it back, even when an assertion fails.
class PathOverride {
 public:
  // Records whether PATH was set at all, so the destructor can unset it rather than leave it set
  // empty.
  explicit PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A folder with executable files of the given names, removed with its content at the end.
class ToolDir {
 public:
  explicit ToolDir(const std::vector<std::string>& tools) {
    char dir[] = "/tmp/daemon_test_XXXXXX";
    // On failure dir_ stays empty, which each test asserts before using the folder.
    if (::mkdtemp(dir) != nullptr) dir_ = dir;
    for (const auto& t : tools) {
      std::string path = dir_ + "/" + t;
      // Each stub is a shell script made executable, so a PATH lookup can find it as a program.
      std::ofstream(path) << "#!/bin/sh\nexit 0\n";
      ::chmod(path.c_str(), 0755);
      files_.push_back(path);
    }
  }
  // Files are removed before the folder, since rmdir removes only an empty folder.
  ~ToolDir() {
    for (const auto& f : files_) ::unlink(f.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Calls FoundInPath itself with PATH set to only the stub folder. The same choices as with the
// fake finder must then come from real lookups.
TEST(ResolveDaemonTest, AutoLooksThroughTheRealPath) {
  struct Case {
    std::vector<std::string> tools;
    const char* want;
  } cases[] = {
      {{"chronyc"}, "chrony"},
      {{"chronyc", "ntpq"}, "ntpd"},
      {{"ntpq"}, "ntpd"},
      {{}, "ntpd"},
  };
  for (const Case& c : cases) {
    ToolDir dir(c.tools);
    ASSERT_FALSE(dir.path().empty());
    SCOPED_TRACE(dir.path());
    PathOverride path(dir.path());
    Config config;
    config.Daemon = "auto";
    ASSERT_FALSE(ResolveDaemon(config, FoundInPath));
    EXPECT_EQ(config.Daemon, c.want);
  }
}

// PATH is just "." and the working directory is moved into the stub folder. A chronyc reached only
// through this relative entry must not count, so auto settles on ntpd.
TEST(ResolveDaemonTest, AutoDoesNotCountAChronycFoundThroughARelativeEntry) {
  ToolDir dir({"chronyc"});
  ASSERT_FALSE(dir.path().empty());
  char cwd[4096];
  // The old working directory is saved so that Back can return to it however the test ends.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  struct Back {
    std::string to;
    // The chdir result is cast away, because a destructor has no way to report a failed return.
    ~Back() { static_cast<void>(::chdir(to.c_str())); }
  } back{cwd};
  PathOverride path(".");
  Config config;
  config.Daemon = "auto";
  ASSERT_FALSE(ResolveDaemon(config, FoundInPath));
  EXPECT_EQ(config.Daemon, "ntpd");
}

}  // namespace
}  // namespace sg::exporter
