#pragma once

// One metric family declared once: its name, help, labels, unit, type and where its value is
// read. The collector makes the descriptor from the row and, for each record of values, the
// sample. A table of rows serves any source that fills the same values record.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "metrics/metrics.h"
#include "prom/desc.h"
#include "prom/registry.h"

namespace sg::metrics {

/// What a row reads from a record: a sample value, or none. A plain pair rather than an
/// optional<double>, which GCC returns through memory: a byte stored, eight loaded, and the load
/// waits; read ten thousand times a scrape, that wait showed.
struct RowValue {
  double value = 0;
  bool present = false;

  RowValue() = default;
  RowValue(std::nullopt_t) {}
  RowValue(double v) : value(v), present(true) {}
  explicit operator bool() const { return present; }
  double operator*() const { return value; }
};

/// One family over records of type `Values`.
template <class Values>
struct FamilyRow {
  std::string name;
  std::string help;
  std::vector<std::string> labels;
  /// What the value counts or measures, as docs/metrics.md states it (not exposed).
  std::string unit;
  prom::ValueType type = prom::ValueType::kGauge;
  /// The value in `Values`; empty gives no sample.
  RowValue (*read)(const Values&) = nullptr;
  /// The label values, in the order of `labels`, when this family reads its own; null takes the
  /// record's shared key (e.g. the peer's name), so that all its families share one copy.
  std::vector<std::string> (*labelValues)(const Values&) = nullptr;
  /// The help when chrony answers, where the values come from other readings than ntpd's;
  /// empty: `help` serves both daemons.
  std::string chronyHelp = {};
  /// A family of one sample per value of its single label (a `reason`, say) lists those values
  /// here and reads the sample of the i-th of them with `readEach` (empty: no sample) instead of
  /// `read`; its key is that value alone.
  std::vector<std::string> eachLabelValue = {};
  RowValue (*readEach)(const Values&, size_t i) = nullptr;
};

/// Which daemon's wording the help texts of a family set take.
enum class HelpFor { kNtpd, kChrony };

namespace detail {
template <class T>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

/// Reads the member `Member` as a sample value: a number or bool as it is, an optional one when
/// it holds a value. `&Field<&Values::x>` is the `read` of a row.
template <auto Member>
RowValue Field(const typename detail::MemberOf<decltype(Member)>::Class& values) {
  const auto& x = values.*Member;
  if constexpr (detail::IsOptional<std::remove_cvref_t<decltype(x)>>::value) {
    if (!x) return {};
    return static_cast<double>(*x);
  } else {
    return static_cast<double>(x);
  }
}

/// The families of one row table, made once.
/// Thread safety: read-only after construction, safe to share.
template <class Values>
class FamilySet {
 public:
  /// `rows` is borrowed and must outlive the set (the tables are static).
  explicit FamilySet(const std::vector<FamilyRow<Values>>& rows, HelpFor help = HelpFor::kNtpd)
      : rows_(rows) {
    families_.reserve(rows.size());
    eachKeys_.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const FamilyRow<Values>& r = rows[i];
      const bool chrony = help == HelpFor::kChrony && !r.chronyHelp.empty();
      families_.push_back(NewMetrics(r.name, chrony ? r.chronyHelp : r.help, r.labels, r.type));
      // Made once: every scrape's samples share them.
      for (const std::string& v : r.eachLabelValue) {
        eachKeys_[i].push_back(std::make_shared<const std::vector<std::string>>(1, v));
      }
    }
  }

  size_t size() const { return rows_.size(); }

  /// Adds to `batch`, in row order, one sample per row whose value `values` holds, labelled with
  /// `key` unless the row reads its own label values, and one per label value of a row that
  /// reads each.
  void Send(prom::MetricBatch& batch, const Values& values,
            const prom::SharedLabelValues& key) const {
    SendTo(batch, values, key);
  }

  /// The same, each sample sent to `queue` on its own.
  void Send(prom::MetricQueue& queue, const Values& values,
            const prom::SharedLabelValues& key) const {
    SendTo(queue, values, key);
  }

 private:
  template <class Sink>
  void SendTo(Sink& sink, const Values& values, const prom::SharedLabelValues& key) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
      const FamilyRow<Values>& r = rows_[i];
      if (r.readEach != nullptr) {
        for (size_t j = 0; j < eachKeys_[i].size(); ++j) {
          if (RowValue v = r.readEach(values, j)) {
            families_[i].collectShared(sink, eachKeys_[i][j], *v);
          }
        }
        continue;
      }
      RowValue v = r.read(values);
      if (!v) continue;
      if (r.labelValues == nullptr) {
        families_[i].collectShared(sink, key, *v);
      } else if constexpr (std::is_same_v<Sink, prom::MetricQueue>) {
        families_[i].collect(sink, r.labelValues(values), *v);
      } else {
        families_[i].collectShared(
            sink, std::make_shared<const std::vector<std::string>>(r.labelValues(values)), *v);
      }
    }
  }

  const std::vector<FamilyRow<Values>>& rows_;
  std::vector<baseMetrics> families_;
  // Per row, the keys of its eachLabelValue.
  std::vector<std::vector<prom::SharedLabelValues>> eachKeys_;
};

}  // namespace sg::metrics
