/*
 * Turns values into Prometheus samples for one metric family. collect and both collectShared
 * overloads build a sample from the family's descriptor, type and label values. They replace
 * invalid UTF-8 in those values by way of ToValidUtf8 so the sample is kept, and they stop the
 * process when the library still refuses it. NewMetrics builds the descriptor from the name, help
 * and label names.
 */
#include "metrics/metrics.h"

#include <cstdlib>
#include <utility>

#include "base/utf8.h"
#include "log/log.h"

namespace sg::metrics {

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inInvalidRun = false;
  for (size_t i = 0; i < s.size();) {
    // A nonzero length is one whole valid sequence, copied as it is. Zero means no sequence starts
    // at i, and only that single byte is skipped.
    if (const size_t n = utf8::SequenceLength(s.substr(i)); n > 0) {
      out.append(s.substr(i, n));
      i += n;
      inInvalidRun = false;
      continue;
    }
    // Only the first byte of an invalid run writes U+FFFD, so two bad bytes in a row give a single
    // replacement.
    if (!inInvalidRun) out += "\xEF\xBF\xBD";
    inInvalidRun = true;
    ++i;
  }
  return out;
}

void baseMetrics::collect(prom::MetricQueue& queue, std::vector<std::string> labelValues,
                          double value) const {
  for (auto& v : labelValues) {
    // A peer name from ntpq output may carry any bytes; the sample is still worth exposing.
    if (!prom::ValidUtf8(v)) v = ToValidUtf8(v);
  }
  auto metric = prom::NewConstMetric(desc, type, value, std::move(labelValues));
  // A refusal at this point, such as a wrong label count, is a broken contract. Its message is
  // logged before the abort.
  if (!metric) {
    SG_LOG(log::kFatal, "{}", metric.error().message());
    std::abort();
  }
  queue.Send(std::move(metric).value());
}

void baseMetrics::collectShared(prom::MetricQueue& queue, prom::SharedLabelValues labelValues,
                                double value) const {
  // The library checks the values anyway; only a refusal needs a look at why.
  auto metric = prom::NewConstMetricShared(desc, type, value, labelValues);
  // The repair is tried only when the count matches, since no change to the texts can fix a wrong
  // count. It works on a copy, so the shared vector that other samples may point to stays
  // untouched.
  if (!metric && labelValues->size() == desc->variable_labels().size()) {
    std::vector<std::string> repaired = *labelValues;
    for (auto& v : repaired) {
      if (!prom::ValidUtf8(v)) v = ToValidUtf8(v);
    }
    metric = prom::NewConstMetricShared(
        desc, type, value, std::make_shared<const std::vector<std::string>>(std::move(repaired)));
  }
  if (!metric) {
    SG_LOG(log::kFatal, "{}", metric.error().message());
    std::abort();
  }
  queue.Send(std::move(metric).value());
}

void baseMetrics::collectShared(prom::MetricBatch& batch,
                                const prom::SharedLabelValues& labelValues, double value) const {
  Status err = batch.Add(desc, type, value, labelValues);
  // The same order as the queue overload: a Status that holds an error is a refusal, retried once
  // with repaired texts.
  if (err && labelValues->size() == desc->variable_labels().size()) {
    std::vector<std::string> repaired = *labelValues;
    for (auto& v : repaired) {
      if (!prom::ValidUtf8(v)) v = ToValidUtf8(v);
    }
    err = batch.Add(desc, type, value,
                    std::make_shared<const std::vector<std::string>>(std::move(repaired)));
  }
  if (err) {
    SG_LOG(log::kFatal, "{}", err->message());
    std::abort();
  }
}

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels,
                       prom::ValueType type) {
  // `labels` is passed here without a move, so it is still whole when it is moved into the result
  // below.
  auto desc = prom::NewDesc(std::move(name), std::move(help), labels);
  return baseMetrics{std::move(labels), std::move(desc), type};
}

}  // namespace sg::metrics
