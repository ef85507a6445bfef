#pragma once

// The daemon's own state among the extended metrics: its variables in base units, and the
// ntp_sys_* families that carry them.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "metrics/metrics.h"
#include "metrics/sys_vars.h"
#include "prom/registry.h"

namespace sg::metrics {

/// The daemon's variables in base units. An empty value was missing or not readable, and gives
/// no sample.
struct SysValues {
  std::optional<std::array<std::string, 3>> info;  // version, system, processor
  std::optional<double> stratum;
  std::optional<double> leap;
  std::optional<double> synchronized;
  std::optional<double> offsetSeconds;
  std::optional<double> jitterSeconds;
  std::optional<double> clockJitterSeconds;
  std::optional<double> frequencyRatio;
  std::optional<double> clockWanderRatio;
  std::optional<double> rootDelaySeconds;
  std::optional<double> rootDispersionSeconds;
  std::optional<double> rootDistanceSeconds;
  std::optional<double> precisionSeconds;
  std::optional<double> pollSeconds;
  std::optional<double> referenceTimestampSeconds;
  std::optional<double> taiOffsetSeconds;
};

/// Converts the variables: milliseconds and ppm to seconds and ratios, `precision` and `tc` to
/// 2^n seconds, `reftime` to Unix seconds, the leap bits to a number. The root distance is
/// `rootdist` where printed, else rootdelay / 2 + rootdisp. `info` is there when any of
/// version, system and processor is; a missing one is an empty label.
SysValues ConvertSystemVariables(const SystemVariables& vars);

/// The ntp_sys_* families.
/// Thread safety: read-only after construction, safe to share.
class SysFamilies {
 public:
  SysFamilies();

  /// Adds ntp_sys_scrape_success to `batch`, 1 when `values` is given and holds a stratum, else
  /// 0; and with a 1 every value that `values` holds.
  void Send(prom::MetricBatch& batch, const SysValues* values) const;

 private:
  std::vector<baseMetrics> families_;
};

}  // namespace sg::metrics
