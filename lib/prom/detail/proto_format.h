#pragma once

// Private to the metrics library: the protocol-buffer forms of the exposition.

#include <google/protobuf/text_format.h>

#include <string>

#include "prom/family.h"
#include "prom/format.h"
#include "prom/metrics.pb.h"

namespace sg::prom::detail {

/// Writes families in one of the protocol-buffer forms, reusing one message's storage from
/// family to family.
/// Thread safety: none; one writer serves one response.
class ProtoWriter {
 public:
  /// `format` is one of the protocol-buffer forms.
  explicit ProtoWriter(Format format);
  /// Appends `family`: length-delimited binary, or the (compact) text form and a line end.
  void Append(std::string& out, const Family& family);

 private:
  Format format_;
  io::prometheus::client::MetricFamily mf_;
  google::protobuf::TextFormat::Printer printer_;
  std::string scratch_;  // the text form of one family
};

}  // namespace sg::prom::detail
