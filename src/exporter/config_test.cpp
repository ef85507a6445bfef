/*
 * Tests the exporter's flag and config-file loading: the config flag's default and forms, and how
 * LoadCommonConfig applies a file over the built-in defaults or keeps them on failure. Also tests
 * how Unpack fills the exporter settings. File tests each get a fresh temporary folder and compare
 * the exact log lines recorded from debug level.
 */
#include "exporter/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "flags/flags.h"
#include "log/log.h"
#include "testing/log_capture.h"

namespace sg::exporter {
namespace {

using std::chrono::hours;

// Each case builds its own parser, since flags are declared once per parser. The --config= case
// shows that an explicitly empty value replaces the default.
TEST(ExporterFlags, TheConfigFileAndTheHelpLetter) {
  struct Case {
    std::vector<std::string> args;
    std::string config_file;
  } cases[] = {
      {{}, "/etc/vellum-exporter/skewgauge.yaml"},
      {{"-c/a.yaml"}, "/a.yaml"},
      {{"-c", "/b.yaml"}, "/b.yaml"},
      {{"--config="}, ""},
  };
  for (const Case& c : cases) {
    flags::Parser parser("skewgauge");
    const DeclaredFlags declared(parser);
    ASSERT_FALSE(parser.Evaluate(c.args).exit_code) << c.config_file;
    EXPECT_EQ(declared.Values().config_file, c.config_file);
    // Checked in every case, since the -h letter comes from declaring the flag, not from any
    // argument.
    EXPECT_EQ(parser.LookupShort('h'), &parser.HelpFlag());
  }
  flags::Parser parser("skewgauge");
  const DeclaredFlags declared(parser);
  ASSERT_FALSE(parser.Evaluate({}).exit_code);
  EXPECT_EQ(declared.Values(), Flags{});
}

// A fresh file path for the configuration, and the log recorded at debug level.
class ConfigFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so afterwards dir holds the created folder's name.
  void SetUp() override {
    char dir[] = "/tmp/exporter_config_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/skewgauge.yaml";
  }
  void TearDown() override {
    // Only the one file is removed, and rmdir then succeeds only if the folder is empty.
    std::remove(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Truncates and rewrites the file on each call, so each case sees only its own content. The
  // stream closes at the end of the statement.
  void Write(const std::string& content) { std::ofstream(path_) << content; }

  std::string dir_;
  std::string path_;
  // "<level>: <message>" of each line logged since the last clear.
  std::vector<std::string> Logged() const { return captured_.texts(); }

  // Recording from debug level, so Unpack's debug line shows up in Logged.
  testutil::LogCapture captured_{log::kDebug};
};

// Each case's edit turns a default Config into the expected one; a no-op edit expects the defaults
// unchanged.
TEST_F(ConfigFileTest, LoadCommonConfigAppliesTheFileOverTheDefaults) {
  struct Case {
    const char* content;
    void (*edit)(Config&);
  } cases[] = {
      {"", [](Config&) {}},
      {"# comments only\n\n", [](Config&) {}},
      {"port: 9100\n", [](Config& c) { c.Port = 9100; }},
      {"log:\n  level: info\n", [](Config& c) { c.Logging.Level = "info"; }},
      {"address: 0.0.0.0\nport: 9101\nmetricsPath: /m\nlisten: x\nscrape_uri: u\n",
       [](Config& c) {
         // The unknown keys listen and scrape_uri are skipped, while the known keys around them
         // still apply.
         c.Address = "0.0.0.0";
         c.Port = 9101;
         c.MetricsPath = "/m";
       }},
      {"log:\n  max_size: 10\n  max_age: 604800000000000\n  log_path: /tmp/x.log\n",
       [](Config& c) {
         // max_size is written as an integer yet lands in the string MaxSize as "10"; MaxAge is
         // expected to keep its default value.
         c.Logging.MaxSize = "10";
         c.Logging.LogPath = "/tmp/x.log";
       }},
      {"log:\n  max_age: 1h\n", [](Config& c) { c.Logging.MaxAge = hours(1); }},
      {"address:\n", [](Config& c) { c.Address = ""; }},
      {"extended_metrics: yes\n", [](Config& c) { c.ExtendedMetrics = true; }},
      {"extended_metrics: On\nport: 1\n",
       [](Config& c) {
         // On is accepted as a YAML boolean, like yes above.
         c.ExtendedMetrics = true;
         c.Port = 1;
       }},
      {"extended_metrics: false\n", [](Config&) {}},
      {"daemon: auto\nchrony_address: /run/chrony/chronyd.sock\n",
       [](Config& c) {
         c.Daemon = "auto";
         c.ChronyAddress = "/run/chrony/chronyd.sock";
       }},
      {"daemon: chrony\nchrony_address: \"[::1]:323\"\n",
       [](Config& c) {
         // The quotes keep the bracketed address a plain string rather than a YAML flow sequence.
         c.Daemon = "chrony";
         c.ChronyAddress = "[::1]:323";
       }},
      {"extended_metrics:\n", [](Config&) {}},
      {"---\n",
       [](Config& c) {
         // A document of only the --- marker sets every key to its zero value. An empty file, by
         // contrast, keeps the defaults.
         c = Config{{"", "", "", {}}, "", 0, "", false, "", ""};
       }},
  };
  for (const auto& c : cases) {
    Write(c.content);
    captured_.clear();
    Config got;
    LoadCommonConfig(path_, got);
    Config want;
    c.edit(want);
    EXPECT_EQ(got, want) << c.content;
    // Every successful load logs these same two info lines, whatever the content.
    EXPECT_EQ(Logged(), (std::vector<std::string>{"info: Loaded config file from: " + path_,
                                                  "info: CommonConfig file loaded"}))
        << c.content;
  }
}

// Each failure, in reading or in decoding, must leave got equal to the defaults and log one error
// line followed by the fallback notice.
TEST_F(ConfigFileTest, LoadCommonConfigKeepsTheRecordOnFailure) {
  Config got;
  LoadCommonConfig(path_, got);  // no file yet
  EXPECT_EQ(got, Config{});
  // The system's texts in lower case, as in every other error of the service.
  EXPECT_EQ(Logged(), (std::vector<std::string>{"error: Failed to read config file: open " + path_ +
                                                    ": no such file or directory",
                                                "info: Use default config"}));
  // A folder at the path opens but fails to read, so the message names read rather than open.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  captured_.clear();
  LoadCommonConfig(path_, got);
  ::rmdir(path_.c_str());
  EXPECT_EQ(got, Config{});
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "error: Failed to read config file: read " + path_ + ": is a directory",
                          "info: Use default config"}));

  Write("address: 0.0.0.0\nport: abc\n");
  captured_.clear();
  LoadCommonConfig(path_, got);
  EXPECT_EQ(got, Config{});
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "error: Failed to parse config file: yaml: unmarshal errors:\n"
                          "  line 2: cannot unmarshal !!str `abc` into int64",
                          "info: Use default config"}));

  // The switch takes only a YAML boolean.
  for (const auto& [content, entry] : std::vector<std::pair<std::string, std::string>>{
           {"extended_metrics: \"yes\"\n", "line 1: cannot unmarshal !!str `yes` into bool"},
           {"port: 1\nextended_metrics: 1\n", "line 2: cannot unmarshal !!int `1` into bool"},
       }) {
    // A quoted "yes" is a string and a bare 1 is an integer, so neither becomes a bool.
    Write(content);
    captured_.clear();
    LoadCommonConfig(path_, got);
    EXPECT_EQ(got, Config{});
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{
                  "error: Failed to parse config file: yaml: unmarshal errors:\n  " + entry,
                  "info: Use default config"}));
  }

  // 7d is refused as a duration, and level on the next line is not applied either.
  Write("log:\n  max_age: 7d\n  level: info\n");
  captured_.clear();
  LoadCommonConfig(path_, got);
  EXPECT_EQ(got, Config{});
  const std::vector<std::string> logged = Logged();
  // Only the error line's text is compared; the size check still requires a second line, the
  // fallback notice.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0],
            "error: Failed to parse config file: yaml: unmarshal errors:\n"
            "  line 2: cannot unmarshal !!str `7d` into duration");
}

// Unpack decodes only scrape_uri and insecure. In the cases, only the first document of a
// multi-document file is applied, and a lone null document empties both members.
TEST_F(ConfigFileTest, UnpackReadsTheExporterSettings) {
  struct Case {
    const char* content;
    std::string error;
    config::Settings want;
  } cases[] = {
      {"scrape_uri: http://x/y\ninsecure: yes\nport: 1\n", "", {"http://x/y", true}},
      {"scrape_uri: u\n---\nscrape_uri: v\n", "", {"u", true}},
      {"", "EOF", {"keep", true}},
      {"# nothing\n", "EOF", {"keep", true}},
      {"insecure: \"yes\"\nscrape_uri: z\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `yes` into bool",
       {"keep", true}},
      {"scrape_uri: [\n", "yaml: line 2: did not find expected node content", {"keep", true}},
      {"~\n", "", {"", false}},
  };
  for (const auto& c : cases) {
    Write(c.content);
    captured_.clear();
    // Non-default starting values show what a failed decode leaves untouched.
    config::Settings s{"keep", true};
    Status err = Unpack(path_, &s);
    // Success compares as the empty string, so the cases that expect success list "".
    EXPECT_EQ(err ? err->message() : "", c.error) << c.content;
    EXPECT_EQ(s, c.want) << c.content;
    // No case logs anything, because Unpack logs only when the file is missing or fails to open.
    EXPECT_TRUE(Logged().empty()) << c.content;
  }
}

TEST_F(ConfigFileTest, UnpackWithoutAFileKeepsTheSettings) {
  config::Settings s{"keep", true};
  // Without a file, Unpack returns no error and keeps the settings. It logs the missing file at
  // error level and the fallback at debug.
  EXPECT_FALSE(Unpack(path_, &s));
  EXPECT_EQ(s, (config::Settings{"keep", true}));
  EXPECT_EQ(Logged(), (std::vector<std::string>{"error: " + path_ + " file not found",
                                                "debug: Use default config"}));

  // A folder where the file should be: found, but it cannot be read as one.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  captured_.clear();
  // The folder passes stat and opens, so the failure only surfaces when the decoder reads.
  Status err = Unpack(path_, &s);
  ::rmdir(path_.c_str());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "yaml: read error: is a directory");
  EXPECT_EQ(s, (config::Settings{"keep", true}));
}

}  // namespace
}  // namespace sg::exporter
