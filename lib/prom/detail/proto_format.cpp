/*
 * Turns a gathered family into an io.prometheus.client MetricFamily message and appends it to a
 * byte string in one of the protocol-buffer forms: length-delimited binary, multi-line text or
 * single-line text. ProtoWriter keeps one message, a text printer set to single-line mode at
 * construction for the compact form, and a scratch string; each Append clears and refills the
 * message through ToProto, so storage from earlier families is reused.
 */
#include "prom/detail/proto_format.h"

#include <cstdint>

#include "prom/desc.h"

namespace sg::prom::detail {

namespace {

namespace dto = io::prometheus::client;

// These tie the library's value types to the proto enum, so the cast in ToProto only renumbers.
static_assert(NamesOf(ValueType::kCounter).proto == dto::COUNTER);
static_assert(NamesOf(ValueType::kGauge).proto == dto::GAUGE);
static_assert(NamesOf(ValueType::kUntyped).proto == dto::UNTYPED);
static_assert(kUnknownValueType.proto == dto::UNTYPED);

// Fills `mf` from `family`, reusing the message's storage from earlier families.
void ToProto(const Family& family, dto::MetricFamily& mf) {
  mf.Clear();
  mf.set_name(family.name());
  mf.set_help(family.help());
  mf.set_type(static_cast<dto::MetricType>(NamesOf(family.type).proto));
  for (const auto& m : family.metrics) {
    dto::Metric* pm = mf.add_metric();
    const auto& names = m.desc().variable_labels();
    for (size_t i : m.desc().label_order()) {
      dto::LabelPair* lp = pm->add_label();
      lp->set_name(names[i]);
      lp->set_value(m.label_values()[i]);
    }
    switch (m.type()) {
      case ValueType::kCounter:
        pm->mutable_counter()->set_value(m.value());
        break;
      case ValueType::kGauge:
        pm->mutable_gauge()->set_value(m.value());
        break;
      case ValueType::kUntyped:
        pm->mutable_untyped()->set_value(m.value());
        break;
    }
  }
}

// Base-128 varint, seven bits per byte from the low end, high bit set on all bytes but the last:
// 300 gives 0xAC then 0x02.
void AppendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

}  // namespace

ProtoWriter::ProtoWriter(Format format) : format_(format) {
  printer_.SetSingleLineMode(format == Format::kProtoCompactText);
}

void ProtoWriter::Append(std::string& out, const Family& family) {
  ToProto(family, mf_);
  // A varint prefix holding the message's byte size lets a reader split the stream back into
  // families.
  if (format_ == Format::kProtoDelimited) {
    AppendVarint(out, mf_.ByteSizeLong());
    mf_.AppendToString(&out);
    return;
  }
  scratch_.clear();
  printer_.PrintToString(mf_, &scratch_);
  out += scratch_;
  out += '\n';
}

}  // namespace sg::prom::detail
