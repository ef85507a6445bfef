/*
 * Keeps a lock-guarded list of borrowed Metric pointers that acts as one collector. Register
 * appends under the exclusive lock and GetMetrics copies the list under the shared lock. Collect
 * and Configure then walk that copy without any lock. One process-wide instance is built once and
 * reached through the free functions.
 */
#include "exporter/registry.h"

#include <cstdlib>
#include <mutex>

#include "log/log.h"

namespace sg::exporter {

void Registry::Register(Metric* m) {
  std::unique_lock lock(mu);
  metrics.push_back(m);
}

std::vector<Metric*> Registry::GetMetrics() {
  std::shared_lock lock(mu);
  return metrics;
}

void Registry::Collect(prom::MetricQueue& queue) {
  // Walking a copy means a Metric may call Register during collection without deadlocking on mu.
  for (Metric* m : GetMetrics()) m->Collect(queue);
}

void Registry::Describe(prom::DescQueue&) {}

void Registry::Configure(const Config& config) {
  for (Metric* m : GetMetrics()) m->Configure(config);
}

Registry* NewRegistry() { return new Registry(); }

Registry& DefaultRegistry() {
  static Registry& registry = *NewRegistry();
  return registry;
}

void Register(Metric* m) { DefaultRegistry().Register(m); }

void ConfigureMetrics(const Config& config) { DefaultRegistry().Configure(config); }

void RegisterPrometheus(prom::Registry& promReg) {
  if (auto err = promReg.Register(&DefaultRegistry())) {
    SG_LOG(log::kFatal, "{}", err->message());
    std::abort();
  }
}

}  // namespace sg::exporter
