/*
 * Defines the metric family tables the collector sends. Each function builds a static vector of
 * FamilyRow entries on its first call and returns a reference to it; each vector serves one kind
 * of values record: peer table stats, scrape results, extended peer values, chrony-only peer and
 * system values, system variables and server counters. A FamilySet borrows one vector, makes one
 * descriptor per row, and on each scrape walks the rows in order, calling each row's read or
 * readEach on the record and sending a sample only when that yields a value. Rows are either plain
 * fields through Field<&Record::member> or small lambdas that derive a value or supply their own
 * label values. The families test compares each row's help, labels, unit and type with
 * docs/metrics.md.
 */
#include "metrics/families.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

namespace sg::metrics {
namespace {

// Short names for the two sample types the rows use. Every row in these tables is a gauge except
// the four packet and response families of ServerCounterRows, which use kCounter.
constexpr auto kGauge = prom::ValueType::kGauge;
constexpr auto kCounter = prom::ValueType::kCounter;

// The `reason` of ntp_server_packets_dropped_total and the sysstats line counting it.
struct DropReason {
  // The value the `reason` label takes on this reason's sample.
  const char* label;
  // Pointer to the ServerCounters member holding this reason's count. An empty optional gives no
  // sample for that reason.
  std::optional<uint64_t> ServerCounters::*count;
};
// Index i of this array is both the i-th label value of the dropped family and the index
// DroppedPackets reads, so label and count stay paired by construction. Reordering entries changes
// the order of the samples, not which count each reason gets. Example: index 3 gives
// reason="restricted", read from ServerCounters::restricted.
constexpr DropReason kDropReasons[] = {
    {"bad_format", &ServerCounters::badFormat},  // "bad length or format:"
    {"authentication", &ServerCounters::authenticationFailed},
    {"declined", &ServerCounters::declined},
    {"restricted", &ServerCounters::restricted},
    {"rate_limited", &ServerCounters::rateLimited},
};

// Builds the dropped row's eachLabelValue from kDropReasons in array order. It runs while
// ServerCounterRows' static table is initialised, and FamilySet then turns each entry into one
// shared single-value key.
std::vector<std::string> DropReasonLabels() {
  std::vector<std::string> out;
  for (const DropReason& r : kDropReasons) out.emplace_back(r.label);
  return out;
}

// The readEach of the dropped row. FamilySet calls it with i from 0 up to one less than the number
// of label values, which is the size of kDropReasons, so i always indexes the array; there is no
// bounds check here.
RowValue DroppedPackets(const ServerCounters& c, size_t i) {
  // Applies the member pointer to the record, giving a reference to that reason's optional count.
  const std::optional<uint64_t>& n = c.*kDropReasons[i].count;
  // A reason the record has no count for yields no sample rather than a 0, so an unread line is
  // not reported as zero drops.
  if (!n) return std::nullopt;
  // uint64_t counts convert to double exactly up to 2^53; larger ones round to the nearest
  // representable double.
  return static_cast<double>(*n);
}

}  // namespace

// A function-local static: C++ runs its initialisation once, even with concurrent first calls, and
// the object lives until program exit. FamilySet relies on this, since it keeps only a reference
// to the rows.
const std::vector<FamilyRow<NtpStats>>& PeerTableRows() {
  // In the order each peer's samples are sent.
  static const std::vector<FamilyRow<NtpStats>> kRows = {
      {"ntp_drift_seconds",
       "Time drift in seconds",
       {"server"},
       "seconds (meaningless)",
       kGauge,
       &Field<&NtpStats::DriftSeconds>},
      {"ntp_stratum",
       "Current NTP stratum",
       {"server"},
       "stratum",
       kGauge,
       &Field<&NtpStats::Stratum>},
      {"ntp_rtt_seconds",
       "Round-trip time (RTT) in seconds",
       {"server"},
       "milliseconds",
       kGauge,
       &Field<&NtpStats::RTTSeconds>},
      {"ntp_reference_timestamp_seconds",
       "Reference timestamp in seconds",
       {"server"},
       "seconds",
       kGauge,
       &Field<&NtpStats::ReferenceTimestamp>},
      {"ntp_root_delay_seconds",
       "Root delay in seconds",
       {"server"},
       "milliseconds",
       kGauge,
       &Field<&NtpStats::RootDelaySeconds>},
      {"ntp_root_dispersion_seconds",
       "Root dispersion in seconds",
       {"server"},
       "milliseconds",
       kGauge,
       &Field<&NtpStats::RootDispersionSeconds>},
      {"ntp_root_distance_seconds",
       "Root distance in seconds",
       {"server"},
       "none",
       kGauge,
       &Field<&NtpStats::RootDistanceSeconds>},
      {"ntp_precision_seconds",
       "Time precision in seconds",
       {"server"},
       "milliseconds",
       kGauge,
       &Field<&NtpStats::PrecisionSeconds>},
      {"ntp_leap", "Leap second indicator", {"server"}, "none", kGauge, &Field<&NtpStats::Leap>},
      {"ntp_server_reachable",
       "Whether the NTP server is reachable",
       {"server"},
       "0 or 1",
       kGauge,
       &Field<&NtpStats::Reachable>},
  };
  return kRows;
}

// The scrape's own results. ntp_scrape_errors_total has no field of its own: its lambda sends 0
// when success tests true and 1 otherwise, the complement of ntp_scrape_success.
const std::vector<FamilyRow<ScrapeValues>>& ScrapeRows() {
  // In the order they are sent, after the peers.
  static const std::vector<FamilyRow<ScrapeValues>> kRows = {
      {"ntp_build_info",
       "Build information of the NTP tool",
       {"version"},
       "none",
       kGauge,
       [](const ScrapeValues& v) -> RowValue {
         // With no version known the row sends nothing. This also guards the label lambda below,
         // which dereferences buildInfoVersion; FamilySet calls labelValues only after read has
         // returned a value.
         if (!v.buildInfoVersion) return std::nullopt;
         // An info family: the value is always 1 and the information is carried in the version
         // label.
         return 1;
       },
       [](const ScrapeValues& v) { return std::vector<std::string>{*v.buildInfoVersion}; }},
      {"ntp_scrape_success",
       "Whether the NTP scrape was successful",
       {},
       "0 or 1",
       kGauge,
       &Field<&ScrapeValues::success>},
      {"ntp_scrape_errors_total",
       "Total number of scrape errors",
       {},
       "0 or 1",
       kGauge,
       [](const ScrapeValues& v) -> RowValue { return v.success ? 0 : 1; }},
      {"ntp_scrape_retries_total",
       "Total number of scrape retries",
       {},
       "count",
       kGauge,
       &Field<&ScrapeValues::retries>},
      {"ntp_scrape_duration_seconds",
       "Time taken to scrape NTP metrics",
       {},
       "seconds (real)",
       kGauge,
       &Field<&ScrapeValues::durationSeconds>},
  };
  return kRows;
}

// Rows of the extended per-peer record, sent once per peer with that peer's key. Rows with a
// chronyHelp take that text when the set is built with HelpFor::kChrony; the others keep one help
// for both daemons.
const std::vector<FamilyRow<PeerValues>>& PeerRows() {
  static const std::vector<FamilyRow<PeerValues>> kRows = {
      {"ntp_peer_info",
       "Peer of the NTP daemon with its reference ID and association type, from the remote, "
       "refid and t columns of ntpq -p; always 1",
       {"peer", "refid", "type"},
       "none",
       kGauge,
       [](const PeerValues&) -> RowValue { return 1; },
       [](const PeerValues& p) {
         // Label values in the order of labels {peer, refid, type}. A fresh vector is made per
         // peer on each scrape. It is passed as is to a queue, or wrapped in its own shared
         // pointer for a batch, unlike the rows that share the peer's key.
         return std::vector<std::string>{p.peer, p.refid, p.type};
       },
       "Source of chronyd with an empty reference ID and ntpd's association type (^ u, = s, # "
       "l), from the Name and M columns of chronyc sources; always 1"},
      {"ntp_peer_selection",
       "Selection state of the peer from its tally mark in ntpq -p, as the select code of the "
       "peer status word: 0 rejected, 1 falseticker, 2 excess, 3 outlier, 4 candidate, 5 backup, "
       "6 system peer, 7 PPS peer",
       {"peer"},
       "code",
       kGauge,
       &Field<&PeerValues::selection>,
       nullptr,
       "Selection state of the source as ntpd's select code, from the S column of chronyc "
       "sources: * 6, + 4, - 3, x 1, ~ and ? 0"},
      {"ntp_peer_stratum",
       "Stratum of the peer (16: unsynchronised), from the st column of ntpq -p",
       {"peer"},
       "stratum",
       kGauge,
       &Field<&PeerValues::stratum>,
       nullptr,
       "Stratum of the source (16: unsynchronised), from the Stratum column of chronyc sources"},
      {"ntp_peer_when_seconds",
       "Seconds since the peer was last heard from, from the when column of ntpq -p",
       {"peer"},
       "seconds",
       kGauge,
       &Field<&PeerValues::whenSeconds>,
       nullptr,
       "Seconds since the last good sample of the source, from the LastRx column of chronyc "
       "sources; absent while it was never heard from"},
      {"ntp_peer_poll_seconds",
       "Poll interval of the peer in seconds, from the poll column of ntpq -p",
       {"peer"},
       "seconds",
       kGauge,
       &Field<&PeerValues::pollSeconds>,
       nullptr,
       "Poll interval of the source in seconds, 2 to the power of the Poll column of chronyc "
       "sources"},
      {"ntp_peer_reach",
       "Reach register of the peer as a number, one bit per poll of the last eight (255: all "
       "answered), from the octal reach column of ntpq -p",
       {"peer"},
       "register",
       kGauge,
       &Field<&PeerValues::reach>,
       nullptr,
       "Reach register of the source as a number, one bit per poll of the last eight (255: all "
       "answered), from the octal Reach column of chronyc sources"},
      {"ntp_peer_reach_ratio",
       "Share of the last eight polls of the peer that were answered (set bits of the reach "
       "register / 8), from the reach column of ntpq -p",
       {"peer"},
       "ratio",
       kGauge,
       [](const PeerValues& p) -> RowValue {
         // Without a reach register there is no ratio, just as ntp_peer_reach sends nothing then.
         if (!p.reach) return std::nullopt;
         // std::popcount needs an unsigned type, hence the cast. Example: reach octal 377 is 255,
         // eight bits set, ratio 1.0; octal 376 is 254, seven bits, 0.875; reach 0 gives 0.0,
         // which is still sent.
         return std::popcount(static_cast<unsigned>(*p.reach)) / 8.0;
       },
       nullptr,
       "Share of the last eight polls of the source that were answered (set bits of the reach "
       "register / 8), from the Reach column of chronyc sources"},
      {"ntp_peer_delay_seconds",
       "Round-trip delay to the peer in seconds, from the delay column of ntpq -p (milliseconds "
       "/ 1000)",
       {"peer"},
       "seconds",
       kGauge,
       &Field<&PeerValues::delaySeconds>},
      {"ntp_peer_offset_seconds",
       "Offset of the peer's clock from the local clock in seconds, from the offset column of "
       "ntpq -p (milliseconds / 1000)",
       {"peer"},
       "seconds",
       kGauge,
       &Field<&PeerValues::offsetSeconds>,
       nullptr,
       "Offset of the source's clock from the local clock in seconds (ntpd's sign), from the "
       "negated AdjustedOffset column of chronyc sources"},
      {"ntp_peer_jitter_seconds",
       "Jitter of the peer's offset in seconds, from the jitter column of ntpq -p (milliseconds "
       "/ 1000)",
       {"peer"},
       "seconds",
       kGauge,
       &Field<&PeerValues::jitterSeconds>,
       nullptr,
       "Standard deviation of the source's samples in seconds, from the StdDev column of chronyc "
       "sourcestats"},
  };
  return kRows;
}

// Its single row reads errorBoundSeconds through Field and is labelled with the key passed to
// Send, like the Field rows of PeerRows.
const std::vector<FamilyRow<PeerValues>>& ChronyPeerRows() {
  static const std::vector<FamilyRow<PeerValues>> kRows = {
      {"ntp_peer_error_bound_seconds",
       "Error bound of the last sample of the source in seconds, from the Error column of chronyc "
       "sources",
       {"peer"},
       "seconds",
       kGauge,
       &Field<&PeerValues::errorBoundSeconds>},
  };
  return kRows;
}

// ntp_daemon_info reads nothing from the record: its value 1 and its label value "chrony" are both
// constant, so a set built from this table always sends it. The other four rows each read one
// field through Field.
const std::vector<FamilyRow<ChronySysValues>>& ChronySysRows() {
  static const std::vector<FamilyRow<ChronySysValues>> kRows = {
      {"ntp_daemon_info",
       "NTP daemon that answers the scrapes, sent when it is chrony; always 1",
       {"daemon"},
       "none",
       kGauge,
       [](const ChronySysValues&) -> RowValue { return 1; },
       [](const ChronySysValues&) { return std::vector<std::string>{"chrony"}; }},
      {"ntp_sys_slew_pending_seconds",
       "Correction still being slewed into the system clock in seconds, positive while the "
       "system clock is behind, from the SystemTime field of chronyc tracking",
       {},
       "seconds",
       kGauge,
       &Field<&ChronySysValues::slewPendingSeconds>},
      {"ntp_sys_rms_offset_seconds",
       "Long-term average of the offset at clock updates in seconds, from the RMSOffset field "
       "of chronyc tracking",
       {},
       "seconds",
       kGauge,
       &Field<&ChronySysValues::rmsOffsetSeconds>},
      {"ntp_sys_frequency_skew_ratio",
       "Error bound of the local clock's frequency as a ratio, from the Skew field of chronyc "
       "tracking (ppm / 1e6)",
       {},
       "ratio",
       kGauge,
       &Field<&ChronySysValues::frequencySkewRatio>},
      {"ntp_sys_update_interval_seconds",
       "Seconds between the last two clock updates, from the UpdateInterval field of chronyc "
       "tracking",
       {},
       "seconds",
       kGauge,
       &Field<&ChronySysValues::updateIntervalSeconds>},
  };
  return kRows;
}

// System variables of the daemon. Most rows read one field through Field, and the chronyHelp of a
// row describes how the same field is filled from chronyc tracking rather than ntpq -c rv.
const std::vector<FamilyRow<SysValues>>& SysRows() {
  // ntp_sys_scrape_success is derived from stratum alone: 1 when stratum tests true, 0 otherwise.
  // Unlike the Field rows, it therefore gives a sample on every send, even when the other families
  // of this table are absent.
  static const std::vector<FamilyRow<SysValues>> kRows = {
      {"ntp_sys_scrape_success",
       "Whether ntpq -c rv answered with the NTP daemon's variables, stratum included (1) or not "
       "(0)",
       {},
       "0 or 1",
       kGauge,
       [](const SysValues& v) -> RowValue { return v.stratum ? 1 : 0; },
       nullptr,
       "Whether chronyc tracking answered with a readable tracking line (1) or not (0)"},
      {"ntp_sys_info",
       "Version, operating system and processor of the NTP daemon, from the version, system and "
       "processor variables of ntpq -c rv; always 1",
       {"version", "system", "processor"},
       "none",
       kGauge,
       [](const SysValues& v) -> RowValue {
         // No info means no sample. This also guards the label lambda, which copies info's
         // elements in order as the label values; they must line up one for one with version,
         // system and processor.
         if (!v.info) return std::nullopt;
         return 1;
       },
       [](const SysValues& v) { return std::vector<std::string>(v.info->begin(), v.info->end()); }},
      {"ntp_sys_stratum",
       "Stratum of the NTP daemon (16: unsynchronised), from the stratum variable of ntpq -c rv",
       {},
       "stratum",
       kGauge,
       &Field<&SysValues::stratum>,
       nullptr,
       "Stratum of chronyd (16: unsynchronised), from the Stratum field of chronyc tracking"},
      {"ntp_sys_leap",
       "Leap indicator of the NTP daemon (0 none, 1 second to insert, 2 to delete, 3 alarm: not "
       "synchronised), from the leap bits of ntpq -c rv",
       {},
       "code",
       kGauge,
       &Field<&SysValues::leap>,
       nullptr,
       "Leap indicator of chronyd in ntpd's codes (0 normal, 1 second to insert, 2 to delete, 3 "
       "not synchronised), from the LeapStatus field of chronyc tracking"},
      {"ntp_sys_synchronized",
       "Whether the NTP daemon is synchronised: leap indicator not 3 and stratum 1 to 15, from "
       "ntpq -c rv",
       {},
       "0 or 1",
       kGauge,
       &Field<&SysValues::synchronized>,
       nullptr,
       "Whether chronyd is synchronised: leap status not 'Not synchronised' and stratum 1 to 15, "
       "from chronyc tracking"},
      {"ntp_sys_offset_seconds",
       "Offset of the local clock from the system peer in seconds, from the offset variable of "
       "ntpq -c rv (milliseconds / 1000)",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::offsetSeconds>,
       nullptr,
       "Offset of the reference from the local clock at the last clock update in seconds (ntpd's "
       "sign), from the negated LastOffset field of chronyc tracking"},
      {"ntp_sys_jitter_seconds",
       "Jitter of the combined offset of the selected peers in seconds, from the sys_jitter "
       "variable of ntpq -c rv (milliseconds / 1000)",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::jitterSeconds>},
      {"ntp_sys_clock_jitter_seconds",
       "Jitter of the local clock in seconds, from the clk_jitter variable of ntpq -c rv "
       "(milliseconds / 1000)",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::clockJitterSeconds>},
      {"ntp_sys_frequency_adjustment_ratio",
       "Frequency correction applied to the local clock as a ratio, from the frequency variable "
       "of ntpq -c rv (ppm / 1e6)",
       {},
       "ratio",
       kGauge,
       &Field<&SysValues::frequencyRatio>,
       nullptr,
       "Frequency correction applied to the local clock as a ratio (ntpd's sign), from the "
       "negated Frequency field of chronyc tracking (ppm / 1e6)"},
      {"ntp_sys_clock_wander_ratio",
       "Wander of the local clock's frequency as a ratio, from the clk_wander variable of ntpq "
       "-c rv (ppm / 1e6)",
       {},
       "ratio",
       kGauge,
       &Field<&SysValues::clockWanderRatio>},
      {"ntp_sys_root_delay_seconds",
       "Round-trip delay to the primary reference clock in seconds, from the rootdelay variable "
       "of ntpq -c rv (milliseconds / 1000)",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::rootDelaySeconds>,
       nullptr,
       "Round-trip delay to the primary reference clock in seconds, from the RootDelay field of "
       "chronyc tracking"},
      {"ntp_sys_root_dispersion_seconds",
       "Dispersion accumulated up to the primary reference clock in seconds, from the rootdisp "
       "variable of ntpq -c rv (milliseconds / 1000)",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::rootDispersionSeconds>,
       nullptr,
       "Dispersion accumulated up to the primary reference clock in seconds, from the "
       "RootDispersion field of chronyc tracking"},
      {"ntp_sys_root_distance_seconds",
       "Root distance, the bound on the local clock's error, in seconds, from the rootdist "
       "variable of ntpq -c rv, or rootdelay / 2 + rootdisp where it is not printed "
       "(milliseconds / 1000)",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::rootDistanceSeconds>,
       nullptr,
       "Root distance, the bound on the local clock's error, in seconds: RootDelay / 2 + "
       "RootDispersion of chronyc tracking"},
      {"ntp_sys_precision_seconds",
       "Precision of the local clock in seconds, 2 to the power of the precision variable of "
       "ntpq -c rv",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::precisionSeconds>},
      {"ntp_sys_poll_seconds",
       "Poll interval of the clock discipline in seconds, 2 to the power of the tc variable of "
       "ntpq -c rv",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::pollSeconds>},
      {"ntp_sys_reference_timestamp_seconds",
       "Time the local clock was last updated from its reference, as Unix seconds, from the "
       "reftime variable of ntpq -c rv; absent while the daemon was never synchronised",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::referenceTimestampSeconds>,
       nullptr,
       "Time of the last measurement from the reference, as Unix seconds, from the RefTime field "
       "of chronyc tracking; absent while there was none"},
      {"ntp_sys_tai_offset_seconds",
       "Offset of TAI from UTC in seconds, from the tai variable of ntpq -c rv where printed",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::taiOffsetSeconds>},
      {"ntp_sys_leap_file_expiry_timestamp_seconds",
       "Expiry date of the leap-second list the NTP daemon loaded, as Unix seconds, from the "
       "expire variable of ntpq -c rv; absent without a leap-second file",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::leapFileExpirySeconds>},
      {"ntp_sys_leap_second_last_timestamp_seconds",
       "Date of the last leap second in the leap-second list the NTP daemon loaded, as Unix "
       "seconds, from the leapsec variable of ntpq -c rv; absent without a leap-second file",
       {},
       "seconds",
       kGauge,
       &Field<&SysValues::lastLeapSecondSeconds>},
  };
  return kRows;
}

// Counters from ntpq -c sysstats. Every row but the dropped one reads one field. The dropped row
// uses designated initializers so that read, labelValues and chronyHelp keep their defaults;
// FamilySet tests readEach first, so the null read is never called.
const std::vector<FamilyRow<ServerCounters>>& ServerCounterRows() {
  // DropReasonLabels runs once, while this static table is initialised, filling eachLabelValue
  // with the five reason names in kDropReasons order. The dropped row then sends one sample per
  // reason whose count is present, keyed by the reason alone rather than by the key passed to
  // Send.
  static const std::vector<FamilyRow<ServerCounters>> kRows = {
      {"ntp_sys_uptime_seconds",
       "Seconds since the NTP daemon started, from the uptime line of ntpq -c sysstats",
       {},
       "seconds",
       kGauge,
       &Field<&ServerCounters::uptimeSeconds>},
      {"ntp_server_packets_received_total",
       "Packets the NTP daemon received since it started, from the packets received line of ntpq "
       "-c sysstats",
       {},
       "packets",
       kCounter,
       &Field<&ServerCounters::received>},
      {"ntp_server_packets_processed_total",
       "Packets the NTP daemon processed for time since it started, from the processed for time "
       "line of ntpq -c sysstats",
       {},
       "packets",
       kCounter,
       &Field<&ServerCounters::processed>},
      {.name = "ntp_server_packets_dropped_total",
       .help = "Packets the NTP daemon dropped since it started, by reason: bad_format, "
               "authentication, declined, restricted and rate_limited, from the bad length or "
               "format, authentication failed, declined, restricted and rate limited lines of "
               "ntpq -c sysstats",
       .labels = {"reason"},
       .unit = "packets",
       .type = kCounter,
       .eachLabelValue = DropReasonLabels(),
       .readEach = &DroppedPackets},
      {"ntp_server_kod_responses_total",
       "Kiss-o'-death responses the NTP daemon sent since it started, from the KoD responses line "
       "of ntpq -c sysstats",
       {},
       "responses",
       kCounter,
       &Field<&ServerCounters::kodResponses>},
  };
  return kRows;
}

}  // namespace sg::metrics
