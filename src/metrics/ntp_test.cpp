/*
 * Drives the NTP collector against a fake command runner and a fake clock, then checks the
 * Prometheus samples, log lines and accessor state that come out. Each NtpCollectorTest case calls
 * Make first, which builds a fresh collector and keeps a raw pointer to its runner. Outcomes
 * queued on that runner feed each scrape, and each run and each retry sleep moves the fake clock,
 * so durations are exact sums. Collect sends samples into a Sink, and Lines renders them as text
 * for comparison. The last tests use the default config with the same fakes, and then a real shell
 * script in place of ntpq.
 */
#include "metrics/ntp.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <tuple>

#include "exporter/registry.h"
#include "metrics/ntp_testing.h"
#include "prom/registry.h"
#include "testing/fake_clock.h"

namespace sg::metrics {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// Hands out canned outcomes in order and advances the fake clock by `cost` per run.
class FakeRunner final : public CommandRunner {
 public:
  // One recorded invocation, so tests can assert which program, arguments and deadline the
  // collector passed on each attempt.
  struct Call {
    std::string program;
    std::vector<std::string> args;
    duration::Duration timeout;
  };
  explicit FakeRunner(testutil::FakeClock* clock) : clock_(clock) {}

  // Serialized by mu_ in case the collector runs the command off the test thread. Each call is
  // recorded before the clock moves, so calls.size() counts attempts even when no outcome is
  // queued.
  process::Outcome Run(const std::string& program, const std::vector<std::string>& args,
                       duration::Duration timeout) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls.push_back({program, args, timeout});
    clock_->Advance(cost);
    // With nothing queued, the run yields a default Outcome: empty output, no timeout flag, no
    // error.
    if (outcomes.empty()) return {};
    process::Outcome o = outcomes.front();
    // The last outcome is never popped, so one queued TimedOut() answers every retry; a failure
    // queue like {fail, fail, ok} ends on a success that repeats.
    if (outcomes.size() > 1) outcomes.pop_front();  // the last one repeats
    return o;
  }

  std::deque<process::Outcome> outcomes;
  std::vector<Call> calls;
  // Fake time charged per run. 250ms is what makes one clean scrape report 0.25 seconds of
  // duration.
  duration::Duration cost = 250ms;

 private:
  std::mutex mu_;
  // Not owned; it must outlive the runner. NtpCollectorTest's field order ensures that.
  testutil::FakeClock* clock_;
};

class Sink final : public prom::MetricQueue {
 public:
  // Keeps samples in sending order, which some tests check with ElementsAre rather than an
  // unordered match.
  void Send(prom::ConstMetric m) override { got.push_back(std::move(m)); }

  // "name{label=value} value" per sample, in sending order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& m : got) {
      std::string labels;
      // The first label opens the brace and later ones are comma-joined, e.g. {server=*a.example};
      // a sample with no labels prints as bare "name value".
      for (size_t i = 0; i < m.label_values().size(); ++i) {
        labels += fmt::format("{}{}={}", i ? "," : "{", m.desc().variable_labels()[i],
                              m.label_values()[i]);
      }
      if (!labels.empty()) labels += "}";
      out.push_back(fmt::format("{}{} {}", m.desc().fq_name(), labels, m.value()));
    }
    return out;
  }
  double Value(std::string_view name) const {
    for (const auto& m : got) {
      if (m.desc().fq_name() == name) return m.value();
    }
    // -1 marks a missing family. No sample here can carry -1, so a test comparing against 3 still
    // fails when the family is absent.
    return -1;
  }

  std::vector<prom::ConstMetric> got;
};

// The fields are output, the deadline flag and the run error, in that order; AttemptErrors relies
// on the flag alone to report a timeout.
process::Outcome Printed(std::string output) { return {std::move(output), false, std::nullopt}; }
process::Outcome Failed(std::string error, std::string output = "") {
  return {std::move(output), false, Error(std::move(error))};
}
// Partial output plus a kill error mimics a command cut off at its deadline. The collector must
// report the timeout, not the exit error.
process::Outcome TimedOut() { return {"partial\n", true, Error("signal: killed")}; }

// Peer a is selected ('*') with stratum 1 and reach 377. Peer b is stratum 16 with delay "-" and
// reach 0, so it reads as unreachable with a zero RTT. The two header lines must produce no peers
// and no log lines.
const char* kTwoPeers =
    "     remote           refid      st t when poll reach   delay   offset  jitter\n"
    "==============================================================================\n"
    "*a.example  .GPS.  1 u 12 1000 377 0.5 -0.25 0.125\n"
    " b.example  reject 16 u 3 2000 0 - 0 7\n";

class NtpCollectorTest : public ::testing::Test {
 protected:
  // Overwrites any Logger in the config, so every message lands in log_. Calling it again replaces
  // both the collector and runner_.
  NtpCollector& Make(NtpCollectorConfig config = {}) {
    config.Logger = log_.shared();
    auto runner = std::make_unique<FakeRunner>(&clock_);
    runner_ = runner.get();
    collector_ = std::make_unique<NtpCollector>(config, std::move(runner), clock_);
    return *collector_;
  }
  std::vector<std::string> Scrape() {
    Sink sink;
    collector_->Collect(sink);
    return sink.Lines();
  }

  testutil::CapturedLog log_;
  FakeRunner* runner_ = nullptr;
  testutil::FakeClock clock_;
  // Declared last so it is destroyed first, before the clock and the log it was handed.
  std::unique_ptr<NtpCollector> collector_;
};

TEST_F(NtpCollectorTest, FamiliesNamesAndHelp) {
  Make();
  // One peer line so that each per-server family carries a sample; otherwise those families would
  // be missing from the list.
  runner_->outcomes = {Printed("x.y r 1 u 1 2 3 4 5 6\n")};
  Sink sink;
  collector_->Collect(sink);
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> got;
  for (const auto& m : sink.got) {
    got.emplace_back(m.desc().fq_name(), m.desc().help(), m.desc().variable_labels());
  }
  using L = std::vector<std::string>;
  // Fifteen families: build info has the "version" label, four scrape-wide families have none, and
  // the other ten are keyed by "server".
  const L server{"server"}, none{};
  EXPECT_THAT(
      got,
      UnorderedElementsAreArray({
          std::tuple{"ntp_build_info", "Build information of the NTP tool", L{"version"}},
          std::tuple{"ntp_drift_seconds", "Time drift in seconds", server},
          std::tuple{"ntp_stratum", "Current NTP stratum", server},
          std::tuple{"ntp_rtt_seconds", "Round-trip time (RTT) in seconds", server},
          std::tuple{"ntp_reference_timestamp_seconds", "Reference timestamp in seconds", server},
          std::tuple{"ntp_root_delay_seconds", "Root delay in seconds", server},
          std::tuple{"ntp_root_dispersion_seconds", "Root dispersion in seconds", server},
          std::tuple{"ntp_root_distance_seconds", "Root distance in seconds", server},
          std::tuple{"ntp_precision_seconds", "Time precision in seconds", server},
          std::tuple{"ntp_leap", "Leap second indicator", server},
          std::tuple{"ntp_scrape_duration_seconds", "Time taken to scrape NTP metrics", none},
          std::tuple{"ntp_server_reachable", "Whether the NTP server is reachable", server},
          std::tuple{"ntp_scrape_success", "Whether the NTP scrape was successful", none},
          std::tuple{"ntp_scrape_errors_total", "Total number of scrape errors", none},
          std::tuple{"ntp_scrape_retries_total", "Total number of scrape retries", none},
      }));
}

TEST_F(NtpCollectorTest, TwoPeers) {
  Make();
  runner_->outcomes = {Printed(kTwoPeers)};
  std::vector<std::string> lines = Scrape();
  std::vector<std::string> want;
  // The server label keeps the tally character, so the selected peer is "*a.example". Its leading
  // blank is dropped for b.
  for (const char* p : {"*a.example", "b.example"}) {
    bool a = p[0] == '*';
    auto add = [&](const char* name, double v) {
      want.push_back(fmt::format("{}{{server={}}} {}", name, p, v));
    };
    // The expected drift is the fake clock's second minus the poll column, which the test also
    // expects as the reference timestamp (1000 for a, 2000 for b).
    add("ntp_drift_seconds", a ? 1'700'000'000 - 1000 : 1'700'000'000 - 2000);
    add("ntp_stratum", a ? 1 : 16);
    add("ntp_rtt_seconds", a ? 0.5 : 0);
    add("ntp_reference_timestamp_seconds", a ? 1000 : 2000);
    // Offset appears as root delay and jitter as both root dispersion and precision. Root distance
    // and leap stay 0 because ntpq -p prints neither.
    add("ntp_root_delay_seconds", a ? -0.25 : 0);
    add("ntp_root_dispersion_seconds", a ? 0.125 : 7);
    add("ntp_root_distance_seconds", 0);
    add("ntp_precision_seconds", a ? 0.125 : 7);
    add("ntp_leap", 0);
    add("ntp_server_reachable", a ? 1 : 0);
  }
  // The build info version is the command name, and the duration is a single run's 250ms cost.
  want.insert(want.end(), {"ntp_build_info{version=ntpq} 1", "ntp_scrape_success 1",
                           "ntp_scrape_errors_total 0", "ntp_scrape_retries_total 0",
                           "ntp_scrape_duration_seconds 0.25"});
  EXPECT_THAT(lines, UnorderedElementsAreArray(want));
  // Per peer the ten in their order, then the five others last.
  EXPECT_EQ(std::vector(lines.end() - 5, lines.end()), std::vector(want.end() - 5, want.end()));
  EXPECT_THAT(log_.Messages(), IsEmpty());
  ASSERT_EQ(runner_->calls.size(), 1u);
  EXPECT_EQ(runner_->calls[0].program, "ntpq");
  EXPECT_THAT(runner_->calls[0].args, ElementsAre("-p"));
  // The defaults are program "ntpq", argument "-p" and a 5s deadline.
  EXPECT_EQ(runner_->calls[0].timeout, 5s);
}

TEST_F(NtpCollectorTest, EmptyTableAndNoAttemptAreSuccesses) {
  NtpCollectorConfig noAttempt;
  // MaxRetries 0 means no attempt at all, yet the scrape still counts as a success with zero
  // errors.
  noAttempt.MaxRetries = 0;
  for (bool attempts : {true, false}) {
    SCOPED_TRACE(attempts);
    Make(attempts ? NtpCollectorConfig{} : noAttempt);
    runner_->outcomes = {Printed("No association IDs returned\n")};
    // Zero cost keeps the duration at 0 in both rounds, so one expectation fits both.
    runner_->cost = 0s;
    // "No association IDs returned" is read as an empty peer table, not an error: only scrape-wide
    // samples appear.
    EXPECT_THAT(Scrape(), ElementsAre("ntp_build_info{version=ntpq} 1", "ntp_scrape_success 1",
                                      "ntp_scrape_errors_total 0", "ntp_scrape_retries_total 0",
                                      "ntp_scrape_duration_seconds 0"));
    EXPECT_EQ(runner_->calls.size(), attempts ? 1u : 0u);
    EXPECT_THAT(log_.Messages(), IsEmpty());
  }
}

TEST_F(NtpCollectorTest, AllAttemptsFail) {
  Make();
  runner_->outcomes = {TimedOut()};
  // After failure no build info or per-server samples are sent. Duration 30.75 = 3 runs × 0.25s +
  // 3 sleeps × 10s; retries_total counts failed attempts, and errors_total counts failed scrapes.
  EXPECT_THAT(Scrape(),
              ElementsAre("ntp_scrape_success 0", "ntp_scrape_errors_total 1",
                          "ntp_scrape_retries_total 3", "ntp_scrape_duration_seconds 30.75"));
  EXPECT_THAT(log_.Messages(),
              ElementsAre("Scrape attempt 1 failed: command timed out after 5s",
                          "Scrape attempt 2 failed: command timed out after 5s",
                          "Scrape attempt 3 failed: command timed out after 5s",
                          "Failed to scrape NTP metrics after 3 retries: command timed out after "
                          "5s"));
  // A retry pause follows every failed attempt, the last one included.
  EXPECT_THAT(clock_.sleeps(), ElementsAre(10s, 10s, 10s));
  ASSERT_TRUE(collector_->GetLastScrapeError());
  EXPECT_EQ(collector_->GetLastScrapeError()->message(), "command timed out after 5s");
  // A scrape that never succeeded leaves the success time at the epoch, the duration at zero and
  // the stored peer data empty.
  EXPECT_EQ(collector_->GetLastSuccessfulScrape(), std::chrono::system_clock::time_point{});
  EXPECT_EQ(collector_->GetLastScrapeDuration(), 0s);
  EXPECT_THAT(*collector_->GetLastScrapeData(), IsEmpty());
}

TEST_F(NtpCollectorTest, FailThenSucceedKeepsTheOldError) {
  NtpCollectorConfig config;
  config.Timeout = 1500ms;
  config.RetryInterval = 2s;
  config.NtpCommand = "/opt/ntpq";
  config.NtpArgs = {"-n", "-p"};
  Make(config);
  // The first scrape uses the three "exit status 1" outcomes. The second fails once on the "oops"
  // outcome, then succeeds on kTwoPeers, which repeats after that.
  runner_->outcomes = {Failed("exit status 1"), Failed("exit status 1"), Failed("exit status 1"),
                       Failed("exit status 2", "oops\n"), Printed(kTwoPeers)};
  Scrape();  // all three fail
  std::vector<std::string> lines = Scrape();
  EXPECT_THAT(std::vector(lines.end() - 4, lines.end()),
              ElementsAre("ntp_scrape_success 1", "ntp_scrape_errors_total 0",
                          "ntp_scrape_retries_total 1", "ntp_scrape_duration_seconds 2.5"));
  // 25 lines = 2 peers × 10 per-server samples + 5 scrape-wide ones.
  EXPECT_EQ(lines.size(), 25u);
  EXPECT_EQ(log_.Messages().back(),
            "Scrape attempt 1 failed: ntpq failed: exit status 2, output: oops");
  // Five messages: three attempt failures and one final message from the first scrape, then one
  // attempt failure from the second.
  EXPECT_EQ(log_.Messages().size(), 5u);
  EXPECT_EQ(runner_->calls.back().program, "/opt/ntpq");
  EXPECT_THAT(runner_->calls.back().args, ElementsAre("-n", "-p"));
  EXPECT_EQ(runner_->calls.back().timeout, 1500ms);

  ASSERT_TRUE(collector_->GetLastScrapeError());
  // A later success does not clear the last error: it still holds the first scrape's empty-output
  // failure.
  EXPECT_EQ(collector_->GetLastScrapeError()->message(), "ntpq failed: exit status 1, output: ");
  EXPECT_EQ(collector_->GetLastSuccessfulScrape(),
            std::chrono::system_clock::time_point(1'700'000'000s));
  EXPECT_EQ(collector_->GetLastScrapeDuration(), 2500ms);
  EXPECT_EQ(collector_->GetLastScrapeData()->size(), 2u);
}

TEST_F(NtpCollectorTest, AttemptErrors) {
  const std::string table = "*a.b c 1 u 1 5 1 0.1 0.2 0.3\n";
  struct Case {
    const char* name;
    process::Outcome outcome;
    // An empty string marks a case that must succeed with `peers` entries.
    std::string error;  // empty: success
    size_t peers = 0;   // on success
    std::vector<std::string> logged = {};
  };
  // Diagnostics such as "Request timed out" or "Connection refused" fail the attempt only when no
  // peer line was read. A peer name containing the same words does not count. The deadline flag
  // outranks any exit status or output.
  const Case cases[] = {
      {"deadline first, even after a clean exit",
       {table, true, std::nullopt},
       "command timed out after 1.5s"},
      {"exit status with table", Failed("exit status 1", table),
       "ntpq failed: exit status 1, output: " + table},
      {"missing tool", Failed("exec: \"ntpq\": executable file not found in $PATH"),
       "ntpq failed: exec: \"ntpq\": executable file not found in $PATH, output: "},
      {"signal", Failed("signal: terminated"), "ntpq failed: signal: terminated, output: "},
      {"refused", Printed("***Socket error; probably ntpd is not running\n\n"),
       "ntpq failed: no response from ntpd, output: ***Socket error; probably ntpd is not "
       "running\n\n"},
      {"unanswered", Printed("***Request timed out\n"),
       "ntpq failed: no response from ntpd, output: ***Request timed out\n"},
      {"classic unanswered",
       Printed("localhost: timed out, nothing received\n***Request timed out\n"),
       "ntpq failed: no response from ntpd, output: localhost: timed out, nothing "
       "received\n***Request timed out\n"},
      {"classic refused", Printed("ntpq: read: Connection refused\n"),
       "ntpq failed: no response from ntpd, output: ntpq: read: Connection refused\n"},
      {"rejected line only",
       Printed("127.0.0.1: timed out, nothing received\n"),
       "ntpq failed: no response from ntpd, output: 127.0.0.1: timed out, nothing received\n",
       0,
       {"Invalid line format: 127.0.0.1: timed out, nothing received"}},
      {"no peers", Printed("No association ID's returned\n"), ""},
      {"mention inside a peer line is no diagnostic",
       Printed("*Request.timed out 1 u 1 5 1 0.1 0.2 0.3\n"), "", 1},
      // One of several hosts asked did not answer: the peers of the others still count.
      {"peers then a diagnostic", Printed(table + "***Request timed out\n"), "", 1},
      {"a diagnostic then peers",
       Printed("***Socket error; probably ntpd is not running\n" + table), "", 1},
      {"peers then a classic diagnostic",
       Printed(table + "+e.f g 2 u 1 5 1 0.1 0.2 0.3\nntp2: timed out, nothing received\n"), "", 2},
      {"over-long line", Printed(table + std::string(70000, 'x')),
       "error scanning ntpq output: line reader: token too long"},
  };
  NtpCollectorConfig config;
  config.Timeout = 1500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(config);
    runner_->outcomes = {c.outcome};
    // log_ outlives each Make, so only messages added by this case are compared.
    const size_t loggedBefore = log_.Messages().size();
    // Calls the single-attempt path directly: no retries, no sleeps, no metrics.
    Result<PeerTable> r = collector_->runNtpqWithTimeout();
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.error);
    EXPECT_EQ(r.ok() ? r->size() : 0, c.peers);
    const std::vector<std::string> logged = log_.Messages();
    EXPECT_EQ(std::vector(logged.begin() + loggedBefore, logged.end()), c.logged);
  }
}

// A peer's name may carry any bytes. However they are mended, the exposition must stay whole:
// the gather refuses two samples with one name and label set, and a refusal answers the scrape
// with an error, the scrape gauges included.
TEST_F(NtpCollectorTest, NamesAlikeOnceMendedAreOnePeer) {
  struct Case {
    const char* name;
    std::string output;
    std::vector<std::pair<std::string, double>> stratum;  // per server, sorted
  };
  auto line = [](const std::string& name, int stratum) {
    return name + " x " + std::to_string(stratum) + " u 1 5 1 0.1 0.2 0.3\n";
  };
  // The UTF-8 replacement character. Invalid bytes in a peer name become one such character per
  // run of bytes, so different raw names can collide after mending.
  const std::string mended = "p\xEF\xBF\xBD.x";
  const Case cases[] = {
      {"two invalid bytes, the later wins", line("p\xff.x", 1) + line("p\xfe.x", 2), {{mended, 2}}},
      {"a run of invalid bytes and one",
       line("p\xfe\xfd.x", 3) + line("p\x80.x", 4),
       {{mended, 4}}},
      {"invalid bytes and the replacement character itself",
       line("p\xff.x", 5) + line(mended, 6) + line("q\xc3.x", 7),
       {{mended, 6}, {"q\xEF\xBF\xBD.x", 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    runner_->outcomes = {Printed(c.output)};
    // The collector goes through the exporter registry into a Prometheus registry, so the gather's
    // duplicate check sees the real samples.
    exporter::Registry mine;
    mine.Register(collector_.get());
    prom::Registry reg;
    // A false result means registration succeeded.
    ASSERT_FALSE(reg.Register(&mine));
    prom::Gathered g = reg.Gather();
    std::vector<std::string> errors;
    for (const Error& e : g.errors) errors.push_back(e.message());
    EXPECT_THAT(errors, IsEmpty());
    std::vector<std::pair<std::string, double>> stratum;
    bool success = false;
    for (const prom::Family& f : g.families) {
      for (const prom::ConstMetric& m : f.metrics) {
        // Gathered families come out with their samples sorted by label, which is why the expected
        // pairs are listed sorted.
        if (f.name() == "ntp_stratum") stratum.emplace_back(m.label_values()[0], m.value());
        if (f.name() == "ntp_scrape_success") success = m.value() == 1;
      }
    }
    EXPECT_EQ(stratum, c.stratum);
    EXPECT_TRUE(success);
    // The stored peer table is also deduplicated: one entry per mended name.
    EXPECT_EQ(collector_->GetLastScrapeData()->size(), c.stratum.size());
  }
}

// What a default-made record makes the collector do when the daemon never answers: `ntpq -p`
// three times under a 5 s deadline, a 10 s pause after each, and the messages on standard output.
TEST(NtpCollectorConfig, DefaultsRunNtpqThreeTimesAndLogToStandardOutput) {
  testutil::FakeClock clock;
  auto runner = std::make_unique<FakeRunner>(&clock);
  FakeRunner* ran = runner.get();
  ran->outcomes = {TimedOut()};
  // No Logger is set, so messages go to standard output; the output is captured around the scrape.
  NtpCollector collector(NtpCollectorConfig{}, std::move(runner), clock);
  Sink sink;
  ::testing::internal::CaptureStdout();
  collector.Collect(sink);
  const std::string out = ::testing::internal::GetCapturedStdout();

  ASSERT_EQ(ran->calls.size(), 3u);
  for (const FakeRunner::Call& call : ran->calls) {
    EXPECT_EQ(call.program, "ntpq");
    EXPECT_THAT(call.args, ElementsAre("-p"));
    EXPECT_EQ(call.timeout, 5s);
  }
  EXPECT_THAT(clock.sleeps(), ElementsAre(10s, 10s, 10s));
  EXPECT_EQ(sink.Value("ntp_scrape_retries_total"), 3);
  std::vector<std::string> messages;
  // Splits the captured text at line feeds; text after the last line feed is ignored.
  for (size_t pos = 0, lf; (lf = out.find('\n', pos)) != std::string::npos; pos = lf + 1) {
    const std::string line = out.substr(pos, lf - pos);
    ASSERT_TRUE(line.starts_with("ntp_collector: ")) << line;
    // Drops the prefix and a timestamp the width of the template, 35 bytes, which matches
    // CapturedLog's kStamp.
    messages.push_back(line.substr(std::string_view("ntp_collector: YYYY/MM/DD HH:MM:SS ").size()));
  }
  EXPECT_THAT(messages,
              ElementsAre("Scrape attempt 1 failed: command timed out after 5s",
                          "Scrape attempt 2 failed: command timed out after 5s",
                          "Scrape attempt 3 failed: command timed out after 5s",
                          "Failed to scrape NTP metrics after 3 retries: command timed out after "
                          "5s"));
}

TEST(NtpCollectorProcess, RunsTheRealTool) {
  // mkdtemp replaces the X's in place, so tmpl then names the created directory.
  char tmpl[] = "/tmp/sg-ntp-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path tool = std::filesystem::path(tmpl) / "ntpq";
  // The script echoes a peer line with its first argument, "-p" by default, as an extra trailing
  // field; the test expects the peer to be read regardless.
  std::ofstream(tool) << "#!/bin/sh\necho \"*a.b c 1 u 1 5 1 0.1 0.2 0.3 $1\"\n";
  // owner_all gives the script execute permission; without it the run would fail.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  testutil::CapturedLog log;
  NtpCollectorConfig config;
  config.NtpCommand = tool.string();
  config.Logger = log.shared();
  auto collector = NewNtpCollector(config);
  Result<PeerTable> r = collector->runNtpqWithTimeout();
  // Removed before the assertions, so a failing ASSERT does not leave the directory behind.
  std::filesystem::remove_all(tmpl);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->count("*a.b"), 1u);
}

}  // namespace
}  // namespace sg::metrics
