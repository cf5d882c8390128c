#include "ui_mode.hpp"

#include <cstdio>

#include "management_server.hpp"
#include "manager_backend.hpp"

namespace tessary::desktop::browser {

int run_ui(core::Runtime& runtime, core::PreviewManager& manager, const serve::process::StopSignals& stop) {
  ManagerBackend backend(manager);
  auto server = ManagementServer::start(runtime.executor(), backend);
  if (!server) {
    serve::process::print_failure(server.error());
    return 1;
  }
  std::printf("%s\n", (*server)->url().c_str());
  std::fflush(stdout);

  stop.wait();
  // No new request may start a preview once the registry is shutting down.
  (*server)->stop();
  serve::process::shut_down(runtime, manager);
  return 0;
}

}  // namespace tessary::desktop::browser
