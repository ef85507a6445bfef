#pragma once

// Where an exposition writes its bytes: a response body, a file, a buffer.

#include <string_view>

namespace sg::prom {

/// Takes the bytes of one exposition in order.
/// Thread safety: none; one sink takes one exposition.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  /// Returns false once the sink takes no more bytes (e.g. the client went away).
  virtual bool Write(std::string_view bytes) = 0;
};

}  // namespace sg::prom
