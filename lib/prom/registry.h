#pragma once

// A small metrics library: descriptors, constant samples, collectors and a registry that gathers
// them into sorted, checked metric families. It knows nothing of NTP.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace sg::prom {

/// The value types of the client data model, numbered as the library's users expect.
enum class ValueType : int { kCounter = 1, kGauge = 2, kUntyped = 3 };

/// Describes one metric family: fully qualified name, help text and variable label names.
/// Immutable once built; shared by every sample made from it.
/// Thread safety: read-only, safe to share.
class Desc {
 public:
  Desc(std::string fqName, std::string help, std::vector<std::string> variableLabels);

  const std::string& fqName() const { return fqName_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& variableLabels() const { return variableLabels_; }
  /// Indices into variableLabels() in byte order of the label names: the order in which label
  /// pairs are exposed and compared.
  const std::vector<size_t>& labelOrder() const { return labelOrder_; }
  /// True when the name and every label name are valid classic names.
  bool validNames() const { return validNames_; }
  size_t nameHash() const { return nameHash_; }

 private:
  std::string fqName_;
  std::string help_;
  std::vector<std::string> variableLabels_;
  std::vector<size_t> labelOrder_;
  bool validNames_;
  size_t nameHash_;
};

std::shared_ptr<const Desc> NewDesc(std::string fqName, std::string help,
                                    std::vector<std::string> variableLabels);

/// Label values shared by several samples, e.g. one peer's name in each of its families.
using SharedLabelValues = std::shared_ptr<const std::vector<std::string>>;

/// One sample: a descriptor, label values in the descriptor's label order, a value.
class ConstMetric {
 public:
  const Desc& desc() const { return *desc_; }
  ValueType type() const { return type_; }
  double value() const { return value_; }
  const std::vector<std::string>& labelValues() const { return *labelValues_; }

 private:
  friend class MetricBatch;
  friend class MetricQueue;
  friend Result<ConstMetric> NewConstMetric(std::shared_ptr<const Desc>, ValueType, double,
                                            std::vector<std::string>);
  friend Result<ConstMetric> NewConstMetricShared(std::shared_ptr<const Desc>, ValueType, double,
                                                  SharedLabelValues);
  ConstMetric(const Desc* desc, const std::vector<std::string>* labelValues, ValueType type,
              double value, std::shared_ptr<const void> owner)
      : desc_(desc),
        labelValues_(labelValues),
        value_(value),
        type_(type),
        owner_(std::move(owner)) {}

  // Borrowed from owner_, or, when owner_ is null, from whatever holds the sample: a batch, or
  // the family it was gathered into. Samples are counted in the thousands per scrape, so they
  // carry no reference counts of their own there.
  const Desc* desc_;
  const std::vector<std::string>* labelValues_;
  double value_;
  ValueType type_;
  std::shared_ptr<const void> owner_;
};

/// Builds a constant sample. Refuses a number of label values that differs from the number of
/// the descriptor's label names, and label values that are not valid UTF-8.
Result<ConstMetric> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type, double value,
                                   std::vector<std::string> labelValues);
/// The same with label values shared with other samples (not null): no copy of the texts.
Result<ConstMetric> NewConstMetricShared(std::shared_ptr<const Desc> desc, ValueType type,
                                         double value, SharedLabelValues labelValues);

/// Samples handed over in one go. The batch holds one reference to each descriptor and each set
/// of label values its samples use, however many samples share them, and checks a set of label
/// values once. Cheaper than single samples when they are counted in thousands.
/// Thread safety: none; one batch is filled by one thread.
class MetricBatch {
 public:
  /// Adds a sample; refuses what NewConstMetricShared refuses. `desc` and `labelValues` (not
  /// null) are referenced once however many samples use them in a row.
  Status Add(const std::shared_ptr<const Desc>& desc, ValueType type, double value,
             const SharedLabelValues& labelValues);
  bool empty() const { return samples_.empty(); }

 private:
  friend class MetricQueue;
  std::vector<std::shared_ptr<const Desc>> descs_;
  std::vector<SharedLabelValues> labelSets_;
  std::vector<ConstMetric> samples_;
};

/// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(std::string_view s);

/// The send side of the sample queue handed to Collector::Collect.
/// Thread safety: Send may be called from any thread while Collect runs.
class MetricQueue {
 public:
  virtual ~MetricQueue() = default;
  /// Hands one sample to the gathering side; may wait while the queue is full.
  virtual void Send(ConstMetric metric) = 0;
  /// Hands over the samples of `batch` in their order. The default sends each one on its own,
  /// sharing one reference to the batch's descriptors and label values.
  virtual void SendBatch(MetricBatch batch);

 protected:
  /// The samples of `batch` and, apart, what keeps their descriptors and label values alive.
  static std::vector<ConstMetric> TakeSamples(MetricBatch& batch,
                                              std::vector<std::shared_ptr<const void>>& keep);
  /// The descriptor of `metric` when the sample keeps it alive itself; null when it borrows it.
  static std::shared_ptr<const Desc> OwnedDesc(const ConstMetric& metric);
};

/// The send side of the descriptor queue handed to Collector::Describe.
class DescQueue {
 public:
  virtual ~DescQueue() = default;
  virtual void Send(std::shared_ptr<const Desc> desc) = 0;
};

/// A source of samples. A collector whose Describe sends nothing is unchecked: its samples are
/// checked only against each other at gather time.
/// Thread safety: Collect may run in several gathers at once.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(MetricQueue& queue) = 0;
  virtual void Describe(DescQueue& queue) = 0;
};

/// The samples of one name, sorted by label values.
struct Family {
  std::shared_ptr<const Desc> desc;  // of the family's first sample: name and help
  ValueType type = ValueType::kUntyped;
  std::vector<ConstMetric> metrics;
  /// Keeps alive what samples of `metrics` borrow (shared by the families of one gather).
  std::shared_ptr<const void> keepAlive = nullptr;

  const std::string& name() const { return desc->fqName(); }
  const std::string& help() const { return desc->help(); }
};

/// The outcome of one gather: families sorted by name (none empty), and every check failure.
struct Gathered {
  std::vector<Family> families;
  std::vector<Error> errors;
};

/// A registry of collectors, gathered anew on every call.
/// Thread safety: Register and Gather may be called from any thread, Gather concurrently.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  /// Files `collector` (borrowed; it must outlive the registry). A collector that describes
  /// itself is refused when a descriptor is invalid or its name is already registered.
  Status Register(Collector* collector);

  /// Collects every registered collector now, checks and sorts the samples.
  Gathered Gather();

 private:
  struct Entry {
    Collector* collector;
    std::vector<std::shared_ptr<const Desc>> descs;  // empty for an unchecked collector
  };

  // Guards collectors_ and names_.
  std::shared_mutex mu_;
  std::vector<Entry> collectors_;
  std::vector<std::string> names_;  // names described by checked collectors
  // Samples accepted by the last gather: sizes the next one's tables. Only a hint.
  std::atomic<size_t> sizeHint_{0};
  // Guards familySizeHint_.
  std::mutex hintMu_;
  // Family sizes of the last gather, in the order the families were made. Only a hint.
  std::vector<size_t> familySizeHint_;
};

/// The "%q" form of a text: double-quoted, with backslash escapes for quotes, backslashes,
/// control characters (C0 and DEL as \n, \r, \t or \xNN; C1 as \uNNNN), the line and paragraph
/// separators U+2028 and U+2029 (\uNNNN), and bytes that are not valid UTF-8 (\xNN).
std::string Quote(std::string_view s);

/// Appends a sample value as the text format writes it: "+Inf", "-Inf", "NaN", or the shortest
/// form that reads back to the same double, in exponent form below 1e-4 and from 1e+06 up.
/// Negative zero is written "0".
void AppendFloat(std::string& out, double value);
/// Room that WriteFloat may need.
inline constexpr size_t kMaxFloatText = 32;
/// Writes the text of AppendFloat at `out`, which has kMaxFloatText bytes of room, and returns
/// the end of what it wrote.
char* WriteFloat(char* out, double value);

/// "counter", "gauge" or "untyped": the word the text format and error messages use.
std::string_view TypeWord(ValueType type);

/// [a-zA-Z_:][a-zA-Z0-9_:]*
bool ValidMetricName(std::string_view name);
/// [a-zA-Z_][a-zA-Z0-9_]*
bool ValidLabelName(std::string_view name);

}  // namespace sg::prom
