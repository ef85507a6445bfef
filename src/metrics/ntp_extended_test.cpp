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
    for (const char* start : {"ntp_peer_", "ntp_sys_", "# HELP ntp_peer_", "# HELP ntp_sys_",
                              "# TYPE ntp_peer_", "# TYPE ntp_sys_"}) {
      extended = extended || line.starts_with(start);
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
// the classic tool's variables.
TEST_F(ExtendedScrapeTest, SwitchOnAddsTheFamilies) {
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  Make(config);
  runner_->outcomes["-p"] = Printed(kPeers);
  runner_->outcomes["-c rv"] = Printed(testutil::ReadTestdata("rv_classic.txt"));
  const std::string got = Exposition();
  EXPECT_EQ(WithoutExtended(got), testutil::ReadTestdata("exposition_off.txt"));
  EXPECT_EQ(got, testutil::ReadTestdata("exposition_on.txt"));
  std::vector<std::string> calls = runner_->calls;
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"-c rv", "-p"}));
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
  };
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(config);
    runner_->outcomes["-p"] = Printed("*a.b r 1 u 1 64 377 1 2 3\n");
    runner_->outcomes["-c rv"] = c.outcome;
    const size_t before = log_.Messages().size();
    const std::string got = Exposition();
    EXPECT_THAT(SampleLines(got, "ntp_sys_"), ElementsAre("ntp_sys_scrape_success 0"));
    EXPECT_THAT(SampleLines(got, "ntp_scrape_success"), ElementsAre("ntp_scrape_success 1"));
    EXPECT_THAT(SampleLines(got, "ntp_peer_stratum"),
                ElementsAre("ntp_peer_stratum{peer=\"a.b\"} 1"));
    const std::vector<std::string> logged = log_.Messages();
    // One line; the captured messages lose their line feed.
    std::string want = c.logged;
    if (want.ends_with('\n')) want.pop_back();
    EXPECT_THAT(std::vector(logged.begin() + before, logged.end()), ElementsAre(want));
    EXPECT_EQ(runner_->Count("-c rv"), 1u);
  }
}

// Without a peer table the daemon's answer is not used, however good, and the query is not
// repeated with the table's attempts.
TEST_F(ExtendedScrapeTest, PeerTableFailureLeavesTheSystemQueryUnused) {
  NtpCollectorConfig config;
  config.ExtendedMetrics = true;
  Make(config);
  runner_->outcomes["-p"] = {"", false, Error("exit status 1")};
  runner_->outcomes["-c rv"] = Printed(testutil::ReadTestdata("rv_classic.txt"));
  const std::string got = Exposition();
  EXPECT_THAT(SampleLines(got, "ntp_sys_"), ElementsAre("ntp_sys_scrape_success 0"));
  EXPECT_THAT(SampleLines(got, "ntp_peer_"), IsEmpty());
  EXPECT_THAT(SampleLines(got, "ntp_scrape_success"), ElementsAre("ntp_scrape_success 0"));
  EXPECT_EQ(runner_->Count("-p"), 3u);
  EXPECT_EQ(runner_->Count("-c rv"), 1u);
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
  runner_->outcomes["-c rv"] = Printed(testutil::ReadTestdata("rv_ntpsec.txt"));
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
    if (key == "-c rv") {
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
  runner_->outcomes["-c rv"] = Printed(testutil::ReadTestdata("rv_ntpsec.txt"));
  exporter::Config config;
  for (bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    config.ExtendedMetrics = on;
    registry_->Configure(config);
    const std::string got = Exposition();
    EXPECT_EQ(SampleLines(got, "ntp_sys_scrape_success").size(), on ? 1u : 0u);
    EXPECT_EQ(SampleLines(got, "ntp_peer_info").size(), on ? 1u : 0u);
    EXPECT_EQ(SampleLines(got, "ntp_stratum").size(), 1u);
  }
  EXPECT_EQ(runner_->Count("-c rv"), 2u);
}

}  // namespace
}  // namespace sg::metrics
