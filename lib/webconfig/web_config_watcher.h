#pragma once

// The web configuration file, read again when it changes, as other exporters read theirs on
// every request: users, headers, the rate limit and TLS settings apply to the next connection
// without a restart.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "webconfig/file_stamp.h"
#include "webconfig/web_security.h"

namespace sg::webconfig {

/// Holds what the file at `path` last loaded to, and looks at the file again (stat: device,
/// inode, size, modification and change times) as connections arrive, at most once per
/// `kLookInterval` of the clock's monotonic time. A file that differs from the last look is
/// loaded (LoadWebConfig, MakeWebSecurity, keeping what it left alone). What loads replaces
/// what served until then, for the connections that come after; a file that does not load, or
/// whose certificates do not, leaves the last good settings in service and is reported once, and
/// is tried again only after it changes again. Turning TLS on or off needs a restart, since the
/// listener serves one or the other: a file that does it is reported once while it does, and its
/// other settings apply with the TLS as it was.
/// Thread safety: every member may be called from any thread at once.
class WebConfigWatcher {
 public:
  static constexpr std::chrono::seconds kLookInterval{1};

  /// What a look found, one line each, for the caller to log; any may be empty. Called under
  /// the object's lock: they must not call back into it.
  struct Listener {
    std::function<void(const std::string&)> reloaded;  // "<path>", after a change applied
    std::function<void(const std::string&)> warning;   // a warning of the changed file
    std::function<void(const Error&)> failed;          // starts with "<path>: "
    std::function<void(const std::string&)> restart;   // TLS turned on or off, needing one
    ReloadingTlsContext::Listener tls;                 // for the certificate files
  };

  /// Loads the file as LoadWebSecurity does; the warnings of this first load are in
  /// Latest()->warnings, not given to the listener. `clock` is borrowed and must outlive the
  /// watcher.
  static Result<std::unique_ptr<WebConfigWatcher>> Create(std::string path, Listener listener,
                                                          Clock& clock = SystemClock());

  WebConfigWatcher(const WebConfigWatcher&) = delete;
  WebConfigWatcher& operator=(const WebConfigWatcher&) = delete;

  /// For a connection that arrives: looks at the file when the last look is `kLookInterval` or
  /// more ago, then gives the settings in force. May read and load the file.
  std::shared_ptr<const WebSecurity> Current();
  /// The settings in force, without looking at the file.
  std::shared_ptr<const WebSecurity> Latest() const;

 private:
  WebConfigWatcher(std::string path, Listener listener, Clock& clock);
  FileStamp Look() const { return StampOf(path_); }
  // Loads the changed file and puts what it makes in force, or reports why not.
  void Reload();

  const std::string path_;
  const Listener listener_;
  Clock& clock_;
  mutable std::mutex mu_;  // guards the members below
  std::shared_ptr<const WebSecurity> current_;
  FileStamp seen_;                    // the file at the last look
  Clock::MonotonicTime next_look_{};  // no look before this
  bool restart_reported_ = false;     // the file turns TLS on or off, and that was said
};

}  // namespace sg::webconfig
