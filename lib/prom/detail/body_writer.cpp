/*
 * Implements the writers NewBodyWriter picks. Identity passes bytes straight to the sink. The gzip
 * and zstd writers borrow a compressor from its pool and compress each Write into a kChunk buffer,
 * handing it to the sink whenever it holds output. They finish the stream on Close and reset the
 * compressor before giving it back on destruction.
 */
#include "prom/detail/body_writer.h"

#include <zlib.h>
#include <zstd.h>

#include "prom/detail/compressor_pool.h"

namespace sg::prom::detail {

namespace {

class IdentityWriter final : public BodyWriter {
 public:
  explicit IdentityWriter(ByteSink& out) : out_(out) {}
  bool Write(std::string_view bytes) override { return out_.Write(bytes); }
  bool Close() override { return true; }

 private:
  ByteSink& out_;
};

class GzipWriter final : public BodyWriter {
 public:
  explicit GzipWriter(ByteSink& out)
      : out_(out), d_(GzipPool().Get()), buf_(new unsigned char[kChunk]) {}
  ~GzipWriter() override {
    // Reset so that the next Get receives a state at the start of a stream, as Put expects.
    deflateReset(&d_->zs);
    GzipPool().Put(std::move(d_));
  }
  bool Write(std::string_view bytes) override { return Deflate(bytes, Z_NO_FLUSH); }
  bool Close() override { return Deflate({}, Z_FINISH); }

 private:
  bool Deflate(std::string_view bytes, int flush) {
    z_stream& zs = d_->zs;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    while (true) {
      zs.next_out = buf_.get();
      zs.avail_out = kChunk;
      const int rc = deflate(&zs, flush);
      const size_t have = kChunk - zs.avail_out;
      if (have > 0 &&
          !out_.Write(std::string_view(reinterpret_cast<const char*>(buf_.get()), have))) {
        return false;
      }
      if (rc == Z_STREAM_END) return true;
      // Z_BUF_ERROR only means no progress was possible this round, so it is not treated as a
      // failure.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      // Without flushing, the call is done once deflate has taken all input and left room in the
      // buffer; a full buffer may mean more output is pending, so the loop goes on.
      if (flush == Z_NO_FLUSH && zs.avail_in == 0 && zs.avail_out != 0) return true;
    }
  }

  ByteSink& out_;
  std::unique_ptr<Deflater> d_;
  std::unique_ptr<unsigned char[]> buf_;
};

class ZstdWriter final : public BodyWriter {
 public:
  explicit ZstdWriter(ByteSink& out) : out_(out), c_(ZstdPool().Get()), buf_(new char[kChunk]) {}
  ~ZstdWriter() override {
    ZSTD_CCtx_reset(c_->cctx, ZSTD_reset_session_only);
    ZstdPool().Put(std::move(c_));
  }
  bool Write(std::string_view bytes) override { return Compress(bytes, ZSTD_e_continue); }
  bool Close() override { return Compress({}, ZSTD_e_end); }

 private:
  bool Compress(std::string_view bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    while (true) {
      ZSTD_outBuffer out{buf_.get(), kChunk, 0};
      const size_t remaining = ZSTD_compressStream2(c_->cctx, &out, &in, mode);
      if (ZSTD_isError(remaining)) return false;
      if (out.pos > 0 && !out_.Write(std::string_view(buf_.get(), out.pos))) return false;
      // When ending, zstd returns 0 once everything is flushed; otherwise the call is done when
      // all input has been consumed.
      if (mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size) return true;
    }
  }

  ByteSink& out_;
  std::unique_ptr<ZstdContext> c_;
  std::unique_ptr<char[]> buf_;
};

}  // namespace

std::unique_ptr<BodyWriter> NewBodyWriter(Encoding encoding, ByteSink& out) {
  switch (encoding) {
    case Encoding::kGzip:
      return std::make_unique<GzipWriter>(out);
    case Encoding::kZstd:
      return std::make_unique<ZstdWriter>(out);
    case Encoding::kIdentity:
      break;
  }
  // Identity, and any value outside the enumeration, fall through to the uncompressed writer.
  return std::make_unique<IdentityWriter>(out);
}

}  // namespace sg::prom::detail
