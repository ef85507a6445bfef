/*
 * Keeps a TLS context in step with its certificate files. Create stamps the files, then builds the
 * first context. Each Current call stamps them again and rebuilds only when the stamps differ from
 * the last attempt. A failed rebuild still records the new stamps, so the same broken files are
 * reported once while the previous context keeps serving.
 */
#include "webconfig/reloading_tls_context.h"

#include <boost/asio/ssl/context.hpp>
#include <utility>

#include "webconfig/tls_context.h"

namespace sg::webconfig {

ReloadingTlsContext::ReloadingTlsContext(TlsServerConfig config, Listener listener)
    : config_(std::move(config)), listener_(std::move(listener)) {}

Result<std::unique_ptr<ReloadingTlsContext>> ReloadingTlsContext::Create(TlsServerConfig config,
                                                                         Listener listener) {
  std::unique_ptr<ReloadingTlsContext> self(
      new ReloadingTlsContext(std::move(config), std::move(listener)));
  // Looked at before reading: a change while the files are read shows at the next look.
  self->attempted_ = self->Look();
  auto context = NewTlsContext(self->config_);
  if (!context.ok()) return context.error();
  self->current_ = std::move(*context);
  return self;
}

std::vector<FileStamp> ReloadingTlsContext::Look() const {
  std::vector<FileStamp> stamps;
  // There are always three stamps in this fixed order, so two looks compare element by element. A
  // path left empty gives a default stamp that never changes.
  for (const std::string* path : {&config_.cert_file, &config_.key_file, &config_.client_ca_file}) {
    // No file: nothing to look at.
    stamps.push_back(path->empty() ? FileStamp{} : StampOf(*path));
  }
  return stamps;
}

std::shared_ptr<boost::asio::ssl::context> ReloadingTlsContext::Current() {
  std::lock_guard lock(mu_);
  std::vector<FileStamp> now = Look();
  if (now == attempted_) return current_;
  attempted_ = std::move(now);
  auto context = NewTlsContext(config_);
  if (!context.ok()) {
    if (listener_.failed) listener_.failed(context.error());
    return current_;
  }
  current_ = std::move(*context);
  if (listener_.reloaded) listener_.reloaded();
  return current_;
}

}  // namespace sg::webconfig
