#pragma once

// Private to the metrics library: compressor states kept for reuse across responses, since
// setting one up costs more than compressing a typical body.

#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <mutex>
#include <vector>

namespace sg::prom::detail {

/// A free list of compressor states shared by all requests.
/// Thread safety: Get and Put may be called from any thread.
template <typename T>
class Pool {
 public:
  /// A state from the list, or a new one when the list is empty.
  std::unique_ptr<T> Get() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto t = std::move(free_.back());
        free_.pop_back();
        return t;
      }
    }
    return std::make_unique<T>();
  }
  /// Gives back a state, reset by the caller to the start of a stream.
  void Put(std::unique_ptr<T> t) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(t));
  }

 private:
  std::mutex mu_;  // guards free_
  std::vector<std::unique_ptr<T>> free_;
};

/// A gzip stream state at default compression.
struct Deflater {
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream zs{};
};

/// A zstd compression context at level 1.
struct ZstdContext {
  ZstdContext();
  ~ZstdContext();
  ZstdContext(const ZstdContext&) = delete;
  ZstdContext& operator=(const ZstdContext&) = delete;
  ZSTD_CCtx* cctx;
};

/// The process-wide pools; they live until the process ends and may be used during exit.
Pool<Deflater>& GzipPool();
Pool<ZstdContext>& ZstdPool();

}  // namespace sg::prom::detail
