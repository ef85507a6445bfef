#include "webconfig/reloading_tls_context.h"

#include <sys/stat.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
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

std::vector<ReloadingTlsContext::FileState> ReloadingTlsContext::Look() const {
  std::vector<FileState> states;
  for (const std::string* path : {&config_.cert_file, &config_.key_file, &config_.client_ca_file}) {
    FileState s;
    struct stat st {};
    if (path->empty()) {
      // No file: nothing to look at.
    } else if (::stat(path->c_str(), &st) != 0) {
      s.error = errno;
    } else {
      s.device = st.st_dev;
      s.inode = st.st_ino;
      s.size = st.st_size;
      s.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
      s.ctime_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
    }
    states.push_back(s);
  }
  return states;
}

std::shared_ptr<boost::asio::ssl::context> ReloadingTlsContext::Current() {
  std::lock_guard lock(mu_);
  std::vector<FileState> now = Look();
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
