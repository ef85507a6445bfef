#pragma once

// The NTP collector: runs `ntpq -p` on every scrape and turns its peer table into gauges.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "chrony/report.h"
#include "duration/duration.h"
#include "exporter/registry.h"
#include "metrics/chrony_values.h"
#include "metrics/family_row.h"
#include "metrics/ntp_logger.h"
#include "metrics/ntp_parser.h"
#include "metrics/peer_metrics.h"
#include "metrics/scrape_values.h"
#include "metrics/sys_metrics.h"
#include "process/process.h"

namespace sg::metrics {

class SysQuery;

/// Runs one program under a time-out. The real one starts a child process; tests feed canned
/// outcomes.
/// Thread safety: Run may be called from several scrapes at once.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual process::Outcome Run(const std::string& program, const std::vector<std::string>& args,
                               duration::Duration timeout) = 0;
};

/// Child processes through sg::process, with a deadline of `timeout` from the call.
std::unique_ptr<CommandRunner> NewProcessRunner();

/// Settings of an NtpCollector. A default-made record holds the built-in values.
struct NtpCollectorConfig {
  duration::Duration Timeout = std::chrono::seconds(5);
  duration::Duration RetryInterval = std::chrono::seconds(10);
  int64_t MaxRetries = 3;
  std::string NtpCommand = "ntpq";
  std::vector<std::string> NtpArgs = {"-p"};
  std::string LogLevel = "info";  // read by nothing
  /// Must not be null.
  std::shared_ptr<LineLogger> Logger = std::make_shared<LineLogger>();
  /// Adds the ntp_peer_*, ntp_sys_* and ntp_server_*_total families; the service sets it from
  /// `extended_metrics`.
  bool ExtendedMetrics = false;
  /// Asks chronyd through `ChronyCommand` instead of ntpd; the service sets it from `daemon`.
  bool Chrony = false;
  std::string ChronyCommand = "chronyc";
  /// Where chronyc asks (`-h`, `-p`), before the commands; the service sets it from
  /// `chrony_address`.
  std::vector<std::string> ChronyAddressArgs;
};

/// The options and commands of chronyc's one run per scrape, after the address options: CSV,
/// numeric addresses, several commands.
inline const std::vector<std::string>& ChronyCommands() {
  static const std::vector<std::string> kArgs = {"-c",       "-n",      "-m",
                                                 "tracking", "sources", "sourcestats"};
  return kArgs;
}

/// The one collector of the service. Each Collect is one scrape: up to `maxRetries` runs of the
/// tool, each followed by a pause of `retryInterval` when it failed, then the samples.
/// Thread safety: Collect may run in several gathers at once; scrapes do not wait for each other.
/// The last-scrape record is guarded by a lock, and the getters may be called from any thread.
class NtpCollector final : public exporter::Metric {
 public:
  /// `clock` is borrowed and must outlive the collector.
  NtpCollector(const NtpCollectorConfig& config, std::unique_ptr<CommandRunner> runner,
               Clock& clock);
  NtpCollector(const NtpCollector&) = delete;
  NtpCollector& operator=(const NtpCollector&) = delete;

  void Collect(prom::MetricQueue& queue) override;
  /// Takes `extended_metrics`, `daemon` (settled: "ntpd" or "chrony") and `chrony_address`;
  /// scrapes that start afterwards follow them.
  void Configure(const exporter::Config& config) override;

  /// Error of the most recent scrape whose attempts all failed; none before the first.
  Status GetLastScrapeError() const;
  /// Start of the most recent successful scrape; the zero time point before the first.
  std::chrono::system_clock::time_point GetLastSuccessfulScrape() const;
  /// Elapsed time of the most recent successful scrape; 0 before the first.
  duration::Duration GetLastScrapeDuration() const;
  /// Table of the most recent successful scrape (shared, not copied); empty before the first.
  std::shared_ptr<const PeerTable> GetLastScrapeData() const;

  /// One attempt: run the tool under the time-out and read its table. An output with no peer
  /// line but a NoAnswerFromDaemon diagnostic fails the attempt.
  Result<PeerTable> runNtpqWithTimeout();
  /// Reads a peer table, logging rejected lines through this collector's logger.
  Result<PeerTable> parseNtpqOutput(std::string_view text);

 private:
  // runNtpqWithTimeout, also handing out what the tool printed when `output` is not null.
  Result<PeerTable> runAttempt(std::string* output);
  // The extended families of a successful scrape: the peers from `output`, the daemon's own
  // state from `sys`, waited for here.
  void sendExtended(prom::MetricBatch& batch, std::string_view output, SysQuery& sys);
  // One scrape of chronyd: the attempts, then every family chrony gives.
  void collectChrony(prom::MetricQueue& queue);
  // One run of chronyc and the reading of its report; rejected lines are logged.
  Result<chrony::Report> runChronyAttempt();
  // ntp_build_info names `tool` on success; null sends no ntp_build_info.
  void sendScrapeGauges(prom::MetricQueue& queue, bool success, int64_t retries,
                        std::chrono::steady_clock::time_point start, const char* tool);

  std::shared_ptr<LineLogger> logger;
  duration::Duration timeout;
  duration::Duration retryInterval;
  int64_t maxRetries;
  std::string ntpCommand;
  std::vector<std::string> ntpArgs;

  std::unique_ptr<CommandRunner> runner_;
  Clock& clock_;
  WallClock wallClock_;
  std::atomic<bool> extendedMetrics_;
  std::atomic<bool> chrony_;
  std::string chronyCommand_;
  const FamilySet<NtpStats> peerTableFamilies_;
  const FamilySet<ScrapeValues> scrapeFamilies_;
  const PeerFamilies peerFamilies_;
  const SysFamilies sysFamilies_;
  const PeerFamilies chronyPeerFamilies_{HelpFor::kChrony};
  const SysFamilies chronySysFamilies_{HelpFor::kChrony};
  const FamilySet<ChronySysValues> chronyOnlyFamilies_;

  // Guards the last-scrape record below, written at the end of every scrape.
  mutable std::mutex mu_;
  Status lastScrapeError;
  std::chrono::system_clock::time_point lastSuccessfulScrape;
  duration::Duration lastScrapeDuration{0};
  std::shared_ptr<const PeerTable> lastScrapeData;
  // chronyc's whole argument list, address options first.
  std::vector<std::string> chronyArgs_;
};

/// A collector with the built-in settings, a new line logger on standard output, real child
/// processes and the system clock.
std::unique_ptr<NtpCollector> NewNtpCollector();
/// A collector with `config` as given (nothing filled in), real child processes and clock.
std::unique_ptr<NtpCollector> NewNtpCollector(const NtpCollectorConfig& config);

/// The metrics package's start-up registration: a collector with the built-in settings, made for
/// the rest of the process, in `registry`. Called once, before serving.
void RegisterNtpCollector(exporter::Registry& registry);

/// True when `output` holds, on a line of its own, one of the diagnostics that ntpq prints, with
/// exit status 0, when the NTP daemon gave no answer. An attempt fails on it only when the output
/// held no peer line as well.
bool NoAnswerFromDaemon(std::string_view output);

}  // namespace sg::metrics
