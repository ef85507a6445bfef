#pragma once

// The TLS context for new connections, made again when the certificate files change on disk, so
// that a renewed certificate is served without a restart.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "webconfig/file_stamp.h"
#include "webconfig/web_config.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace sg::webconfig {

/// Hands out the context for each new connection. Before it does, it looks at the certificate,
/// key and CA files (stat: device, inode, size, modification and change times); when any of
/// them differs from the last attempt, it makes a new context from them. A new context that does
/// not load leaves the last good one in service and is reported once; the files are tried again
/// only after they change again. Renewals that write new files and rename them into place (or
/// switch a symbolic link) are always seen; a file rewritten in place within the same clock tick
/// with the same size may be seen only at its next change.
/// Thread safety: Current may be called from any thread at once.
class ReloadingTlsContext {
 public:
  /// What happened at a change; either may be empty. Called on the thread of Current, under
  /// the object's lock: they must not call back into it.
  struct Listener {
    std::function<void()> reloaded;            // the changed files loaded
    std::function<void(const Error&)> failed;  // they did not, with NewTlsContext's error
  };

  /// Makes the first context; its failure is NewTlsContext's error.
  static Result<std::unique_ptr<ReloadingTlsContext>> Create(TlsServerConfig config,
                                                             Listener listener = {});

  ReloadingTlsContext(const ReloadingTlsContext&) = delete;
  ReloadingTlsContext& operator=(const ReloadingTlsContext&) = delete;

  /// The context for a connection about to start its handshake. The connection keeps the
  /// pointer for its lifetime; a later reload does not disturb it.
  std::shared_ptr<boost::asio::ssl::context> Current();

 private:
  ReloadingTlsContext(TlsServerConfig config, Listener listener);
  std::vector<FileStamp> Look() const;

  const TlsServerConfig config_;
  const Listener listener_;
  std::mutex mu_;  // guards the members below
  std::shared_ptr<boost::asio::ssl::context> current_;
  std::vector<FileStamp> attempted_;  // the files as they were at the last attempt
};

}  // namespace sg::webconfig
