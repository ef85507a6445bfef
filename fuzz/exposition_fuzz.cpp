// The exposition of gathered families. The input describes descriptors (names, help texts, label
// names) and samples (types, values, label values), sent one by one or in batches. Whatever the
// gather accepts must come back from every form it is written in: the text form parses back to
// the same names, help texts, types, labels and values (bit for bit; the sign of zero aside),
// its gzip and zstd bodies decompress to it, and the delimited and the two protobuf text forms
// parse back to the same messages. A response that fails part-way leaves the pooled compressors
// usable.

#include <fuzzer/FuzzedDataProvider.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/delimited_message_util.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "check.h"
#include "prom/byte_sink.h"
#include "prom/exposition.h"
#include "prom/metrics.pb.h"
#include "prom/registry.h"
#include "prom/text_format.h"
#include "testing/decompress.h"
#include "testing/text_exposition.h"

namespace {

namespace dto = io::prometheus::client;
using namespace sg::prom;

struct SampleSpec {
  size_t desc;
  ValueType type;
  double value;
  std::vector<std::string> labelValues;
  bool batched;
  bool reuse;  // batched with the label values of the batch's last sample, when they fit
};

// Mostly names from a small alphabet, so that many inputs reach the writers; now and then any
// bytes, which the gather must refuse or expose intact.
std::string Name(FuzzedDataProvider& in, bool metric) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeRandomLengthString(8);
  static constexpr std::string_view kMetric = "ab_:Z09", kLabel = "ab_Z09";
  const std::string_view alphabet = metric ? kMetric : kLabel;
  std::string name;
  const int n = in.ConsumeIntegralInRange(1, 5);
  for (int i = 0; i < n; ++i)
    name += alphabet[in.ConsumeIntegralInRange<size_t>(0, alphabet.size() - 1)];
  return name;
}

double Value(FuzzedDataProvider& in) {
  static constexpr double kValues[] = {0,
                                       1,
                                       -2.5,
                                       1e6,
                                       1e-5,
                                       0.1,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::lowest()};
  const size_t pick = in.ConsumeIntegralInRange<size_t>(0, std::size(kValues));
  if (pick < std::size(kValues)) return kValues[pick];
  const uint64_t bits = in.ConsumeIntegral<uint64_t>();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

class Replay final : public Collector {
 public:
  Replay(const std::vector<std::shared_ptr<const Desc>>& descs,
         const std::vector<SampleSpec>& specs)
      : descs_(descs), specs_(specs) {}

  void Collect(MetricQueue& queue) override {
    MetricBatch batch;
    SharedLabelValues last;
    for (const SampleSpec& s : specs_) {
      const auto& desc = descs_[s.desc];
      if (s.batched) {
        // The batch checks a set of label values once, when it first sees it.
        if (!s.reuse || !last || last->size() != s.labelValues.size()) {
          last = std::make_shared<const std::vector<std::string>>(s.labelValues);
        }
        const sg::Status err = batch.Add(desc, s.type, s.value, last);
        FUZZ_CHECK(err.has_value() != AllValid(*last));
        continue;
      }
      auto m = NewConstMetric(desc, s.type, s.value, s.labelValues);
      FUZZ_CHECK(m.ok() == AllValid(s.labelValues));
      if (m.ok()) queue.Send(std::move(m).value());
    }
    if (!batch.empty()) queue.SendBatch(std::move(batch));
  }
  void Describe(DescQueue&) override {}

 private:
  static bool AllValid(const std::vector<std::string>& values) {
    for (const auto& v : values) {
      if (!sg::utf8::Valid(v)) return false;
    }
    return true;
  }

  const std::vector<std::shared_ptr<const Desc>>& descs_;
  const std::vector<SampleSpec>& specs_;
};

bool SameValue(double a, double b, bool signOfZero) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == 0 && b == 0 && !signOfZero) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The label pairs of `m` as the writers put them: in the byte order of the names.
std::vector<std::pair<std::string, std::string>> Labels(const ConstMetric& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i : m.desc().label_order()) {
    out.emplace_back(m.desc().variable_labels()[i], m.label_values()[i]);
  }
  return out;
}

// Records what an exposition writes; fails every write after the first `fail_after` ones.
struct RecordingSink final : ByteSink {
  std::string body;
  int writes = 0;
  int fail_after = std::numeric_limits<int>::max();
  bool Write(std::string_view bytes) override {
    if (writes++ >= fail_after) return false;
    body.append(bytes);
    return true;
  }
};

std::string Body(const std::vector<Family>& families, Format format, Encoding encoding) {
  RecordingSink w;
  FUZZ_CHECK(WriteFamilies(families, format, encoding, w));
  return w.body;
}

void CheckText(const std::vector<Family>& families, const std::string& body) {
  std::string appended;
  for (const Family& f : families) AppendText(appended, f);
  FUZZ_CHECK(appended == body);
  const auto parsed = sg::testutil::ParseTextExposition(body);
  if (!parsed.ok())
    std::fprintf(stderr, "%s in\n%s", parsed.error().message().c_str(), body.c_str());
  FUZZ_CHECK(parsed.ok());
  FUZZ_CHECK(parsed->size() == families.size());
  for (size_t i = 0; i < families.size(); ++i) {
    const Family& f = families[i];
    const sg::testutil::TextFamily& p = (*parsed)[i];
    FUZZ_CHECK(p.name == f.name());
    FUZZ_CHECK(p.hasHelp && p.help == f.help());
    FUZZ_CHECK(p.hasType && p.type == TypeWord(f.type));
    FUZZ_CHECK(p.samples.size() == f.metrics.size());
    for (size_t j = 0; j < f.metrics.size(); ++j) {
      const ConstMetric& m = f.metrics[j];
      const sg::testutil::TextSample& s = p.samples[j];
      FUZZ_CHECK(s.name == f.name());
      FUZZ_CHECK(s.labels == Labels(m));
      FUZZ_CHECK(!s.timestamp);
      FUZZ_CHECK(SameValue(s.value, m.value(), false));
    }
  }
}

// `messages` against `families`; values bit for bit when `exact`, else NaN for any NaN.
void CheckMessages(const std::vector<Family>& families, const std::vector<dto::MetricFamily>& fams,
                   bool exact) {
  FUZZ_CHECK(fams.size() == families.size());
  for (size_t i = 0; i < families.size(); ++i) {
    const Family& f = families[i];
    const dto::MetricFamily& mf = fams[i];
    const dto::MetricType type = f.type == ValueType::kCounter ? dto::COUNTER
                                 : f.type == ValueType::kGauge ? dto::GAUGE
                                                               : dto::UNTYPED;
    FUZZ_CHECK(mf.name() == f.name());
    FUZZ_CHECK(mf.help() == f.help());
    FUZZ_CHECK(mf.type() == type);
    FUZZ_CHECK(mf.metric_size() == static_cast<int>(f.metrics.size()));
    for (size_t j = 0; j < f.metrics.size(); ++j) {
      const ConstMetric& m = f.metrics[j];
      const dto::Metric& pm = mf.metric(static_cast<int>(j));
      const auto labels = Labels(m);
      FUZZ_CHECK(pm.label_size() == static_cast<int>(labels.size()));
      for (size_t k = 0; k < labels.size(); ++k) {
        const auto& lp = pm.label(static_cast<int>(k));
        FUZZ_CHECK(lp.name() == labels[k].first && lp.value() == labels[k].second);
      }
      double v = 0;
      switch (m.type()) {
        case ValueType::kCounter:
          FUZZ_CHECK(pm.has_counter() && !pm.has_gauge() && !pm.has_untyped());
          v = pm.counter().value();
          break;
        case ValueType::kGauge:
          FUZZ_CHECK(pm.has_gauge() && !pm.has_counter() && !pm.has_untyped());
          v = pm.gauge().value();
          break;
        case ValueType::kUntyped:
          FUZZ_CHECK(pm.has_untyped() && !pm.has_counter() && !pm.has_gauge());
          v = pm.untyped().value();
          break;
      }
      FUZZ_CHECK(exact ? SameBits(v, m.value()) : SameValue(v, m.value(), true));
    }
  }
}

void CheckDelimited(const std::vector<Family>& families, const std::string& body) {
  google::protobuf::io::ArrayInputStream in(body.data(), static_cast<int>(body.size()));
  std::vector<dto::MetricFamily> fams;
  bool eof = false;
  while (true) {
    dto::MetricFamily mf;
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&mf, &in, &eof)) break;
    fams.push_back(std::move(mf));
  }
  FUZZ_CHECK(eof);
  CheckMessages(families, fams, true);
}

// One message per family: the compact form one line each, the multi-line form ending with an
// empty line.
void CheckProtoText(const std::vector<Family>& families, std::string_view body, bool compact) {
  std::vector<dto::MetricFamily> fams;
  const std::string_view end = compact ? "\n" : "\n\n";
  while (!body.empty()) {
    const size_t e = body.find(end);
    FUZZ_CHECK(e != std::string_view::npos);
    dto::MetricFamily mf;
    FUZZ_CHECK(
        google::protobuf::TextFormat::ParseFromString(std::string(body.substr(0, e + 1)), &mf));
    fams.push_back(std::move(mf));
    body.remove_prefix(e + end.size());
  }
  CheckMessages(families, fams, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Help texts may hold any bytes; the protobuf reader's complaint about them is no finding.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  FuzzedDataProvider in(data, size);
  std::vector<std::shared_ptr<const Desc>> descs;
  const int nDescs = in.ConsumeIntegralInRange(1, 4);
  for (int i = 0; i < nDescs; ++i) {
    std::string name = Name(in, true);
    std::string help = in.ConsumeRandomLengthString(32);
    std::vector<std::string> labels(in.ConsumeIntegralInRange(0, 3));
    for (auto& l : labels) l = Name(in, false);
    descs.push_back(NewDesc(std::move(name), std::move(help), std::move(labels)));
  }
  std::vector<SampleSpec> specs;
  const int nSamples = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < nSamples; ++i) {
    SampleSpec s;
    s.desc = in.ConsumeIntegralInRange<size_t>(0, descs.size() - 1);
    s.type = static_cast<ValueType>(in.ConsumeIntegralInRange(1, 3));
    s.value = Value(in);
    s.labelValues.resize(descs[s.desc]->variable_labels().size());
    for (auto& v : s.labelValues) v = in.ConsumeRandomLengthString(12);
    s.batched = in.ConsumeBool();
    s.reuse = in.ConsumeBool();
    specs.push_back(std::move(s));
  }
  const size_t failAfter = in.ConsumeIntegralInRange<size_t>(0, 4096);
  const auto failEncoding = static_cast<Encoding>(in.ConsumeIntegralInRange(0, 2));

  Replay collector(descs, specs);
  Registry registry;
  FUZZ_CHECK(!registry.Register(&collector));
  const Gathered gathered = registry.Gather();
  if (!gathered.errors.empty()) return 0;
  const std::vector<Family>& families = gathered.families;
  for (size_t i = 0; i < families.size(); ++i) {
    FUZZ_CHECK(!families[i].metrics.empty());
    FUZZ_CHECK(i == 0 || families[i - 1].name() < families[i].name());
    for (const ConstMetric& m : families[i].metrics) {
      FUZZ_CHECK(m.desc().fq_name() == families[i].name() && m.type() == families[i].type);
    }
  }

  // A client that goes away part-way through a compressed body.
  {
    RecordingSink w;
    w.fail_after = failAfter;
    WriteFamilies(families, Format::kText, failEncoding, w);
  }

  const std::string text = Body(families, Format::kText, Encoding::kIdentity);
  CheckText(families, text);
  FUZZ_CHECK(sg::testutil::Gunzip(Body(families, Format::kText, Encoding::kGzip)) == text);
  FUZZ_CHECK(sg::testutil::Unzstd(Body(families, Format::kText, Encoding::kZstd)) == text);
  CheckDelimited(families, Body(families, Format::kProtoDelimited, Encoding::kIdentity));
  CheckProtoText(families, Body(families, Format::kProtoText, Encoding::kIdentity), false);
  CheckProtoText(families, Body(families, Format::kProtoCompactText, Encoding::kIdentity), true);
  return 0;
}
