#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "exporter/registry.h"
#include "metrics/ntp.h"
#include "metrics/ntp_testing.h"
#include "prom/registry.h"
#include "prom/text_format.h"
#include "testing/fake_clock.h"

namespace sg::metrics {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Answers by argument list. A run of the peer table advances the fake clock by `cost` (the
// other query runs on a thread of its own and leaves the clock alone).
class ScriptedRunner final : public CommandRunner {
 public:
  explicit ScriptedRunner(testutil::FakeClock* clock) : clock_(clock) {}

  process::Outcome Run(const std::string&, const std::vector<std::string>& args,
                       duration::Duration timeout) override {
    std::string key;
    for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
    if (onRun) onRun(key);
    std::lock_guard<std::mutex> lock(mu_);
    if (key == "-p") clock_->Advance(cost);
    calls.push_back(key);
    timeouts.push_back(timeout);
    return outcomes[key];
  }

  size_t Count(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), key));
  }

  std::map<std::string, process::Outcome> outcomes;
  std::vector<std::string> calls;
  std::vector<duration::Duration> timeouts;
  duration::Duration cost = 250ms;
  std::function<void(const std::string&)> onRun;

 private:
  std::mutex mu_;
  testutil::FakeClock* clock_;
};

process::Outcome Printed(std::string output) { return {std::move(output), false, std::nullopt}; }

// The one run that asks for the daemon's variables and counters.
const std::string kSysArgs = "-c rv -c sysstats";

// Eight peers in every state the tally column knows, with the value forms both ntpq versions
// print, and lines the table reader skips or rejects.
const char* kPeers =
    "     remote           refid      st t when poll reach   delay   offset   jitter\n"
    "===============================================================================\n"
    "*192.0.2.1      .GPS.            1 u   12   64  377   0.5120  -0.0340   0.0210\n"
    "+192.0.2.2      192.0.2.99       2 u  68m 1024  376  12.2500   1.5000   0.7500\n"
    "-192.0.2.3      192.0.2.99       2 u   2h   1d    1   9.0000  -3.2500   2.0000\n"
    "x192.0.2.4      .PPS.            1 u    -   64    0   0.0000   0.0000   0.0000\n"
    "#192.0.2.5      .INIT.          16 u    -   64    0   0.0000   0.0000   0.0000\n"
    ".pool.example   .POOL.          16 p    -  256    0   -        -        -\n"
    "oPPS(0)         .PPS.            0 l    3   16  377   0.0000   0.0010   0.0020\n"
    " LOCAL(0)       .LOCL.          10 l   45   64  177   0.0000   0.0000   0.0000\n"
    "short.line with too few fields\n"
    "no dot here at all 1 2 3 4 5 6 7 8 9\n";

class ExtendedScrapeTest : public ::testing::Test {
 protected:
  NtpCollector& Make(NtpCollectorConfig config = {}) {
    config.Logger = log_.shared();
    auto runner = std::make_unique<ScriptedRunner>(&clock_);
    runner_ = runner.get();
    collector_ = std::make_unique<NtpCollector>(config, std::move(runner), clock_);
    registry_ = std::make_unique<exporter::Registry>();
    registry_->Register(collector_.get());
    return *collector_;
  }

  // The text exposition of one gather.
  std::string Exposition() {
    prom::Registry reg;
    EXPECT_FALSE(reg.Register(registry_.get()));
    prom::Gathered g = reg.Gather();
    std::string out;
    for (const Error& e : g.errors) out += "error: " + e.message() + "\n";
    for (const prom::Family& f : g.families) prom::AppendText(out, f);
    return out;
  }

  // What was logged after the first `offset` bytes, as one message without its stamp: a
  // message breaks into lines where ntpq's output does.
  std::string MessageSince(size_t offset) {
    constexpr size_t kStamp = 15 + 20;  // "ntp_collector: YYYY/MM/DD HH:MM:SS "
    const std::string raw = log_.Raw().substr(offset);
    return raw.size() < kStamp ? raw : raw.substr(kStamp);
  }

  testutil::FakeClock clock_;
  testutil::CapturedLog log_;
  ScriptedRunner* runner_ = nullptr;
  std::unique_ptr<NtpCollector> collector_;
  std::unique_ptr<exporter::Registry> registry_;
};

// The exposition without the families of the extended metrics.
std::string WithoutExtended(const std::string& exposition) {
  std::string out;
  size_t pos = 0;
  while (pos < exposition.size()) {
    size_t lf = exposition.find('\n', pos);
    std::string line = exposition.substr(pos, lf - pos + 1);
    pos = lf == std::string::npos ? exposition.size() : lf + 1;
    bool extended = false;
    for (const char* family : {"ntp_peer_", "ntp_sys_", "ntp_server_packets_", "ntp_server_kod_"}) {
      for (const char* start : {"", "# HELP ", "# TYPE "}) {
        extended = extended || line.starts_with(std::string(start) + family);
      }
    }
    if (!extended) out += line;
  }
  return out;
}

// The sample lines of the families whose names start with `prefix`.
std::vector<std::string> SampleLines(const std::string& exposition, const std::string& prefix) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < exposition.size()) {
    size_t lf = exposition.find('\n', pos);
    std::string line = exposition.substr(pos, lf - pos);
    pos = lf == std::string::npos ? exposition.size() : lf + 1;
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// The sample lines of the server's counters and of the uptime, the families of the sysstats part.
std::vector<std::string> CounterLines(const std::string& exposition) {
  std::vector<std::string> out;
  for (const char* prefix : {"ntp_server_packets_", "ntp_server_kod_", "ntp_sys_uptime_"}) {
    for (std::string& line : SampleLines(exposition, prefix)) out.push_back(std::move(line));
  }
  return out;
}

// The sysstats part of the classic capture.
std::string ClassicCounters() {
  const std::string all = testutil::ReadTestdata("rv_sysstats_classic.txt");
  return all.substr(all.find("\nuptime:") + 1);
}

// The golden file was written by the collector as it was before the extended families existed.
TEST_F(ExtendedScrapeTest, SwitchOffLeavesTheExpositionAsItWas) {
  Make();
  runner_->outcomes["-p"] = Printed(kPeers);
  const std::string got = Exposition();
  EXPECT_EQ(got, testutil::ReadTestdata("exposition_off.txt"));
  EXPECT_EQ(runner_->calls, std::vector<std::string>{"-p"});
  EXPECT_THAT(log_.Messages(), ElementsAre("Invalid line format: short.line with too few fields"));
}

// Every old line stays as it was; the new families carry the values of the same table and of
// the classic tool's variables and counters.
TEST_F(ExtendedScrapeTest, SwitchOnAddsTheFamilies) {
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  Make(config);
  runner_->outcomes["-p"] = Printed(kPeers);
  runner_->outcomes[kSysArgs] = Printed(testutil::ReadTestdata("rv_sysstats_classic.txt"));
  const std::string got = Exposition();
  EXPECT_EQ(WithoutExtended(got), testutil::ReadTestdata("exposition_off.txt"));
  EXPECT_EQ(got, testutil::ReadTestdata("exposition_on.txt"));
  std::vector<std::string> calls = runner_->calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{kSysArgs, "-p"}));
  EXPECT_THAT(runner_->timeouts, ElementsAre(5s, 5s));
  // The rejected line is logged once, by the peer table.
  EXPECT_THAT(log_.Messages(), ElementsAre("Invalid line format: short.line with too few fields"));
}

TEST_F(ExtendedScrapeTest, SystemQueryFailures) {
  struct Case {
    const char* name;
    process::Outcome outcome;
    std::string logged;
  };
  const std::string prefix = "Failed to query NTP system variables: ";
  const Case cases[] = {
      {"time-out",
       {"leap=00, stratum=2\n", true, Error("signal: killed")},
       prefix + "command timed out after 5s"},
      {"exit status",
       {"partial\n", false, Error("exit status 1")},
       prefix + "ntpq failed: exit status 1, output: partial\n"},
      {"no daemon", Printed("***Socket error; probably ntpd is not running\n"),
       prefix + "ntpq failed: no response from ntpd, output: ***Socket error; probably ntpd is "
                "not running\n"},
      {"no stratum", Printed("leap=00, offset=1.5\n"),
       prefix + "no stratum in ntpq -c rv output: leap=00, offset=1.5\n"},
      {"unreadable stratum", Printed("stratum=-\n"),
       prefix + "no stratum in ntpq -c rv output: stratum=-\n"},
      {"empty", Printed(""), prefix + "no stratum in ntpq -c rv output: "},
      {"over-long line", Printed("stratum=2, x=" + std::string(70000, 'a') + "\n"),
       prefix + "error scanning ntpq output: line reader: token too long"},
      // Readable counters of an answer whose variables are not used are not used either.
      {"no stratum, counters fine", Printed("leap=00\n" + ClassicCounters()),
       prefix + "no stratum in ntpq -c rv output: leap=00\n" + ClassicCounters()},
      // Failed before the counters: the variables are not trusted either.
      {"exit status after the variables",
       {testutil::ReadTestdata("rv_classic.txt"), false, Error("exit status 1")},
       prefix + "ntpq failed: exit status 1, output: " + testutil::ReadTestdata("rv_classic.txt")},
      {"time-out after the counters",
       {testutil::ReadTestdata("rv_sysstats_classic.txt"), true, Error("signal: killed")},
       prefix + "command timed out after 5s"},
  };
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(config);
    runner_->outcomes["-p"] = Printed("*a.b r 1 u 1 64 377 1 2 3\n");
    runner_->outcomes[kSysArgs] = c.outcome;
    const size_t before = log_.Raw().size();
    const std::string got = Exposition();
    EXPECT_THAT(SampleLines(got, "ntp_sys_"), ElementsAre("ntp_sys_scrape_success 0"));
    EXPECT_THAT(CounterLines(got), IsEmpty());
    EXPECT_THAT(SampleLines(got, "ntp_scrape_success"), ElementsAre("ntp_scrape_success 1"));
    EXPECT_THAT(SampleLines(got, "ntp_peer_stratum"),
                ElementsAre("ntp_peer_stratum{peer=\"a.b\"} 1"));
    EXPECT_EQ(MessageSince(before), c.logged.ends_with('\n') ? c.logged : c.logged + "\n");
    EXPECT_EQ(runner_->Count(kSysArgs), 1u);
  }
}

// Without a peer table the daemon's answer is not used, however good, and the query is not
// repeated with the table's attempts.
TEST_F(ExtendedScrapeTest, PeerTableFailureLeavesTheSystemQueryUnused) {
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  Make(config);
  runner_->outcomes["-p"] = {"", false, Error("exit status 1")};
  runner_->outcomes[kSysArgs] = Printed(testutil::ReadTestdata("rv_sysstats_classic.txt"));
  const std::string got = Exposition();
  EXPECT_THAT(SampleLines(got, "ntp_sys_"), ElementsAre("ntp_sys_scrape_success 0"));
  EXPECT_THAT(CounterLines(got), IsEmpty());
  EXPECT_THAT(SampleLines(got, "ntp_peer_"), IsEmpty());
  EXPECT_THAT(SampleLines(got, "ntp_scrape_success"), ElementsAre("ntp_scrape_success 0"));
  EXPECT_EQ(runner_->Count("-p"), 3u);
  EXPECT_EQ(runner_->Count(kSysArgs), 1u);
  for (const std::string& m : log_.Messages())
    EXPECT_EQ(m.find("system variables"), std::string::npos);
}

// The query runs beside the first attempt (each run waits to see the other start), and it has
// ended when Collect returns.
TEST_F(ExtendedScrapeTest, SystemQueryRunsBesideTheFirstAttempt) {
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  Make(config);
  runner_->outcomes["-p"] = Printed("*a.b r 1 u 1 64 377 1 2 3\n");
  runner_->outcomes[kSysArgs] = Printed(testutil::ReadTestdata("rv_sysstats_ntpsec.txt"));
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> started;
  bool overlapped = true;
  std::atomic<bool> queryEnded = false;
  runner_->onRun = [&](const std::string& key) {
    std::unique_lock lock(mu);
    started.insert(key);
    cv.notify_all();
    // Sequential runs would wait here in vain; the bound keeps such a failure short.
    overlapped = cv.wait_for(lock, 5s, [&] { return started.size() == 2; }) && overlapped;
    if (key == kSysArgs) {
      lock.unlock();
      std::this_thread::sleep_for(20ms);  // ends after the table was read
      queryEnded = true;
    }
  };
  const std::string got = Exposition();
  EXPECT_TRUE(overlapped);
  EXPECT_TRUE(queryEnded);
  EXPECT_THAT(SampleLines(got, "ntp_sys_scrape_success"), ElementsAre("ntp_sys_scrape_success 1"));
}

// The service hands the common configuration to its collectors before serving; a later change
// reaches the scrapes that start afterwards.
TEST_F(ExtendedScrapeTest, SwitchFromTheCommonConfiguration) {
  Make();
  runner_->outcomes["-p"] = Printed("*a.b r 1 u 1 64 377 1 2 3\n");
  runner_->outcomes[kSysArgs] = Printed(testutil::ReadTestdata("rv_sysstats_ntpsec.txt"));
  exporter::Config config;
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    config.ExtendedMetrics = on;
    registry_->Configure(config);
    const std::string got = Exposition();
    EXPECT_EQ(SampleLines(got, "ntp_sys_scrape_success").size(), on ? 1u : 0u);
    EXPECT_EQ(SampleLines(got, "ntp_peer_info").size(), on ? 1u : 0u);
    EXPECT_EQ(SampleLines(got, "ntp_server_packets_received_total").size(), on ? 1u : 0u);
    EXPECT_EQ(SampleLines(got, "ntp_sys_leap_file_expiry").size(), on ? 1u : 0u);
    EXPECT_EQ(SampleLines(got, "ntp_stratum").size(), 1u);
  }
  EXPECT_EQ(runner_->Count(kSysArgs), 2u);
}

// The counters since the daemon started and the leap-second list's dates, from both daemons'
// layouts; the classic tool's counters only while they were never reset.
TEST_F(ExtendedScrapeTest, CountersAndLeapFileFromBothLayouts) {
  std::string classicReset = testutil::ReadTestdata("rv_sysstats_classic.txt");
  classicReset.replace(classicReset.find("sysstats reset:         93784"), 29,
                       "sysstats reset:         3600 ");
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::string> counters;
    std::vector<std::string> leap;
  };
  const Case cases[] = {
      {"ntpsec",
       testutil::ReadTestdata("rv_sysstats_ntpsec.txt"),
       {"ntp_server_packets_dropped_total{reason=\"authentication\"} 0",
        "ntp_server_packets_dropped_total{reason=\"bad_format\"} 2",
        "ntp_server_packets_dropped_total{reason=\"declined\"} 2",
        "ntp_server_packets_dropped_total{reason=\"rate_limited\"} 20",
        "ntp_server_packets_dropped_total{reason=\"restricted\"} 3",
        "ntp_server_packets_processed_total 34", "ntp_server_packets_received_total 52",
        "ntp_server_kod_responses_total 10", "ntp_sys_uptime_seconds 11"},
       // 2026-06-28 and 2017-01-01.
       {"ntp_sys_leap_file_expiry_timestamp_seconds 1.7826048e+09",
        "ntp_sys_leap_second_last_timestamp_seconds 1.4832288e+09"}},
      // The second column, since the start, not the first, since the reset.
      {"ntpsec after a reset",
       testutil::ReadTestdata("rv_sysstats_ntpsec_reset.txt"),
       {"ntp_server_packets_dropped_total{reason=\"authentication\"} 0",
        "ntp_server_packets_dropped_total{reason=\"bad_format\"} 4",
        "ntp_server_packets_dropped_total{reason=\"declined\"} 4",
        "ntp_server_packets_dropped_total{reason=\"rate_limited\"} 60",
        "ntp_server_packets_dropped_total{reason=\"restricted\"} 6",
        "ntp_server_packets_processed_total 44", "ntp_server_packets_received_total 102",
        "ntp_server_kod_responses_total 17", "ntp_sys_uptime_seconds 27"},
       {}},  // no leapfile: no date, never a 0
      {"classic",
       testutil::ReadTestdata("rv_sysstats_classic.txt"),
       {"ntp_server_packets_dropped_total{reason=\"authentication\"} 17",
        "ntp_server_packets_dropped_total{reason=\"bad_format\"} 632",
        "ntp_server_packets_dropped_total{reason=\"declined\"} 3",
        "ntp_server_packets_dropped_total{reason=\"rate_limited\"} 5120",
        "ntp_server_packets_dropped_total{reason=\"restricted\"} 2214",
        "ntp_server_packets_processed_total 1.28812e+06",
        "ntp_server_packets_received_total 1.289406e+06", "ntp_server_kod_responses_total 911",
        "ntp_sys_uptime_seconds 93784"},
       // 2024-06-28 and 2017-01-01.
       {"ntp_sys_leap_file_expiry_timestamp_seconds 1.7195328e+09",
        "ntp_sys_leap_second_last_timestamp_seconds 1.4832288e+09"}},
      // Its one column counts since the hourly reset: no counter rather than a falling one.
      {"classic after a reset",
       classicReset,
       {"ntp_sys_uptime_seconds 93784"},
       {"ntp_sys_leap_file_expiry_timestamp_seconds 1.7195328e+09",
        "ntp_sys_leap_second_last_timestamp_seconds 1.4832288e+09"}},
  };
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(config);
    runner_->outcomes["-p"] = Printed("*a.b r 1 u 1 64 377 1 2 3\n");
    runner_->outcomes[kSysArgs] = Printed(c.output);
    const size_t before = log_.Messages().size();
    const std::string got = Exposition();
    EXPECT_EQ(CounterLines(got), c.counters);
    EXPECT_EQ(SampleLines(got, "ntp_sys_leap_"), c.leap);
    EXPECT_THAT(SampleLines(got, "ntp_sys_scrape_success"),
                ElementsAre("ntp_sys_scrape_success 1"));
    EXPECT_EQ(log_.Messages().size(), before);
    // Counters, as their names say.
    if (c.counters.size() > 1) {
      EXPECT_NE(got.find("# TYPE ntp_server_packets_dropped_total counter\n"), std::string::npos);
    }
  }
}

// A sysstats part that cannot be read costs its own families and one line; the variables of the
// same run are sent as they would be without it.
TEST_F(ExtendedScrapeTest, UnreadableCountersCostOnlyTheirFamilies) {
  const std::string rv = testutil::ReadTestdata("rv_classic.txt");
  const std::string prefix = "Failed to read NTP server counters from ntpq -c sysstats: ";
  const std::string kCrash =
      "uptime:                     00:00:00\n"
      "sysstats reset:             00:00:00      00:00:00\n"
      "Traceback (most recent call last):\n"
      "ZeroDivisionError: division by zero\n";
  struct Case {
    const char* name;
    std::string output;
    std::string logged;
    Status error = std::nullopt;  // how the run ended
  };
  const Case cases[] = {
      {"missing", rv, prefix + "no sysstats line in ntpq output"},
      {"complaint instead", rv + "***Server reports data not found\n",
       prefix + "no sysstats line in ntpq output"},
      {"over-long line", rv + "uptime: 12\npackets received: " + std::string(70000, '1') + "\n",
       prefix + "error scanning ntpq output: line reader: token too long"},
      // NTPsec's ntpq in ntpd's first second: the counters are cut short by a traceback and
      // exit status 1, after the variables.
      {"tool fails in sysstats", rv + kCrash,
       prefix + "ntpq failed: exit status 1, output: " + rv + kCrash, Error("exit status 1")},
  };
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  Make(config);
  runner_->outcomes["-p"] = Printed("*a.b r 1 u 1 64 377 1 2 3\n");
  runner_->outcomes[kSysArgs] = Printed(testutil::ReadTestdata("rv_sysstats_classic.txt"));
  const std::vector<std::string> whole = SampleLines(Exposition(), "ntp_sys_");
  std::vector<std::string> rvOnly;
  for (const std::string& line : whole) {
    if (!line.starts_with("ntp_sys_uptime_")) rvOnly.push_back(line);
  }
  ASSERT_EQ(rvOnly.size() + 1, whole.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(config);
    runner_->outcomes["-p"] = Printed("*a.b r 1 u 1 64 377 1 2 3\n");
    runner_->outcomes[kSysArgs] = {c.output, false, c.error};
    const size_t before = log_.Raw().size();
    const std::string got = Exposition();
    EXPECT_THAT(CounterLines(got), IsEmpty());
    EXPECT_EQ(SampleLines(got, "ntp_sys_"), rvOnly);
    EXPECT_THAT(SampleLines(got, "ntp_scrape_success"), ElementsAre("ntp_scrape_success 1"));
    EXPECT_EQ(MessageSince(before), c.logged.ends_with('\n') ? c.logged : c.logged + "\n");
    EXPECT_EQ(runner_->Count(kSysArgs), 1u);
  }
}

}  // namespace
}  // namespace sg::metrics
