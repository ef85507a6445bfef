#pragma once

// The daemon's own state among the extended metrics: its variables in base units, and the
// ntp_sys_* families that carry them with the server's counters.

#include "metrics/family_row.h"
#include "metrics/sys_values.h"
#include "metrics/sys_vars.h"
#include "metrics/sysstats.h"
#include "prom/registry.h"

namespace sg::metrics {

/// Converts the variables: milliseconds and ppm to seconds and ratios, `precision` and `tc` to
/// 2^n seconds, `reftime` to Unix seconds, the leap bits to a number. The root distance is
/// `rootdist` where printed, else rootdelay / 2 + rootdisp. `info` is there when any of
/// version, system and processor is; a missing one is an empty label. The leap-second list's
/// `expire` and `leapsec` dates become Unix seconds (ReadLeapFileDates).
SysValues ConvertSystemVariables(const SystemVariables& vars);

/// The ntp_sys_* families (SysRows), sent from SysValues whichever daemon filled them, and the
/// server's counters (ServerCounterRows).
/// Thread safety: read-only after construction, safe to share.
class SysFamilies {
 public:
  /// With chrony's help texts where they differ.
  explicit SysFamilies(HelpFor help = HelpFor::kNtpd);

  /// Adds ntp_sys_scrape_success to `batch`, 1 when `values` is given and holds a stratum, else
  /// 0; and with a 1 every value that `values` holds, and every counter that `counters` holds
  /// when it is given (null: the counters could not be read, or the daemon has none).
  void Send(prom::MetricBatch& batch, const SysValues* values,
            const ServerCounters* counters = nullptr) const;

 private:
  FamilySet<SysValues> families_;
  FamilySet<ServerCounters> counterFamilies_;
};

}  // namespace sg::metrics
