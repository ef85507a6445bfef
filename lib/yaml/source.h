#pragma once

// Internal to lib/yaml: the inputs libyaml reads from.
//
// libyaml checks the encoding of all the input it has been handed, at once, while its scanner
// looks only a few characters ahead. Handed a larger piece, it would fail on a malformed byte
// after the end of the first document, which is to be ignored. So both sources hand out one
// byte per call: the parser then sees no more than the first document and the marker that ends
// it. Parsing takes about three times as long that way, microseconds for a config file.

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace sg::yaml::detail {

/// Text in memory. `Read` is a `ReadHandler` over a `StringSource`.
struct StringSource {
  std::string_view data;

  static int Read(void* source, unsigned char* buffer, size_t size, size_t* size_read);
};

/// A stream, read no further than `limit` bytes. `Read` is a `ReadHandler` over a
/// `StreamSource`; when it fails, `too_large` or `read_errno` tells why.
struct StreamSource {
  std::FILE* stream;
  size_t limit;
  size_t bytes_read = 0;
  bool too_large = false;
  int read_errno = 0;

  static int Read(void* source, unsigned char* buffer, size_t size, size_t* size_read);
};

}  // namespace sg::yaml::detail
