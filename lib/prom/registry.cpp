#include "prom/registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/utf8.h"

namespace sg::prom {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TypeName(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return "COUNTER";
    case ValueType::kGauge:
      return "GAUGE";
    case ValueType::kUntyped:
      return "UNTYPED";
  }
  return "UNKNOWN";
}

// The sample as error messages show it: its label pairs (in label-name order) and its value,
// each element followed by a space.
std::string SampleText(const ConstMetric& m) {
  std::string out;
  const auto& names = m.desc().variableLabels();
  for (size_t i : m.desc().labelOrder()) {
    out += "label:<name:";
    out += Quote(names[i]);
    out += " value:";
    out += Quote(m.labelValues()[i]);
    out += " > ";
  }
  out += TypeWord(m.type());
  out += ":<value:";
  AppendFloat(out, m.value());
  out += " > ";
  return out;
}

// A hash of the name and the label values in label-name order. Each text is hashed on its own
// and mixed in, so that ("ab","c") and ("a","bc") differ.
uint64_t SampleHash(const ConstMetric& m) {
  uint64_t h = 14695981039346656037ULL;
  auto add = [&h](std::string_view s) {
    h ^= std::hash<std::string_view>{}(s) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  };
  h ^= m.desc().nameHash();
  for (size_t i : m.desc().labelOrder()) add(m.labelValues()[i]);
  return h;
}

bool LessByLabelValues(const ConstMetric& a, const ConstMetric& b) {
  const auto& av = a.labelValues();
  const auto& bv = b.labelValues();
  if (av.size() != bv.size()) return av.size() < bv.size();
  if (av.size() == 1) return av[0] < bv[0];
  const auto& ao = a.desc().labelOrder();
  const auto& bo = b.desc().labelOrder();
  for (size_t i = 0; i < av.size(); ++i) {
    // std::string compares bytes as unsigned char.
    const int c = av[ao[i]].compare(bv[bo[i]]);
    if (c != 0) return c < 0;
  }
  return false;
}

// Sorts through a compact array of keys: the eight bytes of the first label value that follow
// the prefix all first values share, as one big-endian integer. Most comparisons are then one
// integer comparison; equal keys fall back to comparing the texts.
void SortByLabelValues(std::vector<ConstMetric>& metrics) {
  if (std::is_sorted(metrics.begin(), metrics.end(), LessByLabelValues)) return;
  auto firstValue = [](const ConstMetric& m) -> std::string_view {
    const auto& values = m.labelValues();
    return values.empty() ? std::string_view() : values[m.desc().labelOrder()[0]];
  };
  const std::string_view first0 = firstValue(metrics[0]);
  size_t common = first0.size();
  for (const ConstMetric& m : metrics) {
    const std::string_view v = firstValue(m);
    const size_t n = std::min(common, v.size());
    common = std::mismatch(v.begin(), v.begin() + n, first0.begin()).first - v.begin();
  }
  struct Key {
    uint64_t window;
    std::string_view first;
    uint32_t count;
    uint32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(metrics.size());
  bool oneCount = true;
  uint64_t differing = 0;  // bits in which some window differs from the first
  for (size_t i = 0; i < metrics.size(); ++i) {
    const std::string_view v = firstValue(metrics[i]);
    uint64_t window = 0;
    for (size_t j = 0; j < 8; ++j) {
      const size_t at = common + j;
      window = (window << 8) | (at < v.size() ? static_cast<unsigned char>(v[at]) : 0);
    }
    keys.push_back(Key{window, v, static_cast<uint32_t>(metrics[i].labelValues().size()),
                       static_cast<uint32_t>(i)});
    oneCount = oneCount && keys[i].count == keys[0].count;
    differing |= window ^ keys[0].window;
  }
  auto less = [&metrics](const Key& a, const Key& b) {
    if (a.count != b.count) return a.count < b.count;
    if (a.window != b.window) return a.window < b.window;
    const int c = a.first.compare(b.first);
    if (c != 0 || a.count <= 1) return c < 0;
    return LessByLabelValues(metrics[a.index], metrics[b.index]);
  };
  if (!oneCount) {
    std::sort(keys.begin(), keys.end(), less);
  } else {
    // Radix sort by window, a byte at a time from the last, skipping the bytes all windows
    // share; then only runs of equal windows need the full comparison.
    std::vector<Key> spare(keys.size());
    for (int shift = 0; shift < 64; shift += 8) {
      if (((differing >> shift) & 0xFF) == 0) continue;
      std::array<size_t, 257> start{};
      for (const Key& k : keys) ++start[((k.window >> shift) & 0xFF) + 1];
      for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
      for (const Key& k : keys) spare[start[(k.window >> shift) & 0xFF]++] = k;
      keys.swap(spare);
    }
    for (size_t i = 0; i < keys.size();) {
      size_t j = i + 1;
      while (j < keys.size() && keys[j].window == keys[i].window) ++j;
      if (j - i > 1) std::sort(keys.begin() + i, keys.begin() + j, less);
      i = j;
    }
  }
  std::vector<ConstMetric> sorted;
  sorted.reserve(metrics.size());
  for (const Key& k : keys) sorted.push_back(std::move(metrics[k.index]));
  metrics = std::move(sorted);
}

// An open-addressing set of 64-bit hashes; cheaper than a node per sample.
class HashSet {
 public:
  /// Sized for `expected` entries without growing.
  explicit HashSet(size_t expected)
      : slots_(std::bit_ceil(std::max<size_t>(1024, expected * 2)), 0) {}
  size_t size() const { return size_; }
  /// Returns false when `h` was already in the set.
  bool Insert(uint64_t h) {
    if (h == 0) h = 1;  // 0 marks a free slot
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    if (!Place(slots_, h)) return false;
    ++size_;
    return true;
  }

 private:
  static bool Place(std::vector<uint64_t>& slots, uint64_t h) {
    const size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots[i] == h) return false;
      if (slots[i] == 0) {
        slots[i] = h;
        return true;
      }
    }
  }
  void Grow() {
    std::vector<uint64_t> bigger(slots_.size() * 2, 0);
    for (uint64_t h : slots_) {
      if (h != 0) Place(bigger, h);
    }
    slots_ = std::move(bigger);
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;
};

// Receives the samples of one gather, checks each against the ones before and files it in its
// family. Collectors run one after another in the gathering thread; the lock covers collectors
// that send from threads of their own.
class GatherSink final : public MetricQueue {
 public:
  /// `familySizes`: sizes of the families of an earlier gather in the order they were made,
  /// used only to size the new ones.
  GatherSink(size_t expectedSamples, std::vector<size_t> familySizes)
      : familySizes_(std::move(familySizes)), seen_(expectedSamples) {}
  size_t accepted() const { return seen_.size(); }
  void SetRegistered(const std::vector<std::shared_ptr<const Desc>>* descs) { registered_ = descs; }

  void Send(ConstMetric m) override {
    std::lock_guard lock(mu_);
    Process(std::move(m));
  }

  void SendBatch(MetricBatch batch) override {
    std::lock_guard lock(mu_);
    std::vector<ConstMetric> samples = TakeSamples(batch, kept_);
    for (ConstMetric& m : samples) Process(std::move(m));
  }

  // A lock for one sample's worth of work, taken once per sample and nearly never contended
  // (collectors usually send from the gathering thread): one atomic exchange to take it and a
  // plain store to release it, half the atomic operations of a mutex.
  class SpinLock {
   public:
    void lock() {
      while (busy_.exchange(true, std::memory_order_acquire)) {
        while (busy_.load(std::memory_order_relaxed)) std::this_thread::yield();
      }
    }
    void unlock() { busy_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> busy_{false};
  };

  /// Sorts and hands over the families; `familySizes` receives their sizes in the order they
  /// were made.
  Gathered Finish(std::vector<size_t>& familySizes) {
    familySizes.clear();
    for (const auto& f : families_) familySizes.push_back(f.metrics.size());
    Gathered out;
    out.errors = std::move(errors_);
    out.families.reserve(families_.size());
    std::shared_ptr<const void> keepAlive;
    if (!kept_.empty()) {
      keepAlive =
          std::make_shared<const std::vector<std::shared_ptr<const void>>>(std::move(kept_));
    }
    for (size_t i = 0; i < families_.size(); ++i) {
      Family& f = families_[i];
      if (f.metrics.empty()) continue;
      if (!f.desc) f.desc = std::shared_ptr<const Desc>(keepAlive, familyDescs_[i]);
      f.keepAlive = keepAlive;
      SortByLabelValues(f.metrics);
      out.families.push_back(std::move(f));
    }
    std::sort(out.families.begin(), out.families.end(),
              [](const Family& a, const Family& b) { return a.name() < b.name(); });
    return out;
  }

 private:
  void Fail(std::string message) { errors_.emplace_back(std::move(message)); }

  static size_t CacheSlot(const Desc* d) { return (reinterpret_cast<uintptr_t>(d) >> 4) & 63; }

  std::optional<size_t> KnownFamily(const Desc* d) {
    auto& slot = cache_[CacheSlot(d)];
    if (slot.first == d) return slot.second;
    const auto it = byDesc_.find(d);
    if (it == byDesc_.end()) return std::nullopt;
    slot = {d, it->second};
    return it->second;
  }

  void Process(ConstMetric m) {
    const Desc& d = m.desc();
    if (registered_ != nullptr && std::none_of(registered_->begin(), registered_->end(),
                                               [&d](const auto& r) { return r.get() == &d; })) {
      Fail(fmt::format("collected metric {} {}with unregistered descriptor {}", d.fqName(),
                       SampleText(m), Quote(d.fqName())));
      return;
    }

    const std::optional<size_t> known = KnownFamily(&d);
    size_t index;
    if (known) {
      index = *known;
    } else {
      auto [it, created] = byName_.try_emplace(d.fqName(), families_.size());
      if (created) {
        // The family takes its name from this desc, so the key stays valid.
        // A sample of a batch borrows its desc; the family refers to it once the gather's
        // keep-alive block exists.
        families_.push_back(Family{OwnedDesc(m), m.type(), {}, {}});
        familyDescs_.push_back(&d);
        // Collectors tend to send the same families in the same order every time.
        if (families_.size() <= familySizes_.size()) {
          families_.back().metrics.reserve(familySizes_[families_.size() - 1]);
        }
      }
      index = it->second;
      if (!created && familyDescs_[index]->help() != d.help()) {
        std::string text = SampleText(m);
        text.pop_back();
        Fail(fmt::format("collected metric {} {} has help {} but should have {}", d.fqName(), text,
                         Quote(d.help()), Quote(familyDescs_[index]->help())));
        return;
      }
    }
    Family* family = &families_[index];
    if (family->type != m.type()) {
      std::string text = SampleText(m);
      text.pop_back();
      Fail(fmt::format("collected metric {} {} should be a {}", d.fqName(), text,
                       TypeName(family->type)));
      return;
    }
    if (!d.validNames()) {
      if (!ValidMetricName(d.fqName())) {
        Fail(fmt::format("collected metric {} is not a valid metric name", Quote(d.fqName())));
        return;
      }
      for (const auto& label : d.variableLabels()) {
        if (!ValidLabelName(label)) {
          Fail(fmt::format("collected metric {} has an invalid label name {}", Quote(d.fqName()),
                           Quote(label)));
          return;
        }
      }
    }
    if (!seen_.Insert(SampleHash(m))) {
      Fail(fmt::format(
          "collected metric {} {{ {}}} was collected before with the same name and label values",
          Quote(d.fqName()), SampleText(m)));
      return;
    }
    if (!known) {
      // Later samples of this desc need neither the name lookup nor the help comparison. Only
      // now is the address safe to remember: the kept sample holds its desc until the gather
      // ends, whereas a refused one may have been the desc's last holder, and a desc made after
      // it could take the same address.
      byDesc_.emplace(&d, index);
      cache_[CacheSlot(&d)] = {&d, index};
    }
    family->metrics.push_back(std::move(m));
  }

  SpinLock mu_;  // guards everything below
  const std::vector<std::shared_ptr<const Desc>>* registered_ = nullptr;
  std::vector<size_t> familySizes_;
  std::vector<Family> families_;
  std::vector<const Desc*> familyDescs_;  // the desc each family of families_ was made from
  // What borrowed samples (from batches) refer to.
  std::vector<std::shared_ptr<const void>> kept_;
  std::unordered_map<std::string_view, size_t> byName_;
  // Hashes of name and label values seen in this gather; a 64-bit hash clash is accepted as a
  // duplicate, as unlikely as it is.
  HashSet seen_;
  std::vector<Error> errors_;
  // Descs of samples kept in this gather, with their family.
  std::unordered_map<const Desc*, size_t> byDesc_;
  // A direct-mapped front of byDesc_: a collector cycles through a handful of descs.
  std::array<std::pair<const Desc*, size_t>, 64> cache_{};
};

class DescCollector final : public DescQueue {
 public:
  void Send(std::shared_ptr<const Desc> desc) override {
    std::lock_guard lock(mu_);
    descs.push_back(std::move(desc));
  }
  std::vector<std::shared_ptr<const Desc>> descs;

 private:
  std::mutex mu_;
};

}  // namespace

std::string_view TypeWord(ValueType type) {
  switch (type) {
    case ValueType::kCounter:
      return "counter";
    case ValueType::kGauge:
      return "gauge";
    case ValueType::kUntyped:
      return "untyped";
  }
  return "untyped";
}

bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool ValidLabelName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || c == '_' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool ValidUtf8(std::string_view s) { return utf8::Valid(s); }

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s[0]);
    char32_t rune = 0;
    const size_t n = utf8::Decode(s, &rune);
    if (n > 1) {
      // C1 controls and the Unicode line and paragraph separators break lines in some
      // terminals and log readers as surely as a line feed does.
      if (rune <= 0x9F || rune == 0x2028 || rune == 0x2029) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(rune >> shift) & 0xF];
      } else {
        out.append(s.substr(0, n));
      }
      s.remove_prefix(n);
      continue;
    }
    s.remove_prefix(1);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

char* WriteFloat(char* t, double value) {
  if (std::isnan(value)) return std::copy_n("NaN", 3, t);
  if (std::isinf(value)) return std::copy_n(value > 0 ? "+Inf" : "-Inf", 4, t);
  char* const end = t + kMaxFloatText;
  // Not the sign bit: negative zero (ntpq's -0.000) is written 0, as other text encoders do.
  if (value < 0) {
    *t++ = '-';
    value = -value;
  }
  // Whole numbers in the plain range (most gauges: counts, flags, levels) print as integers.
  if (value < 1e6 && value == std::trunc(value)) {
    return std::to_chars(t, end, static_cast<int64_t>(value)).ptr;
  }
  // The shortest digits that read back to the same double, as an integer and a power of ten.
  // {fmt}'s Dragonbox does this several times faster than std::to_chars; its interface is an
  // internal one of the library, stable across its releases so far.
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  char digits[24];
  char* digitsEnd = std::to_chars(digits, digits + sizeof digits, decimal.significand).ptr;
  const auto n = static_cast<int>(digitsEnd - digits);
  const int exp = decimal.exponent + n - 1;  // of the first digit
  if (exp < -4 || exp >= 6) {
    // d[.ddd]e±XX, with at least two exponent digits, as Prometheus clients print.
    *t++ = digits[0];
    if (n > 1) {
      *t++ = '.';
      t = std::copy(digits + 1, digitsEnd, t);
    }
    *t++ = 'e';
    *t++ = exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) *t++ = '0';
    t = std::to_chars(t, end, mag).ptr;
  } else if (exp < 0) {
    *t++ = '0';
    *t++ = '.';
    t = std::fill_n(t, -exp - 1, '0');
    t = std::copy(digits, digitsEnd, t);
  } else if (n <= exp + 1) {
    t = std::copy(digits, digitsEnd, t);
    t = std::fill_n(t, exp + 1 - n, '0');
  } else {
    t = std::copy(digits, digits + exp + 1, t);
    *t++ = '.';
    t = std::copy(digits + exp + 1, digitsEnd, t);
  }
  return t;
}

void AppendFloat(std::string& out, double value) {
  char text[kMaxFloatText];
  out.append(text, WriteFloat(text, value));
}

Desc::Desc(std::string fqName, std::string help, std::vector<std::string> variableLabels)
    : fqName_(std::move(fqName)),
      help_(std::move(help)),
      variableLabels_(std::move(variableLabels)),
      labelOrder_(variableLabels_.size()) {
  std::iota(labelOrder_.begin(), labelOrder_.end(), size_t{0});
  std::stable_sort(labelOrder_.begin(), labelOrder_.end(),
                   [this](size_t a, size_t b) { return variableLabels_[a] < variableLabels_[b]; });
  nameHash_ = std::hash<std::string_view>{}(fqName_);
  validNames_ = ValidMetricName(fqName_) &&
                std::all_of(variableLabels_.begin(), variableLabels_.end(), ValidLabelName);
}

std::shared_ptr<const Desc> NewDesc(std::string fqName, std::string help,
                                    std::vector<std::string> variableLabels) {
  return std::make_shared<const Desc>(std::move(fqName), std::move(help),
                                      std::move(variableLabels));
}

namespace {

Status CheckLabelValues(const Desc& desc, const std::vector<std::string>& labelValues) {
  const auto& names = desc.variableLabels();
  if (labelValues.size() != names.size()) {
    std::string quotedNames, quotedValues;
    for (const auto& n : names) quotedNames += (quotedNames.empty() ? "" : " ") + Quote(n);
    for (const auto& v : labelValues) quotedValues += (quotedValues.empty() ? "" : " ") + Quote(v);
    return Error(fmt::format(
        "inconsistent label cardinality: {} has {} variable labels named [{}] but {} values [{}] "
        "were provided",
        Quote(desc.fqName()), names.size(), quotedNames, labelValues.size(), quotedValues));
  }
  for (size_t i = 0; i < labelValues.size(); ++i) {
    if (!ValidUtf8(labelValues[i])) {
      return Error(
          fmt::format("label {}: value {} is not valid UTF-8", names[i], Quote(labelValues[i])));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ConstMetric> NewConstMetric(std::shared_ptr<const Desc> desc, ValueType type, double value,
                                   std::vector<std::string> labelValues) {
  if (Status err = CheckLabelValues(*desc, labelValues)) return std::move(*err);
  struct Owned {
    std::shared_ptr<const Desc> desc;
    std::vector<std::string> labelValues;
  };
  auto owned = std::make_shared<const Owned>(Owned{std::move(desc), std::move(labelValues)});
  return ConstMetric(owned->desc.get(), &owned->labelValues, type, value, owned);
}

Result<ConstMetric> NewConstMetricShared(std::shared_ptr<const Desc> desc, ValueType type,
                                         double value, SharedLabelValues labelValues) {
  if (Status err = CheckLabelValues(*desc, *labelValues)) return std::move(*err);
  struct Owned {
    std::shared_ptr<const Desc> desc;
    SharedLabelValues labelValues;
  };
  auto owned = std::make_shared<const Owned>(Owned{std::move(desc), std::move(labelValues)});
  return ConstMetric(owned->desc.get(), owned->labelValues.get(), type, value, owned);
}

Status MetricBatch::Add(const std::shared_ptr<const Desc>& desc, ValueType type, double value,
                        const SharedLabelValues& labelValues) {
  if (labelValues->size() != desc->variableLabels().size()) {
    return CheckLabelValues(*desc, *labelValues);
  }
  // Samples come in runs: one set of label values in each family in turn, or one family for
  // each set in turn. A set is checked once, when it is first kept.
  if (labelSets_.empty() || labelSets_.back() != labelValues) {
    if (Status err = CheckLabelValues(*desc, *labelValues)) return err;
    labelSets_.push_back(labelValues);
  }
  if (std::none_of(descs_.rbegin(), descs_.rend(),
                   [&desc](const auto& kept) { return kept == desc; })) {
    descs_.push_back(desc);
  }
  samples_.push_back(ConstMetric(desc.get(), labelValues.get(), type, value, nullptr));
  return std::nullopt;
}

std::vector<ConstMetric> MetricQueue::TakeSamples(MetricBatch& batch,
                                                  std::vector<std::shared_ptr<const void>>& keep) {
  keep.reserve(keep.size() + batch.descs_.size() + batch.labelSets_.size());
  for (auto& d : batch.descs_) keep.push_back(std::move(d));
  for (auto& v : batch.labelSets_) keep.push_back(std::move(v));
  batch.descs_.clear();
  batch.labelSets_.clear();
  return std::move(batch.samples_);
}

std::shared_ptr<const Desc> MetricQueue::OwnedDesc(const ConstMetric& metric) {
  if (!metric.owner_) return nullptr;
  return std::shared_ptr<const Desc>(metric.owner_, metric.desc_);
}

void MetricQueue::SendBatch(MetricBatch batch) {
  auto keep = std::make_shared<std::vector<std::shared_ptr<const void>>>();
  std::vector<ConstMetric> samples = TakeSamples(batch, *keep);
  const std::shared_ptr<const void> owner = std::move(keep);
  for (ConstMetric& m : samples) {
    m.owner_ = owner;
    Send(std::move(m));
  }
}

Status Registry::Register(Collector* collector) {
  DescCollector described;
  collector->Describe(described);
  std::unique_lock lock(mu_);
  if (described.descs.empty()) {
    collectors_.push_back(Entry{collector, {}});
    return std::nullopt;
  }
  std::vector<std::string> added;
  for (const auto& d : described.descs) {
    if (!d->validNames()) {
      return Error(fmt::format("descriptor {} is invalid: the name or a label name is not valid",
                               Quote(d->fqName())));
    }
    if (std::find(names_.begin(), names_.end(), d->fqName()) != names_.end() ||
        std::find(added.begin(), added.end(), d->fqName()) != added.end()) {
      return Error(fmt::format(
          "duplicate metrics collector registration attempted: {} is already registered",
          Quote(d->fqName())));
    }
    added.push_back(d->fqName());
  }
  names_.insert(names_.end(), added.begin(), added.end());
  collectors_.push_back(Entry{collector, std::move(described.descs)});
  return std::nullopt;
}

Gathered Registry::Gather() {
  std::vector<Entry> entries;
  {
    std::shared_lock lock(mu_);
    entries = collectors_;
  }
  std::vector<size_t> familySizes;
  {
    std::lock_guard lock(hintMu_);
    familySizes = familySizeHint_;
  }
  GatherSink sink(sizeHint_.load(std::memory_order_relaxed), std::move(familySizes));
  for (const auto& e : entries) {
    sink.SetRegistered(e.descs.empty() ? nullptr : &e.descs);
    e.collector->Collect(sink);
  }
  sizeHint_.store(sink.accepted(), std::memory_order_relaxed);
  Gathered out = sink.Finish(familySizes);
  std::lock_guard lock(hintMu_);
  familySizeHint_ = std::move(familySizes);
  return out;
}

}  // namespace sg::prom
