/*
 * Keeps the web settings in force and swaps them when the file changes. Create makes the first
 * settings, and Current, under the mutex, stats the file at most once per kLookInterval and calls
 * Reload only when the stamp differs from the last look. Reload loads the file and builds new
 * settings from it and from the current ones; only a build that succeeds replaces current_, so a
 * failure leaves the last good settings.
 */
#include "webconfig/web_config_watcher.h"

#include <utility>

namespace sg::webconfig {

WebConfigWatcher::WebConfigWatcher(std::string path, Listener listener, Clock& clock)
    : path_(std::move(path)), listener_(std::move(listener)), clock_(clock) {}

Result<std::unique_ptr<WebConfigWatcher>> WebConfigWatcher::Create(std::string path,
                                                                   Listener listener,
                                                                   Clock& clock) {
  // Uses new rather than make_unique because the constructor is private.
  std::unique_ptr<WebConfigWatcher> self(
      new WebConfigWatcher(std::move(path), std::move(listener), clock));
  // Looked at before reading: a change while the file is read shows at the next look.
  self->seen_ = self->Look();
  // The first Current before one interval has passed returns the settings without calling stat.
  self->next_look_ = clock.Monotonic() + kLookInterval;
  auto loaded = LoadWebSecurity(self->path_, self->listener_.tls);
  if (!loaded.ok()) return loaded.error();
  self->current_ = std::make_shared<const WebSecurity>(std::move(*loaded));
  return self;
}

std::shared_ptr<const WebSecurity> WebConfigWatcher::Current() {
  std::lock_guard lock(mu_);
  const auto now = clock_.Monotonic();
  if (now < next_look_) return current_;
  next_look_ = now + kLookInterval;
  FileStamp state = Look();
  // seen_ is updated before Reload, so a file that fails is reported once and tried again only
  // after its stamp changes.
  if (state == seen_) return current_;
  seen_ = state;
  Reload();
  return current_;
}

std::shared_ptr<const WebSecurity> WebConfigWatcher::Latest() const {
  std::lock_guard lock(mu_);
  return current_;
}

void WebConfigWatcher::Reload() {
  auto loaded = LoadWebConfig(path_);
  if (!loaded.ok()) {
    if (listener_.failed) listener_.failed(loaded.error());
    return;
  }
  WebConfig& config = loaded->config;
  // The listener serves TLS or plain HTTP from its start: the file's other settings apply, its
  // TLS waits for the restart.
  if (config.tls.has_value() != current_->config.tls.has_value()) {
    if (!restart_reported_ && listener_.restart) {
      listener_.restart(path_ + ": turning TLS " + (config.tls ? "on" : "off") +
                        " takes a restart; serving " + (current_->tls ? "HTTPS" : "HTTP") +
                        " until then");
    }
    restart_reported_ = true;
    config.tls = current_->config.tls;
  } else {
    restart_reported_ = false;
  }
  auto made = MakeWebSecurity(std::move(config), current_.get(), listener_.tls);
  if (!made.ok()) {
    if (listener_.failed) listener_.failed(made.error().Wrap(path_ + ": "));
    return;
  }
  // Warnings reach the listener only after the swap, from the settings now in force.
  made->warnings = std::move(loaded->warnings);
  current_ = std::make_shared<const WebSecurity>(std::move(*made));
  if (listener_.reloaded) listener_.reloaded(path_);
  if (listener_.warning) {
    for (const std::string& w : current_->warnings) listener_.warning(w);
  }
}

}  // namespace sg::webconfig
