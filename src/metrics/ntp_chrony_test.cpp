// The collector asking chronyd: one chronyc run per attempt, its tables in ntpd's conventions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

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
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Hands out the queued outcomes in turn and records each call.
class QueueRunner final : public CommandRunner {
 public:
  // Joins the program and its arguments with single spaces so tests can compare whole command
  // lines, and records the time-out each attempt was given.
  process::Outcome Run(const std::string& program, const std::vector<std::string>& args,
                       duration::Duration timeout) override {
    std::string call = program;
    for (const auto& a : args) call += " " + a;
    calls.push_back(call);
    timeouts.push_back(timeout);
    // When nothing is queued, an unplanned extra attempt gets an error outcome instead of reading
    // the front of an empty deque.
    if (outcomes.empty()) return {"", false, Error("no outcome queued")};
    process::Outcome out = outcomes.front();
    outcomes.pop_front();
    return out;
  }
  // Consumed front first, one per Run; the time-out case below shows the second field of an
  // outcome marks a run killed at its deadline.
  std::deque<process::Outcome> outcomes;
  std::vector<std::string> calls;
  std::vector<duration::Duration> timeouts;
};

// An outcome where the tool printed `output` and ended with status 0 and no time-out.
process::Outcome Printed(std::string output) { return {std::move(output), false, std::nullopt}; }

// A synchronised client of two servers, one never heard from; a sourcestats table in another
// order than the sources, and a line for a source the sources table does not list.
const char* kSynchronised =
    "7F000001,127.0.0.1,4,1797512686.907809068,-0.000001516,0.000000646,0.000004006,-0.691,"
    "0.021,2.397,0.000007606,0.000002668,1.0,Normal\n"
    "^,*,127.0.0.1,3,-2,377,5,0.000000544,0.000001190,0.000003862\n"
    "^,?,127.0.0.2,0,6,0,4294967295,0.000000000,0.000000000,0.000000000\n"
    "127.0.0.2,0,0,0,0.000,2000.000,0.000000000,4.000000000\n"
    "192.0.2.9,3,3,3,0.000,1.000,0.000000000,9.000000000\n"
    "127.0.0.1,8,5,5,0.021,2.175,0.000000000,0.000001633\n";

class ChronyScrapeTest : public ::testing::Test {
 protected:
  // Forces chrony mode and the captured log on whatever config is given. Each call replaces the
  // collector and its registry, so a loop can call it once per case. `runner_` borrows the runner
  // the collector owns and is valid until the next call.
  NtpCollector& Make(NtpCollectorConfig config = {}) {
    config.Logger = log_.shared();
    config.Chrony = true;
    auto runner = std::make_unique<QueueRunner>();
    runner_ = runner.get();
    collector_ = std::make_unique<NtpCollector>(config, std::move(runner), clock_);
    // A fresh registry, so it refers only to the collector just made.
    registry_ = std::make_unique<exporter::Registry>();
    registry_->Register(collector_.get());
    return *collector_;
  }

  // Each call is one gather and so one scrape, which consumes queued outcomes. Gather errors are
  // written into the text so they show up in comparisons.
  std::string Exposition() {
    prom::Registry reg;
    EXPECT_FALSE(reg.Register(registry_.get()));
    prom::Gathered g = reg.Gather();
    std::string out;
    for (const Error& e : g.errors) out += "error: " + e.message() + "\n";
    for (const prom::Family& f : g.families) prom::AppendText(out, f);
    return out;
  }

  // The sample lines of the exposition (no HELP or TYPE).
  std::vector<std::string> Samples() {
    std::string text = Exposition();
    std::vector<std::string> out;
    // Splits on '\n'; a last line without one runs to the end of the text, and pos jumps to size()
    // to end the loop.
    for (size_t pos = 0; pos < text.size();) {
      size_t lf = text.find('\n', pos);
      std::string line = text.substr(pos, lf - pos);
      pos = lf == std::string::npos ? text.size() : lf + 1;
      // Keeps only sample lines, and leaves out the elapsed-time sample so the expected lists hold
      // fixed values only.
      if (!line.starts_with("#") && !line.starts_with("ntp_scrape_duration_seconds")) {
        out.push_back(line);
      }
    }
    return out;
  }

  testutil::FakeClock clock_;
  testutil::CapturedLog log_;
  QueueRunner* runner_ = nullptr;
  std::unique_ptr<NtpCollector> collector_;
  std::unique_ptr<exporter::Registry> registry_;
};

TEST_F(ChronyScrapeTest, SynchronisedClientInNtpdConventions) {
  Make();
  runner_->outcomes = {Printed(kSynchronised)};
  EXPECT_THAT(
      Samples(),
      ElementsAre(
          "ntp_daemon_info{daemon=\"chrony\"} 1",
          "ntp_peer_error_bound_seconds{peer=\"127.0.0.1\"} 3.862e-06",
          "ntp_peer_error_bound_seconds{peer=\"127.0.0.2\"} 0",
          "ntp_peer_info{peer=\"127.0.0.1\",refid=\"\",type=\"u\"} 1",
          "ntp_peer_info{peer=\"127.0.0.2\",refid=\"\",type=\"u\"} 1",
          // the StdDev of each source's own sourcestats line, whatever the order
          "ntp_peer_jitter_seconds{peer=\"127.0.0.1\"} 1.633e-06",
          "ntp_peer_jitter_seconds{peer=\"127.0.0.2\"} 4",
          // chrony's local minus source, negated
          "ntp_peer_offset_seconds{peer=\"127.0.0.1\"} -5.44e-07",
          "ntp_peer_offset_seconds{peer=\"127.0.0.2\"} 0",
          "ntp_peer_poll_seconds{peer=\"127.0.0.1\"} 0.25",
          "ntp_peer_poll_seconds{peer=\"127.0.0.2\"} 64", "ntp_peer_reach{peer=\"127.0.0.1\"} 255",
          "ntp_peer_reach{peer=\"127.0.0.2\"} 0", "ntp_peer_reach_ratio{peer=\"127.0.0.1\"} 1",
          "ntp_peer_reach_ratio{peer=\"127.0.0.2\"} 0", "ntp_peer_selection{peer=\"127.0.0.1\"} 6",
          "ntp_peer_selection{peer=\"127.0.0.2\"} 0", "ntp_peer_stratum{peer=\"127.0.0.1\"} 3",
          "ntp_peer_stratum{peer=\"127.0.0.2\"} 0",
          // never heard from: no sample for 127.0.0.2
          "ntp_peer_when_seconds{peer=\"127.0.0.1\"} 5", "ntp_scrape_errors_total 0",
          "ntp_scrape_retries_total 0", "ntp_scrape_success 1",
          "ntp_sys_frequency_adjustment_ratio 6.909999999999999e-07",
          "ntp_sys_frequency_skew_ratio 2.3969999999999997e-06", "ntp_sys_leap 0",
          "ntp_sys_offset_seconds -6.46e-07",
          "ntp_sys_reference_timestamp_seconds 1.797512686907809e+09",
          "ntp_sys_rms_offset_seconds 4.006e-06", "ntp_sys_root_delay_seconds 7.606e-06",
          "ntp_sys_root_dispersion_seconds 2.668e-06",
          "ntp_sys_root_distance_seconds 6.4709999999999995e-06", "ntp_sys_scrape_success 1",
          "ntp_sys_slew_pending_seconds -1.516e-06", "ntp_sys_stratum 4", "ntp_sys_synchronized 1",
          "ntp_sys_update_interval_seconds 1"));
  // A single chronyc run carries all three commands, under the default 5 s time-out. The unmatched
  // sourcestats line is dropped without a log message.
  ASSERT_EQ(runner_->calls.size(), 1u);
  EXPECT_EQ(runner_->calls[0], "chronyc -c -n -m tracking sources sourcestats");
  EXPECT_EQ(runner_->timeouts[0], duration::Duration(5s));
  EXPECT_THAT(log_.Messages(), IsEmpty());
}

// With chrony, the HELP texts name chronyc's columns, and the families only ntpq can fill are left
// out altogether.
TEST_F(ChronyScrapeTest, HelpTextsNameChronycsFieldsNotNtpq) {
  Make();
  runner_->outcomes = {Printed(kSynchronised)};
  const std::string text = Exposition();
  EXPECT_THAT(text, Not(HasSubstr("ntpq")));
  EXPECT_THAT(text, HasSubstr("# HELP ntp_peer_jitter_seconds Standard deviation of the source's "
                              "samples in seconds, from the StdDev column of chronyc sourcestats"));
  // Nothing of ntpq's families, ntp_build_info included.
  for (const char* absent :
       {"ntp_build_info", "ntp_server_reachable", "ntp_drift_seconds", "ntp_peer_delay_seconds",
        "ntp_sys_precision_seconds", "ntp_sys_poll_seconds", "ntp_sys_jitter_seconds",
        "ntp_sys_clock_jitter_seconds", "ntp_sys_clock_wander_ratio", "ntp_sys_tai_offset_seconds",
        "ntp_sys_info"}) {
    EXPECT_THAT(text, Not(HasSubstr(absent)));
  }
}

// The bracketed IPv6 address loses its brackets and splits into `-h` and `-p`, which come before
// the fixed options and commands.
TEST_F(ChronyScrapeTest, AddressOptionsComeBeforeTheCommands) {
  NtpCollectorConfig config;
  Make(config);
  exporter::Config common;
  common.Daemon = "chrony";
  common.ChronyAddress = "[::1]:11323";
  collector_->Configure(common);
  runner_->outcomes = {Printed(kSynchronised)};
  Exposition();
  ASSERT_EQ(runner_->calls.size(), 1u);
  EXPECT_EQ(runner_->calls[0], "chronyc -h ::1 -p 11323 -c -n -m tracking sources sourcestats");
}

// A default exporter::Config means ntpd, and it overrides the Chrony flag set by Make. The single
// call also shows that empty ntpq output did not lead to another attempt.
TEST_F(ChronyScrapeTest, ConfiguredNtpdGoesBackToNtpq) {
  Make();
  exporter::Config common;  // daemon ntpd
  collector_->Configure(common);
  runner_->outcomes = {Printed("")};
  Exposition();
  ASSERT_EQ(runner_->calls.size(), 1u);
  EXPECT_EQ(runner_->calls[0], "ntpq -p");
}

// Each case fails in all three attempts, so every attempt sees the same outcome. `error` is the
// substring that both the last-scrape error and the log lines must carry.
TEST_F(ChronyScrapeTest, FailedRunsAreFailedAttemptsWithTheirReason) {
  const std::string cannotTalk = "506 Cannot talk to daemon\n";
  struct Case {
    const char* name;
    process::Outcome outcome;
    std::string error;
  } cases[] = {
      {"cannot start",
       {"", false, Error("exec: \"chronyc\": executable file not found in $PATH")},
       "chronyc failed: exec: \"chronyc\": executable file not found in $PATH, output: "},
      {"time-out", {"", true, Error("signal: killed")}, "command timed out after 5s"},
      {"non-zero exit",
       {cannotTalk, false, Error("exit status 1")},
       "chronyc failed: exit status 1, output: 506 Cannot talk to daemon"},
      {"daemon message with status 0", Printed(cannotTalk),
       "chronyc gave no readable sources table: line 1: unexpected text \"506 Cannot talk to "
       "daemon\""},
      {"nothing printed", Printed(""), "chronyc gave no readable sources table: no output"},
      {"only unreadable sources", Printed("^,*,127.0.0.1,3,0,400,0,0.0,0.0,0.0\n"),
       "chronyc gave no readable sources table: no readable sources line; line 1: sources: "},
  };
  // Builds its own collector, log and clock per case rather than using Make, so each case's sleeps
  // and messages are counted from zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::CapturedLog log;
    NtpCollectorConfig config;
    config.Chrony = true;
    config.Logger = log.shared();
    auto runner = std::make_unique<QueueRunner>();
    QueueRunner* r = runner.get();
    testutil::FakeClock clock;
    NtpCollector collector(config, std::move(runner), clock);
    r->outcomes = {c.outcome, c.outcome, c.outcome};
    exporter::Registry registry;
    registry.Register(&collector);
    prom::Registry reg;
    ASSERT_FALSE(reg.Register(&registry));
    std::string text;
    for (const prom::Family& f : reg.Gather().families) prom::AppendText(text, f);

    EXPECT_EQ(r->calls.size(), 3u);
    // The collector pauses after every failed attempt, the last one included, so three failures
    // give three pauses of the default 10 s.
    EXPECT_THAT(clock.sleeps(), ElementsAre(10s, 10s, 10s));
    EXPECT_THAT(text, HasSubstr("\nntp_scrape_success 0\n"));
    EXPECT_THAT(text, HasSubstr("\nntp_scrape_retries_total 3\n"));
    EXPECT_THAT(text, HasSubstr("\nntp_sys_scrape_success 0\n"));
    // ntp_daemon_info is sent even when the scrape fails. No peer or daemon-state sample is sent.
    EXPECT_THAT(text, HasSubstr("ntp_daemon_info{daemon=\"chrony\"} 1"));
    EXPECT_THAT(text, Not(HasSubstr("ntp_peer_")));
    EXPECT_THAT(text, Not(HasSubstr("ntp_sys_stratum")));
    ASSERT_TRUE(collector.GetLastScrapeError());
    EXPECT_THAT(collector.GetLastScrapeError()->message(), HasSubstr(c.error));
    std::vector<std::string> messages = log.Messages();
    // Three messages, one per attempt, then the final failure.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_THAT(messages[0], HasSubstr("Scrape attempt 1 failed: " + c.error));
    EXPECT_THAT(messages[3], HasSubstr("Failed to scrape NTP metrics after 3 retries: " + c.error));
  }
}

// One failure and then a readable answer give one retry and one pause, and the second attempt's
// table is the one exposed.
TEST_F(ChronyScrapeTest, ASecondAttemptThatReadsSucceedsWithOneRetry) {
  Make();
  runner_->outcomes = {Printed("506 Cannot talk to daemon\n"), Printed(kSynchronised)};
  std::vector<std::string> samples = Samples();
  EXPECT_THAT(samples, ::testing::Contains("ntp_scrape_success 1"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_scrape_retries_total 1"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_peer_selection{peer=\"127.0.0.1\"} 6"));
  EXPECT_THAT(clock_.sleeps(), ElementsAre(10s));
}

// An unreadable timestamp on the tracking line costs only the daemon-state families. Sources still
// make a successful scrape.
TEST_F(ChronyScrapeTest, UnreadableTrackingIsASuccessfulScrapeWithoutTheDaemonsState) {
  Make();
  runner_->outcomes = {
      Printed("7F000001,127.0.0.1,4,nope,-0.000001516,0.000000646,0.000004006,-0.691,0.021,2.397,"
              "0.000007606,0.000002668,1.0,Normal\n"
              "^,+,127.0.0.1,3,0,17,1,-0.5,0.0,0.1\n"
              "^,Q,192.0.2.1,3,0,17,1,-0.5,0.0,0.1\n")};
  std::vector<std::string> samples = Samples();
  EXPECT_THAT(samples, ::testing::Contains("ntp_scrape_success 1"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_sys_scrape_success 0"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_daemon_info{daemon=\"chrony\"} 1"));
  // '+' maps to selection 4. The offset -0.5 is negated to 0.5. Octal reach 17 is 15, four of
  // eight bits set, which gives a ratio of 0.5.
  EXPECT_THAT(samples, ::testing::Contains("ntp_peer_selection{peer=\"127.0.0.1\"} 4"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_peer_offset_seconds{peer=\"127.0.0.1\"} 0.5"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_peer_reach_ratio{peer=\"127.0.0.1\"} 0.5"));
  for (const auto& s : samples) {
    EXPECT_FALSE(s.starts_with("ntp_sys_") && s != "ntp_sys_scrape_success 0") << s;
    EXPECT_THAT(s, Not(HasSubstr("192.0.2.1")));
  }
  // The rejected sources line is logged before the tracking failure.
  std::vector<std::string> messages = log_.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_THAT(messages[0], HasSubstr("Invalid line format: line 3: sources: "));
  EXPECT_THAT(messages[1], HasSubstr("Failed to read chrony tracking: line 1: tracking: "));
}

// An unsynchronised tracking line gives leap 3 and synchronized 0, yet ntp_sys_scrape_success
// stays 1. Root distance is 1.0 / 2 + 1.0 = 1.5.
TEST_F(ChronyScrapeTest, NotSynchronisedAndNeverUpdated) {
  Make();
  runner_->outcomes = {Printed(
      "00000000,,0,0.000000000,0.000000000,0.000000000,0.000000000,0.000,0.000,0.000,1.000000000,"
      "1.000000000,0.0,Not synchronised\n"
      "^,?,127.0.0.1,0,0,0,4294967295,0.000000000,0.000000000,0.000000000\n"
      "127.0.0.1,0,0,0,0.000,2000.000,0.000000000,4.000000000\n")};
  std::vector<std::string> samples = Samples();
  EXPECT_THAT(samples, ::testing::Contains("ntp_sys_leap 3"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_sys_synchronized 0"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_sys_scrape_success 1"));
  EXPECT_THAT(samples, ::testing::Contains("ntp_sys_root_distance_seconds 1.5"));
  // A zero reference time and a when of 4294967295 send no sample, rather than a 0.
  for (const auto& s : samples) {
    EXPECT_FALSE(s.starts_with("ntp_sys_reference_timestamp_seconds")) << s;
    EXPECT_FALSE(s.starts_with("ntp_peer_when_seconds")) << s;
  }
}

// Synchronised needs a stratum from 1 to 15 and a leap status other than "Not synchronised"; leap
// insertions and deletions still count as synchronised.
TEST_F(ChronyScrapeTest, SynchronisedNeedsAStratumFromOneToFifteen) {
  struct Case {
    const char* stratum;
    const char* leap;
    const char* want;
  } cases[] = {
      {"1", "Normal", "1"},  {"15", "Insert second", "1"}, {"3", "Delete second", "1"},
      {"16", "Normal", "0"}, {"0", "Normal", "0"},         {"3", "Not synchronised", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stratum) + " " + c.leap);
    // A new collector and runner per case, so each case's single outcome is read by a scrape of
    // its own.
    Make();
    runner_->outcomes = {Printed(std::string("7F000001,127.0.0.1,") + c.stratum +
                                 ",1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,1.0," + c.leap +
                                 "\n^,*,127.0.0.1,3,0,377,0,0.0,0.0,0.0\n")};
    EXPECT_THAT(Samples(), ::testing::Contains(std::string("ntp_sys_synchronized ") + c.want));
  }
}

}  // namespace
}  // namespace sg::metrics
