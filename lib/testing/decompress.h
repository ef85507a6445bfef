#pragma once

// Decompression of gzip and zstd bodies for tests. Users link zlib and libzstd themselves.

#include <zlib.h>
#include <zstd.h>

#include <optional>
#include <string>
#include <string_view>

namespace sg::testutil {

/// The content of one complete gzip member; nullopt when `in` is not one.
inline std::optional<std::string> Gunzip(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

/// The content of complete zstd frames; nullopt on an error or a frame cut short.
inline std::optional<std::string> Unzstd(std::string_view in) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  if (d == nullptr) return std::nullopt;
  std::string out;
  char buf[16384];
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  size_t rc = 0;
  bool failed = false;
  // Until the input is used up and the decoder has nothing more to flush into the buffer.
  while (true) {
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    rc = ZSTD_decompressStream(d, &output, &input);
    if (ZSTD_isError(rc)) {
      failed = true;
      break;
    }
    out.append(buf, output.pos);
    if (input.pos == input.size && output.pos < output.size) break;
  }
  ZSTD_freeDCtx(d);
  // A nonzero hint means a frame still wants bytes (also for an empty input: no frame at all).
  if (failed || rc != 0) return std::nullopt;
  return out;
}

}  // namespace sg::testutil
