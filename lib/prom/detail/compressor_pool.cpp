#include "prom/detail/compressor_pool.h"

#include <cstdlib>

namespace sg::prom::detail {

Deflater::Deflater() {
  // 15 + 16: the largest window with the gzip wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    std::abort();  // only on memory exhaustion
  }
}

Deflater::~Deflater() { deflateEnd(&zs); }

ZstdContext::ZstdContext() : cctx(ZSTD_createCCtx()) {
  if (cctx == nullptr) std::abort();  // only on memory exhaustion
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
}

ZstdContext::~ZstdContext() { ZSTD_freeCCtx(cctx); }

// Deliberately leaked: the pools live until the process ends and may be used during exit.
Pool<Deflater>& GzipPool() {
  static Pool<Deflater>& pool = *new Pool<Deflater>();
  return pool;
}

Pool<ZstdContext>& ZstdPool() {
  static Pool<ZstdContext>& pool = *new Pool<ZstdContext>();
  return pool;
}

}  // namespace sg::prom::detail
