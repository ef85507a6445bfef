#pragma once

// Private to the metrics library: the exposition's bytes, compressed on the way out.

#include <memory>
#include <string_view>

#include "prom/byte_sink.h"
#include "prom/format.h"

namespace sg::prom::detail {

/// Writes into a sink, compressing on the way, in chunks.
/// Thread safety: none; one writer serves one response.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  /// Returns false once the sink cannot take more bytes.
  virtual bool Write(std::string_view bytes) = 0;
  /// Writes the compressor's last bytes.
  virtual bool Close() = 0;
};

/// A writer into `out` (borrowed) through `encoding`; a compressor comes from its pool and goes
/// back there when the writer is destroyed.
std::unique_ptr<BodyWriter> NewBodyWriter(Encoding encoding, ByteSink& out);

/// Encoded bytes are handed on in chunks of about this size.
inline constexpr size_t kChunk = 32 * 1024;

}  // namespace sg::prom::detail
