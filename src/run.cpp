#include "run.h"

#include <string>
#include <thread>

#include "log/log.h"
#include "logger/logger.h"
#include "server/server.h"

namespace sg {

Status Run(std::string name, std::string version) {
  logger::InitDefaultLog();
  if (version.empty()) version = "1.0.0";
  // The service object lives until the process ends: threads still serving a late request may
  // use it while the process exits.
  server::Server& s = *server::NewServer(std::move(name), std::move(version)).release();
  s.PrintVersion();
  if (Status err = s.SetUp()) {
    LOG_ERROR("SetUp error: {}", err->message());
    return err;
  }
  std::thread([&s] {
    if (Status err = s.Run()) {
      LOG_ERROR("Run error: {}", err->message());
      s.Error.Store(err);
    }
    s.Exit();
  }).detach();
  s.ExitSignal.Wait();
  s.Stop();
  LOG_INFO("Exit exporter server completed");
  return s.Error.Load();
}

}  // namespace sg
