#pragma once

// The service's own collector registry: a list of `Metric`s registered in the metrics library
// as one unchecked collector.

#include <shared_mutex>
#include <vector>

#include "exporter/config.h"
#include "prom/registry.h"

namespace sg::exporter {

/// A collector of the service: emits zero or more samples into the queue, then returns.
/// Thread safety: Collect may run in several gathers at once.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(prom::MetricQueue& queue) = 0;
  /// Takes what it needs of the common configuration once that is read, before serving. The
  /// default takes nothing.
  virtual void Configure(const Config& /*config*/) {}
};

/// Registered `Metric`s in registration order; the list never shrinks.
/// Thread safety: every member may be called from any thread.
class Registry final : public prom::Collector {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// Appends `m` (borrowed; it must live as long as the registry). No duplicate check.
  void Register(Metric* m);
  /// The list at the moment of the call; later registrations do not show in it.
  std::vector<Metric*> GetMetrics();

  /// Calls each listed Metric in list order in the calling thread, without holding `mu`.
  void Collect(prom::MetricQueue& queue) override;
  /// Sends nothing, so the metrics library files this registry as unchecked.
  void Describe(prom::DescQueue& queue) override;
  /// Hands `config` to each listed Metric in list order.
  void Configure(const Config& config);

 private:
  std::vector<Metric*> metrics;
  // Guards metrics.
  std::shared_mutex mu;
};

/// A new, empty registry (never destroyed by the callers of this service).
Registry* NewRegistry();

/// The process-wide registry: built on first use and never destroyed, since a gather may still
/// be collecting while the process exits.
Registry& DefaultRegistry();

/// Registers `m` in the process-wide registry.
void Register(Metric* m);

/// Hands the common configuration to the Metrics of the process-wide registry.
void ConfigureMetrics(const Config& config);

/// Registers the process-wide registry as one collector in `promReg`. A refused registration
/// is a broken contract and stops the process.
void RegisterPrometheus(prom::Registry& promReg);

}  // namespace sg::exporter
