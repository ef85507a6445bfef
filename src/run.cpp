#include "run.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "declared_flags.h"
#include "exporter/registry.h"
#include "log/log.h"
#include "logger/logger.h"
#include "metrics/ntp.h"
#include "process/child_groups.h"
#include "server/flags.h"
#include "server/server.h"

namespace sg {

void RegisterCollectors(exporter::Registry& registry) { metrics::RegisterNtpCollector(registry); }

Status Run(std::string name, std::string version, DeclaredFlags& flags) {
  logger::InitDefaultLog();
  if (version.empty()) version = "1.0.0";
  server::PrintVersion(name, version);
  // The first step of the set-up: a help request or a faulty command line ends the process here.
  server::ServiceFlags settings = flags.Parse();
  std::unique_ptr<server::Server> s =
      server::NewServer(std::move(name), std::move(version), std::move(settings));
  if (Status err = s->SetUp()) {
    LOG_ERROR("SetUp error: {}", err->message());
    return err;
  }
  // The serving task, joined after the stop like the signal task that Run joins itself. The HTTP
  // server's handler threads are waited for by Stop, up to its deadline only: a scrape can take
  // far longer, and the process must end on time. Its result is read after the join, so it needs
  // no lock.
  Status run_error;
  std::thread serving([&s, &run_error] {
    if (Status err = s->Run()) {
      LOG_ERROR("Run error: {}", err->message());
      run_error = std::move(err);
    }
    s->Exit();
  });
  s->ExitSignal().Wait();
  s->Stop();
  // A scrape that outlived the stop still has its program running, which would outlive the
  // service too: its whole group is killed, and reaped if its thread gets to it in time.
  process::LiveChildGroups().KillAll(std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(200));
  // Run returns as soon as the shutdown has begun, even while a late request still runs.
  serving.join();
  LOG_INFO("Exit exporter server completed");
  if (!s->Drained()) {
    // A request outlived the stop deadline and still runs in the service object. Destroying the
    // object would wait for it; the process ends now instead and takes the object with it.
    static_cast<void>(s.release());
  }
  return run_error;
}

}  // namespace sg
